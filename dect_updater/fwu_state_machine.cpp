/*
 * Runs the update dialogue as a state machine: the host passes in replies and timeouts, and each
 * one decides the next request by the current state. Discovery, begun by FwuInit, walks the base,
 * USB, MMI and headset processors, records what they report and ends idle. FwuStart then asks for
 * the target's area, and the reply loads the file and compares checksums; a difference leads
 * through erase, write and a second checksum pass back to idle. These passes share one cursor
 * (span index and address) over the parts of the file that fall in the area. Sending, timing and
 * status reports go through the host.
 */
#include "dect_updater/fwu_state_machine.h"

#include "dect_updater/dect_product_table.h"
#include "dect_updater/engine_log.h"

#include <algorithm>
#include <chrono>

namespace dect {

namespace {

constexpr std::uint32_t kStepMs = 5000;
constexpr std::uint32_t kHeadsetBootMs = 1000;
constexpr std::size_t kMaxFileName = 259;
constexpr std::uint64_t kLargeTotal = 16384000;
// Silent erase or write steps get this many timer restarts before the link is reset.
constexpr int kRestartLimit = 3;

bool isResourceTarget(std::uint8_t t) {
    return t == 18 || t == 19 || t == 20;
}

bool isBinaryTarget(std::uint8_t t) {
    return t == 7 || t == 12 || t == 14;
}

}  // namespace

// Gives the address a target's requests go to. Address 2 serves several targets on different
// processors, so beginTarget needs the target number as well as the reply's source to pick the
// right record.
std::uint8_t GetTargetAddress(std::uint8_t target) {
    switch (target) {
        case 1:
        case 28:
            return 10;
        case 7:
        case 11:
        case 12:
        case 15:
        case 17:
        case 18:
        case 19:
        case 20:
            return 2;
        case 13:
        case 14:
        case 16:
            return 12;
        case 22:
            return 3;
        default:
            return 1;
    }
}

namespace {

// The numbers are those FwuAreaName prints: 1 language, 2 graphics, 3 voice prompts, and 0 main
// for the rest. Targets 27 and 28 share area 3 and differ by address, 1 against 10.
std::uint8_t GetTargetArea(std::uint8_t target) {
    switch (target) {
        case 27:
        case 28:
            return 3;
        case 4:
            return 2;
        case 5:
            return 1;
        default:
            return 0;
    }
}

}  // namespace

double SecondsNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The state value is the index, so the table must keep the order of the FwuState values, with
// FWS_ERROR last; a larger value gives FWS_MAX.
const char* FwuStateName(unsigned state) {
    static const char* names[] = {"FWS_NULL",           "FWS_INFO_BASE",    "FWS_AREA_BASE_MAIN", "FWS_AREA_BASE_GRAPH",
                                  "FWS_AREA_BASE_LANG", "FWS_AREA_BASE_VP", "FWS_INFO_USB",       "FWS_AREA_USB",
                                  "FWS_INFO_MMI",       "FWS_AREA_MMI",     "FWS_INFO_HS",        "FWS_AREA_HS_MAIN",
                                  "FWS_AREA_HS_VP",     "FWS_BOOTING_HS",   "FWS_REBOOTING_BASE", "FWS_REBOOTING_HS",
                                  "FWS_AREA_OTHER",     "FWS_IDLE",         "FWS_PATCH",          "FWS_SECTOR",
                                  "FWS_WRITE",          "FWS_CRC",          "FWS_FWU_MODE",       "FWS_ERROR"};
    return state <= FWS_ERROR ? names[state] : "FWS_MAX";
}

void FwuMachine::send(FwuMessage message, bool armTimer) {
    // Logged before the move, because the message is handed over to the host and is no longer
    // usable here.
    LogFwuMessage(message);
    host_.fwuSend(std::move(message));
    if (armTimer)
        FwuStartTimer(kStepMs);
}

// Starting a fresh step also forgets earlier timeouts. FwuTimeout therefore sets the host timer
// directly when it extends a wait, or its count would never reach the limit.
void FwuMachine::FwuStartTimer(std::uint32_t ms) {
    qxWriteTimeouts_ = 0;
    host_.fwuSetTimer(ms);
}

// Code 0 stands for the end of discovery and passes its value whole; the others carry a percentage
// or 0 and are cut to one byte.
void FwuMachine::status(int code, int value) {
    if (code == 0)
        host_.fwuStatus(QXFST_DEVICE_CONNECTED, value);
    else
        host_.fwuStatus(code, value & 0xFF);
}

// Works only from FWS_NULL, so a repeated call during discovery or an update changes nothing;
// FwuTerminate or a confirmed mode change makes it possible again. An address of 0xFF marks a
// processor as absent, and nextProcessor skips it. The records are cleared so that nothing from an
// earlier device survives.
void FwuMachine::FwuInit(const FwuOptions& options) {
    if (state_ != FWS_NULL)
        return;
    options_ = options;
    baseAddress_ = options.mainIsSecond ? 2 : 1;
    usbAddress_ = options.usbPresent ? 2 : 0xFF;
    mmiAddress_ = options.mmiPresent ? 3 : 0xFF;
    headsetAddress_ = options.headsetMainIsSecond ? 12 : 10;
    baseAnswered_ = false;
    baseSilent_ = false;
    headsetPresent_ = false;
    base_ = usb_ = mmi_ = headset_ = ProcessorRecord{};
    baseMain_ = baseLang_ = baseGraph_ = baseVp_ = usbArea_ = mmiArea_ = hsMain_ = hsVp_ = other_ = AreaRecord{};
    setState(FWS_INFO_BASE);
    send(MakeInfoRequest(baseAddress_));
    status(QXFST_STARTING, 0);
}

// The spans point into the blocks' data, so the two must go together; a span kept after its file
// would dangle.
void FwuMachine::freeFile() {
    file_ = FwuFileDataType{};
    spans_.clear();
}

// Drops the file and stops the timer from whatever state the machine is in, then returns to
// FWS_NULL so that a later FwuInit starts discovery afresh.
void FwuMachine::FwuTerminate() {
    freeFile();
    target_ = 0;
    writesInFlight_ = 0;
    FwuStopTimer();
    setState(FWS_NULL);
}

void FwuMachine::FwuRxMessage(std::span<const std::uint8_t> m) {
    // Confirmations have both top bits of byte 3 set; requests carry 1 or 2 there and stay below
    // 0xC0.
    if (m.size() < kFrameHeader || m[3] < 0xC0)
        return;
    // The handlers index fixed offsets such as m[22] with no check of their own, so a short reply
    // must stop here. It leaves the state unchanged, and the step then depends on a later reply or
    // the timer.
    if (!ConfirmationComplete(m)) {
        LogPrintf("Fwu: dropped a short message (%u bytes) of primitive 0x%X", static_cast<unsigned>(m.size()), m[5]);
        return;
    }
    LogFwuMessage(m);
    if (m[4] == kGroupNack) {
        onRefusal(m);
        return;
    }
    if (m[4] != kGroupFwu)
        return;
    switch (m[5]) {
        case FWU_DEVICE_INFO:
            onInfo(m);
            break;
        case FWU_DEVICE_AREA:
            onArea(m);
            break;
        case FWU_SECTOR_ERASE:
            onErase(m);
            break;
        case FWU_BLOCK_WRITE:
            onWrite(m);
            break;
        case FWU_BLOCK_CRC:
            onCrc(m);
            break;
        case FWU_MODE:
            onMode();
            break;
        default:
            break;
    }
}

// An info reply fills in the record of whichever processor the state says was asked, then asks
// that processor for its main area. A reply that arrives in another state is ignored.
void FwuMachine::onInfo(std::span<const std::uint8_t> m) {
    ProcessorRecord p{ReadU32(m, 6), ReadU32(m, 10), ReadU32(m, 14), ReadU32(m, 18)};
    const bool mainMode = m[22] == 1;
    const bool hasVersion = (m[3] & 0x3F) == 0x19;
    switch (state_) {
        case FWS_INFO_BASE:
            baseAnswered_ = true;
            // A base running its main firmware is told to switch mode, and discovery stops here.
            // onMode then returns to FWS_NULL, so discovery has to be started again by FwuInit.
            if (mainMode) {
                setState(FWS_FWU_MODE);
                send(MakeModeRequest(baseAddress_, kModeOther));
                status(QXFST_FWU_MODE, 0);
                return;
            }
            // hasVersion is tested first because the reply may end at byte 22. A 4096-byte sector
            // from a base with no version, or version 0.0, is recorded as 65536, which then sets
            // the erase rounding and the checksum chunk for base targets.
            if ((!hasVersion || (m[23] == 0 && m[24] == 0)) && p.sectorSize == 4096) {
                LogPrintf("4K sector size found - replaced by 64K !!!");
                p.sectorSize = 65536;
            }
            base_ = p;
            setState(FWS_AREA_BASE_MAIN);
            send(MakeAreaRequest(baseAddress_, 0));
            break;
        case FWS_INFO_USB:
            usb_ = p;
            setState(FWS_AREA_USB);
            send(MakeAreaRequest(usbAddress_, 0));
            break;
        case FWS_INFO_MMI:
            mmi_ = p;
            setState(FWS_AREA_MMI);
            send(MakeAreaRequest(mmiAddress_, 0));
            break;
        case FWS_INFO_HS:
            // Unlike the base, the headset is waited for: onMode starts a one-second timer, and
            // when it falls due FwuTimeout asks for this information again.
            if (mainMode) {
                setState(FWS_BOOTING_HS);
                send(MakeModeRequest(headsetAddress_, kModeOther));
                return;
            }
            headset_ = p;
            setState(FWS_AREA_HS_MAIN);
            send(MakeAreaRequest(headsetAddress_, 0));
            break;
        default:
            break;
    }
}

// An area reported at the main area's own address has no address of its own, so the layout's
// default replaces it. The index picks 0 graphics, 1 language or 2 voice prompts. On the compact
// layout, a language area reported at the main address moves to 0xA8000. baseMain_ must already be
// filled, which the order of the area requests ensures.
void FwuMachine::defaultAddress(AreaRecord& area, const char* label, std::uint32_t graphics, std::uint32_t language,
                                std::uint32_t voicePrompts, int which) {
    if (area.address != baseMain_.address)
        return;
    const std::uint32_t values[] = {graphics, language, voicePrompts};
    area.address = values[which];
    LogPrintf("%s.Range.Address: 0x%X", label, area.address);
}

// The area number is not read from the reply, so the state alone tells which area it describes.
// Requests therefore go out one at a time, and the state is set before each.
void FwuMachine::onArea(std::span<const std::uint8_t> m) {
    AreaRecord area;
    area.address = ReadU32(m, 6);
    area.size = ReadU32(m, 10);
    area.timestamp = {ReadU16(m, 14), m[16], m[17], m[18], m[19], m[20]};
    area.name = boundedText(m.subspan(23, m[21]));
    area.version = boundedText(m.subspan(23u + m[21], m[22]));

    // Default places for graphics and language depend on the base's device id, recorded by onInfo
    // before the first area request; voice prompts have the same default in each layout.
    std::uint32_t graphics = 0x900000, language = 0xB00000;
    if (base_.deviceId == products::kCompactLayoutBaseId) {
        graphics = 0xA0000;
        language = 0xA8000;
    } else if (products::contains(products::kWideLayoutBaseIds, base_.deviceId)) {
        graphics = 0x920000;
        language = 0x930000;
    }
    constexpr std::uint32_t voicePrompts = 0xB40000;

    switch (state_) {
        case FWS_AREA_BASE_MAIN:
            baseMain_ = area;
            setState(FWS_AREA_BASE_LANG);
            send(MakeAreaRequest(baseAddress_, 1));
            break;
        case FWS_AREA_BASE_LANG:
            baseLang_ = area;
            defaultAddress(baseLang_, "FwuBaseLang", graphics, language, voicePrompts, 1);
            setState(FWS_AREA_BASE_GRAPH);
            send(MakeAreaRequest(baseAddress_, 2));
            break;
        case FWS_AREA_BASE_GRAPH:
            baseGraph_ = area;
            defaultAddress(baseGraph_, "FwuBaseGraph", graphics, language, voicePrompts, 0);
            setState(FWS_AREA_BASE_VP);
            send(MakeAreaRequest(baseAddress_, 3));
            break;
        case FWS_AREA_BASE_VP:
            baseVp_ = area;
            defaultAddress(baseVp_, "FwuBaseVP", graphics, language, voicePrompts, 2);
            nextProcessor(FWS_AREA_BASE_VP);
            break;
        case FWS_AREA_USB:
            usbArea_ = area;
            nextProcessor(FWS_AREA_USB);
            break;
        case FWS_AREA_MMI:
            mmiArea_ = area;
            nextProcessor(FWS_AREA_MMI);
            break;
        case FWS_AREA_HS_MAIN:
            hsMain_ = area;
            setState(FWS_AREA_HS_VP);
            send(MakeAreaRequest(headsetAddress_, 3));
            break;
        case FWS_AREA_HS_VP:
            hsVp_ = area;
            endDiscovery(true);
            break;
        case FWS_AREA_OTHER:
            other_ = area;
            beginTarget(m);
            break;
        default:
            break;
    }
}

// Goes on to the next processor present, in the order USB, MMI, headset, where the argument names
// the step just finished. With USB absent and MMI present, the base's last area leads straight to
// MMI. The headset is asked only if the options want it; otherwise discovery ends.
void FwuMachine::nextProcessor(FwuState after) {
    if (after == FWS_AREA_BASE_VP && usbAddress_ != 0xFF) {
        setState(FWS_INFO_USB);
        status(QXFST_USB_INFO, 0);
        send(MakeInfoRequest(usbAddress_));
    } else if ((after == FWS_AREA_BASE_VP || after == FWS_AREA_USB) && mmiAddress_ != 0xFF) {
        setState(FWS_INFO_MMI);
        status(QXFST_MMI_INFO, 0);
        send(MakeInfoRequest(mmiAddress_));
    } else if (options_.findHeadset) {
        setState(FWS_INFO_HS);
        status(QXFST_HEADSET_INFO, 0);
        send(MakeInfoRequest(headsetAddress_));
    } else {
        endDiscovery(false);
    }
}

void FwuMachine::endDiscovery(bool headset) {
    // Idle waits for the caller, not for a device, so a timer left running would fall due for no
    // reason.
    FwuStopTimer();
    setState(FWS_IDLE);
    LogPrintf("Idle.");
    headsetPresent_ = headset;
    status(0, headset ? 1 : 0);
}

// A refusal means something only where the machine can do without the answer; in other states it
// is ignored and the running step is left to a later reply or the timer.
void FwuMachine::onRefusal(std::span<const std::uint8_t>) {
    switch (state_) {
        case FWS_AREA_BASE_LANG:
            // The base has no language, graphics or voice-prompt areas.
            FwuStopTimer();
            // Passing the last base area skips the graphics and voice-prompt requests too; their
            // records stay as FwuInit cleared them.
            nextProcessor(FWS_AREA_BASE_VP);
            break;
        case FWS_INFO_HS:
        case FWS_AREA_HS_VP:
        case FWS_AREA_OTHER:
            endDiscovery(false);
            break;
        default:
            break;
    }
}

// A mode confirmation says only that the switch was accepted, so its meaning comes from the state.
// On a normal boot the headset goes first, and its confirmation triggers the request to the base.
void FwuMachine::onMode() {
    switch (state_) {
        case FWS_BOOTING_HS:
            FwuStartTimer(kHeadsetBootMs);
            break;
        case FWS_REBOOTING_HS:
            setState(FWS_REBOOTING_BASE);
            send(MakeModeRequest(baseAddress_, kModeOther));
            break;
        case FWS_REBOOTING_BASE:
            FwuStopTimer();
            setState(FWS_NULL);
            if (options_.mainIsSecond && base_.deviceId != products::kSingleProcessorBaseId)
                host_.fwuClearBaseBlueCoreFlag();
            else
                status(QXFST_REBOOTED, 0);
            break;
        case FWS_FWU_MODE:
            FwuStopTimer();
            setState(FWS_NULL);
            break;
        default:
            break;
    }
}

// Only asks for the target's area; the file is not opened until the reply reaches beginTarget. An
// overlong path is refused at once, before a request goes out and with the state unchanged.
void FwuMachine::FwuStart(std::uint8_t target, const std::string& path) {
    FwuStartTimer(kStepMs);
    if (state_ != FWS_IDLE)
        LogPrintf("FwuStart called while state is not idle (%d)", state_);
    if (path.size() > kMaxFileName) {
        FwuStopTimer();
        LogPrintf("End update: Cannot open file.");
        status(QXFST_BAD_FILE, 0);
        return;
    }
    fileName_ = path;
    setState(FWS_AREA_OTHER);
    target_ = target;
    area_ = GetTargetArea(target);
    send(MakeAreaRequest(GetTargetAddress(target), area_));
}

const ProcessorRecord& FwuMachine::processorForTarget(std::uint8_t target) const {
    switch (target) {
        case 1:
        case 14:
        case 13:
        case 16:
        case 28:
            return headset_;
        case 7:
            return usb_;
        case 22:
            return mmi_;
        default:
            return base_;
    }
}

void FwuMachine::beginTarget(std::span<const std::uint8_t> m) {
    const std::uint8_t source = m[1];
    LogPrintf("FwuOther.Range.Address: 0x%X, pm->Range.Address: 0x%X, FwuArea: 0x%X", other_.address, other_.address,
              area_);
    FwuStopTimer();
    setState(FWS_IDLE);
    LogPrintf("FWU File Name -> %s", fileName_.c_str());
    LogPrintf("Begin update: \"%s\"", fileName_.c_str());
    switch (source) {
        case 2:
            // USB and a second base processor both answer from address 2, so targets 12 and 17 to
            // 20 are taken as base and the others as USB.
            processor_ = (target_ == 12 || (target_ >= 17 && target_ <= 20)) ? base_ : usb_;
            break;
        case 3:
            processor_ = mmi_;
            break;
        case 10:
        case 12:
            processor_ = headset_;
            break;
        default:
            processor_ = base_;
            break;
    }
    destination_ = (source == 2 || source == 3 || source == 10 || source == 12) ? source : 1;
    // Both sizes are needed later: sendErase divides by the sector size, and with a write size of
    // 0 sendWrite would send empty chunks and never advance.
    if (processor_.sectorSize == 0 || processor_.writeSize == 0) {
        LogPrintf("End update: Device reports no sector or write size.");
        status(QXFST_DEVICE_ERROR, 0);
        return;
    }

    freeFile();
    int result;
    if (isBinaryTarget(target_)) {
        const bool headsetImage = source == 12;
        result = ReadBinFile(fileName_, file_, headsetImage ? 0x8002400 : 0x8005000, headsetImage ? 7168 : 0);
    } else {
        result = ReadHexFile(fileName_, file_);
    }
    if (result != kFileOk) {
        freeFile();
        LogPrintf("End update: Cannot open file.");
        status(QXFST_BAD_FILE, 0);
        return;
    }
    IhxConcatenate(file_.blocks, 256);

    const std::uint32_t id = processor_.deviceId;
    // Resource targets swap in the area found during discovery, since buildSpans clips the file to
    // other_. Targets 9 and 10 depend on this most: their request asked for area 0, so the reply
    // described the main area. Targets 18 to 20 keep the area from the reply and are identified at
    // fixed addresses.
    switch (target_) {
        case 4:
        case 9:
            other_ = baseGraph_;
            result = GetFileResourceInfo(id, baseGraph_.address, file_);
            break;
        case 5:
        case 10:
            other_ = baseLang_;
            result = GetFileResourceInfo(id, baseLang_.address, file_);
            break;
        case 27:
            other_ = baseVp_;
            result = GetFileResourceInfo(id, baseVp_.address, file_);
            break;
        case 28:
            other_ = hsVp_;
            result = GetFileResourceInfo(id, hsVp_.address, file_);
            break;
        case 18:
            result = GetFileImageInfo(id, 0x60400000, file_);
            break;
        case 19:
            result = GetFileResourceInfo(id, 0x60010000, file_);
            break;
        case 20:
            result = GetFileResourceInfo(id, 0x60500000, file_);
            break;
        default:
            // Widened to 64 bits so that the sum of offset and area address can't wrap.
            result =
                GetFileImageInfo(id, static_cast<std::uint64_t>(processor_.imageInfoOffset) + other_.address, file_);
            break;
    }
    if (result != kFileOk) {
        freeFile();
        LogPrintf("End update: File doesnt match device.");
        status(QXFST_FILE_MISMATCH, 0);
        return;
    }
    setState(FWS_PATCH);
    beginCrc(FWS_PATCH);
}

// Cuts the file's blocks to the area and puts the cursor at the first span, so each phase calls it
// to start over. With an area at 0x1000 of size 0x1000, a block from 0xF00 to 0x1100 becomes the
// span 0x1000 to 0x1100, and its data pointer moves on by 0x100. Returns false if no block touches
// the area. The spans borrow the blocks' memory, so file_ must not change while they are in use.
bool FwuMachine::buildSpans() {
    spans_.clear();
    // Held in 64 bits so that an area reaching the top of the 32-bit address range keeps an end
    // above its start.
    const std::uint64_t start = other_.address;
    const std::uint64_t end = start + other_.size;
    // Every block is clipped to both ends of the area: nothing in it is skipped, nothing outside written.
    for (const auto& block : file_.blocks) {
        const std::uint64_t from = std::max(block.start, start);
        const std::uint64_t to = std::min(block.end(), end);
        if (from < to)
            spans_.push_back({from, to, block.data.data() + (from - block.start)});
    }
    spanIndex_ = 0;
    address_ = spans_.empty() ? 0 : spans_.front().start;
    bytesTotal_ = 0;
    for (const auto& span : spans_)
        bytesTotal_ += span.end - span.start;
    return !spans_.empty();
}

void FwuMachine::startPhase(int phaseStatus) {
    phaseStart_ = SecondsNow();
    phaseStatus_ = phaseStatus;
    bytesDone_ = 0;
    // No percentage equals -1, so the first updateProgress of a phase reports even 0.
    lastPercent_ = -1;
    status(phaseStatus, 0);
}

void FwuMachine::logElapsed() {
    LogPrintf("Operation took %.2f seconds.", SecondsNow() - phaseStart_);
}

std::uint64_t FwuMachine::chunkLimit() const {
    return isResourceTarget(target_) ? 65536 : processor_.sectorSize;
}

// A device that reports 4096 gets 1014 bytes at a time, the most one message holds; one that
// reports 256 gets 256.
std::uint32_t FwuMachine::writeChunkLimit() const {
    return std::min<std::uint32_t>(processor_.writeSize, kMaxWriteChunk);
}

// Serves both the check before an update (FWS_PATCH) and the verification after it (FWS_CRC);
// onCrc uses the state to decide what a difference means. If no part of the file lies in the area,
// the target ends here as a mismatch, before sendCrcChunk could index an empty list.
void FwuMachine::beginCrc(FwuState phase) {
    setState(phase);
    const bool any = buildSpans();
    startPhase(phase == FWS_PATCH ? QXFST_CHECKING : QXFST_VERIFYING);
    if (!any) {
        LogPrintf("End update: File doesnt contain any blocks in the range %X..%X", other_.address,
                  other_.address + other_.size);
        status(QXFST_FILE_MISMATCH, 0);
        FwuStopTimer();
        setState(FWS_IDLE);
        return;
    }
    crc_.Crc16Init();
    sendCrcChunk();
}

// Chunks don't cross the end of a span: with a limit of 0x10000, a span of 0x12000 bytes is
// checked as 0x10000 and then 0x2000. The chunk size and expected value are kept for onCrc, so one
// request may be open at a time.
void FwuMachine::sendCrcChunk() {
    const Span& span = spans_[spanIndex_];
    chunk_ = std::min<std::uint64_t>(span.end - address_, chunkLimit());
    expectedCrc_ = crc_.Crc16({span.data + (address_ - span.start), chunk_});
    send(MakeCrcRequest(destination_, static_cast<std::uint32_t>(address_), static_cast<std::uint32_t>(chunk_)));
}

void FwuMachine::onCrc(std::span<const std::uint8_t> m) {
    // Drops a checksum that arrives after the phase has ended, when no span is left to compare it
    // with.
    if ((state_ != FWS_PATCH && state_ != FWS_CRC) || spanIndex_ >= spans_.size())
        return;
    const std::uint16_t found = ReadU16(m, 6);
    const Span& span = spans_[spanIndex_];
    // A first difference is not final: the same chunk is computed again by the other method, and
    // only a second difference counts.
    if (found != expectedCrc_) {
        LogPrintf("CRC failed - try different algorithm");
        expectedCrc_ = crc_.Crc16Redo({span.data + (address_ - span.start), chunk_});
    }
    if (found != expectedCrc_) {
        LogPrintf("Expected CRC %04X. Found CRC %04X", expectedCrc_, found);
        // Before the update, one differing chunk is enough to erase and rewrite the whole target
        // from its first span. After the write, it is a failure.
        if (state_ == FWS_PATCH) {
            beginErase();
        } else {
            LogPrintf("Headset Source %d", m[1]);
            failTarget("End update: Verification failed.", QXFST_VERIFY_FAILED);
        }
        return;
    }
    updateProgress(chunk_);
    address_ += chunk_;
    if (address_ >= span.end && ++spanIndex_ < spans_.size())
        address_ = spans_[spanIndex_].start;
    // Reached by both passes. In FWS_PATCH it means the device already holds this content, so the
    // target ends with nothing erased or written. The local span reference is dead once freeFile
    // has run.
    if (spanIndex_ >= spans_.size()) {
        FwuStopTimer();
        setState(FWS_IDLE);
        LogPrintf("Idle.");
        logElapsed();
        freeFile();
        return;
    }
    sendCrcChunk();
}

// In FWS_ERROR, later erase, write and checksum replies are ignored, and a timeout restarts the
// link.
void FwuMachine::failTarget(const char* line, int statusCode) {
    LogPrintf("%s", line);
    setState(FWS_ERROR);
    send(MakeModeRequest(destination_, kModeCurrent));
    status(statusCode, 0);
}

// The check pass may have stopped part way through, so the spans are rebuilt to bring the cursor
// back to the start.
void FwuMachine::beginErase() {
    setState(FWS_SECTOR);
    buildSpans();
    startPhase(QXFST_ERASING);
    sendErase();
}

void FwuMachine::sendErase() {
    const Span& span = spans_[spanIndex_];
    // Each chunk ends at the boundary of the unit erased, so no part of a block falls between two erases.
    const std::uint64_t unit = chunkLimit();
    // With 0x10000 sectors, a span from 0x11000 to 0x25000 takes two steps: 0xF000 bytes with an
    // erase at 0x10000, then 0x5000 bytes with an erase at 0x20000. The request names the sector's
    // start, so the erase may reach outside the span.
    chunk_ = std::min<std::uint64_t>(span.end - address_, unit - address_ % unit);
    const std::uint64_t sector = processor_.sectorSize;
    updateProgress(chunk_);
    send(MakeEraseRequest(destination_, static_cast<std::uint32_t>(address_ / sector * sector)));
}

void FwuMachine::onErase(std::span<const std::uint8_t> m) {
    if (state_ != FWS_SECTOR || spanIndex_ >= spans_.size())
        return;
    if (m[6] != 0) {
        failTarget("End update: Erase failed by device.", QXFST_DEVICE_ERROR);
        return;
    }
    // The cursor moves only once the device confirms, and jumps to the next span's start when this
    // one is used up.
    address_ += chunk_;
    if (address_ >= spans_[spanIndex_].end && ++spanIndex_ < spans_.size())
        address_ = spans_[spanIndex_].start;
    // Writing waits until all spans are erased, because two spans can share a sector and a later
    // erase would wipe data already written.
    if (spanIndex_ >= spans_.size()) {
        logElapsed();
        beginWrite();
        return;
    }
    sendErase();
}

void FwuMachine::beginWrite() {
    setState(FWS_WRITE);
    buildSpans();
    startPhase(QXFST_WRITING);
    writesInFlight_ = 0;
    sendWrite();
}

// Moves the cursor as soon as the chunk is sent, not when it is confirmed, so that onWrite can
// send the next one while this is in flight. Progress counts sent bytes for the same reason.
// Callers must make sure a span is left.
void FwuMachine::sendWrite() {
    const Span& span = spans_[spanIndex_];
    const std::uint64_t size = std::min<std::uint64_t>(span.end - address_, writeChunkLimit());
    updateProgress(size);
    send(MakeWriteRequest(destination_, static_cast<std::uint32_t>(address_),
                          {span.data + (address_ - span.start), static_cast<std::size_t>(size)}));
    ++writesInFlight_;
    address_ += size;
    lastChunkEndedSpan_ = address_ >= span.end;
    if (lastChunkEndedSpan_ && ++spanIndex_ < spans_.size())
        address_ = spans_[spanIndex_].start;
}

void FwuMachine::onWrite(std::span<const std::uint8_t> m) {
    if (state_ != FWS_WRITE)
        return;
    const std::uint8_t writeStatus = m[6];
    if (writeStatus > 1) {
        failTarget("End update: Write failed by device.", QXFST_DEVICE_ERROR);
        return;
    }
    FwuStartTimer(kStepMs);
    const bool dataLeft = spanIndex_ < spans_.size();
    // Success settles one chunk. If another is still in flight, its reply carries the transfer on;
    // once none is, the next chunk goes out, or verification starts if the data has run out.
    if (writeStatus == 0) {
        if (writesInFlight_ > 0)
            --writesInFlight_;
        if (writesInFlight_ > 0)
            return;
        if (!dataLeft) {
            logElapsed();
            beginCrc(FWS_CRC);
            return;
        }
        sendWrite();
        return;
    }
    // "Pending": the device programs the chunk in flight and may take the next one meanwhile.
    const int limit = destination_ < 4 ? 2 : 1;
    if (writesInFlight_ >= limit || !dataLeft)
        return;
    // The short tail of a span waits for a success reply instead of being sent early. With
    // 256-byte chunks, a 600-byte span sends its second 256 on "Pending" but holds back the last
    // 88. If the last chunk ended its span, the next span's first chunk may go at once, whatever
    // its size.
    const std::uint64_t rest = lastChunkEndedSpan_ ? 0 : spans_[spanIndex_].end - address_;
    if (rest > 0 && rest < writeChunkLimit())
        return;
    sendWrite();
}

void FwuMachine::updateProgress(std::uint64_t bytes) {
    if (bytesDone_ + bytes > bytesTotal_ || lastPercent_ == 100)
        LogPrintf("Progressing more than 100%% - 0x%x 0x%x 0x%x", static_cast<unsigned>(bytesTotal_),
                  static_cast<unsigned>(bytesDone_), static_cast<unsigned>(bytes));
    bytesDone_ += bytes;
    std::uint64_t done = bytesDone_, total = bytesTotal_;
    // Large totals are scaled by 256 with rounding, which can make the quotient reach 100 too
    // soon: 19,999,900 of 20,000,000 both scale to 78125. The exact byte counts below keep that at
    // 99 until the last byte.
    if (total > kLargeTotal) {
        done = (done + 128) >> 8;
        total = (total + 128) >> 8;
    }
    int percent = total ? static_cast<int>(done * 100 / total) : 0;
    if (percent > 99)
        percent = bytesDone_ == bytesTotal_ ? 100 : 99;
    // The host hears of a percentage only when it changes, however many chunks fall within it.
    if (percent != lastPercent_) {
        lastPercent_ = percent;
        status(phaseStatus_, percent);
    }
}

// Decides by state what silence means: in discovery a processor may be passed over or asked again,
// while in an update the link is given up in the end. States without a case do nothing.
void FwuMachine::FwuTimeout() {
    LogPrintf("FwuTimeout: Timeout in state 0x%X (%s)", state_, FwuStateName(state_));
    switch (state_) {
        case FWS_INFO_BASE:
            // A silent base with USB present is passed over: discovery goes on without the
            // headset, and FwuBootNormal later sends its request to address 2.
            if (usbAddress_ != 0xFF) {
                options_.findHeadset = false;
                baseSilent_ = true;
                setState(FWS_INFO_USB);
                send(MakeInfoRequest(usbAddress_));
            }
            break;
        case FWS_INFO_MMI:
            mmiAddress_ = 0xFF;
            [[fallthrough]];
        case FWS_BOOTING_HS:
            setState(FWS_INFO_HS);
            send(MakeInfoRequest(headsetAddress_));
            break;
        // Asked again at each timeout with no limit, until the headset answers or a refusal ends
        // discovery.
        case FWS_INFO_HS:
            send(MakeInfoRequest(headsetAddress_));
            break;
        case FWS_SECTOR:
        case FWS_WRITE:
            // Erases and writes may be slow, so three timeouts only extend the wait; the fourth in
            // a row, after about 20 seconds of silence, falls through to the reset.
            if (qxWriteTimeouts_ < kRestartLimit) {
                LogPrintf("Restart timeout (%d)", qxWriteTimeouts_);
                ++qxWriteTimeouts_;
                host_.fwuSetTimer(kStepMs);
                break;
            }
            [[fallthrough]];
        case FWS_REBOOTING_HS:
        case FWS_PATCH:
        case FWS_CRC:
        case FWS_FWU_MODE:
        case FWS_ERROR:
            // Logged before the state changes, so that the line names the step that timed out.
            LogPrintf("HpReset due to timeout in state 0x%X (%s)", state_, FwuStateName(state_));
            // The status goes first: resetting the link ends this machine (back to FWS_NULL) so that the
            // next link-up starts discovery afresh.
            setState(FWS_ERROR);
            status(QXFST_TIMEOUT, 0);
            host_.fwuRestartLink();
            break;
        default:
            break;
    }
}

// With a headset present only the headset is told now; onMode sends the base its request once the
// headset confirms. Otherwise the base is told directly, at address 2 if it stayed silent beside a
// USB processor, runs its main firmware on the second one, or has the single-processor id.
void FwuMachine::FwuBootNormal() {
    if (headsetPresent_) {
        setState(FWS_REBOOTING_HS);
        send(MakeModeRequest(headsetAddress_, kModeOther));
        return;
    }
    setState(FWS_REBOOTING_BASE);
    std::uint8_t destination = 1;
    if (usbAddress_ != 0xFF && baseSilent_)
        destination = 2;
    else if (options_.mainIsSecond || base_.deviceId == products::kSingleProcessorBaseId)
        destination = 2;
    send(MakeModeRequest(destination, kModeOther));
}

// A headset write size of 32 is reported as 64, while sendWrite goes on using the recorded size.
// For targets without a case, the answer is that of the processor chosen by the last beginTarget.
std::uint32_t FwuMachine::FwuGetWriteSize(std::uint8_t target) const {
    switch (target) {
        case 1:
        case 13:
        case 14:
        case 16:
            return headset_.writeSize == 32 ? 64 : headset_.writeSize;
        case 7:
            return usb_.writeSize;
        case 22:
            return mmi_.writeSize;
        default:
            return processor_.writeSize;
    }
}

// Null until discovery has finished, so callers must test it. The pointer refers to a member that
// the next FwuInit clears, so it should be used at once and not kept.
const AreaRecord* FwuMachine::areaForTarget(std::uint8_t target) const {
    if (!discovered())
        return nullptr;
    switch (target) {
        case 1:
        case 14:
            return &hsMain_;
        case 7:
            return &usbArea_;
        case 22:
            return &mmiArea_;
        default:
            return &baseMain_;
    }
}

std::string FwuMachine::FwuDeviceName(std::uint8_t target) const {
    const AreaRecord* area = areaForTarget(target);
    return area ? area->name : std::string();
}

// Returns 0 before discovery has finished, and also for a processor that was never recorded, since
// FwuInit clears the records.
std::uint32_t FwuMachine::GetFwuDeviceId(std::uint8_t target) const {
    if (!discovered())
        return 0;
    switch (target) {
        case 1:
        case 14:
            return headset_.deviceId;
        case 7:
            return usb_.deviceId;
        case 22:
            return mmi_.deviceId;
        default:
            return base_.deviceId;
    }
}

}  // namespace dect
