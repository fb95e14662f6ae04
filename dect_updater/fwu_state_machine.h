#pragma once
// The firmware-update state machine of the DECT engine: discovery of the base's processors and flash
// areas when the link comes up, then per target a comparing CRC pass, and when anything differs an
// erase, a pipelined write and a verifying CRC pass, with the step timer and its restarts.
//
// Ownership: the engine owns one machine for its life. Threads: message thread only (the engine posts
// callers' requests there). Failure: outcomes are statuses to the host (8 bad file, 9 mismatch,
// 10 verification, 11 device refusal, 12 time-out, 13 rebooted, 18 discovery done).
//
//   machine.FwuStart(3, "/path/base.hex");  // statuses 1 ... 4 follow through FwuHost::fwuStatus

#include "dect_updater/firmware_file.h"
#include "dect_updater/fwu_messages.h"

#include <cstdint>
#include <string>
#include <vector>

namespace dect {

enum FwuState : std::uint8_t {
    FWS_NULL,
    FWS_INFO_BASE,
    FWS_AREA_BASE_MAIN,
    FWS_AREA_BASE_GRAPH,
    FWS_AREA_BASE_LANG,
    FWS_AREA_BASE_VP,
    FWS_INFO_USB,
    FWS_AREA_USB,
    FWS_INFO_MMI,
    FWS_AREA_MMI,
    FWS_INFO_HS,
    FWS_AREA_HS_MAIN,
    FWS_AREA_HS_VP,
    FWS_BOOTING_HS,
    FWS_REBOOTING_BASE,
    FWS_REBOOTING_HS,
    FWS_AREA_OTHER,
    FWS_IDLE,
    FWS_PATCH,
    FWS_SECTOR,
    FWS_WRITE,
    FWS_CRC,
    FWS_FWU_MODE,
    FWS_ERROR,
};
const char* FwuStateName(unsigned state);

// Status numbers reported to the engine's caller.
enum QxFwuStatus : int {
    QXFST_CHECKING = 1,
    QXFST_ERASING = 2,
    QXFST_WRITING = 3,
    QXFST_VERIFYING = 4,
    QXFST_FWU_MODE = 6,
    QXFST_NOT_READY = 7,
    QXFST_BAD_FILE = 8,
    QXFST_FILE_MISMATCH = 9,
    QXFST_VERIFY_FAILED = 10,
    QXFST_DEVICE_ERROR = 11,
    QXFST_TIMEOUT = 12,
    QXFST_REBOOTED = 13,
    QXFST_STARTING = 14,
    QXFST_USB_INFO = 15,
    QXFST_HEADSET_INFO = 16,
    QXFST_MMI_INFO = 17,
    QXFST_DEVICE_CONNECTED = 18,
    QXFST_DEVICE_DISCONNECTED = 19,
    QXFST_IO_TERMINATED = 20,
};

struct FwuOptions {
    bool mainIsSecond = false;
    bool headsetMainIsSecond = false;
    bool findHeadset = true;
    bool usbPresent = false;
    bool mmiPresent = false;
};

struct AreaRecord {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    FwuTime timestamp;
    std::string name;
    std::string version;
};

struct ProcessorRecord {
    std::uint32_t deviceId = 0;
    std::uint32_t imageInfoOffset = 0;
    std::uint32_t sectorSize = 0;
    std::uint32_t writeSize = 0;
};

class FwuHost {
public:
    virtual ~FwuHost() = default;
    virtual void fwuSend(FwuMessage message) = 0;
    virtual void fwuSetTimer(std::uint32_t ms) = 0;  // the step timer
    virtual void fwuKillTimer() = 0;
    virtual void fwuStatus(int status, int value) = 0;
    virtual void fwuRestartLink() = 0;
    // The base's BlueCore keeps a DFU-mode flag that must be cleared after the mode change; the host
    // reports 13 when it is done.
    virtual void fwuClearBaseBlueCoreFlag() = 0;
};

// The processor address of an update target (1 for targets outside the table).
std::uint8_t GetTargetAddress(std::uint8_t target);

class FwuMachine {
public:
    explicit FwuMachine(FwuHost& host) : host_(host) {}

