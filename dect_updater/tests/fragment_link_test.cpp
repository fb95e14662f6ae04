#include "dect_updater/fragment_link.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <map>

namespace dect {
namespace {

// The link's surroundings as the engine provides them, recorded: fragments leave in order, timers are
// armed and cancelled, lent buffers come back.
struct LinkHost : FragmentHost {
    std::vector<std::vector<std::uint8_t>> sent;
    std::map<int, std::uint32_t> timers;  // armed timers and their intervals
    std::vector<int> statuses;
    int returned = 0;
    void hpSetTimer(int t, std::uint32_t ms) override { timers[t] = ms; }
    void hpKillTimer(int t) override { timers.erase(t); }
    bool hpTxFragment(std::vector<std::uint8_t> f) override {
        sent.push_back(std::move(f));
        return true;
    }
    void hpRxDone(std::uint32_t) override { ++returned; }
    void hpStatus(int code) override { statuses.push_back(code); }
};

class Link : public ::testing::Test {
public:
    // A fragment from the base, as the channel lends it: report id 0, header, payload.
    void receive(std::vector<std::uint8_t> bytes, std::uint16_t length = 65) {
        auto& buffer = buffers.emplace_back(65, 0);
        std::copy(bytes.begin(), bytes.end(), buffer.begin() + 1);
        link.HpRxFragment(length, {1, buffer.data()});
    }
    std::uint8_t counter() { return baseCounter++ & 0x0F; }
    void control(std::uint8_t type, std::uint8_t argument) {
        receive({static_cast<std::uint8_t>(type << 4 | counter()), argument});
    }
    // The fragments the base cuts a message into, numbered on from the last one it sent.
    std::vector<std::vector<std::uint8_t>> fragmentsOf(const std::vector<std::uint8_t>& m, std::uint8_t sequence,
                                                       std::size_t declared = 0) {
        const std::size_t length = declared ? declared : m.size();
        std::vector<std::uint8_t> start = {static_cast<std::uint8_t>(0x30 | counter()),
                                           static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                           sequence};
        const std::size_t first = std::min<std::size_t>(m.size(), 60);
        start.insert(start.end(), m.begin(), m.begin() + static_cast<std::ptrdiff_t>(first));
        std::vector<std::vector<std::uint8_t>> all = {start};
        for (std::size_t done = first; done < m.size(); done += 63) {
            std::vector<std::uint8_t> next = {static_cast<std::uint8_t>(0x40 | counter())};
            next.insert(next.end(), m.begin() + static_cast<std::ptrdiff_t>(done),
                        m.begin() + static_cast<std::ptrdiff_t>(std::min(done + 63, m.size())));
            all.push_back(next);
        }
        return all;
    }
    void messageFromBase(const std::vector<std::uint8_t>& m, std::uint8_t sequence, std::size_t declared = 0) {
        for (auto& fragment : fragmentsOf(m, sequence, declared))
            receive(fragment);
    }
    std::vector<std::uint8_t> acknowledgedSequences() const {
        std::vector<std::uint8_t> out;
        for (const auto& f : host.sent)
            if (type(f) == kFragAck)
                out.push_back(f[2]);
        return out;
    }
    void bringUp() {
        link.HpTimeout(0);  // the first sync
        control(2, 0);
        ASSERT_EQ(link.txState(), FragmentLink::txReady);
        host.sent.clear();
        host.statuses.clear();
    }
    // Lets every queued fragment leave, as transmit completions would.
    void drain() {
        for (std::size_t before = 0; before != host.sent.size();) {
            before = host.sent.size();
            link.HpTxDone();
        }
    }
    std::vector<std::vector<std::uint8_t>> received() {
        std::vector<std::vector<std::uint8_t>> all;
        std::vector<std::uint8_t> m;
        while (link.HpGetMessage(m))
            all.push_back(m);
        return all;
    }
    static std::uint8_t type(const std::vector<std::uint8_t>& f) { return f[1] >> 4; }

    explicit Link(std::uint8_t holdSlots = 1) : link{host, holdSlots, 1024, 65, 1} {}

