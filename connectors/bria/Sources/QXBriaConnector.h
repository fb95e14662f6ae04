#pragma once
// BriaBridge as the shared connector wiring sees it: its registered name "BriaAgentServer", its trace texts and
// its headset provider (the caller-id form, redial for the softphone the link names). The program adds the
// link; tests add one of their own around the same description.
//
//     callerid::QXSoftPhoneCallManager::configure(callerid::Variant::bria);
//     QXConnectorProgram::Application connector(briaConnector());

#include "QXConnectorProgram.h"

QXConnectorProgram::Description briaConnector();
