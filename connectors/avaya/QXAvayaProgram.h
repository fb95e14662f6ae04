#pragma once
// The program around an Avaya link (EquinoxBridge, OneXBridge): the connector core's shared application
// wiring with the Avaya call manager of the form, the Avaya form of the provider, the name
// "AvayaAgentServer" (EquinoxBridge falls back to "Avaya3AgentServer" when that name is taken; OneXBridge
// then runs on unregistered) and the program's trace texts. With --demo the program runs on the simulated
// HID backend with the demo's virtual headset and its wearer (QXDemoHeadset.h).
//
// Called once from main; returns the program's exit code (orvik::app::run). The link is made once the
// provider exists, with the call manager already installed.
//
//     return QXAvayaProgram::run(argc, argv, QXAvayaCallManager::Form::Equinox, [](QXHeadSetProvider& p) {...});

#include "QXAvayaCallManager.h"
#include "QXConnectorProgram.h"

#include <functional>

namespace QXAvayaProgram {

int run(int argc, char** argv, QXAvayaCallManager::Form form,
        std::function<QXConnectorProgram::Link(QXHeadSetProvider&)> makeLink);

}  // namespace QXAvayaProgram
