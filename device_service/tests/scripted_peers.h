#pragma once
// Peers of DeviceHub for tests on a private bus, speaking the suite's declared protocols.
//
// ScriptedConnector: registers any connector name (or "CiscoAgentServer"), answers
// orvik_driver_delegate from its tables and records every call it gets. FakeUserInterface: registers
// "StatusAppServer" or "QXPrefPaneServer", records every push into a log shared by both, in order.
// FakeFirmwareUpdater: "FirmwareUpdateServer" answering yes or no. Behaviours that need a process of
// their own (silent, exits mid-call) are the program scripted_peer (scripted_peer_main.cpp).
// Main thread; served by the test's event loop.
//
//     ScriptedConnector skype("SkypeAgentServer");
//     skype.devices = QVariantList{QXStatusDevice("Solenne 20", "QX0A10", 0, 7, false).toVariantMap()};
//     ASSERT_TRUE(skype.registerName());

#include "platform/ipc/service.h"

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <map>
#include <memory>
#include <optional>
#include <vector>

struct RecordedCall {
    QString peer;
    QString selector;
    QVariantList arguments;
};

class ScriptedConnector {
public:
    explicit ScriptedConnector(const QString& name);
    bool registerName() { return static_cast<bool>(service_.registerName()); }

    std::optional<QVariantList> devices;   // getDeviceInfo; none answers nil
    std::optional<QVariantMap> softphone;  // getSoftphoneInfo
    // getDFUInfoForProdId:locationId: by "<product id>@<hexadecimal location>", else by product id.
    std::map<QString, QVariantList> dfuInfo;
    std::optional<QVariantMap> panicTrace;  // getPanicTraceInfo:locationId:
    QVariant autoPairing = QVariant::fromValue<uchar>(1);
    QVariantList searchList{QVariantMap{{"Headset", "00:11:22:33:44:55"}}};
    QVariantList dbRecord;    // getDBrecord:locationId:, the adapter's paired devices
    QVariant dockedVersion;   // getDockedHeadsetfwVersion:locId:, the docked headset's version
    bool wrongKinds = false;  // answer every question with a value of another kind
    std::vector<RecordedCall> calls;

    // The selectors received, in order.
    QStringList selectors() const;

private:
    QString name_;
    orvik::ipc::Service service_;
};

class FakeUserInterface {
public:
    FakeUserInterface(const QString& name, std::vector<RecordedCall>& log);
    bool registerName() { return static_cast<bool>(service_.registerName()); }

private:
    QString name_;
    orvik::ipc::Service service_;
};

class FakeFirmwareUpdater {
public:
    explicit FakeFirmwareUpdater(bool updating);
    bool registerName() { return static_cast<bool>(service_.registerName()); }
    int asked = 0;

private:
    orvik::ipc::Service service_;
};
