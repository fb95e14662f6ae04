/*
 * Takes the update manager's reports on attached devices and running updates and turns them into
 * controller state, assistant updates and alerts. The device reports keep attachedDeviceList and
 * currentDevice in step with what is plugged in, then hand the assistant a fresh copy of the list.
 * The update reports pass progress to the window's assistant or the terminal, and a failed result
 * ends in a critical alert that quits the program. This state is shared without a lock, so the
 * handlers must run on the main thread.
 */
#include "Common/QXNumericText.h"
#include "dfu_library/QXFwuConfiguration.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIProductGroups.h"
#include "fwu_manager/QXFwuCodes.h"
#include "platform/logging/logging.h"

#include <QThread>
#include <algorithm>
#include <climits>

namespace {

constexpr const char* kLog = "FWUUI.Controller";
constexpr const char* kProgressLog = "FWUUI.UpdateFirmware";
constexpr int kAttached = 0;
constexpr int kRemoved = 1;
// A TandrilOffice base whose device type starts with these bytes is in its normal mode.
constexpr unsigned char kNormalModeType[] = {0x00, 0x44};

void log(orvik::logging::Level level, const QString& text) {
    orvik::logging::log(kLog, level, text.toStdString());
}

// Passes when no application object exists, since there is then no main thread to compare with.
// Q_ASSERT_X does nothing in a build with QT_NO_DEBUG, so the check helps during development but
// does not enforce the rule in a release.
void assertMainThread() {
    Q_ASSERT_X(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread(),
               "QXFwuUIController", "the update manager reports on the main thread only");
}

QString qtext(const std::string& value) {
    return QString::fromStdString(value);
}

}  // namespace

// Delegates to the default constructor first, so the members are already set up when the factory
// receives this. With an empty factory, or one that returns null, the controller has no manager to
// ask; the device handlers therefore test manager_ before each use.
QXFwuUIController::QXFwuUIController(const ManagerFactory& makeManager) : QXFwuUIController() {
    if (!makeManager)
        return;
    manager_ = makeManager(this);
    if (manager_) {
        // The delegate is set before the listing starts, so a device reported during the listing
        // already has a receiver.
        manager_->setQxUIControllerDelegate(this);
        manager_->listConnectedDFUDevices();
        // Without its device list (a full disk, a broken installation) the assistant would wait for devices
        // that never come: the user is told at once, from the main loop, once the launch has set the mode.
        if (manager_->getNormalModeDevicesCount() < 0)
            QMetaObject::invokeMethod(
                this, [this] { showErrorMessage(kDeviceListFailedAlert); }, Qt::QueuedConnection);
    }
}

// The assistant gets a copy: the list may change under it while it shows something.
void QXFwuUIController::tellCurrentAssistant() {
    if (auto* assistant = currAssistant())
        assistant->updateAssistant(DeviceList(attachedDeviceList));
}

// Serves removals of a device other than the current one: the selection page must drop the entry,
// while an assistant busy with the current device is left undisturbed.
void QXFwuUIController::tellDeviceSelection() {
    if (auto* assistant = currAssistant(); assistant && assistant->assistantName() == "QXFwuUIDeviceSelection")
        assistant->updateAssistant(DeviceList(attachedDeviceList));
}

void QXFwuUIController::updateDeviceInfo(const std::string& name, const std::string& productID, std::uint64_t locatonID,
                                         int deviceState) {
    updateDeviceInfo(name, productID, locatonID, deviceState, 0);
}

