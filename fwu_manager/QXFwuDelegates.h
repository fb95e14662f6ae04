#pragma once
// The manager's callback protocols. QXFwuCSRDelegate, the DFU library's controllers' protocol, is the
// library's own (dfu_library/QXFwuLibDelegates.h) and is implemented, not declared again, here.
//
// Every method does nothing by default. No protocol owns its receiver: whoever installs a delegate keeps
// it alive while it is installed. The manager's controllers call them on the main loop.

#include "dfu_library/QXFwuLibDelegates.h"

#include <cstdint>
#include <string>

// The manager's callbacks to the application.
class QXFwuControllerDelegate {
public:
    virtual ~QXFwuControllerDelegate() = default;
    virtual void updateDeviceInfo(const std::string& name, const std::string& productID, std::uint64_t locatonID,
                                  int deviceState) {
        (void)name, (void)productID, (void)locatonID, (void)deviceState;
    }
    // The form sent for normal-mode devices.
    virtual void updateDeviceInfo(const std::string& name, const std::string& productID, std::uint64_t locatonID,
                                  int deviceState, int headsetType) {
        (void)name, (void)productID, (void)locatonID, (void)deviceState, (void)headsetType;
    }
    virtual void updateRawDeviceInfo(const std::string& name, const std::string& productID, std::uint64_t locatonID,
                                     int deviceState) {
        (void)name, (void)productID, (void)locatonID, (void)deviceState;
    }
    virtual void QXFwuStarted(int fwuState, int fwuOperation, int fwuResult) {
        (void)fwuState, (void)fwuOperation, (void)fwuResult;
    }
    virtual void QXFwuProgress(int fwuState, int fwuOperation, int fwuResult, double fwuBytesDone,
                               double fwuBytesTotal) {
        (void)fwuState, (void)fwuOperation, (void)fwuResult, (void)fwuBytesDone, (void)fwuBytesTotal;
    }
    virtual void QXFwuCompleted(int fwuState, int fwuOperation, int fwuResult) {
        (void)fwuState, (void)fwuOperation, (void)fwuResult;
    }
    // How far the device's current step is, 0-100, for a device whose progress reports carry the whole
    // update's share across several steps or parts (the DECT engine's erase, write and verification; each
    // part's write of a device of several parts). It comes just before the progress report of the same
    // moment, with that report's operation.
    virtual void QXFwuStepProgress(int fwuOperation, double percent) { (void)fwuOperation, (void)percent; }
};

// Status reports of the DECT engine front; status is one of the engine's QXFST_ numbers.
class QXFwuSitelLibDelegate {
public:
    virtual ~QXFwuSitelLibDelegate() = default;
    virtual void QXFwuProgress(void* context, std::uint64_t status, std::uint64_t value) {
        (void)context, (void)status, (void)value;
    }
    virtual void QXFwuCompleted(void* context, std::uint64_t value) { (void)context, (void)value; }
};

// Progress and completion of a Conexant download.
class QXFwuConexantDelegate {
public:
    virtual ~QXFwuConexantDelegate() = default;
    virtual void QXFwuProgress(int fwuState, int fwuOperation, int fwuResult, double fwuBytesDone,
                               double fwuBytesTotal) {
        (void)fwuState, (void)fwuOperation, (void)fwuResult, (void)fwuBytesDone, (void)fwuBytesTotal;
    }
    virtual void QXFwuCompleted(int fwuState, int fwuOperation, int fwuResult) {
        (void)fwuState, (void)fwuOperation, (void)fwuResult;
    }
};
