#include "platform/logging/logging.h"
#include "platform/skype/client.h"
#include "platform/skype/simulated/simulated_skype.h"
#include "platform/tests/support/private_bus.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace orvik;
using namespace std::chrono_literals;
using orvik::skype::SimulatedSkype;
using orvik::testing::waitUntil;

ORVIK_USE_PRIVATE_BUS();

namespace {

struct Recorder : skype::ClientDelegate {
    std::vector<unsigned> attachCodes;
    QStringList notifications;
    int available = 0;
    int unavailable = 0;
    QString clientApplicationName() override { return QStringLiteral("SkypeBridge"); }
    void skypeAttachResponse(unsigned code) override { attachCodes.push_back(code); }
    void skypeNotificationReceived(const QString& text) override { notifications.push_back(text); }
    void skypeBecameAvailable() override { ++available; }
    void skypeBecameUnavailable() override { ++unavailable; }
};

struct Attached {
    SimulatedSkype skype;
    Recorder delegate;
    skype::Client client;
    explicit Attached(std::chrono::milliseconds commandTimeout = 500ms) : client(delegate, commandTimeout) {
        EXPECT_TRUE(skype.registered());
        EXPECT_TRUE(waitUntil([&] { return delegate.available == 1; }, 5s));
        client.connect();
        EXPECT_TRUE(waitUntil([&] { return !delegate.attachCodes.empty(); }, 5s));
    }
};

// The client's trace lines for as long as it lives, debug ones included.
class TraceLines {
public:
    TraceLines() : logger_(logging::get("skype")), level_(logger_->level()) {
        logger_->set_level(spdlog::level::debug);
        logger_->sinks().push_back(lines_);
    }
    ~TraceLines() {
        std::erase(logger_->sinks(), lines_);
        logger_->set_level(level_);
    }
    TraceLines(const TraceLines&) = delete;
    TraceLines& operator=(const TraceLines&) = delete;

    int said(const std::string& part, spdlog::level::level_enum at) const {
        int n = 0;
        for (const auto& line : lines_->last_raw())
            n += line.level == at &&
                 std::string_view(line.payload.data(), line.payload.size()).find(part) != std::string_view::npos;
        return n;
    }

private:
    std::shared_ptr<spdlog::logger> logger_;
    spdlog::level::level_enum level_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> lines_ =
        std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
};

}  // namespace

TEST(SkypeClient, AnAllowedAttachCarriesCommandsBothWays) {
    Attached a;
    ASSERT_EQ(a.delegate.attachCodes, std::vector<unsigned>{1});
    EXPECT_TRUE(a.client.isAttached());
    EXPECT_EQ(a.skype.commands().value(0), "NAME SkypeBridge");

    const std::vector<std::pair<QString, QString>> exchanges = {
        {"PROTOCOL 5", "PROTOCOL 5"},
        {"PROTOCOL 8", "PROTOCOL 5"},
        {"#INIT_COMPLETE GET SKYPEVERSION", "#INIT_COMPLETE SKYPEVERSION 8.98.0.407"},
        {"GET AUDIO_IN", "AUDIO_IN Same as System"},
        {"GET USERSTATUS", "USERSTATUS ONLINE"},
        {"SET MUTE ON", "MUTE ON"},
        {"GET MUTE", "MUTE ON"},
        {"GET CALL 99 STATUS", "ERROR 11 Invalid call id"},
        {"RedialRequest", "ERROR 2 Unknown command"},
    };
    for (const auto& [command, reply] : exchanges)
        EXPECT_EQ(a.client.sendCommand(command).value_or("<none>"), reply) << command.toStdString();
    EXPECT_TRUE(a.skype.muted());
}

