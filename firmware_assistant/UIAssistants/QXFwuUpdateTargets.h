#pragma once
// The update's targets and the package's component set, taken from the controller's state: what the update
// step does once the firmware is ready and before it asks the manager to start.
//
// Main thread (the controller's). Asks the device through the controller's manager only where a list needs
// it. A package that names a file outside its folder, or a target whose file is not there, stops the run
// with the critical alert 104 or 106 before anything is written.
//
//     if (!QXFwuBuildUpdateTargets(controller)) return;  // the alert has been raised
//     controller.QXFwuStartDownload();

#include "firmware_assistant/UIAssistants/QXFwuTargetLists.h"

#include <QVariantMap>
#include <optional>

class QXFwuUIController;

// The parts of the selected device the package changes (the controller's choices included); none without
// a device or without the package's sub-versions (an empty dictionary is none).
std::optional<QVariantMap> QXFwuComponentsForUpdate(QXFwuUIController& controller, const QVariantMap& subversions);

// The target lists' inputs as the controller holds them now.
QXFwuTargetListInputs QXFwuTargetListInputsFrom(QXFwuUIController& controller);

// Builds the list into the controller's updateTargetList (a list that cannot be built leaves the old one),
// records a Varnok BlueCore part as a protocol-3 device and gives the manager the boot-loader product id
// when the list needs it. False after a critical alert.
bool QXFwuBuildUpdateTargets(QXFwuUIController& controller);
