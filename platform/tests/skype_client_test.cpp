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
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace orvik;
using namespace std::chrono_literals;
using orvik::skype::SimulatedSkype;
using orvik::testing::waitUntil;

static const bool privateBus = orvik::testing::installPrivateBus();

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
    skype::Client client{delegate, 500ms};
    Attached() {
        EXPECT_TRUE(skype.registered());
        EXPECT_TRUE(waitUntil([&] { return delegate.available == 1; }, 5s));
        client.connect();
        EXPECT_TRUE(waitUntil([&] { return !delegate.attachCodes.empty(); }, 5s));
    }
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

TEST(SkypeClient, NotificationsComeOnlyFromSkypeItself) {
    // What the client traces: a stranger's notification is warned of, Skype's own late one is not.
    auto logger = logging::get("skype");
    auto lines = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
    const auto level = logger->level();
    logger->set_level(spdlog::level::debug);
    logger->sinks().push_back(lines);
    auto said = [&](const std::string& part, spdlog::level::level_enum at) {
        int n = 0;
        for (const auto& line : lines->last_raw())
            n += line.level == at &&
                 std::string_view(line.payload.data(), line.payload.size()).find(part) != std::string_view::npos;
        return n;
    };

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

    logger->sinks().pop_back();
    logger->set_level(level);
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
}