TEST(SkypeClient, AttachAnswersGiveTheirCodesAndAPendingAttachIsNotRepeated) {
    const std::vector<std::pair<SimulatedSkype::AttachAnswer, unsigned>> cases = {
        {SimulatedSkype::AttachAnswer::refuse, skype::attachRefused},
        {SimulatedSkype::AttachAnswer::wrong, skype::attachUnanswered},
    };
    for (const auto& [answer, code] : cases) {
        SimulatedSkype skype;
        skype.setAttachAnswer(answer);
        Recorder delegate;
        skype::Client client(delegate, 500ms);
        client.connect();
        ASSERT_TRUE(waitUntil([&] { return !delegate.attachCodes.empty(); }, 5s));
        EXPECT_EQ(delegate.attachCodes, std::vector<unsigned>{code});
        EXPECT_FALSE(client.isAttached());
        EXPECT_FALSE(client.sendCommand("GET MUTE")) << "no command while not attached";
        EXPECT_EQ(skype.commands().size(), 1);
    }

    SimulatedSkype silent;
    silent.setAttachAnswer(SimulatedSkype::AttachAnswer::silent);
    Recorder delegate;
    skype::Client client(delegate, 500ms);
    client.connect();
    client.connect();
    waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(silent.commands(), QStringList{"NAME SkypeBridge"});
    EXPECT_TRUE(delegate.attachCodes.empty());
}

// The connect() of Skype's arrival finds an attach pending that went to no Skype or to a Skype that has
// quit since: once that one fails (a former owner's allowing answer counts for nothing), the client attaches
// to the Skype that is there. Asked again of the same Skype, a failed attach is not repeated.
TEST(SkypeClient, AnAttachPendingWhenSkypeArrivesIsSentAgainToItOnceItFails) {
    struct Reattaching : Recorder {
        skype::Client* client = nullptr;
        void skypeBecameAvailable() override {
            Recorder::skypeBecameAvailable();
            client->connect();
        }
    };
    {
        SimulatedSkype first;
        first.setAttachAnswer(SimulatedSkype::AttachAnswer::later);
        Reattaching delegate;
        skype::Client client(delegate, 500ms);
        delegate.client = &client;
        ASSERT_TRUE(waitUntil([&] { return first.commands().size() == 1; }, 5s));
        first.quit();
        ASSERT_TRUE(waitUntil([&] { return delegate.unavailable == 1; }, 5s));
        SimulatedSkype second;
        ASSERT_TRUE(waitUntil([&] { return delegate.available == 2; }, 5s));
        ASSERT_TRUE(first.answerHeldAttach(SimulatedSkype::AttachAnswer::allow));
        ASSERT_TRUE(waitUntil([&] { return !delegate.attachCodes.empty(); }, 5s));
        EXPECT_EQ(delegate.attachCodes, std::vector<unsigned>{skype::attachSucceeded});
        EXPECT_TRUE(client.isAttached());
        EXPECT_EQ(second.commands(), QStringList{"NAME SkypeBridge"});
        EXPECT_FALSE(second.attachedClient().isEmpty());
    }
    SimulatedSkype skype;
    skype.setAttachAnswer(SimulatedSkype::AttachAnswer::later);
    Recorder delegate;
    skype::Client client(delegate, 500ms);
    ASSERT_TRUE(waitUntil([&] { return delegate.available == 1; }, 5s));
    client.connect();
    ASSERT_TRUE(waitUntil([&] { return skype.commands().size() == 1; }, 5s));
    client.connect();
    ASSERT_TRUE(skype.answerHeldAttach(SimulatedSkype::AttachAnswer::refuse));
    ASSERT_TRUE(waitUntil([&] { return !delegate.attachCodes.empty(); }, 5s));
    waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(delegate.attachCodes, std::vector<unsigned>{skype::attachRefused});
    EXPECT_EQ(skype.commands(), QStringList{"NAME SkypeBridge"});

    // That second connect() is spent: the next attach, asked once, fails without a second when Skype changes.
    client.connect();
    ASSERT_TRUE(waitUntil([&] { return skype.commands().size() == 2; }, 5s));
    skype.quit();
    ASSERT_TRUE(waitUntil([&] { return delegate.unavailable == 1; }, 5s));
    SimulatedSkype next;
    ASSERT_TRUE(waitUntil([&] { return delegate.available == 2; }, 5s));
    ASSERT_TRUE(skype.answerHeldAttach(SimulatedSkype::AttachAnswer::allow));
    ASSERT_TRUE(waitUntil([&] { return delegate.attachCodes.size() == 2; }, 5s));
    waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(delegate.attachCodes.back(), skype::attachUnanswered);
    EXPECT_TRUE(next.commands().isEmpty());
}

