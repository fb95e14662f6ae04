/*
 * Installs one handler per method of a declared protocol on an ipc service, so tests can stand in
 * for the programs DeviceHub talks to. Handlers go in at construction, while the name is taken
 * later by registerName(). The connector's handlers read its public fields at each call, so a test
 * may change an answer between calls.
 */
#include "scripted_peers.h"

#include "QXServiceProtocols.h"

namespace protocols = QXServiceProtocols;

ScriptedConnector::ScriptedConnector(const QString& name) : name_(name), service_(name) {
    const auto& driver = protocols::driverDelegate();
    for (const protocols::Method& method : driver.methods) {
        const QString selector = method.selector;
        // The handler keeps its own copy of the selector, but reaches the tables through this, so
        // the object must stay at its address while it serves.
        service_.handle(driver.name, selector, [this, selector](const QVariantList& arguments) -> QVariant {
            // Recorded before an answer is chosen, so calls answered with nil or a wrong kind
            // count too.
            calls.push_back({name_, selector, arguments});
            if (wrongKinds)
                return QVariant(3.5);  // of no declared kind
            if (selector == QLatin1String("getDeviceInfo"))
                return devices ? QVariant(*devices) : QVariant();
            if (selector == QLatin1String("getSoftphoneInfo"))
                return softphone ? QVariant(*softphone) : QVariant();
            if (selector == QLatin1String("getDFUInfoForProdId:locationId:")) {
                // Location 4096 for product QX0D40 looks up "QX0D40@1000": lowercase hexadecimal
                // without 0x. If that key is absent, the bare "QX0D40" serves every location.
                auto found = dfuInfo.find(arguments.value(0).toString() + "@" +
                                          QString::number(arguments.value(1).toLongLong(), 16));
                if (found == dfuInfo.end())
                    found = dfuInfo.find(arguments.value(0).toString());
                return found == dfuInfo.end() ? QVariant() : QVariant(found->second);
            }
            if (selector == QLatin1String("getPanicTraceInfo:locationId:"))
                return panicTrace ? QVariant(*panicTrace) : QVariant();
            if (selector == QLatin1String("getAutoPairingValue:locationId:"))
                return autoPairing;
            if (selector == QLatin1String("getSearchList:locationId:"))
                return searchList;
            if (selector == QLatin1String("getDBrecord:locationId:"))
                return dbRecord;
            if (selector == QLatin1String("getDockedHeadsetfwVersion:locId:"))
                return dockedVersion;
            // Other selectors get an invalid QVariant, yet stay in calls.
            return {};
        });
    }
}

QStringList ScriptedConnector::selectors() const {
    QStringList list;
    for (const RecordedCall& call : calls)
        list.push_back(call.selector);
    return list;
}

FakeUserInterface::FakeUserInterface(const QString& name, std::vector<RecordedCall>& log)
    : name_(name), service_(name) {
    const auto& pushes = protocols::applicationServiceDelegate();
    for (const protocols::Method& method : pushes.methods) {
        const QString selector = method.selector;
        // The log is held by reference and must outlive this object's serving.
        service_.handle(pushes.name, selector, [this, selector, &log](const QVariantList& arguments) {
            log.push_back({name_, selector, arguments});
        });
    }
}

FakeFirmwareUpdater::FakeFirmwareUpdater(bool updating)
    : service_(QString::fromLatin1(protocols::kFirmwareUpdateServerName)) {
    service_.handle(protocols::firmwareUpdaterDelegate().name,
                    "isDeviceBeingUpdated:withProductID:", [this, updating](const QVariantList&) -> QVariant {
                        ++asked;
                        return QVariant::fromValue<uchar>(updating ? 1 : 0);
                    });
}
