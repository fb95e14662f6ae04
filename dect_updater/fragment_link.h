#pragma once
// The fragment protocol between the engine and a DECT base: engine messages of up to 1024 bytes cut
// into numbered 65-byte reports, the link kept synchronised with HI_SYNC, whole messages acknowledged
// and retransmitted (one in flight), incoming messages reassembled, and keep-alives while idle.
//
// Ownership: the engine owns one FragmentLink while a channel is open; received fragments are lent by
// the channel and handed back through FragmentHost::hpRxDone. Threads: message thread only; nothing
// here locks. Failure: a broken link resets itself and tells the host (hpStatus 2).
//
//   link.HpSendMessage(std::move(message));  // leaves fragment by fragment on hpTxFragment

#include <cstdint>
#include <deque>
#include <vector>

namespace dect {

inline constexpr std::uint8_t kFragReset = 0;
inline constexpr std::uint8_t kFragSync = 1;
inline constexpr std::uint8_t kFragSyncAck = 2;
inline constexpr std::uint8_t kFragStart = 3;
inline constexpr std::uint8_t kFragContinue = 4;
inline constexpr std::uint8_t kFragAck = 5;

inline constexpr int kHpLinkUp = 0;
inline constexpr int kHpLinkReset = 1;
inline constexpr int kHpLinkLost = 2;
inline constexpr int kHpMessages = 3;

class FragmentHost {
public:
    virtual ~FragmentHost() = default;
    virtual void hpSetTimer(int fragmentTimer, std::uint32_t ms) = 0;  // fragment timers 0, 1, 2
    virtual void hpKillTimer(int fragmentTimer) = 0;
    // Sends one fragment (report id byte included) on the next open channel; false when none is open.
    virtual bool hpTxFragment(std::vector<std::uint8_t> fragment) = 0;
    // Gives a lent input buffer back to its channel.
    virtual void hpRxDone(std::uint32_t channel) = 0;
    virtual void hpStatus(int code) = 0;
};

struct LentFragment {
    std::uint32_t channel = 0;
    const std::uint8_t* data = nullptr;
};

class FragmentLink {
public:
    enum TxState : std::uint8_t { txFlushed = 0, txReset = 1, txSyncing = 2, txReady = 4, txSending = 5 };
    enum RxState : std::uint8_t { rxFlushed = 0, rxReset = 1, rxReady = 4, rxReassembling = 5 };

    // HpEnable: resets the link with its enabled flag set.
    FragmentLink(FragmentHost& host, std::uint8_t holdSlots, std::uint16_t maxLength, std::uint8_t fragmentSize,
                 std::uint8_t headerOffset);
    // HpDisable: parts with an HI_SYNC and reports the link lost.
    void Disable();
    void HpReset(bool enabled);
    void HpSendMessage(std::vector<std::uint8_t> message);
    bool HpGetMessage(std::vector<std::uint8_t>& message);
    void HpRxFragment(std::uint16_t length, LentFragment fragment);
    void HpTxDone() { HpTxKick(); }
    void HpTimeout(int fragmentTimer);

    TxState txState() const { return txState_; }
    RxState rxState() const { return rxState_; }
    std::uint8_t keepAliveCounter() const { return keepAlive_; }

private:
    struct Outgoing {
        std::vector<std::uint8_t> data;
        std::size_t done = 0;
    };
    struct Incoming {
        std::vector<std::uint8_t> data;
        std::size_t done = 0;
        std::uint8_t sequence = 0;
    };

    void HpTxKick();
    void queueControl(std::uint8_t type, std::uint8_t argument);
    void flushTransmit();
    void flushReceive();
    void process(const std::uint8_t* fragment);
    void processData(std::uint8_t type, const std::uint8_t* payload);
    void deliver(std::vector<std::uint8_t> message);
    void acknowledge(std::uint8_t sequence) {
        queueControl(kFragAck, sequence);
        HpTxKick();
    }
    void HpLinkOk();
    void release(LentFragment& fragment);
    bool linkUp() const { return txState_ >= txReady && rxState_ >= rxReady; }

    FragmentHost& host_;
    std::uint8_t holdSlots_;
    std::uint16_t maxLength_;
    std::uint8_t fragmentSize_;
    std::uint8_t headerOffset_;
    std::uint8_t keepAlive_ = 0;
    struct Control {
        std::uint8_t type;
        std::uint8_t argument;
    };
    std::deque<Control> controlRing_;  // four entries at most
    std::uint8_t retransmits_ = 0;
    std::uint8_t txSequence_ = 0;
    TxState txState_ = txFlushed;
    std::uint8_t txCounter_ = 0;
    bool hasCurrent_ = false;
    bool started_ = false;  // the current message's start has gone out
    Outgoing current_;
    std::deque<std::vector<std::uint8_t>> txQueue_;
    std::uint8_t rxSequence_ = 0;
    RxState rxState_ = rxFlushed;
    std::uint8_t rxCounter_ = 0;
    std::vector<LentFragment> held_;  // holdSlots_ entries; data null when free
    std::uint8_t heldCount_ = 0;
    Incoming partial_;
    std::deque<std::vector<std::uint8_t>> rxQueue_;
};

}  // namespace dect
