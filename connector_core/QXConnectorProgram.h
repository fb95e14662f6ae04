#pragma once
// What every connector program wires the same way, so that each program is its softphone link plus a few
// lines: the device configuration and settings of its bundle, the vended object of the device service's
// protocol orvik_driver_delegate, and the registration of the connector's name.
//
// Main thread only. Nothing here throws: a missing resource or a taken name is traced and told by the
// result.
//
//     auto configuration = QXConnectorProgram::deviceConfiguration(bundle);
//     QXHeadSetProvider provider(configuration, QXConnectorProgram::deviceSettingsPath("SkypeBridge", bundle));
//     orvik::ipc::Service service("SkypeAgentServer");
//     QXConnectorProgram::vendDriverDelegate(service, provider, [&] { return link.getSoftphoneStatus(); });
//     QXConnectorProgram::registerConnector(service, "Skype");

#include "QXHeadSetProvider.h"
#include "QXStatusRecords.h"

#include "platform/bundle/bundle.h"
#include "platform/ipc/service.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace QXConnectorProgram {

// The deciphered "DeviceParameters" of the program's bundle (else of the suite's shared resources); none
// when it is missing or does not decipher.
std::optional<QByteArray> deviceConfiguration(const orvik::Bundle& bundle);

// The user's writable copy of the bundle's "DeviceSettings.xml" ($XDG_DATA_HOME/orvik/<program>/
// DeviceSettings.xml), made from the bundle's copy when it does not exist yet; empty when neither exists.
std::string deviceSettingsPath(const std::string& program, const orvik::Bundle& bundle);

// Answers the twenty operations of orvik_driver_delegate: each a plain forward to the provider, and
// getSoftphoneInfo to the softphone link. Arguments and results are conformed to the protocol's kinds.
void vendDriverDelegate(orvik::ipc::Service& service, QXHeadSetProvider& provider,
                        std::function<QXStatusSoftphone()> softphoneStatus);

// Takes the service's name; writes "Registered the <softphone> server.\n" or "Could not register the
// server.\n" (and says so on standard error). The connector runs on either way.
bool registerConnector(orvik::ipc::Service& service, const QString& softphone);

}  // namespace QXConnectorProgram