    LinkHost host;
    FragmentLink link;
    std::vector<std::vector<std::uint8_t>> buffers;
    std::uint8_t baseCounter = 0;
};

TEST_F(Link, SynchronisesAfterResetWithRepeatedSyncs) {
    EXPECT_EQ(host.statuses, std::vector<int>{kHpLinkReset});
    EXPECT_EQ(host.timers.at(0), 200u);  // the first HI_SYNC 200 ms after the reset
    link.HpTimeout(0);
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(type(host.sent[0]), kFragSync);
    EXPECT_EQ(host.sent[0][2], 0);        // its argument byte
    EXPECT_EQ(host.timers.at(0), 2000u);  // then every 2 s until answered
    link.HpTimeout(0);
    EXPECT_EQ(host.sent.size(), 2u);
    control(2, 0);
    EXPECT_EQ(host.statuses.back(), kHpLinkUp);
    EXPECT_EQ(host.timers.count(0), 0u);
    EXPECT_EQ(host.timers.at(2), 2000u);  // keep-alive of a fresh link
}

TEST_F(Link, SegmentsMessagesOfEverySize) {
    bringUp();
    struct Case {
        std::size_t length;
        std::size_t fragments;
    };
    std::uint8_t sequence = 0;
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{60, 1}, Case{61, 2}, Case{123, 2}, Case{124, 3}, Case{1024, 17},
                         Case{1025, 0}}) {
        host.sent.clear();
        std::vector<std::uint8_t> message(c.length);
        for (std::size_t k = 0; k < c.length; ++k)
            message[k] = static_cast<std::uint8_t>(k * 7 + c.length);
        link.HpSendMessage(message);
        drain();
        ASSERT_EQ(host.sent.size(), c.fragments) << c.length;
        if (!c.fragments)
            continue;
        const auto& start = host.sent[0];
        EXPECT_EQ(type(start), kFragStart);
        EXPECT_EQ(start[2] | start[3] << 8, static_cast<int>(c.length));
        EXPECT_EQ(start[4], sequence);
        std::vector<std::uint8_t> joined(start.begin() + 5, start.begin() + 5 + std::min<std::size_t>(c.length, 60));
        std::size_t end = 5 + joined.size();  // of the message in its last report
        for (std::size_t k = 1; k < host.sent.size(); ++k) {
            EXPECT_EQ(type(host.sent[k]), kFragContinue);
            const std::size_t n = std::min<std::size_t>(63, c.length - joined.size());
            joined.insert(joined.end(), host.sent[k].begin() + 2, host.sent[k].begin() + 2 + static_cast<long>(n));
            end = 2 + n;
        }
        EXPECT_EQ(joined, message) << c.length;
        // Every report goes out under report id 0, and the last one holds nothing past the message's end.
        for (const auto& f : host.sent)
            EXPECT_EQ(f[0], 0) << c.length;
        EXPECT_TRUE(std::all_of(host.sent.back().begin() + static_cast<long>(end), host.sent.back().end(),
                                [](std::uint8_t b) { return b == 0; }))
            << c.length;
        control(kFragAck, sequence++);
        EXPECT_EQ(link.txState(), FragmentLink::txReady) << c.length;
    }
}

TEST_F(Link, DeliversEachSequenceOnceAndAcknowledgesRepeats) {
    bringUp();
    const std::vector<std::uint8_t> message = {0, 1, 0, 0xC6, 0x0F, 0};
    messageFromBase(message, 0);
    messageFromBase(message, 0);  // the base did not see our acknowledge and sends it again
    drain();
    EXPECT_EQ(received(), std::vector<std::vector<std::uint8_t>>{message});
    int acks = 0;
    for (const auto& f : host.sent)
        acks += type(f) == kFragAck && f[2] == 0;
    EXPECT_EQ(acks, 2);
    EXPECT_EQ(host.returned, static_cast<int>(buffers.size()));  // every lent buffer came back

    host.sent.clear();
    messageFromBase({}, 1);  // keep-alive: acknowledged, advances the sequence, delivers nothing
    drain();
    EXPECT_EQ(acknowledgedSequences(), std::vector<std::uint8_t>{1});
    messageFromBase(message, 2);
    EXPECT_EQ(received().size(), 1u);

    // A start declaring more than the maximum is dropped unread.
    host.sent.clear();
    messageFromBase(std::vector<std::uint8_t>(10, 1), 3, 1025);
    drain();
    EXPECT_TRUE(received().empty());
    EXPECT_TRUE(host.sent.empty());
    EXPECT_EQ(link.rxState(), FragmentLink::rxReady);
}