TEST(SkypeClient, NotificationsComeOnlyFromSkypeItself) {
    // What the client traces: a stranger's notification is warned of, Skype's own late one is not.
    const TraceLines trace;
    auto said = [&](const std::string& part, spdlog::level::level_enum at) { return trace.said(part, at); };

    Attached a;
    const int call = a.skype.ring("alice");
    ASSERT_TRUE(waitUntil([&] { return !a.delegate.notifications.isEmpty(); }, 5s));
    EXPECT_EQ(a.delegate.notifications.value(0), QStringLiteral("CALL %1 STATUS RINGING").arg(call));

    // Another program calling Notify on the client is not Skype.
    auto impostor = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "impostor");
    auto message =
        QDBusMessage::createMethodCall(a.skype.attachedClient(), skype::kClientPath, skype::kClientInterface, "Notify");
    message << QStringLiteral("CALL 1 STATUS RINGING");
    ASSERT_TRUE(impostor.send(message));
    waitUntil([] { return false; }, 200ms);
    a.skype.setCallStatus(call, "INPROGRESS");
    ASSERT_TRUE(waitUntil([&] { return a.delegate.notifications.size() == 2; }, 5s));
    waitUntil([] { return false; }, 100ms);
    EXPECT_EQ(a.delegate.notifications, (QStringList{QStringLiteral("CALL %1 STATUS RINGING").arg(call),
                                                     QStringLiteral("CALL %1 STATUS INPROGRESS").arg(call)}))
        << a.delegate.notifications.join(" | ").toStdString();
    QDBusConnection::disconnectFromBus("impostor");
    EXPECT_EQ(said("who is not Skype", spdlog::level::warn), 1);

    // Skype quits and its last notification is read after the bus told the client it left.
    ASSERT_TRUE(a.skype.quitThenNotify(QStringLiteral("CALL %1 STATUS FINISHED").arg(call)));
    ASSERT_TRUE(waitUntil([&] { return said("after it left the bus", spdlog::level::debug) == 1; }, 5s));
    EXPECT_EQ(a.delegate.unavailable, 1);
    EXPECT_EQ(a.delegate.notifications.size(), 2);
    EXPECT_EQ(said("who is not Skype", spdlog::level::warn), 1);
}

// Skype notifies right after its attach answer, and a loaded client may read the notification first: a
// call that rings then must not be lost. What came before the answer follows an allowing one, in order and
// at most 64 of it; a refusal or a wrong answer drops it.
TEST(SkypeClient, NotificationsReadBeforeTheAttachAnswerFollowAnAllowingOne) {
    const std::vector<std::pair<SimulatedSkype::AttachAnswer, unsigned>> answers = {
        {SimulatedSkype::AttachAnswer::allow, skype::attachSucceeded},
        {SimulatedSkype::AttachAnswer::refuse, skype::attachRefused},
        {SimulatedSkype::AttachAnswer::wrong, skype::attachUnanswered},
    };
    for (const auto& [answer, code] : answers) {
        SCOPED_TRACE(code);
        const TraceLines trace;
        SimulatedSkype skype;
        skype.setAttachAnswer(SimulatedSkype::AttachAnswer::later);
        Recorder delegate;
        skype::Client client(delegate, 500ms);
        ASSERT_TRUE(waitUntil([&] { return delegate.available == 1; }, 5s));
        client.connect();
        ASSERT_TRUE(waitUntil([&] { return skype.commands().contains("NAME SkypeBridge"); }, 5s));
        QStringList sent;
        for (int i = 0; i < 70; ++i) {
            sent << QStringLiteral("CALL %1 STATUS RINGING").arg(40 + i);
            ASSERT_TRUE(skype.notify(sent.back()));
        }
        // The last ones overflow what is held: once they are read, every one before them is.
        ASSERT_TRUE(waitUntil([&] { return trace.said("beyond 64 held", spdlog::level::warn) == 6; }, 10s));
        EXPECT_TRUE(delegate.notifications.isEmpty());

        ASSERT_TRUE(skype.answerHeldAttach(answer));
        ASSERT_TRUE(waitUntil([&] { return !delegate.attachCodes.empty(); }, 5s));
        EXPECT_EQ(delegate.attachCodes, std::vector<unsigned>{code});
        if (code != skype::attachSucceeded) {
            waitUntil([] { return false; }, 100ms);
            EXPECT_TRUE(delegate.notifications.isEmpty());
            continue;
        }
        EXPECT_EQ(delegate.notifications, sent.mid(0, 64));
        // What comes after the answer follows what was held.
        ASSERT_TRUE(skype.notify("USERSTATUS AWAY"));
        ASSERT_TRUE(waitUntil([&] { return delegate.notifications.size() == 65; }, 5s));
        EXPECT_EQ(delegate.notifications.back(), "USERSTATUS AWAY");
    }
}

