#pragma once
// The headset provider of the caller-id connectors (Bria, Sametime): it drives the caller-id call manager,
// selects the headset by attach order, and lets the redial button dial only when the device service names
// this connector's softphone preferred ("IBM Sametime"; Bria: the name the link knows Bria by).
//
// Main thread only; nothing here throws.
//
//     QXHeadSetProvider provider(configuration, settingsPath, callerid::providerForm(callerid::Variant::bria));

#include "QXCallerIdCallManager.h"
#include "QXHeadSetProvider.h"

namespace callerid {

QXHeadSetProviderForm providerForm(Variant variant);

}  // namespace callerid