TEST_F(Link, ReassemblesAMessageOfSeveralFragmentsOnce) {
    bringUp();
    // 60 bytes in the start, 63 in each continuation: four fragments, the last one part full.
    std::vector<std::uint8_t> message(200);
    for (std::size_t k = 0; k < message.size(); ++k)
        message[k] = static_cast<std::uint8_t>(k * 3 + 1);
    auto fragments = fragmentsOf(message, 0);
    ASSERT_EQ(fragments.size(), 4u);
    for (std::size_t k = 0; k + 1 < fragments.size(); ++k) {
        receive(fragments[k]);
        EXPECT_EQ(host.timers.at(1), 5000u) << k;  // the rest must come within 5 s of the last piece
    }
    EXPECT_TRUE(received().empty());
    receive(fragments.back());
    drain();
    EXPECT_EQ(received(), std::vector<std::vector<std::uint8_t>>{message});
    EXPECT_EQ(host.timers.count(1), 0u);
    EXPECT_EQ(link.rxState(), FragmentLink::rxReady);
    // Sent again (our acknowledge was lost), it is acknowledged once more but not delivered twice; the next
    // one, under the next sequence number, is delivered.
    messageFromBase(message, 0);
    std::reverse(message.begin(), message.end());
    messageFromBase(message, 1);
    drain();
    EXPECT_EQ(received(), std::vector<std::vector<std::uint8_t>>{message});
    EXPECT_EQ(acknowledgedSequences(), (std::vector<std::uint8_t>{0, 0, 1}));
}

// With several receive channels the base's fragments can arrive out of order: they are put back in order,
// and a fragment that never comes is skipped once every hold slot waits behind it.
class LinkOverFourChannels : public Link {
public:
    LinkOverFourChannels() : Link(4) {}
};

TEST_F(LinkOverFourChannels, PutsFragmentsBackInOrder) {
    bringUp();
    // Keep-alives move the base's fragment counter to 14, so the second message starts at counter 0.
    for (std::uint8_t sequence = 0; sequence < 13; ++sequence)
        messageFromBase({}, sequence);
    const std::vector<std::uint8_t> first(100, 7), second = {0, 1, 0, 0xC6, 0x0F, 2};
    auto a = fragmentsOf(first, 13);
    auto b = fragmentsOf(second, 14);
    ASSERT_EQ(a.size(), 2u);
    receive(a[0]);
    receive(b[0]);  // overtakes the first message's continuation
    receive(a[1]);
    EXPECT_EQ(received(), (std::vector<std::vector<std::uint8_t>>{first, second}));
    EXPECT_EQ(host.returned, static_cast<int>(buffers.size()));
}

// However the link came up, the base's fragments may be overtaken by as many as the slots hold, less one.
TEST_F(LinkOverFourChannels, PutsAFragmentOvertakenByThreeBackInOrderWhicheverSideSynchronised) {
    for (const bool baseSynchronises : {false, true}) {
        SCOPED_TRACE(baseSynchronises ? "the base synchronised" : "the host synchronised");
        link.HpReset(true);
        if (baseSynchronises)
            control(kFragSync, 0);
        else
            bringUp();
        std::vector<std::vector<std::uint8_t>> messages, fragments;
        for (std::uint8_t sequence = 0; sequence < 4; ++sequence) {
            messages.push_back({0, 1, 0, 0xC6, 0x0F, sequence});
            fragments.push_back(fragmentsOf(messages.back(), sequence).at(0));
        }
        for (std::size_t k : {1, 2, 3, 0})
            receive(fragments[k]);
        EXPECT_EQ(received(), messages);
    }
}

