#pragma once
// The two callback protocols of the DFU library.
//
// QXFwuLibControllerDelegate: how a USB layer (QXFwuUSBInterface) tells its owner about raw-mode devices.
// Called on the main loop only. Every method does nothing by default; a receiver that keeps records must
// answer getQXDFUDevice, which the layer asks for every departure.
//
// QXFwuCSRDelegate: how the library's controllers report devices and the progress of an update to the
// firmware update manager. Reports arrive on the main thread or, during a block transfer, on a background
// thread; a receiver accepts both. Every method does nothing by default.
//
// Neither protocol owns its receiver: the owner of a layer or facade keeps its delegate alive for as long
// as it is installed.

#include <cstdint>
#include <memory>
#include <string>

class QXDFUDevice;
class QXFwuUSBInterface;

class QXFwuLibControllerDelegate {
public:
    virtual ~QXFwuLibControllerDelegate() = default;
    // A raw-mode device arrived; the receiver owns the record from now on.
    virtual void QXDFUDeviceAdded(QXFwuUSBInterface* sender, std::shared_ptr<QXDFUDevice> device) {
        (void)sender;
        (void)device;
    }
    // A device of the maker's vendor id left: the receiver's record of that arrival, taken out of its list.
    virtual std::shared_ptr<QXDFUDevice> getQXDFUDevice(QXFwuUSBInterface* sender, std::uint64_t serviceDescr) {
        (void)sender;
        (void)serviceDescr;
        return nullptr;
    }
    virtual void QXDFUDeviceRemoved(QXFwuUSBInterface* sender, std::shared_ptr<QXDFUDevice> device) {
        (void)sender;
        (void)device;
    }
    // A leaving device the receiver had no record of, by its LocationID.
    virtual void QXDFUDeviceRemovedEx(std::uint64_t locationId) { (void)locationId; }
};

class QXFwuCSRDelegate {
public:
    virtual ~QXFwuCSRDelegate() = default;
    virtual void updateDeviceInfo(const std::string& name, const std::string& productID, std::uint64_t locatonID,
                                  int deviceState) {
        (void)name, (void)productID, (void)locatonID, (void)deviceState;
    }
    // A device in its firmware-update (raw) mode: state 0 attached, 1 removed; product id in decimal.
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
};
