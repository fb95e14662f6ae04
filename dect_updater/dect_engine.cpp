/*
 * Drives firmware updates over USB HID, with one message thread owning the channels, the fragment
 * link and the update state machine. HID callbacks post messages; readInput passes each report to
 * the link, and hpStatus hands finished messages either to a waiting SendGenericQxpEvent or to the
 * state machine. Outgoing messages are posted too, then cut up by the link and written by
 * hpTxFragment. Calls from other threads enter through RunOnMessageThread, while mutexes guard the
 * few fields that are shared directly: the callback, the channel list with its HID handles, and
 * the reply slot. A device must be opened first, and the link comes up half a second later.
 */
#include "dect_updater/dect_engine.h"

#include "dect_updater/dect_product_table.h"
#include "dect_updater/engine_log.h"
#include "platform/hid/vendor_id.h"

#include <algorithm>
#include <cstring>

namespace dect {

namespace {

constexpr std::uint32_t kEnableLinkMs = 500;
constexpr std::uint32_t kInputBuffers = 150;
constexpr std::uint16_t kMaxMessage = 1024;
constexpr auto kReplyWait = std::chrono::milliseconds(1500);

}  // namespace

// The SPI loader's view of the engine: synchronous FWU requests, the target tables and statuses.
class Engine::BlueCoreLink : public chiputil::BlueCoreHost {
public:
    explicit BlueCoreLink(Engine& engine) : engine_(engine) {}
    // Blocks until the reply or the deadline, and passes on the codes of SendGenericQxpEvent: 0, 2
    // or 3. It must run off the message thread, where it would fail at once with 3.
    int SendQxpMessage(std::size_t requestLength, const std::uint8_t* request, std::size_t replyCapacity,
                       std::uint8_t* reply, std::size_t& replyLength) override {
        replyLength = 0;
        return engine_.SendGenericQxpEvent({request, requestLength}, {reply, replyCapacity}, &replyLength);
    }
    std::uint8_t TargetAddress(std::uint8_t target) const override { return GetTargetAddress(target); }
    std::uint32_t FwuGetWriteSize(std::uint8_t target) const override {
        std::uint32_t size = 0;
        engine_.runtime_.RunOnMessageThread([&] { size = engine_.fwu_.FwuGetWriteSize(target); });
        return size;
    }
    // A file fits when FwuFileTimestamp can read it and match it to the connected device; the
    // timestamp itself is thrown away.
    bool FileFitsBlueCore(const std::string& xdvPath) override {
        std::tm time{};
        return engine_.FwuFileTimestamp(xdvPath, time, chiputil::BlueCoreUpdater::kSpiTarget).has_value();
    }
    void ReportStatus(int status, int value) override { engine_.reportStatus(status, value); }

private:
    Engine& engine_;
};

Engine::Engine(orvik::usb::InterruptBackend& backend)
    : backend_(backend), clock_(orvik::time::current()), fwu_(*this), runtime_([this](Message& m) { WindowProc(m); }) {
    // The updater is handed the link on the next line, so the link has to exist first.
    blueCoreLink_ = std::make_unique<BlueCoreLink>(*this);
    blueCore_ = std::make_unique<chiputil::BlueCoreUpdater>(*blueCoreLink_);
}

Engine::~Engine() {
    blueCore_.reset();  // its workers still need the message thread for their replies
    // Closing a device touches timers, the link and the slots, which belong to the message thread,
    // so this must finish before the runtime stops. CloseDevice removes the front entry, so the
    // loop ends.
    runtime_.RunOnMessageThread([this] {
        while (!channels_.empty())
            CloseDevice(&channels_.front());
        current_ = nullptr;
    });
    runtime_.stop();
}

void Engine::setEvents(void* context, StatusCallback callback) {
    {
        std::lock_guard lock(eventsMutex_);
        context_ = context;
        callback_ = callback;
    }
    findHeadset_ = true;
    eventsEnabled_ = true;
}

void Engine::Init(bool findHeadset, bool, const char*) {
    // The engine's log always goes to the component logger: the flag and the name change nothing.
    findHeadset_ = findHeadset;
    eventsEnabled_ = true;
}

// Runs the callback on whichever thread reports. The pair is copied under the lock so that context
// and function match, and the call is made after unlocking so that the callback may itself call
// setEvents without deadlock.
void Engine::reportStatus(int status, int value) {
    if (!eventsEnabled_)
        return;
    void* context;
    StatusCallback callback;
    {
        std::lock_guard lock(eventsMutex_);
        context = context_;
        callback = callback_;
    }
    if (callback)
        callback(context, status, value);
}

// ---- Window procedure ----

void Engine::WindowProc(Message& message) {
    switch (message.number) {
        case WM_TIMER: {
            const int id = static_cast<int>(message.first);
            // Timers are treated as one-shot: each is killed when it fires, and whoever wants
            // another tick must set it again.
            runtime_.KillTimer(id);
            if (id >= kTimerFragment0 && id <= kTimerFragment2) {
                if (link_) {
                    Dp("SitelHidFwu: HpTimeout(%u)\n", static_cast<unsigned>(id - 1));
                    // hpSetTimer adds kTimerFragment0 to the fragment number; taking 1 off here
                    // restores that number only while kTimerFragment0 is 1.
                    link_->HpTimeout(id - 1);
                }
            } else if (id == kTimerStep) {
                fwu_.FwuTimeout();
            } else if (id == kTimerEnableLink) {
                // The device may have been closed, or a link already made, since the timer was
                // set.
                if (numChannels_ > 0 && !link_) {
                    Dp("SitelHidFwu: HpEnable %u channels.\n", static_cast<unsigned>(numChannels_));
                    link_ = std::make_unique<FragmentLink>(*this, static_cast<std::uint8_t>(numChannels_), kMaxMessage,
                                                           static_cast<std::uint8_t>(inputLength_), 1);
                    // Reports that arrived before the link existed are read now.
                    for (auto* slot : slots_)
                        if (slot)
                            runtime_.PostMessage(kMsgInputReport, 0, slot->id);
                }
            }
            break;
        }
        case kMsgOpenChannel:
        case kMsgCloseChannel:
            break;  // channels open and close through OpenDevice and CloseDevice on this thread
        case kMsgDisableLink:
            disableLink();
            break;
        case kMsgInputReport:
            readInput(static_cast<std::uint32_t>(message.second));
            break;
        case kMsgFragmentSent:
            if (link_)
                link_->HpTxDone();
            break;
        case kMsgSendMessage:
            if (link_)
                link_->HpSendMessage(std::move(message.data));
            break;
        case kMsgDeviceGone:
        case kMsgHidFailure:
            deviceGone(message);
            return;  // its default handling (closing the device) is part of deviceGone
        case kMsgForwardStatus:
            reportStatus(static_cast<int>(message.first), static_cast<int>(message.second));
            break;
        default:
            break;
    }
    DefWindowProc(message);
}

// Runs after the main switch. An update step is chained here: kMsgArmNextUpdate sets a 100 ms
// timer, and when that fires NextUpdate starts the next entry.
void Engine::DefWindowProc(const Message& message) {
    switch (message.number) {
        case WM_TIMER:
            if (static_cast<int>(message.first) == kTimerNextUpdate)
                NextUpdate();
            break;
        case kMsgArmNextUpdate:
            runtime_.SetTimer(kTimerNextUpdate, 100);
            break;
        case kMsgArmTimer85:
            runtime_.SetTimer(kTimer85, 100);
            break;
        default:
            break;
    }
}

// Messages carry a channel id rather than a pointer, so one still queued for a closed channel
// finds nothing here and is dropped instead of touching freed memory.
Engine::Channel* Engine::findChannel(std::uint32_t id) {
    for (auto& channel : channels_)
        if (channel.id == id)
            return &channel;
    return nullptr;
}

// Without a link this does nothing at all and leaves a pending kTimerEnableLink running, which is
// why deviceGone kills that timer itself in that case.
void Engine::disableLink() {
    if (!link_)
        return;
    Dp("SitelHidFwu: HpDisable\n");
    link_->Disable();
    link_.reset();
    runtime_.KillTimer(kTimerEnableLink);
}

void Engine::readInput(std::uint32_t channelId) {
    Channel* channel = findChannel(channelId);
    // Dropping the message here loses no wake-up: creating the link posts one for every occupied
    // slot, and hpRxDone posts one once the buffer is free.
    if (!channel || !channel->hid || !link_ || channel->busy)
        return;
    std::uint16_t received = 0;
    const int rc = channel->hid->InputReport(channel->info.inputLength, channel->inputBuffer.data(), received);
    if (rc != kHidOk && rc != kHidMoreData)
        return;
    // The channel has a single input buffer, which stays reserved until hpRxDone. The flag is set
    // before the call so that an hpRxDone made from inside it is not overwritten.
    channel->busy = true;
    link_->HpRxFragment(received, {channel->id, channel->inputBuffer.data()});
}

// Handles both a vanished device and other HID failures. Either one takes the link down, but only
// kMsgDeviceGone also closes the channel; after a plain failure the channel stays open without a
// link.
void Engine::deviceGone(const Message& message) {
    Channel* channel = findChannel(static_cast<std::uint32_t>(message.second));
    if (!channel || !channel->hid)
        return;  // a channel already closed
    Dp("SitelHidFwu: Device gone\n");
    if (link_) {
        disableLink();
    } else {
        // The link was still waiting for its enable timer. Stopping the timer prevents a link on a
        // dead device, and the error is reported from here.
        LogPrintf("HpContext is nil, kill hptimer");
        runtime_.KillTimer(kTimerEnableLink);
        reportStatus(QXFST_DEVICE_ERROR, 0);
    }
    if (message.number == kMsgDeviceGone) {
        if (channel == current_)
            closeCurrent();
        else
            CloseDevice(channel);
    }
}

// ---- Channels ----

bool Engine::openChannel(Channel& channel) {
    int result = kHidOk;
    orvik::usb::OpenError openError = orvik::usb::OpenError::none;
    // The callback captures the id by value, so it holds no reference to a channel that may be
    // erased before it runs.
    const std::uint32_t id = channel.id;
    auto hid = HidIo::Init(
        backend_, channel.key, kInputBuffers,
        [this, id](int code) {
            // Each event is turned into a message, which keeps the handling on the message thread
            // whatever thread the callback runs on.
            if (code == kHidMoreData)
                runtime_.PostMessage(kMsgInputReport, 0, id);
            else if (code == kHidNotConnected)
                runtime_.PostMessage(kMsgDeviceGone, 0, id);
            else
                runtime_.PostMessage(kMsgHidFailure, static_cast<std::uintptr_t>(code), id);
        },
        channel.locationId, result, openError);
    {
        // idle and openChannels read this handle from other threads under the same mutex. The
        // device is opened before the lock is taken, so they do not wait for it.
        std::lock_guard lock(channelsMutex_);
        channel.hid = std::move(hid);
    }
    if (!channel.hid) {
        Dp("SitelHidFwu: HidIoInit failed 0x%X (open step %d)\n", static_cast<unsigned>(result),
           static_cast<int>(openError));
        reportStatus(QXFST_NOT_READY, 0);
        return false;
    }
    channel.info = channel.hid->GetBufferInfo();
    Dp("SitelHidFwu: HID I/O buffers: Input=%u Output=%u NumInput=%u\n", channel.info.inputLength,
       channel.info.outputLength, channel.info.inputBuffers);
    // Opening happens on the message thread, so no queued input message can be handled before the
    // buffer has its size.
    channel.inputBuffer.assign(channel.info.inputLength, 0);
    channel.busy = false;
    channel.hid->Flush();
    return true;
}

void Engine::closeChannel(Channel& channel) {
    if (channel.hid) {
        // Terminate runs outside the lock; only the release of the handle, which other threads
        // could be looking at, needs it.
        channel.hid->Terminate();
        std::lock_guard lock(channelsMutex_);
        channel.hid.reset();
    }
    channel.inputBuffer.clear();
    reportStatus(QXFST_IO_TERMINATED, 0);
}

// Opens one more device and restarts the link over all open channels. It returns a channel record
// even when the device did not open, so callers must not take a non-null result as success;
// CloseDevice removes such a record as well.
Engine::Channel* Engine::OpenDevice(std::uint16_t vendorId, std::uint16_t productId, std::uint32_t locationId) {
    runtime_.KillTimer(kTimerFragment1);
    runtime_.KillTimer(kTimerFragment2);
    runtime_.KillTimer(kTimerFragment0);
    const std::uint16_t maker = orvik::hid::makerVendorId();
    // These three flags describe the processor layout of the device and take effect later, when
    // hpStatus passes them to FwuInit on link up. One product id counts for any vendor, while the
    // others must match together with their vendor.
    usbPresent_ =
        (vendorId == maker && products::contains(products::kUsbProcessorProductIds, productId)) ||
        productId == products::kAnyVendorUsbProcessorProductId ||
        (vendorId == products::kPartnerUsbProcessorVendorId && productId == products::kPartnerUsbProcessorProductId);
    secondaryProcessorIsMain_ =
        vendorId == maker && products::contains(products::kSecondaryProcessorProductIds, productId);
    headsetSecondaryIsMain_ = vendorId == maker && productId == products::kHeadsetSecondaryProductId;

    Channel* channel;
    {
        std::lock_guard lock(channelsMutex_);
        channels_.emplace_back();
        // List elements stay where they are when others are added or removed, so current_ and
        // slots_ can hold plain pointers to them.
        channel = &channels_.back();
    }
    channel->id = nextChannelId_++;
    // Vendor in the upper half, product in the lower: 0x1234 and 0x5678 give 0x12345678.
    channel->key = static_cast<std::uint32_t>(vendorId) << 16 | productId;
    channel->locationId = locationId;
    if (numChannels_ >= kMaxChannels)
        return channel;
    // The search needs no bound because numChannels_ equals the number of occupied slots and was
    // just found to be below kMaxChannels. Every change to a slot must therefore change the count
    // too.
    int slot = 0;
    while (slots_[slot])
        ++slot;
    slots_[slot] = channel;
    channel->slot = slot;
    ++numChannels_;
    const bool opened = openChannel(*channel);
    if (!opened) {
        // Nothing stays held for a device that did not open.
        slots_[slot] = nullptr;
        channel->slot = kMaxChannels;
        --numChannels_;
    }
    inputLength_ = channel->info.inputLength ? channel->info.inputLength : kReportLength;
    // The order matters: disableLink kills kTimerEnableLink when a link exists, so setting the
    // timer first would leave the new device without a link.
    disableLink();
    if (opened)
        runtime_.SetTimer(kTimerEnableLink, kEnableLinkMs);
    return channel;
}

// Accepts null. A slot of kMaxChannels means the channel holds none, so the link, the count and
// the slots are left alone and only the record goes. The channel pointer is invalid on return.
void Engine::CloseDevice(Channel* channel) {
    if (!channel)
        return;
    if (channel->slot < kMaxChannels) {
        // The last open channel is going, so the link is shut down while its HID handle still
        // exists.
        if (numChannels_ == 1)
            disableLink();
        closeChannel(*channel);
        slots_[channel->slot] = nullptr;
        --numChannels_;
        channel->slot = kMaxChannels;
    }
    if (channel == current_)
        current_ = nullptr;
    std::lock_guard lock(channelsMutex_);
    channels_.remove_if([channel](const Channel& c) { return &c == channel; });
}

void Engine::closeCurrent() {
    Channel* channel = current_;
    current_ = nullptr;
    CloseDevice(channel);
}

// ---- C interface operations ----

void Engine::CreateInstance(std::uint16_t vendorId, std::uint16_t productId, std::uint32_t locationId) {
    runtime_.RunOnMessageThread([&] {
        closeCurrent();  // a second open must not leave the first device claimed and unreachable
        current_ = OpenDevice(vendorId, productId, locationId);
    });
}

void Engine::DeleteInstance() {
    runtime_.RunOnMessageThread([this] { closeCurrent(); });
}

// The result 1 says only that the update was handed over; progress and failure arrive through the
// status callback.
int Engine::FirmwareUpdate(std::uint8_t target, const std::string& path) {
    if (target == chiputil::BlueCoreUpdater::kSpiTarget) {
        // The SPI updater is started directly on the calling thread, since its exchanges need the
        // message thread free to deliver replies.
        blueCore_->StartSpiUpdate(path);
        return 1;
    }
    runtime_.RunOnMessageThread([&] { fwu_.FwuStart(target, path); });
    return 1;
}

void Engine::FwuBootNormal() {
    // A headset whose BlueCore is its main processor has its DFU flag cleared here, on the caller's
    // thread: the BCCMD exchanges need the message thread free to bring their replies.
    bool headset = false;
    runtime_.RunOnMessageThread([&] { headset = fwu_.headsetPresent() && headsetSecondaryIsMain_; });
    if (headset)
        blueCore_->FwuModeChange(13);
    runtime_.RunOnMessageThread([this] { fwu_.FwuBootNormal(); });
}

bool Engine::IsBluetoothPresent(char* name, std::size_t nameSize, char* version, std::size_t versionSize,
                                std::uint8_t target) {
    return blueCore_->IsBluetoothPresent(name, nameSize, version, versionSize, target);
}

bool Engine::FwuModeChange(std::uint8_t target) {
    return blueCore_->FwuModeChange(target);
}

bool Engine::FwuModeChangeAsync(std::uint8_t target) {
    return blueCore_->FwuModeChangeAsync(target);
}

// Copies the list, so the caller may release its own, and replaces any earlier list. A return of 0
// means the first entry was handed over, and -1 means the list was empty.
int Engine::DectStartUpdate(const std::vector<UpdateEntry>& list, bool finalBoot) {
    if (list.empty())
        return -1;
    runtime_.RunOnMessageThread([&] {
        updateList_ = list;
        finalBoot_ = finalBoot;
        // NextUpdate increments before it reads, so -1 makes entry 0 the first.
        updateIndex_ = -1;
        NextUpdate();
    });
    return 0;
}

// Gives the position in the list, not a target number: -1 before any list was started, if none is
// set, and the list size once the last entry is behind.
int Engine::DectGetCurrentTarget() {
    int index = -1;
    runtime_.RunOnMessageThread([&] { index = updateIndex_; });
    return index;
}

// With two entries the index goes 0, 1, then 2, which equals the count and triggers the final boot
// if asked for. Later calls move past the count and do nothing, so the boot happens once per list.
void Engine::NextUpdate() {
    Dp("LinuxPort: Next\n");
    ++updateIndex_;
    const int count = static_cast<int>(updateList_.size());
    if (updateIndex_ < count) {
        const UpdateEntry& entry = updateList_[static_cast<std::size_t>(updateIndex_)];
        FirmwareUpdate(entry.target, entry.path);
    } else if (updateIndex_ == count && finalBoot_) {
        // This is the message thread, so the state machine is called directly; the BCCMD exchange
        // in Engine::FwuBootNormal would wait here for replies that this very thread has to
        // deliver.
        fwu_.FwuBootNormal();
    }
}

FwuState Engine::fwuState() {
    FwuState state = FWS_NULL;
    runtime_.RunOnMessageThread([&] { state = fwu_.state(); });
    return state;
}

bool Engine::linkUp() {
    bool up = false;
    runtime_.RunOnMessageThread(
        [&] { up = link_ && link_->txState() >= FragmentLink::txReady && link_->rxState() >= FragmentLink::rxReady; });
    return up;
}

bool Engine::idle() {
    if (!runtime_.idle())
        return false;
    std::lock_guard lock(channelsMutex_);
    for (auto& channel : channels_)
        if (channel.hid && !channel.hid->quiet())
            return false;
    // A report may have come in and posted a message while the channels were being checked, so the
    // queue is looked at a second time.
    return runtime_.idle();
}

bool Engine::waitingForReply() {
    std::lock_guard lock(replyMutex_);
    return replyWaiting_ && !replyArrived_ && !replyExpired_;
}

std::size_t Engine::openChannels() {
    std::lock_guard lock(channelsMutex_);
    std::size_t n = 0;
    for (auto& channel : channels_)
        n += channel.hid ? 1 : 0;
    return n;
}

// ---- Synchronous request ----

int Engine::SendGenericQxpEvent(std::span<const std::uint8_t> request, std::span<std::uint8_t> reply,
                                std::size_t* replyLength) {
    // Returns 0 when a reply arrived or none was wanted, 2 when the message could not be posted,
    // and 3 for a bad call, a timeout or a reply from another address.
    if (replyLength)
        *replyLength = 0;
    // The message thread delivers the reply: waiting on it would only ever time out.
    if (runtime_.onMessageThread() || request.size() < kFrameHeader)
        return 3;
    // There is one reply slot, so requests from several threads take turns for the whole exchange.
    std::lock_guard serial(requestMutex_);
    {
        // The slot is set up before the message is posted, so even a very quick reply finds a
        // buffer. An empty reply span leaves the buffer null, and hpStatus then passes any answer
        // to the state machine.
        std::lock_guard lock(replyMutex_);
        replyArrived_ = false;
        replyBuffer_ = reply.empty() ? nullptr : reply.data();
        replySize_ = reply.size();
        replyLength_ = 0;
        replyPrimitive_ = request[5];
    }
    LogFwuMessage(request);
    Message message;
    message.number = kMsgSendMessage;
    message.data.assign(request.begin(), request.end());
    if (!runtime_.PostMessage(std::move(message))) {
        std::lock_guard lock(replyMutex_);
        replyBuffer_ = nullptr;
        return 2;
    }
    if (reply.empty())
        return 0;
    std::uint64_t generation;
    {
        std::lock_guard lock(replyMutex_);
        // The reply may already be in by now, so replyArrived_ must not be cleared again here.
        generation = ++replyGeneration_;
        replyExpired_ = false;
        replyWaiting_ = true;
    }
    // The callback is not cancelled when a reply comes early. It compares its generation number
    // with the current one, so the leftover deadline of request 4 cannot expire request 5.
    clock_.callAfter(kReplyWait, [this, generation] {
        std::lock_guard lock(replyMutex_);
        if (generation != replyGeneration_)
            return;  // the deadline of an earlier request
        replyExpired_ = true;
        replyChanged_.notify_all();
    });
    std::size_t length;
    {
        std::unique_lock lock(replyMutex_);
        // The condition is tested before sleeping, so a reply that arrived before this point ends
        // the wait immediately.
        replyChanged_.wait(lock, [&] { return replyArrived_ || replyExpired_; });
        replyWaiting_ = false;
        // A reply that lands together with the deadline still counts.
        const bool arrived = replyArrived_;
        length = arrived ? replyLength_ : 0;
        // The buffer belongs to the caller and may vanish after the return; with null here, a late
        // reply goes to the state machine instead of into that memory.
        replyBuffer_ = nullptr;
        if (!arrived) {
            LogPrintf("Failed - no QXP reply received");
            return 3;
        }
    }
    if (replyLength)
        *replyLength = length;
    // Checked ahead of the addresses. The result is still 0, so the caller learns that no device
    // answered by looking at the NACK in its buffer.
    if (length >= kFrameHeader && reply[4] == kGroupNack && reply[5] == kNoDevicePrimitive) {
        LogPrintf("No device found at address: 0x%X", request[0]);
        return 0;
    }
    // A reply carries the two address bytes of the request in swapped order: a request starting
    // 0x10, 0x20 needs a reply starting 0x20, 0x10.
    if (length < 2 || reply[1] != request[0] || reply[0] != request[1]) {
        LogPrintf("Received reply from wrong party");
        LogPrintf("Failed - no QXP reply received");
        return 3;
    }
    LogPrintf("\n Received expected QXP reply");
    return 0;
}

// ---- Link and state-machine hosts ----

void Engine::hpSetTimer(int fragmentTimer, std::uint32_t ms) {
    runtime_.SetTimer(kTimerFragment0 + fragmentTimer, ms);
}

void Engine::hpKillTimer(int fragmentTimer) {
    runtime_.KillTimer(kTimerFragment0 + fragmentTimer);
}

// Spreads fragments over the open channels in turn. With slots 0 and 1 open and 0 used last, the
// search starts at 1, and the next fragment goes back to 0. It returns false when no channel is
// open.
bool Engine::hpTxFragment(std::vector<std::uint8_t> fragment) {
    for (int step = 1; step <= kMaxChannels; ++step) {
        const int slot = (lastTxSlot_ + step) % kMaxChannels;
        Channel* channel = slots_[slot];
        if (!channel || !channel->hid)
            continue;
        lastTxSlot_ = slot;
        fragment[0] = 0;  // the report id
        channel->hid->OutputReport(std::move(fragment));
        // Completion is posted rather than reported directly, so HpTxDone runs from the message
        // loop and does not re-enter the link in the middle of sending.
        runtime_.PostMessage(kMsgFragmentSent);
        return true;
    }
    return false;
}

// Frees the input buffer and asks for another read, which picks up reports whose messages were
// dropped while the channel was busy. The chain stops when InputReport has nothing to give.
void Engine::hpRxDone(std::uint32_t channelId) {
    Channel* channel = findChannel(channelId);
    if (!channel)
        return;
    channel->busy = false;
    runtime_.PostMessage(kMsgInputReport, 0, channelId);
}

void Engine::hpStatus(int code) {
    switch (code) {
        case kHpLinkUp: {
            FwuOptions options;
            options.mainIsSecond = secondaryProcessorIsMain_;
            options.headsetMainIsSecond = headsetSecondaryIsMain_;
            options.findHeadset = findHeadset_;
            options.usbPresent = usbPresent_;
            options.mmiPresent = false;
            fwu_.FwuInit(options);
            break;
        }
        case kHpLinkReset:
        case kHpLinkLost: {
            bool callbacks;
            {
                std::lock_guard lock(eventsMutex_);
                callbacks = callback_ != nullptr;
            }
            LogPrintf("HpStatus %d %x %d", code, callbacks ? 1u : 0u, eventsEnabled_ ? 1 : 0);
        }
            // Reset and loss both end the state machine, and this comes before the status so that
            // the callback sees it already stopped. Only a loss is reported as a disconnect.
            fwu_.FwuTerminate();
            if (code == kHpLinkLost && eventsEnabled_) {
                LogPrintf("HpStatus DeviceDisconnected ");
                reportStatus(QXFST_DEVICE_DISCONNECTED, 0);
            }
            break;
        case kHpMessages: {
            std::vector<std::uint8_t> message;
            // The link is tested on each pass because handling a message can reach the status
            // callback, which may close the device.
            while (link_ && link_->HpGetMessage(message)) {
                bool taken = false;
                if (message.size() >= kFrameHeader && message[3] >= 0xC0) {
                    std::lock_guard lock(replyMutex_);
                    const bool forRequest = (message[4] == kGroupFwu && message[5] == replyPrimitive_) ||
                                            (message[4] == kGroupNack &&
                                             (message[5] == replyPrimitive_ || message[5] == kNoDevicePrimitive));
                    // Only the first matching reply is taken. Duplicates, and frames nobody waits
                    // for, go on to the state machine.
                    if (replyBuffer_ && !replyArrived_ && forRequest) {
                        // A reply longer than the caller's buffer is cut to fit, and the reported
                        // length is the shortened one.
                        replyLength_ = std::min(replySize_, message.size());
                        std::memcpy(replyBuffer_, message.data(), replyLength_);
                        replyArrived_ = true;
                        replyChanged_.notify_all();
                        taken = true;
                    }
                }
                if (!taken)
                    fwu_.FwuRxMessage(message);
            }
            break;
        }
        default:
            break;
    }
}

// Posting keeps messages in the order they were issued and lets the link finish its current work.
// A message handled after the link has gone is dropped.
void Engine::fwuSend(FwuMessage message) {
    Message post;
    post.number = kMsgSendMessage;
    post.data = std::move(message);
    runtime_.PostMessage(std::move(post));
}

void Engine::fwuSetTimer(std::uint32_t ms) {
    runtime_.SetTimer(kTimerStep, ms);
}

void Engine::fwuKillTimer() {
    runtime_.KillTimer(kTimerStep);
}

void Engine::fwuStatus(int status, int value) {
    reportStatus(status, value);
}

void Engine::fwuRestartLink() {
    if (link_)
        link_->HpReset(false);
}

void Engine::fwuClearBaseBlueCoreFlag() {
    // On the message thread: the worker reports 13 once the flag is cleared, 11 otherwise.
    blueCore_->FwuModeChangeAsync(11);
}

// ---- Version queries ----

namespace {

// Values are copied without adjustment, so the stamp must already follow std::tm: months from 0
// and years since 1900. Fields the stamp lacks stay 0.
void fillTime(std::tm& time, const FwuTime& stamp) {
    time = std::tm{};
    time.tm_sec = stamp.second;
    time.tm_min = stamp.minute;
    time.tm_hour = stamp.hour;
    time.tm_mday = stamp.day;
    time.tm_mon = stamp.month;
    time.tm_year = stamp.year;
}

}  // namespace

// When the target has no area record the result is empty and time is left untouched.
std::optional<std::string> Engine::FwuDeviceTimestamp(std::tm& time, std::uint8_t target) {
    std::optional<std::string> version;
    runtime_.RunOnMessageThread([&] {
        const AreaRecord* area = fwu_.areaForTarget(target);
        if (!area)
            return;
        fillTime(time, area->timestamp);
        version = area->version;
    });
    return version;
}

std::string Engine::FwuDeviceName(std::uint8_t target) {
    std::string name;
    runtime_.RunOnMessageThread([&] { name = fwu_.FwuDeviceName(target); });
    return name;
}

std::uint32_t Engine::GetFwuDeviceId(std::uint8_t target) {
    std::uint32_t id = 0;
    runtime_.RunOnMessageThread([&] { id = fwu_.GetFwuDeviceId(target); });
    return id;
}

// Reads version and build time from a file, provided that it matches the connected device. Any
// failure, from an unreadable file to a wrong device id, gives an empty result and leaves time
// unchanged.
std::optional<std::string> Engine::FwuFileTimestamp(const std::string& path, std::tm& time, std::uint8_t target) {
    if (target == 25 || target == 26 || target > 28)
        return std::nullopt;
    struct Facts {
        std::uint32_t baseId, headsetId, usbId, mmiId;
        std::uint32_t baseMain, headsetMain, usbMain, mmiMain, graphics, language, baseVp, headsetVp;
        std::uint32_t baseOffset, headsetOffset, usbOffset, mmiOffset;
    } f{};
    // All device facts are collected in one visit, so they belong to the same moment, and the file
    // is then read on the calling thread without holding up the link.
    runtime_.RunOnMessageThread([&] {
        f.baseId = fwu_.GetFwuDeviceId(3);
        f.headsetId = fwu_.GetFwuDeviceId(1);
        f.usbId = fwu_.GetFwuDeviceId(7);
        f.mmiId = fwu_.GetFwuDeviceId(22);
        auto address = [&](std::uint8_t t) {
            const AreaRecord* area = fwu_.areaForTarget(t);
            // An area that is not known counts as address 0.
            return area ? area->address : 0u;
        };
        f.baseMain = address(3);
        f.headsetMain = address(1);
        f.usbMain = address(7);
        f.mmiMain = address(22);
        f.graphics = fwu_.baseGraphicsArea().address;
        f.language = fwu_.baseLanguageArea().address;
        f.baseVp = fwu_.baseVoicePromptArea().address;
        f.headsetVp = fwu_.headsetVoicePromptArea().address;
        f.baseOffset = fwu_.processorForTarget(3).imageInfoOffset;
        f.headsetOffset = fwu_.processorForTarget(1).imageInfoOffset;
        f.usbOffset = fwu_.processorForTarget(7).imageInfoOffset;
        f.mmiOffset = fwu_.processorForTarget(22).imageInfoOffset;
    });

    FwuFileDataType file;
    int result;
    switch (target) {
        case 2:
        case 11:
        case 15:
        case 23:
        case 24:
        case 13:
        case 16: {
            result = ReadXdvFile(path, file);
            // Of the targets in this group, 13 and 16 are checked against the headset id and the
            // rest against the base id.
            const bool headset = target == 13 || target == 16;
            if (result == kFileOk)
                result = GetFileBtInfo(file, headset ? f.headsetId : f.baseId);
            break;
        }
        default: {
            if (target == 7 || target == 12)
                result = ReadBinFile(path, file, 0x8005000, 0);
            else if (target == 14)
                result = ReadBinFile(path, file, 0x8002400, 7168);
            else
                result = ReadHexFile(path, file);
            if (result != kFileOk)
                break;
            switch (target) {
                case 1:
                case 14:
                    // The sum is widened to 64 bits because two 32-bit values can overflow:
                    // 0x80000000 twice would wrap to 0 and point at the start of the image.
                    result = GetFileImageInfo(f.headsetId, std::uint64_t{f.headsetOffset} + f.headsetMain, file);
                    break;
                case 7:
                    result = GetFileImageInfo(f.usbId, std::uint64_t{f.usbOffset} + f.usbMain, file);
                    break;
                case 22:
                    result = GetFileImageInfo(f.mmiId, std::uint64_t{f.mmiOffset} + f.mmiMain, file);
                    break;
                case 4:
                    result = GetFileResourceInfo(f.baseId, f.graphics, file);
                    break;
                case 5:
                    result = GetFileResourceInfo(f.baseId, f.language, file);
                    break;
                case 27:
                    result = GetFileResourceInfo(f.baseId, f.baseVp, file);
                    break;
                case 9:
                    // This target and 10, 18, 19 and 20 use fixed addresses, whereas the graphics,
                    // language and voice prompt areas use those the device reported.
                    result = GetFileResourceInfo(f.baseId, 0xA0000, file);
                    break;
                case 10:
                    result = GetFileResourceInfo(f.baseId, 0xA8000, file);
                    break;
                case 19:
                    result = GetFileResourceInfo(f.baseId, 0x60010000, file);
                    break;
                case 20:
                    result = GetFileResourceInfo(f.baseId, 0x60500000, file);
                    break;
                case 28:
                    result = GetFileResourceInfo(f.headsetId, f.headsetVp, file);
                    break;
                case 18:
                    result = GetFileImageInfo(f.baseId, 0x60400000, file);
                    break;
                default:
                    result = GetFileImageInfo(f.baseId, std::uint64_t{f.baseOffset} + f.baseMain, file);
                    break;
            }
            break;
        }
    }
    if (result != kFileOk)
        return std::nullopt;
    fillTime(time, file.timestamp);
    return file.version;
}

}  // namespace dect