// Handles a device in its normal mode. An attach builds the whole entry, protocol, version and
// type included, before it joins the list, so an assistant does not see a half-filled device.
// Location 0 counts as missing, and a state other than attached or removed is ignored.
void QXFwuUIController::updateDeviceInfo(const std::string& name, const std::string& productID, std::uint64_t locatonID,
                                         int deviceState, int headsetType) {
    assertMainThread();
    using orvik::logging::Level;
    if (name.empty() || productID.empty() || locatonID == 0) {
        log(Level::critical, "Device Info is Nil");
        return;
    }
    const int productId = static_cast<int>(qxHexProductId(qtext(productID)));
    if (productId == 0) {
        log(Level::critical, "productIDNumber is 0");
        return;
    }
    if (deviceState == kRemoved) {
        log(Level::info, "Device is disconnected removed from the attachedDeviceList");
        // Devices are matched by location, not product ID, because two units of the same product
        // can be attached at once. A repeated removal finds no entry and ends without telling the
        // assistant.
        const auto found = std::find_if(attachedDeviceList.begin(), attachedDeviceList.end(),
                                        [&](const auto& device) { return device->locationID() == locatonID; });
        if (found == attachedDeviceList.end())
            return;
        // Erased before the alert or the assistant is reached: either may run an event loop in
        // which the list changes, which would leave the iterator invalid.
        attachedDeviceList.erase(found);
        if (locatonID == currLocationID) {
            if (isRunningFromSDK) {
                // The suite's device is gone: the update cannot go on, so nothing holds the application.
                updateInProgress_ = false;
                failedResultCode = 40;
                // Returns at once if another alert is up, as this one then waits its turn;
                // otherwise it returns after the answer and the request to quit. The lines below
                // run in both cases.
                showCriticalErrorMessage(301);
            }
            currentDevice = nullptr;
            tellCurrentAssistant();
        } else {
            tellDeviceSelection();
        }
        return;
    }
    if (deviceState != kAttached)
        return;

    log(Level::info, "New device is connected added to the attachedDeviceList");
    auto device = std::make_shared<QXFwuUINormalDevice>();
    device->setLocationID(locatonID);
    device->setDeviceName(name);
    device->setProductID(productId);
    device->setIsDfuDevice(false);

    // Protocol 0 stands for a device this updater cannot serve. An unsupported device keeps it but
    // is still listed.
    int protocol = 0;
    if (QXFwuConfiguration::isSupportedDevice(std::int64_t(productId), false)) {
        log(Level::info, QString("The device %1 is supported by the application").arg(qtext(name)));
        protocol = manager_ ? manager_->getFirmwareUpdateProtocol(productID, locatonID) : 0;
    } else {
        log(Level::error, QString("The device %1 is not supported by the application").arg(qtext(name)));
    }
    int firmwareModePid = 0;
    // With protocol 7 the device's own product ID doubles as its firmware mode ID, so the manager
    // is not asked for one. The ID stays set even where the protocol is put back to 0.
    if (protocol == 7) {
        firmwareModePid = productId;
        // Such a device takes its firmware through its own reports; this updater cannot reach it.
        if (manager_ && manager_->hasOutputValueArrayReportId(locatonID, 8))
            protocol = 0;
    } else if (manager_) {
        firmwareModePid = manager_->getFirmwareModeProductID(locatonID);
    }
    device->setUpdateProtocol(protocol);

    if (firmwareModePid == QXFwuUIProductGroups::tandrilOfficeFirmwareMode) {
        log(Level::info, "Tandril office is attached, get device type");
        const auto type = getDeviceType(locatonID);
        // The size is tested before the bytes are read, so a short answer is refused. A type of 00
        // 44 01 matches and is stored whole, all three bytes; 00 45 01 leaves the device type
        // unset.
        if (type && type->size() >= 2 && (*type)[0] == kNormalModeType[0] && (*type)[1] == kNormalModeType[1]) {
            log(Level::info, "Device is in normal mode");
            device->setDeviceType(std::string(type->begin(), type->end()));
        }
    }
    device->setFirmwareModePID(firmwareModePid);
    device->setCurrentFwVersion(manager_ ? manager_->getFirmwareVersion(locatonID).value_or("") : "");
    device->setHeadsetType(headsetType);
    attachedDeviceList.push_back(device);

    // Holds the assistant back until the list has reached the expected count. With three devices
    // expected, the first two are only added and the third brings one update with all of them.
    if (getNormalModeDevicesCount() <= static_cast<std::int64_t>(attachedDeviceList.size())) {
        log(Level::info, "All devices enumertaed");
        tellCurrentAssistant();
    } else {
        log(Level::info, "More device to enumerate!");
    }
}

