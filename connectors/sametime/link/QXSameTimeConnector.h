#pragma once
// SametimeBridge as the shared connector wiring sees it: its registered name "SametimeAgentServer", its trace
// texts and its headset provider (the caller-id form, redial for "IBM Sametime"). The program adds the link;
// tests add one of their own around the same description.
//
//     callerid::QXSoftPhoneCallManager::configure(callerid::Variant::sametime);
//     QXConnectorProgram::Application connector(sametimeConnector());

#include "QXConnectorProgram.h"

QXConnectorProgram::Description sametimeConnector();
