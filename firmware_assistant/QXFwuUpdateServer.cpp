/*
 * Answers one question from another process, whether a given device is being updated here, out of
 * the controller's state at the moment of the call. The constructor ties the question to
 * isDeviceBeingUpdated(), and registerName() publishes the service under its name.
 */
#include "firmware_assistant/QXFwuUpdateServer.h"

#include "Common/QXNumericText.h"
#include "Common/QXServiceAnswer.h"
#include "dfu_library/QXDfuProductIds.h"
#include "platform/logging/logging.h"

namespace {

void log(const QString& text) {
    orvik::logging::log("FWUUI", orvik::logging::Level::info, text.toStdString());
}

bool isVarnokPart(long long productID) {
    return productID == QXDfuProductIds::varnokHeadsetDfu || productID == QXDfuProductIds::varnokBlueCoreDfu ||
           productID == QXDfuProductIds::varnokStmDfu;
}

}  // namespace

QXFwuUpdateServer::QXFwuUpdateServer(QXFwuUIController* controller)
    : controller_(controller), service_(QString::fromLatin1(QXServiceProtocols::kFirmwareUpdateServerName)) {
    // The handler captures this, so the object must stay at its address for as long as the service
    // can be called.
    QXServiceProtocols::answer(service_, QXServiceProtocols::firmwareUpdaterDelegate(),
                               "isDeviceBeingUpdated:withProductID:", [this](const QVariantList& arguments) {
                                   return isDeviceBeingUpdated(arguments[0].toULongLong(), arguments[1].toString());
                               });
}

orvik::ipc::Registration QXFwuUpdateServer::registerName() {
    const auto registration = service_.registerName();
    log(registration ? "FWU server set" : "FWU server failed");
    return registration;
}

bool QXFwuUpdateServer::isDeviceBeingUpdated(std::uint64_t locationID, const QString& productID) const {
    // Location 0 stands for no device; without this test a caller asking about 0 would match it
    // below.
    if (!controller_ || controller_->currLocationID == 0) {
        log("isDeviceBeingUpdated: location ID is nil");
        return false;
    }
    if (controller_->currLocationID == locationID &&
        (controller_->currAssistantIndex() != 0 || controller_->isRunningFromSDK)) {
        log(QString("FWU is updating the device at locationID:%1").arg(locationID));
        return true;
    }
    // Reached when the location test fails, so here the product ids alone decide. The STM id is
    // accepted as the part asked about, but not as the selected device.
    const auto& device = controller_->currentDevice;
    if (isVarnokPart(qxLeadingInteger(productID)) && device &&
        (device->productID() == QXDfuProductIds::varnokHeadsetDfu ||
         device->productID() == QXDfuProductIds::varnokBlueCoreDfu)) {
        log(QString("FWU is updating varnok device at locationID:%1").arg(locationID));
        return true;
    }
    return false;
}