// Handles a device in its update mode. The product checks come before the state is looked at, so
// they apply to removals as well as attaches.
void QXFwuUIController::updateRawDeviceInfo(const std::string& name, const std::string& productID,
                                            std::uint64_t locatonID, int deviceState) {
    assertMainThread();
    using orvik::logging::Level;
    namespace ids = QXFwuUIProductGroups;
    if (name.empty() || productID.empty() || locatonID == 0) {
        log(Level::critical, "Raw Device Info is Nil");
        return;
    }
    // Clamped before the cast, so an oversized number stays at the limit instead of wrapping into
    // another product's ID: 5000000000 becomes 2147483647.
    const int productId = static_cast<int>(std::clamp<long long>(qxLeadingInteger(qtext(productID)), INT_MIN, INT_MAX));
    if (productId == ids::varnokStmDfu) {
        log(Level::info, "Avoid STM 32 targets for Varnok");
        return;
    }
    if (productId == ids::varnokHeadsetDfu &&
        std::any_of(attachedDeviceList.begin(), attachedDeviceList.end(),
                    [](const auto& device) { return device->productID() == ids::varnokBlueCoreDfu; })) {
        log(Level::info, "Varnok is already connected, can avoid varnok dongle");
        return;
    }
    if (productId == ids::varnokBlueCoreDfu) {
        // The base's BlueCore part stands for the whole family; its other parts are not listed beside it.
        // By index: an assistant told of a removal may run an event loop in which the list changes.
        for (std::size_t i = 0; i < attachedDeviceList.size();) {
            // The index moves on only past an entry that stays. From headset, other, STM: the
            // headset goes at 0, the other device slides to 0 and is kept, and the STM part goes
            // at 1.
            const int listed = attachedDeviceList[i]->productID();
            if (listed != ids::varnokHeadsetDfu && listed != ids::varnokStmDfu) {
                ++i;
                continue;
            }
            log(Level::info, QString("Removed sub target with PID %1 of Varnok from attached list").arg(listed));
            attachedDeviceList.erase(attachedDeviceList.begin() + std::ptrdiff_t(i));
            // Cleared before the assistant is told, so that it does not find a current device that
            // has left the list.
            if (currentDevice && currentDevice->productID() == ids::varnokHeadsetDfu)
                currentDevice = nullptr;
            tellCurrentAssistant();
        }
    }

    if (deviceState == kAttached) {
        log(Level::info, "New Raw device is connected added to the attachedDeviceList");
        auto device = std::make_shared<QXFwuUIDfuDevice>();
        device->setDeviceName(name);
        device->setLocationID(locatonID);
        device->setProductID(productId);
        device->setIsDfuDevice(true);
        int protocol = 0;
        if (QXFwuConfiguration::isSupportedDevice(std::int64_t(productId), true)) {
            std::string asked = productID;
            // The protocol is looked up under the companion adapter's ID; the listed device keeps
            // its own product ID.
            if (productId == ids::varnokHeadsetDfu) {
                asked = std::to_string(ids::varnokCompanionAdapter);
                log(Level::info, QString("Varnok headset: update protocol of %1").arg(qtext(asked)));
            }
            protocol = manager_ ? manager_->getFirmwareUpdateProtocol(asked, locatonID) : 0;
        } else {
            log(Level::error, QString("The device %1 is not supported by the application").arg(qtext(name)));
        }
        device->setUpdateProtocol(protocol);
        // The current device has shown up again at the same place, so the new object replaces the
        // old one. It is the same object that joins the list, so the version and headset type set
        // below reach currentDevice too.
        if (locatonID == currLocationID && currentDevice && currentDevice->productID() == productId) {
            log(Level::info, QString("device with location id found %1").arg(locatonID));
            currentDevice = device;
        }
        // finishCommandLineRun compares with this exact text and treats it as no version at all;
        // change both together.
        device->setCurrentFwVersion("Unknown");
        device->setHeadsetType(0);
        attachedDeviceList.push_back(device);
        // Told on each attach, without the wait for an expected count that normal devices have.
        tellCurrentAssistant();
    } else if (deviceState == kRemoved) {
        log(Level::info, "Raw Device is disconnected removed from the attachedDeviceList");
        const auto found = std::find_if(attachedDeviceList.begin(), attachedDeviceList.end(),
                                        [&](const auto& device) { return device->locationID() == locatonID; });
        if (found == attachedDeviceList.end())
            return;
        attachedDeviceList.erase(found);
        if (locatonID == currLocationID) {
            currentDevice = nullptr;
            tellCurrentAssistant();
        } else {
            tellDeviceSelection();
        }
    }
}