TEST(SkypeClient, ASetThatChangesTheModelIsAlsoNotified) {
    Attached a;
    const int call = a.skype.ring("bob");
    EXPECT_EQ(a.client.sendCommand(QStringLiteral("SET CALL %1 STATUS INPROGRESS").arg(call)).value_or(""),
              QStringLiteral("CALL %1 STATUS INPROGRESS").arg(call));
    EXPECT_EQ(a.client.sendCommand(QStringLiteral("GET CALL %1 PARTNER_HANDLE").arg(call)).value_or(""),
              QStringLiteral("CALL %1 PARTNER_HANDLE bob").arg(call));
    EXPECT_TRUE(waitUntil(
        [&] { return a.delegate.notifications.contains(QStringLiteral("CALL %1 STATUS INPROGRESS").arg(call)); }, 5s));
    EXPECT_EQ(a.skype.callStatus(call).value_or(""), "INPROGRESS");
}

TEST(SkypeClient, AvailabilityFollowsTheOwnerOfSkypesName) {
    Recorder delegate;
    skype::Client client(delegate, 500ms);
    waitUntil([] { return false; }, 100ms);
    EXPECT_FALSE(client.isAvailable());
    {
        SimulatedSkype skype;
        ASSERT_TRUE(waitUntil([&] { return delegate.available == 1; }, 5s));
        EXPECT_TRUE(client.isAvailable());
        client.connect();
        ASSERT_TRUE(waitUntil([&] { return client.isAttached(); }, 5s));
        skype.quit();
        ASSERT_TRUE(waitUntil([&] { return delegate.unavailable == 1; }, 5s));
        EXPECT_FALSE(client.isAttached());
        EXPECT_FALSE(client.sendCommand("GET MUTE"));
    }
    SimulatedSkype again;
    ASSERT_TRUE(waitUntil([&] { return delegate.available == 2; }, 5s));
    again.die();
    ASSERT_TRUE(waitUntil([&] { return delegate.unavailable == 2; }, 5s));
}

// A delegate may drop its client when Skype leaves, from inside the bus watcher's signal; also when Skype
// quits while the client waits for the answer to a command.
TEST(SkypeClient, TheClientMayBeDroppedWhenSkypeLeavesDuringACommand) {
    struct Dropping : Recorder {
        std::unique_ptr<skype::Client> client;
        void skypeBecameUnavailable() override {
            Recorder::skypeBecameUnavailable();
            client.reset();
        }
    } delegate;
    SimulatedSkype skype;
    delegate.client = std::make_unique<skype::Client>(delegate, 500ms);
    ASSERT_TRUE(waitUntil([&] { return delegate.available == 1; }, 5s));
    delegate.client->connect();
    ASSERT_TRUE(waitUntil([&] { return delegate.client->isAttached(); }, 5s));
    skype.quitInNextCommand();
    EXPECT_FALSE(delegate.client->sendCommand("GET MUTE"));
    ASSERT_TRUE(waitUntil([&] { return delegate.unavailable == 1; }, 5s));
    EXPECT_EQ(delegate.client, nullptr);
    waitUntil([] { return false; }, 200ms);  // the rest of the watcher's signals and its deferred end
}