    void FwuInit(const FwuOptions& options);
    void FwuTerminate();
    void FwuRxMessage(std::span<const std::uint8_t> message);
    void FwuStart(std::uint8_t target, const std::string& path);
    void FwuBootNormal();
    void FwuTimeout();

    FwuState state() const { return state_; }
    bool headsetPresent() const { return headsetPresent_; }
    std::uint32_t FwuGetWriteSize(std::uint8_t target) const;

    // Version queries: nothing until discovery has passed.
    bool discovered() const { return state_ > FWS_AREA_OTHER; }
    const AreaRecord* areaForTarget(std::uint8_t target) const;
    std::string FwuDeviceName(std::uint8_t target) const;
    std::uint32_t GetFwuDeviceId(std::uint8_t target) const;
    const ProcessorRecord& processorForTarget(std::uint8_t target) const;
    const AreaRecord& baseMainArea() const { return baseMain_; }
    const AreaRecord& baseGraphicsArea() const { return baseGraph_; }
    const AreaRecord& baseLanguageArea() const { return baseLang_; }
    const AreaRecord& baseVoicePromptArea() const { return baseVp_; }
    const AreaRecord& headsetVoicePromptArea() const { return hsVp_; }
    const AreaRecord& headsetMainArea() const { return hsMain_; }

private:
    struct Span {
        std::uint64_t start;
        std::uint64_t end;
        const std::uint8_t* data;  // bytes of the file from start
    };

    void send(FwuMessage message, bool armTimer = true);
    void FwuStartTimer(std::uint32_t ms);
    void FwuStopTimer() { host_.fwuKillTimer(); }
    void status(int status, int value);
    void setState(FwuState state) { state_ = state; }
    void onInfo(std::span<const std::uint8_t> m);
    void onArea(std::span<const std::uint8_t> m);
    void onRefusal(std::span<const std::uint8_t> m);
    void onMode();
    void nextProcessor(FwuState after);
    void endDiscovery(bool headset);
    void defaultAddress(AreaRecord& area, const char* label, std::uint32_t graphics, std::uint32_t language,
                        std::uint32_t voicePrompts, int which);
    void beginTarget(std::span<const std::uint8_t> m);
    bool buildSpans();
    void beginCrc(FwuState phase);
    void sendCrcChunk();
    void onCrc(std::span<const std::uint8_t> m);
    void beginErase();
    void sendErase();
    void onErase(std::span<const std::uint8_t> m);
    void beginWrite();
    void sendWrite();
    void onWrite(std::span<const std::uint8_t> m);
    void failTarget(const char* line, int statusCode);
    void updateProgress(std::uint64_t bytes);
    void startPhase(int phaseStatus);
    void logElapsed();
    std::uint64_t chunkLimit() const;
    std::uint32_t writeChunkLimit() const;
    void freeFile();

    FwuHost& host_;
    FwuState state_ = FWS_NULL;
    FwuOptions options_;
    std::uint8_t baseAddress_ = 1, usbAddress_ = 0xFF, mmiAddress_ = 0xFF, headsetAddress_ = 10;
    bool baseAnswered_ = false;
    bool baseSilent_ = false;
    bool headsetPresent_ = false;
    ProcessorRecord base_, usb_, mmi_, headset_;
    AreaRecord baseMain_, baseLang_, baseGraph_, baseVp_, usbArea_, mmiArea_, hsMain_, hsVp_, other_;

    // The current update.
    std::uint8_t target_ = 0;
    std::uint8_t area_ = 0;
    std::uint8_t destination_ = 1;
    ProcessorRecord processor_;
    std::string fileName_;
    FwuFileDataType file_;
    std::vector<Span> spans_;
    std::size_t spanIndex_ = 0;
    std::uint64_t address_ = 0;
    std::uint64_t chunk_ = 0;
    std::uint16_t expectedCrc_ = 0;
    Crc16Selector crc_;
    int writesInFlight_ = 0;
    bool lastChunkEndedSpan_ = false;
    double phaseStart_ = 0;
    int phaseStatus_ = 0;
    std::uint64_t bytesDone_ = 0;
    std::uint64_t bytesTotal_ = 0;
    int lastPercent_ = -1;
    int qxWriteTimeouts_ = 0;
};

double SecondsNow();

}  // namespace dect
