/*
 * Carries whole messages over fixed-size numbered fragments, with synchronisation,
 * acknowledgement, retransmission and reassembly. HpSendMessage queues a message, HpTxKick sends
 * at most one fragment per call, and HpTxDone or an acknowledge asks for the next. Incoming
 * fragments enter through HpRxFragment, which puts them in counter order, then pass process and
 * processData; finished messages wait for HpGetMessage. HpTimeout drives syncing, retransmission,
 * the reassembly limit and the keep-alive. Message data moves only once a sync or its acknowledge
 * has made both directions ready.
 */
#include "dect_updater/fragment_link.h"

#include "dect_updater/engine_log.h"

#include <algorithm>

namespace dect {

namespace {

constexpr std::uint32_t kSyncRepeatMs = 2000;
constexpr std::uint32_t kFirstSyncMs = 200;
constexpr std::uint32_t kRetransmitMs = 2000;
constexpr std::uint32_t kReassemblyMs = 5000;
constexpr std::uint8_t kRetransmitLimit = 4;
constexpr std::size_t kControlRing = 4;

}  // namespace

// The reset at the end calls the host for timers and status, so the host must be able to take
// calls before this constructor returns. At least one hold slot is kept because HpRxFragment uses
// the count as a modulus. fragmentSize must be at least headerOffset + 4, or the room computed for
// a start wraps around.
FragmentLink::FragmentLink(FragmentHost& host, std::uint8_t holdSlots, std::uint16_t maxLength,
                           std::uint8_t fragmentSize, std::uint8_t headerOffset)
    : host_(host),
      holdSlots_(std::max<std::uint8_t>(holdSlots, 1)),
      maxLength_(maxLength),
      fragmentSize_(fragmentSize),
      headerOffset_(headerOffset),
      held_(holdSlots_) {
    LogPrintf("HpReset from HpEnable");
    HpReset(true);
}

// The sync is queued after the flush, which empties the control ring. The flush also leaves
// txState_ at txFlushed, so the kick can send that sync but no message data.
void FragmentLink::Disable() {
    host_.hpKillTimer(2);
    flushTransmit();
    flushReceive();
    queueControl(kFragSync, 0);
    HpTxKick();
    host_.hpStatus(kHpLinkLost);
}

// Queued and half-sent messages are dropped without a report. The sequence number survives; only
// HpReset clears it.
void FragmentLink::flushTransmit() {
    retransmits_ = 0;
    controlRing_.clear();
    host_.hpKillTimer(0);
    txState_ = txFlushed;
    hasCurrent_ = false;
    current_ = Outgoing{};
    txQueue_.clear();
}

// Complete messages not yet fetched with HpGetMessage are dropped as well, and held buffers go
// back to the host.
void FragmentLink::flushReceive() {
    host_.hpKillTimer(1);
    rxState_ = rxFlushed;
    rxQueue_.clear();
    partial_ = Incoming{};
    for (auto& slot : held_)
        if (slot.data)
            release(slot);
    heldCount_ = 0;
}

// The flushes assign the flushed states, so the reset states must be set after them. Timer 0 then
// leads HpTimeout to send the first sync. The flag only selects the reported status, kHpLinkReset
// or kHpLinkLost. The fragment counters keep running, as the receiver adopts the counter of a
// control fragment.
void FragmentLink::HpReset(bool enabled) {
    LogPrintf("HpReset called %x", 0u);
    flushTransmit();
    txSequence_ = 0;
    txState_ = txReset;
    flushReceive();
    rxSequence_ = 0;
    rxState_ = rxReset;
    keepAlive_ = 0;
    host_.hpKillTimer(2);
    host_.hpStatus(enabled ? kHpLinkReset : kHpLinkLost);
    host_.hpSetTimer(0, kFirstSyncMs);
}

// The pointer is cleared before the host is called, so releasing the same entry again does
// nothing.
void FragmentLink::release(LentFragment& fragment) {
    if (!fragment.data)
        return;
    fragment.data = nullptr;
    host_.hpRxDone(fragment.channel);
}

// When the ring is full the new control is dropped silently.
void FragmentLink::queueControl(std::uint8_t type, std::uint8_t argument) {
    if (controlRing_.size() < kControlRing)
        controlRing_.push_back({type, argument});
}

// A message that is too long, or that comes before txReady, is dropped without a report. While
// another is in flight it only waits, and the acknowledge of that one starts it.
void FragmentLink::HpSendMessage(std::vector<std::uint8_t> message) {
    if (message.size() > maxLength_)
        return;
    if (txState_ == txSending) {
        txQueue_.push_back(std::move(message));
    } else if (txState_ == txReady) {
        txQueue_.push_back(std::move(message));
        HpTxKick();
    }
}

bool FragmentLink::HpGetMessage(std::vector<std::uint8_t>& message) {
    if (rxQueue_.empty())
        return false;
    message = std::move(rxQueue_.front());
    rxQueue_.pop_front();
    return true;
}

// Controls go ahead of data, even in the middle of a message, and need no ready link. A message
// leaves the queue only in txReady, which keeps a single one in flight.
void FragmentLink::HpTxKick() {
    std::vector<std::uint8_t> fragment(fragmentSize_, 0);
    std::uint8_t* header = fragment.data() + headerOffset_;
    if (!controlRing_.empty()) {
        const Control control = controlRing_.front();
        controlRing_.pop_front();
        // The type fills the high nibble and the running counter the low one: type 5 with
        // txCounter_ 0x1A gives 0x5A.
        header[0] = static_cast<std::uint8_t>(control.type << 4 | (txCounter_ & 0x0F));
        header[1] = control.argument;
        ++txCounter_;
        host_.hpTxFragment(std::move(fragment));
        return;
    }
    if (txState_ == txReady) {
        if (txQueue_.empty())
            return;
        current_ = Outgoing{std::move(txQueue_.front()), 0};
        txQueue_.pop_front();
        hasCurrent_ = true;
        started_ = false;
        txState_ = txSending;
    }
    if (txState_ != txSending || !hasCurrent_)
        return;
    const std::size_t length = current_.data.size();
    // An empty message has done equal to length from the outset, so started_ is what lets its
    // start go out.
    if (started_ && current_.done == length)
        return;  // complete: waits for its acknowledge
    std::size_t room;
    std::uint8_t* payload;
    if (!started_) {
        header[0] = static_cast<std::uint8_t>(kFragStart << 4 | (txCounter_ & 0x0F));
        // Low byte first: a length of 300 is sent as 0x2C, 0x01.
        header[1] = static_cast<std::uint8_t>(length);
        header[2] = static_cast<std::uint8_t>(length >> 8);
        header[3] = txSequence_;
        payload = header + 4;
        room = fragmentSize_ - headerOffset_ - 4u;
        started_ = true;
    } else {
        header[0] = static_cast<std::uint8_t>(kFragContinue << 4 | (txCounter_ & 0x0F));
        payload = header + 1;
        room = fragmentSize_ - headerOffset_ - 1u;
    }
    // With 65-byte fragments and a header offset of 1, a start holds 60 bytes and a continuation
    // 63, so 100 bytes leave as 60 and 40.
    const std::size_t n = std::min(room, length - current_.done);
    std::copy_n(current_.data.begin() + static_cast<std::ptrdiff_t>(current_.done), n, payload);
    current_.done += n;
    ++txCounter_;
    host_.hpTxFragment(std::move(fragment));
    host_.hpSetTimer(0, kRetransmitMs);
}

void FragmentLink::HpTimeout(int fragmentTimer) {
    switch (fragmentTimer) {
        case 0:
            if (txState_ == txReset)
                txState_ = txSyncing;
            if (txState_ == txSyncing) {
                queueControl(kFragSync, 0);
                HpTxKick();
                host_.hpSetTimer(0, kSyncRepeatMs);
            } else if (txState_ == txSending) {
                // Four timeouts in a row resend the message; the fifth gives up and resets the
                // link.
                if (++retransmits_ > kRetransmitLimit) {
                    LogPrintf("HpReset due to retransmit too many times");
                    HpReset(false);
                    return;
                }
                // The message starts again from its first byte under the same txSequence_, so the
                // receiver can recognise a repeat.
                current_.done = 0;
                started_ = false;
                HpTxKick();
            }
            break;
        case 1:
            if (rxState_ == rxReassembling) {
                LogPrintf("HpReset due receive timeout, missing fragments");
                HpReset(false);
            }
            break;
        case 2:
            // This empty message is the keep-alive. It takes a sequence number and is acknowledged
            // like any other, and that acknowledge sets timer 2 again through HpLinkOk.
            HpSendMessage({});
            break;
        default:
            break;
    }
}

void FragmentLink::HpRxFragment(std::uint16_t length, LentFragment fragment) {
    if (length != fragmentSize_) {
        release(fragment);
        return;
    }
    const std::uint8_t h = fragment.data[headerOffset_];
    // Reset, sync and sync acknowledge (types 0 to 2) set the expected counter themselves, so
    // syncing can begin at any counter value. Other types need a ready receiver.
    if (h < 0x30) {
        rxCounter_ = h & 0x0F;
    } else if (rxState_ < rxReady) {
        release(fragment);
        return;
    }
    const std::uint8_t n = holdSlots_;
    LentFragment aside = fragment;
    // Each pass either places the fragment or moves the expected counter on; 16 passes cover every counter.
    for (int pass = 0; pass <= 16; ++pass) {
        if (aside.data) {
            const std::uint8_t c = aside.data[headerOffset_] & 0x0F;
            const std::uint8_t e = rxCounter_;
            // Counters wrap at 16: with two slots, 15 expected and 0 arriving, w is 2, and the
            // second half of the test accepts the fragment.
            const std::uint8_t w = (c + n) & 0x0F;
            const bool inWindow = (e <= c && c < w) || (w < e && (e <= c || c < w));
            if (inWindow) {
                auto slot = std::find_if(held_.begin(), held_.end(), [](const LentFragment& f) { return !f.data; });
                if (slot == held_.end()) {
                    release(aside);
                    LogPrintf("HpReset due fragment discard, buffer full");
                    HpReset(false);
                    return;
                }
                *slot = aside;
                aside.data = nullptr;
                ++heldCount_;
            } else {
                rxCounter_ = (rxCounter_ + 1) & 0x0F;
            }
        }
        // A hit restarts the probe count, since the next fragment in order may sit in a slot
        // already passed.
        for (std::size_t i = 0, probes = 0; probes < n; i = (i + 1) % n) {
            LentFragment& slot = held_[i];
            if (slot.data && (slot.data[headerOffset_] & 0x0F) == rxCounter_) {
                rxCounter_ = (rxCounter_ + 1) & 0x0F;
                // The slot is emptied before process runs, because process may reset the link and
                // release every held slot; this buffer would then go back twice. It is released
                // afterwards, as process still reads from it.
                LentFragment taken = slot;
                slot.data = nullptr;
                --heldCount_;
                process(taken.data);
                release(taken);
                probes = 0;
            } else {
                ++probes;
            }
        }
        if (heldCount_ < n) {
            release(aside);
            return;
        }
        // With two slots, 5 expected and 6 and 7 held, the expected counter moves to 6 and the
        // next pass takes both, leaving 8.
        rxCounter_ = (rxCounter_ + 1) & 0x0F;  // a lost fragment is skipped
    }
    release(aside);
}

void FragmentLink::process(const std::uint8_t* fragment) {
    const std::uint8_t type = fragment[headerOffset_] >> 4;
    const std::uint8_t argument = fragment[headerOffset_ + 1];
    switch (type) {
        case kFragReset:
            if (txState_ != txSyncing) {
                LogPrintf("HpReset due to HI_RESET");
                HpReset(false);
            }
            break;
        case kFragSync:
            if (linkUp()) {
                LogPrintf("HpReset due to HI_SYNC");
                HpReset(false);
                break;
            }
            queueControl(kFragSyncAck, 0);
            HpTxKick();
            for (auto& slot : held_)
                release(slot);
            heldCount_ = 0;
            [[fallthrough]];
        case kFragSyncAck:
            // A sync acknowledge that arrives late, with the link already up, must not put a message in
            // flight back to ready (it would be lost) nor report the link up twice.
            if (linkUp())
                break;
            // A sync and a sync acknowledge both end here, so either one brings the link up. The
            // states are set before hpStatus, so a message sent from within that callback is
            // accepted.
            host_.hpKillTimer(0);
            rxState_ = rxReady;
            txState_ = txReady;
            host_.hpStatus(kHpLinkUp);
            HpLinkOk();
            HpTxKick();
            break;
        case kFragStart:
        case kFragContinue:
            if (linkUp())
                processData(type, fragment + headerOffset_ + 1);
            break;
        case kFragAck:
            // Only the acknowledge of the message in flight counts; a late duplicate of an earlier one
            // would otherwise retire a message the base never received.
            if (txState_ == txSending && hasCurrent_ && argument == txSequence_) {
                retransmits_ = 0;
                ++txSequence_;
                // The timer is stopped before the kick, which may start the next message and set
                // it again.
                host_.hpKillTimer(0);
                hasCurrent_ = false;
                current_ = Outgoing{};
                txState_ = txReady;
                HpTxKick();
                HpLinkOk();
            }
            break;
        default:
            break;
    }
}

void FragmentLink::deliver(std::vector<std::uint8_t> message) {
    rxQueue_.push_back(std::move(message));
    host_.hpStatus(kHpMessages);
}

// The payload begins just after the type and counter byte. Continuations outside a reassembly are
// ignored.
void FragmentLink::processData(std::uint8_t type, const std::uint8_t* payload) {
    const std::size_t continuationRoom = fragmentSize_ - headerOffset_ - 1u;
    if (rxState_ == rxReassembling && type == kFragContinue) {
        const std::size_t n = std::min(partial_.data.size() - partial_.done, continuationRoom);
        std::copy_n(payload, n, partial_.data.begin() + static_cast<std::ptrdiff_t>(partial_.done));
        partial_.done += n;
        if (partial_.done < partial_.data.size()) {
            host_.hpSetTimer(1, kReassemblyMs);
        } else {
            Incoming complete = std::move(partial_);
            partial_ = Incoming{};
            rxState_ = rxReady;
            host_.hpKillTimer(1);
            // A repeat of a message already taken is not delivered again: with 7 expected, a
            // completed 6 is answered by acknowledging 6.
            if (complete.sequence == rxSequence_) {
                acknowledge(complete.sequence);
                ++rxSequence_;
                deliver(std::move(complete.data));
            } else {
                acknowledge(static_cast<std::uint8_t>(rxSequence_ - 1));
            }
        }
        HpLinkOk();
        return;
    }
    if (rxState_ == rxReassembling && type == kFragStart) {
        Incoming unfinished = std::move(partial_);
        partial_ = Incoming{};
        const auto& d = unfinished.data;
        // A headset confirmation to the host may be declared 1024 bytes long and end early: it counts.
        if (d.size() == 1024 && unfinished.done >= 4 && d[0] == 0x00 && d[1] == 0x0A && d[2] == 0x00 && d[3] >= 0xC0) {
            acknowledge(unfinished.sequence);
            ++rxSequence_;
            std::vector<std::uint8_t> received(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(unfinished.done));
            deliver(std::move(received));
        }
        // An unfinished message gives way to the new start, which the next block handles.
        rxState_ = rxReady;
        host_.hpKillTimer(1);
    }
    if (rxState_ == rxReady && type == kFragStart) {
        const std::uint16_t length = static_cast<std::uint16_t>(payload[0] | payload[1] << 8);
        const std::uint8_t sequence = payload[2];
        // A keep-alive is acknowledged and uses up a sequence number, but nothing is delivered.
        if (length == 0) {
            acknowledge(sequence);
            if (sequence == rxSequence_)
                ++rxSequence_;
        } else if (length <= maxLength_) {
            Incoming message;
            message.data.assign(length, 0);
            message.sequence = sequence;
            message.done = std::min<std::size_t>(length, fragmentSize_ - headerOffset_ - 4u);
            std::copy_n(payload + 3, message.done, message.data.begin());
            if (message.done < length) {
                partial_ = std::move(message);
                rxState_ = rxReassembling;
                host_.hpSetTimer(1, kReassemblyMs);
            } else {
                acknowledge(sequence);
                if (sequence == rxSequence_) {
                    ++rxSequence_;
                    deliver(std::move(message.data));
                }
            }
        }
        // A start declaring more than the maximum is dropped unread: nothing is allocated for it.
    }
    HpLinkOk();
}

// The idle time grows with traffic since the last reset: the first nine calls ask for 2 seconds,
// the tenth for 10, and the fiftieth and later for 50.
void FragmentLink::HpLinkOk() {
    if (!linkUp())
        return;
    if (keepAlive_ < 50)
        ++keepAlive_;
    host_.hpSetTimer(2, keepAlive_ <= 9 ? 2000u : keepAlive_ * 1000u);
}

}  // namespace dect