// Skype that quits while a command waits for its answer has gone, not gone silent: the bus answers the command
// that the recipient disconnected, and the next command, sent before the client heard that the name changed
// hands, reaches the Skype that took the name again.
TEST(SkypeClient, SkypeThatQuitsDuringACommandIsGoneNotSilent) {
    const TraceLines trace;
    // Time enough for Skype to go on a loaded machine: the command must end by the bus's word, not a time-out.
    Attached a(60s);
    ASSERT_EQ(a.delegate.attachCodes, std::vector<unsigned>{skype::attachSucceeded});
    a.skype.setSilent(true);
    std::promise<void> heard;
    a.skype.onCommand([&, once = std::make_shared<std::once_flag>()](const QString&) {
        std::call_once(*once, [&] { heard.set_value(); });
    });
    // Skype quits from another thread while the client blocks its own on the command.
    std::thread quitting([&, got = heard.get_future()] {
        if (got.wait_for(30s) == std::future_status::ready)
            a.skype.die();
    });
    EXPECT_FALSE(a.client.sendCommand("GET AUDIO_IN"));
    quitting.join();
    EXPECT_EQ(trace.said("GET AUDIO_IN not answered: Message recipient disconnected", spdlog::level::debug), 1);

    // Skype is back before the client's loop has run.
    SimulatedSkype back;
    ASSERT_TRUE(back.registered());
    EXPECT_EQ(a.client.sendCommand("GET MUTE").value_or("<none>").toStdString(), "ERROR 9 Not attached");
    EXPECT_EQ(back.commands().join(" | ").toStdString(), "GET MUTE");

    ASSERT_TRUE(waitUntil([&] { return a.delegate.unavailable == 1 && a.delegate.available == 2; }, 5s));
    a.client.connect();
    ASSERT_TRUE(waitUntil([&] { return a.client.isAttached(); }, 5s));
    EXPECT_EQ(a.client.sendCommand("GET MUTE").value_or("<none>").toStdString(), "MUTE OFF");
    EXPECT_EQ(trace.said("silent", spdlog::level::warn), 0);
}

// A command that timed out makes Skype silent: further commands fail at once (a poll piles no waits)
// until Skype answers a probe. A notification it sent before the time-out, read only once the blocked
// command returned, does not end the silence.
TEST(SkypeClient, SilentAndWrongPeersGiveNoUsableReplyInBoundedTime) {
    Attached a;
    ASSERT_TRUE(a.skype.notify(QStringLiteral("USERSTATUS AWAY")));
    a.skype.setSilent(true);
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(a.client.sendCommand("GET MUTE"));
    EXPECT_LT(timer.elapsed(), 3000);
    ASSERT_TRUE(waitUntil([&] { return a.delegate.notifications.contains("USERSTATUS AWAY"); }, 5s));
    timer.restart();
    EXPECT_FALSE(a.client.sendCommand("GET MUTE"));
    EXPECT_LT(timer.elapsed(), 200) << "a silent Skype was waited on again";

    a.skype.setSilent(false);
    a.skype.setWrongReplies(true);
    ASSERT_TRUE(waitUntil([&] { return a.client.sendCommand("GET MUTE").has_value(); }, 5s));
    EXPECT_EQ(a.client.sendCommand("GET MUTE").value_or(""), "PONG");

    // A bus error is an answer all the same: Skype that gave one is not silent.
    a.skype.setWrongReplies(false);
    a.skype.setFailing(true);
    EXPECT_FALSE(a.client.sendCommand("GET MUTE"));
    a.skype.setFailing(false);
    EXPECT_EQ(a.client.sendCommand("GET MUTE").value_or("<none>").toStdString(), "MUTE OFF");
}