void QXFwuUIController::QXFwuStarted(int fwuState, int fwuOperation, int fwuResult) {
    assertMainThread();
    log(orvik::logging::Level::info, QString("QXFwuStarted: FwuState : %1 FwuOperation : %2 FwuResult :%3")
                                         .arg(fwuState)
                                         .arg(fwuOperation)
                                         .arg(fwuResult));
}

// The assistant gets the raw byte counts, the terminal and progressInfo the percentage. 512 of
// 2048 bytes gives 25, kept as "25.00".
void QXFwuUIController::QXFwuProgress(int fwuState, int fwuOperation, int fwuResult, double fwuBytesDone,
                                      double fwuBytesTotal) {
    assertMainThread();
    log(orvik::logging::Level::info,
        QString::asprintf("QXFwuProgress: FwuState %d FwuOperation %d FwuResult %d FwuBytesDone: %lf FwuBytesTotal:%lf",
                          fwuState, fwuOperation, fwuResult, fwuBytesDone, fwuBytesTotal));
    if (auto* assistant = currAssistant())
        assistant->fwuOperationProgress(fwuState, fwuBytesDone, fwuBytesTotal);
    // A report without a total says nothing about the share done; it must not read "nan" or "inf".
    const double percent = fwuBytesTotal > 0 ? fwuBytesDone / fwuBytesTotal * 100 : 0;
    if (auto* terminal = terminalProgress())
        terminal->report(fwuState, fwuOperation, percent);
    progressInfo = QString::asprintf("%.02f", percent);
    orvik::logging::log(kProgressLog, orvik::logging::Level::critical, progressInfo.toStdString());
}

void QXFwuUIController::QXFwuStepProgress(int fwuOperation, double percent) {
    assertMainThread();
    // Only the command line shows a step's own figure; the window's bar follows the whole update.
    if (auto* terminal = terminalProgress())
        terminal->stepProgress(fwuOperation, percent);
}

// Success is reported per state: a result of 0 in state 3 tells the assistant but leaves the
// update marked as running, while in state 5 it also clears the mark. The mark is cleared before
// the switch because the failure branches lead to quitting.
void QXFwuUIController::QXFwuCompleted(int fwuState, int fwuOperation, int fwuResult) {
    assertMainThread();
    using orvik::logging::Level;
    log(Level::info, QString("QXFwuCompleted: FwuState : %1 FwuOperation : %2 FwuResult :%3")
                         .arg(fwuState)
                         .arg(fwuOperation)
                         .arg(fwuResult));
    // The manifest's success ends the update; any failure ends it too.
    if (fwuResult != 0 || fwuState == 5)
        updateInProgress_ = false;
    switch (fwuResult) {
        case 0:
            log(Level::info, "QXFwuUIDownload: Success");
            if (auto* assistant = currAssistant())
                assistant->onFwuOperationCompleted(fwuState);
            return;
        case 22:
            log(Level::critical, "DFUSe invalid file");
            showCriticalErrorMessage(104);
            return;
        case 29:
            log(Level::critical, "Could not switch to DFU mode");
            showCriticalErrorMessage(101);
            return;
        case 34:
            log(Level::critical, "lib is not Ready");
            showCriticalErrorMessage(501);
            return;
        default:
            log(Level::critical, "QXFwuUIDownload: Failed");
            // Stored before the alert, because showCriticalErrorMessage is given only 103 and
            // reads the real result from this member when it logs the failure. That may happen
            // later, if the alert has to wait for another one.
            failedResultCode = fwuResult;
            showCriticalErrorMessage(103);
            return;
    }
}