TEST_F(LinkOverFourChannels, SkipsALostFragmentOnceEverySlotWaits) {
    bringUp();
    const int upReturned = host.returned;
    counter();  // a fragment the base sent is lost
    std::vector<std::vector<std::uint8_t>> messages;
    for (std::uint8_t sequence = 0; sequence < 4; ++sequence) {
        messages.push_back({0, 1, 0, 0xC6, 0x0F, sequence});
        messageFromBase(messages.back(), sequence);
        if (sequence < 3) {
            EXPECT_TRUE(received().empty()) << int(sequence);       // held while the lost one could still come
            EXPECT_EQ(host.returned, upReturned) << int(sequence);  // with their buffers
        }
    }
    EXPECT_EQ(received(), messages);
    EXPECT_EQ(link.rxState(), FragmentLink::rxReady);
    EXPECT_EQ(host.returned, static_cast<int>(buffers.size()));
}

// A reset while fragments wait for a lost one gives their buffers back to the channels, and the link that
// comes up next has every slot free.
TEST_F(LinkOverFourChannels, AResetGivesHeldFragmentsBack) {
    bringUp();
    const int upReturned = host.returned;
    counter();  // lost
    for (std::uint8_t sequence = 0; sequence < 3; ++sequence)
        messageFromBase({0, 1, 0, 0xC6, 0x0F, sequence}, sequence);
    ASSERT_EQ(host.returned, upReturned);
    link.HpReset(false);
    EXPECT_EQ(host.returned, upReturned + 3);
    bringUp();
    counter();  // lost again: four more are held before it is skipped
    std::vector<std::vector<std::uint8_t>> messages;
    for (std::uint8_t sequence = 0; sequence < 4; ++sequence) {
        messages.push_back({0, 1, 0, 0xC6, 0x0F, static_cast<std::uint8_t>(sequence + 10)});
        messageFromBase(messages.back(), sequence);
        if (sequence < 3) {
            EXPECT_TRUE(received().empty()) << int(sequence);
        }
    }
    EXPECT_EQ(received(), messages);
    EXPECT_EQ(host.returned, static_cast<int>(buffers.size()));
}

// A disabled link hands out nothing of what it had received and not yet given, and reads nothing more: a
// fragment that comes after it, even one that would have waited for a lost one, goes back to its channel at once.
TEST_F(LinkOverFourChannels, ADisabledLinkHandsOutNothingAndGivesEveryFragmentBackAtOnce) {
    bringUp();
    messageFromBase({0, 1, 0, 0xC6, 0x0F, 0}, 0);  // not yet taken
    link.Disable();
    EXPECT_TRUE(received().empty());
    const int returned = host.returned;
    counter();  // lost
    messageFromBase({0, 1, 0, 0xC6, 0x0F, 2}, 2);
    EXPECT_EQ(host.returned, returned + 1);
    EXPECT_TRUE(received().empty());
}

