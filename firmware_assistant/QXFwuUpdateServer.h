#pragma once
// FirmwareAssistant's answer to the device service, vended as "FirmwareUpdateServer": whether the device
// at a location (or a Varnok part in its firmware mode) is being updated here, so the service leaves it
// alone. Holds the service; reads the controller it is given (none before the launch has made it; then
// nothing is being updated), which outlives it. Main thread (the calls are served on the main loop). A
// name already taken is logged and the launch goes on.
//
//     QXFwuUpdateServer server;
//     server.registerName();
//     server.setController(&QXFwuUIController::assistant());

#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"
#include "platform/ipc/service.h"

#include <cstdint>

class QXFwuUpdateServer {
public:
    explicit QXFwuUpdateServer(QXFwuUIController* controller = nullptr);
    void setController(QXFwuUIController* controller) { controller_ = controller; }

    orvik::ipc::Registration registerName();

    // Yes when the controller's device is at that location and the user has gone past the first assistant
    // (or the suite started the update), or when a Varnok part's DFU id is asked while the selected device
    // is the Varnok headset or its BlueCore in DFU mode.
    bool isDeviceBeingUpdated(std::uint64_t locationID, const QString& productID) const;

private:
    QXFwuUIController* controller_;
    orvik::ipc::Service service_;
};
