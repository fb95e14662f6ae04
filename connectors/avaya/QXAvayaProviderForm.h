#pragma once
// The headset provider of the Avaya connectors: it drives the Avaya call manager of the form (installed on
// first use), leaves "PresenceUpdateEnabled" alone (the Avaya manager keeps no presence and brings its own
// softphone forward), lets the redial button dial only when the device service prefers "Avaya one-X®
// Communicator" or "Avaya Equinox", and asks the softphone for its audio devices when a device arrives while
// no headset is selected. The Equinox form also asks when the selected headset leaves, lets the
// softphone-lock device follow the selection and lists the child headsets' types.
//
// Main thread only; nothing here throws.
//
//     QXHeadSetProvider provider(configuration, settingsPath, avayaProviderForm(QXAvayaCallManager::Form::OneX));

#include "QXAvayaCallManager.h"
#include "QXHeadSetProvider.h"

QXHeadSetProviderForm avayaProviderForm(QXAvayaCallManager::Form form);