// A confirmation from the headset to the host may be declared 1024 bytes long and stop early: the next
// message start ends it, and it is acknowledged and delivered with the bytes that came. Any other message
// cut off that way is dropped unacknowledged, and the base sends it again under the same number.
TEST_F(Link, ACutShortHeadsetConfirmationIsDeliveredWithTheBytesThatCame) {
    const struct {
        const char* name;
        std::uint8_t source, attribute;
        std::size_t declared;
        bool delivered;
    } cases[] = {
        {"headset confirmation", 0x0A, 0xC6, 1024, true},
        {"headset confirmation, length field 0", 0x0A, 0xC0, 1024, true},
        {"headset request", 0x0A, 0xBF, 1024, false},
        {"from another device", 0x0B, 0xC6, 1024, false},
        {"declared shorter", 0x0A, 0xC6, 1023, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        link.HpReset(true);
        bringUp();
        std::vector<std::uint8_t> cut(123, 0x33);  // a start and one continuation
        cut[0] = 0x00;
        cut[1] = c.source;
        cut[2] = 0x00;
        cut[3] = c.attribute;
        messageFromBase(cut, 0, c.declared);
        EXPECT_EQ(host.timers.at(1), 5000u);
        const std::vector<std::uint8_t> next = {0, 1, 0, 0xC6, 0x0F, 5};
        messageFromBase(next, c.delivered ? 1 : 0);
        drain();
        EXPECT_EQ(received(), c.delivered ? (std::vector<std::vector<std::uint8_t>>{cut, next})
                                          : std::vector<std::vector<std::uint8_t>>{next});
        EXPECT_EQ(acknowledgedSequences(),
                  c.delivered ? (std::vector<std::uint8_t>{0, 1}) : std::vector<std::uint8_t>{0});
        EXPECT_EQ(host.timers.count(1), 0u);  // nothing is being reassembled any more
        EXPECT_EQ(link.rxState(), FragmentLink::rxReady);
    }
}

TEST_F(Link, FifthRetransmissionTimeOutResetsTheLink) {
    bringUp();
    std::vector<std::uint8_t> message(70);
    for (std::size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<std::uint8_t>(i + 1);
    link.HpSendMessage(message);
    drain();
    for (int k = 1; k <= 4; ++k) {
        host.sent.clear();
        link.HpTimeout(0);
        drain();
        ASSERT_EQ(host.sent.size(), 2u) << k;  // the whole message again, from its first byte
        EXPECT_EQ(type(host.sent[0]), kFragStart);
        EXPECT_EQ(std::vector<std::uint8_t>(host.sent[0].begin() + 5, host.sent[0].begin() + 65),
                  std::vector<std::uint8_t>(message.begin(), message.begin() + 60))
            << k;
        EXPECT_EQ(host.timers.at(0), 2000u);
    }
    link.HpTimeout(0);
    EXPECT_EQ(host.statuses, std::vector<int>{kHpLinkLost});
    EXPECT_EQ(link.txState(), FragmentLink::txReset);
}

// A message from the base that stops coming in part-way is given 5 s from its last fragment, then the link
// starts over.
TEST_F(Link, AMessageCutOffIsWaitedForFiveSecondsFromItsLastFragment) {
    bringUp();
    const std::vector<std::uint8_t> message(200, 4);
    const std::vector<std::uint8_t> start = {static_cast<std::uint8_t>(0x30 | counter()), 200, 0, 0};
    std::vector<std::uint8_t> first = start;
    first.insert(first.end(), message.begin(), message.begin() + 60);
    receive(first);
    EXPECT_EQ(host.timers.at(1), 5000u);
    host.timers.erase(1);
    std::vector<std::uint8_t> next = {static_cast<std::uint8_t>(0x40 | counter())};
    next.insert(next.end(), message.begin() + 60, message.begin() + 123);
    receive(next);
    EXPECT_EQ(host.timers.at(1), 5000u);  // counted again from this fragment
    EXPECT_TRUE(received().empty());
    link.HpTimeout(1);
    EXPECT_EQ(host.statuses, std::vector<int>{kHpLinkLost});
}

TEST_F(Link, KeepAliveIntervalGrowsWithTheLinksAge) {
    bringUp();  // link-up counts as the first event: 2 s
    for (int event = 2; event <= 60; ++event) {
        messageFromBase({}, static_cast<std::uint8_t>(event - 2));
        const std::uint32_t expected = event <= 9 ? 2000u : std::min(event, 50) * 1000u;
        ASSERT_EQ(host.timers.at(2), expected) << event;
    }
    host.sent.clear();
    link.HpTimeout(2);
    drain();
    ASSERT_EQ(host.sent.size(), 1u);  // an empty message goes out
    EXPECT_EQ(host.sent[0][2] | host.sent[0][3] << 8, 0);
}

TEST_F(Link, ResetTriggers) {
    struct Case {
        const char* name;
        std::function<void(Link&)> act;
        bool resets;
    };
    const Case cases[] = {
        {"HI_RESET", [](Link& t) { t.control(kFragReset, 0); }, true},
        {"HI_SYNC while up", [](Link& t) { t.control(kFragSync, 0); }, true},
        {"reassembly stalls",
         [](Link& t) {
             t.messageFromBase(std::vector<std::uint8_t>(60, 1), 0, 100);
             t.link.HpTimeout(1);
         },
         true},
        {"reassembly timer with nothing pending", [](Link& t) { t.link.HpTimeout(1); }, false},
        {"report of a foreign length",
         [](Link& t) {
             t.receive({0x00, 0}, 20);
         },
         false},
        {"unknown fragment type",
         [](Link& t) {
             t.receive({static_cast<std::uint8_t>(0x90 | t.counter()), 0});
         },
         false},
    };
    for (const Case& c : cases) {
        Link& t = *this;
        t.link.HpReset(true);
        t.bringUp();
        c.act(t);
        EXPECT_EQ(!host.statuses.empty() && host.statuses.back() == kHpLinkLost, c.resets) << c.name;
        // A reset link waits for its first sync only: the old link's keep-alive and reassembly are called off.
        if (c.resets) {
            EXPECT_EQ(host.timers, (std::map<int, std::uint32_t>{{0, 200}})) << c.name;
        }
    }
    // During synchronisation a HI_RESET is ignored.
    link.HpReset(true);
    link.HpTimeout(0);
    host.statuses.clear();
    control(kFragReset, 0);
    EXPECT_TRUE(host.statuses.empty());
}

TEST_F(Link, ALateDuplicateAcknowledgeDoesNotRetireTheNextMessage) {
    bringUp();
    link.HpSendMessage({1, 2, 3});
    drain();
    control(kFragAck, 0);
    host.sent.clear();
    link.HpSendMessage(std::vector<std::uint8_t>(200, 9));  // its start leaves at once
    control(kFragAck, 0);                                   // the first acknowledge, once more
    EXPECT_EQ(link.txState(), FragmentLink::txSending);
    drain();
    EXPECT_EQ(host.sent.size(), 4u);  // start and the three continuations: the message still goes out
    control(kFragAck, 1);
    EXPECT_EQ(link.txState(), FragmentLink::txReady);
}

TEST_F(Link, ALateSyncAcknowledgeLeavesTheMessageInFlight) {
    bringUp();
    link.HpSendMessage({1, 2, 3});
    control(kFragSyncAck, 0);
    EXPECT_EQ(link.txState(), FragmentLink::txSending);
    EXPECT_TRUE(host.statuses.empty());  // no second link-up, no restarted discovery
    control(kFragAck, 0);
    EXPECT_EQ(link.txState(), FragmentLink::txReady);
}

// The engine's next link takes over the same timers: a link disabled while a message is in flight and
// another is half received leaves none of them armed.
TEST_F(Link, DisablePartsWithASyncAndReportsTheLinkLost) {
    bringUp();
    link.HpSendMessage(std::vector<std::uint8_t>(100, 1));
    drain();
    messageFromBase(std::vector<std::uint8_t>(60, 2), 0, 100);
    host.sent.clear();
    link.Disable();
    drain();
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(type(host.sent[0]), kFragSync);
    EXPECT_EQ(host.sent[0][2], 0);
    EXPECT_EQ(host.statuses, std::vector<int>{kHpLinkLost});
    EXPECT_TRUE(host.timers.empty());
}

// A disabled link is down until it is set up again: a message handed to it while it was idle, or a keep-alive
// whose timer had already fired, never leaves.
TEST_F(Link, ADisabledIdleLinkSendsNothingMore) {
    bringUp();
    link.Disable();
    host.sent.clear();
    link.HpSendMessage({1, 2, 3});
    link.HpTimeout(2);
    drain();
    EXPECT_TRUE(host.sent.empty());
    EXPECT_TRUE(host.timers.empty());
}

// After a reset the link starts over as a fresh one: what the old link had queued is not sent on the new
// one, its first message has all four retransmissions, and it is young again (keep-alives every 2 s).
TEST_F(Link, AResetLinkStartsAfresh) {
    bringUp();
    for (std::uint8_t sequence = 0; sequence < 12; ++sequence)
        messageFromBase({}, sequence);  // the link has aged: keep-alives 13 s apart
    ASSERT_EQ(host.timers.at(2), 13000u);
    link.HpSendMessage({1, 2, 3});
    link.HpSendMessage({4, 5, 6});
    for (int k = 1; k <= 3; ++k)
        link.HpTimeout(0);
    control(kFragReset, 0);
    ASSERT_EQ(host.statuses, std::vector<int>{kHpLinkLost});
    bringUp();
    EXPECT_EQ(host.timers.at(2), 2000u);
    drain();
    EXPECT_TRUE(host.sent.empty());  // nothing of the old link's
    link.HpSendMessage({7, 8, 9});
    for (int k = 1; k <= 4; ++k)
        link.HpTimeout(0);
    EXPECT_TRUE(host.statuses.empty());
    drain();
    ASSERT_FALSE(host.sent.empty());
    EXPECT_EQ(host.sent.back()[4], 0);  // the new link numbers its messages from 0
    EXPECT_EQ(std::vector<std::uint8_t>(host.sent.back().begin() + 5, host.sent.back().begin() + 8),
              (std::vector<std::uint8_t>{7, 8, 9}));
}

// With one channel nothing can overtake: a fragment that never comes is skipped at once.
TEST_F(Link, ALostFragmentIsSkippedAtOnceOnOneChannel) {
    bringUp();
    counter();  // lost
    const std::vector<std::uint8_t> message = {0, 1, 0, 0xC6, 0x0F, 1};
    messageFromBase(message, 0);
    EXPECT_EQ(received(), std::vector<std::vector<std::uint8_t>>{message});
    EXPECT_EQ(host.returned, static_cast<int>(buffers.size()));
}

// A base may start the synchronisation itself, before the host's first HI_SYNC or while the host repeats
// its own: the host acknowledges it, stops synchronising and takes the base's messages in turn.
TEST_F(Link, ABaseThatSynchronisesItselfIsAcknowledged) {
    for (const bool hostSyncing : {false, true}) {
        SCOPED_TRACE(hostSyncing ? "while the host synchronises" : "before the host's first HI_SYNC");
        link.HpReset(true);
        if (hostSyncing)
            link.HpTimeout(0);
        host.sent.clear();
        host.statuses.clear();
        control(kFragSync, 0);
        drain();
        ASSERT_EQ(host.sent.size(), 1u);
        EXPECT_EQ(type(host.sent[0]), kFragSyncAck);
        EXPECT_EQ(host.sent[0][2], 0);
        EXPECT_EQ(host.statuses, std::vector<int>{kHpLinkUp});
        EXPECT_EQ(host.timers.count(0), 0u);  // no HI_SYNC is repeated
        EXPECT_EQ(host.timers.at(2), 2000u);
        host.sent.clear();
        const std::vector<std::uint8_t> first = {0, 1, 0, 0xC6, 0x0F, 1}, second = {0, 1, 0, 0xC6, 0x0F, 2};
        messageFromBase(first, 0);
        messageFromBase(second, 1);
        drain();
        EXPECT_EQ(received(), (std::vector<std::vector<std::uint8_t>>{first, second}));
        EXPECT_EQ(acknowledgedSequences(), (std::vector<std::uint8_t>{0, 1}));
        link.HpSendMessage({1, 2, 3});
        ASSERT_EQ(host.sent.size(), 3u);
        EXPECT_EQ(type(host.sent[2]), kFragStart);
    }
}

// One message is in flight at a time: a second one waits and leaves as the first is acknowledged. Each
// message has its own four retransmissions, and an acknowledged link with nothing to send keeps only its
// keep-alive timer.
TEST_F(Link, EachMessageLeavesOnTheAcknowledgeOfTheOneBeforeWithRetransmissionsOfItsOwn) {
    bringUp();
    const std::vector<std::uint8_t> first = {1, 2, 3}, second = {4, 5, 6};
    link.HpSendMessage(first);
    link.HpSendMessage(second);
    drain();
    ASSERT_EQ(host.sent.size(), 1u);  // the second waits behind the first
    for (int k = 1; k <= 3; ++k)
        link.HpTimeout(0);  // the base is slow to acknowledge the first
    host.sent.clear();
    control(kFragAck, 0);
    ASSERT_EQ(host.sent.size(), 1u);  // at once, with no transmit completion needed
    EXPECT_EQ(type(host.sent[0]), kFragStart);
    EXPECT_EQ(host.sent[0][4], 1);
    EXPECT_EQ(std::vector<std::uint8_t>(host.sent[0].begin() + 5, host.sent[0].begin() + 8), second);
    EXPECT_EQ(host.timers.at(0), 2000u);
    for (int k = 1; k <= 4; ++k) {
        link.HpTimeout(0);
        ASSERT_EQ(link.txState(), FragmentLink::txSending) << k;
    }
    control(kFragAck, 1);
    EXPECT_EQ(link.txState(), FragmentLink::txReady);
    EXPECT_EQ(host.timers, (std::map<int, std::uint32_t>{{2, 2000u}}));
    EXPECT_TRUE(host.statuses.empty());

    link.HpSendMessage(first);
    for (int k = 1; k <= 4; ++k)
        link.HpTimeout(0);
    EXPECT_TRUE(host.statuses.empty());
    link.HpTimeout(0);
    EXPECT_EQ(host.statuses, std::vector<int>{kHpLinkLost});
}

// The link's age, which sets how long it may stay idle before a keep-alive, counts every fragment of a
// message once, and every acknowledge of the host's messages.
TEST_F(Link, TheLinksAgeCountsEachFragmentAndAcknowledge) {
    bringUp();  // 1
    for (std::uint8_t sequence = 0; sequence < 3; ++sequence)
        messageFromBase(std::vector<std::uint8_t>(130, sequence), sequence);  // three fragments each: 10
    EXPECT_EQ(received().size(), 3u);
    EXPECT_EQ(host.timers.at(2), 10000u);
    link.HpSendMessage({1});
    control(kFragAck, 0);  // 11
    EXPECT_EQ(host.timers.at(2), 11000u);
}

// A continuation with no message being reassembled is no start: whatever its bytes, it is ignored.
TEST_F(Link, AContinuationOutsideAMessageIsIgnored) {
    bringUp();
    // Read as a start, it would be a whole three-byte message under the expected sequence.
    receive({static_cast<std::uint8_t>(0x40 | counter()), 3, 0, 0, 7, 8, 9});
    drain();
    EXPECT_TRUE(received().empty());
    EXPECT_TRUE(acknowledgedSequences().empty());
    const std::vector<std::uint8_t> message = {0, 1, 0, 0xC6, 0x0F, 1};
    messageFromBase(message, 0);
    EXPECT_EQ(received(), std::vector<std::vector<std::uint8_t>>{message});
}

// A fragment the link does not read goes back to its channel at once: a report of a foreign length, and a data
// fragment before the link is up.
TEST_F(Link, AFragmentItDoesNotReadIsGivenBackAtOnce) {
    receive({0x30, 3, 0, 0, 7, 8, 9});  // a message start before any synchronisation
    EXPECT_EQ(host.returned, 1);
    bringUp();
    const int upReturned = host.returned;
    receive({static_cast<std::uint8_t>(0x30 | counter()), 3, 0, 0, 7, 8, 9}, 20);  // a foreign length
    EXPECT_EQ(host.returned, upReturned + 1);
    EXPECT_TRUE(received().empty());
}

// The hold slots are searched anew after each fragment taken from them: fragments that came in reverse order
// all leave when the first of them arrives.
TEST_F(LinkOverFourChannels, TakesFragmentsThatCameInReverseOrderAtOnce) {
    bringUp();
    std::vector<std::vector<std::uint8_t>> messages, fragments;
    for (std::uint8_t sequence = 0; sequence < 3; ++sequence) {
        messages.push_back({0, 1, 0, 0xC6, 0x0F, sequence});
        fragments.push_back(fragmentsOf(messages.back(), sequence).at(0));
    }
    receive(fragments[2]);
    receive(fragments[1]);
    EXPECT_TRUE(received().empty());
    receive(fragments[0]);
    EXPECT_EQ(received(), messages);
    EXPECT_EQ(host.returned, static_cast<int>(buffers.size()));
}

// A fragment behind the expected counter (a repeat of one already taken) is dropped, given back, and moves the
// expected counter on by one: a fragment numbered one further is then taken at once.
TEST_F(LinkOverFourChannels, ARepeatedFragmentIsDroppedAndMovesTheCounterOnByOne) {
    bringUp();
    const std::vector<std::uint8_t> first = {0, 1, 0, 0xC6, 0x0F, 0}, second = {0, 1, 0, 0xC6, 0x0F, 1};
    const auto repeated = fragmentsOf(first, 0).at(0);
    receive(repeated);
    EXPECT_EQ(received(), std::vector<std::vector<std::uint8_t>>{first});
    const int before = host.returned;
    receive(repeated);
    EXPECT_EQ(host.returned, before + 1);
    EXPECT_TRUE(received().empty());
    counter();  // the number the repeat moved the expected counter past
    messageFromBase(second, 1);
    EXPECT_EQ(received(), std::vector<std::vector<std::uint8_t>>{second});
    EXPECT_EQ(host.returned, static_cast<int>(buffers.size()));
}

}  // namespace
}  // namespace dect
