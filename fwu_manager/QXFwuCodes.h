#pragma once
// The numbers the firmware update manager and the updater application share: update protocols, target
// ids, update phases, operation codes, result codes and device states. Plain constants, any thread.

#include <cstdint>
#include <string>

namespace QXFwu {

// Update-protocol numbers; the device configuration names them (see updateProtocolNumber).
enum UpdateProtocol : std::int32_t {
    kProtocolNone = 0,
    kProtocolCsrDfu = 1,
    kProtocolStDfu = 2,
    kProtocolCsrStDfu = 3,
    kProtocolSitelHid = 4,
    kProtocolConexant = 7,
    kProtocolCsrDfuStmHid = 8,
};

// The number of a configuration's protocol name; any other name is kProtocolNone.
std::int32_t updateProtocolNumber(const std::string& name);

// Target ids of a multi-part (protocol 3) device and of the TandrilOffice base.
enum TargetID : std::int32_t {
    kTargetVarnokHeadset = 29,
    kTargetVarnokBlueCore = 30,
    kTargetVarnokStmFirst = 31,
    kTargetVarnokStmLast = 34,
    kTargetSitelBlueCore = 2,
    kTargetTandrilSitelFirst = 17,
    kTargetTandrilSitelLast = 20,
    kTargetTandrilHeadset = 36,
    kTargetTandrilBlueCore = 37,
};

// Update phases: the first argument of every callback. 3 is never sent.
enum Phase : std::int32_t {
    kPhaseNone = 0,
    QXFwuIdle = 1,
    QXFwuReconfigure = 2,
    QXFwuDownload = 4,
    QXFwuManifest = 5,
};

// Operation codes: the second argument.
enum Operation : std::int32_t {
    kOpNone = 0,
    kOpModeSwitch = 1,
    kOpResetWait = 3,
    kOpReconfigureDone = 4,
    kOpDownloadStarted = 5,
    kOpWriting = 6,
    kOpBlockTransfer = 7,
    kOpDfuSeDownload = 8,
    kOpWriteProgress = 9,
    kOpTargetFinished = 10,
    kOpManifest = 11,
    kOpDone = 12,
    kOpManifestReset = 13,
    kOpEngineFailure = 15,
};

// Result codes: the third argument and the start's return value; 0 is success.
enum Result : std::int32_t {
    kResultSuccess = 0,
    kResultFailed = 1,
    kResultInvalidArguments = 2,
    kResultTargetFailed = 3,
    kResultExclusiveAccess = 5,
    kResultTandrilDfuStart = 12,
    kResultCrcMismatch = 16,
    kResultWrongFile = 21,
    kResultInvalidFirmware = 22,
    kResultWriteMemory = 23,
    kResultModeSwitchFailed = 29,
    kResultDfuSeDownload = 30,
    kResultEngineNotReady = 34,
    kResultHeadsetNotDocked = 35,
    kResultDeviceLocked = 36,
    kResultTandrilPart = 37,
    kResultDeviceSuspended = 38,
    kResultDeviceNotFound = 39,
    kResultRemovedInFirmwareMode = 41,
    kResultPageout = 42,
    kResultRemovedDuringWrite = 43,
    kResultTargetNotInDfuMode = 44,
    kResultTargetPidMismatch = 45,
    kResultDetachReset = 47,
    kResultResetInDfuMode = 48,
    kResultStatusAfterUpdate = 49,
    kResultStatusBeforeUpdate = 50,
    kResultNotInDfuMode = 51,
    kResultDownloadStatus = 52,
    kResultIdle = 53,
    kResultManifestReset = 54,
};

// The fourth argument of the device callbacks.
enum DeviceState : std::int32_t { kDeviceAttached = 0, kDeviceRemoved = 1 };

// A normal-mode device's product-id text: "QX" and four upper-case hexadecimal digits.
std::string normalModeProductIdText(std::uint32_t productID);

}  // namespace QXFwu
