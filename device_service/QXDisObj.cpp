#include "QXDisObj.h"

#include "DeviceHubTrace.h"
#include "QXDevice.h"
#include "QXServiceProtocols.h"

using orvik::ipc::ReplyKind;
namespace protocols = QXServiceProtocols;

namespace {

const QString kDriver = QString::fromLatin1(protocols::kDriverDelegate);
const QString kServiceDelegate = QString::fromLatin1(protocols::kApplicationServiceDelegate);

// How the traces name each connector, in the connectors' order.
const char* const kConnectorTraceNames[] = {"Sametime", "Skype", "Avaya 2.0", "Avaya Equinox", "Bria"};
const char* const kReceivingNames[] = {"Sametime", "Skype", "Avaya", "Avaya", "Bria"};

const protocols::Protocol* protocolNamed(const QString& name) {
    for (const protocols::Protocol* protocol : protocols::allProtocols()) {
        if (protocol->name == name)
            return protocol;
    }
    if (name == protocols::firmwareUpdaterDelegate().name)
        return &protocols::firmwareUpdaterDelegate();
    return nullptr;
}

bool notRegistered(ReplyKind kind) {
    return kind == ReplyKind::noSuchService || kind == ReplyKind::noBus;
}

bool isConnector(const QString& name) {
    for (const char* connector : protocols::kConnectorNames) {
        if (name == QLatin1String(connector))
            return true;
    }
    return false;
}

bool useful(const std::optional<QVariant>& answer) {
    if (!answer || !answer->isValid())
        return false;
    if (answer->metaType().id() == QMetaType::QVariantList)
        return !answer->toList().isEmpty();
    if (answer->metaType().id() == QMetaType::QVariantMap)
        return !answer->toMap().isEmpty();
    return true;
}

}  // namespace

QXDisObj::QXDisObj(std::chrono::milliseconds timeout) : timeout_(timeout) {}

QXDisObj::~QXDisObj() {
    hubTrace(kIpcCategory, 6, "Releasing the object allocated for server.\n");
}

std::optional<QVariant> QXDisObj::ask(const QString& service, const QString& protocolName, const QString& selector,
                                      const QVariantList& arguments, ReplyKind* kind) {
    const protocols::Protocol* protocol = protocolNamed(protocolName);
    const protocols::Method* method = protocol ? protocol->find(selector) : nullptr;
    const auto conformed = method ? protocols::conformArguments(*method, arguments) : std::nullopt;
    if (!conformed) {
        hubTrace(kIpcCategory, 2, QStringLiteral("%1 : arguments do not fit the protocol\n").arg(selector));
        if (kind)
            *kind = ReplyKind::badArguments;
        return std::nullopt;
    }
    const orvik::ipc::Reply reply = orvik::ipc::Peer(service, protocolName).call(selector, *conformed, timeout_);
    if (kind)
        *kind = reply.kind;
    if (!reply) {
        if (!notRegistered(reply.kind))
            hubTrace(kIpcCategory, 2,
                     QStringLiteral("%1 gave no answer to %2 (%3): %4\n")
                         .arg(service, selector, QString::fromLatin1(orvik::ipc::describe(reply.kind)), reply.error));
        return std::nullopt;
    }
    auto result = protocols::conform(method->result, reply.value);
    if (!result) {
        hubTrace(kIpcCategory, 2,
                 QStringLiteral("%1 answered %2 with a value of the wrong kind\n").arg(service, selector));
        if (kind)
            *kind = ReplyKind::failed;
    }
    return result;
}

std::optional<QVariantList> QXDisObj::getDeviceInfoFromDriver(const QString& connector) {
    if (!isConnector(connector)) {
        hubTrace(kIpcCategory, 2, " No one is listening there.\n");
        return std::nullopt;
    }
    hubTrace(kIpcCategory, 6, "Receiving data from Drivers...\n");
    ReplyKind kind{};
    const auto answer = ask(connector, kDriver, QStringLiteral("getDeviceInfo"), {}, &kind);
    if (notRegistered(kind)) {
        hubTrace(kIpcCategory, 2, " No one is listening there.\n");
        return std::nullopt;
    }
    hubTrace(kIpcCategory, 6, " Data Received From Driver.\n");
    if (!answer || !answer->isValid())
        return std::nullopt;
    return answer->toList();
}

std::optional<QVariantMap> QXDisObj::getSoftphoneInfoFromDriver(const QString& peer) {
    const bool cisco = peer == QLatin1String(protocols::kCiscoServerName);
    if (!isConnector(peer) && !cisco) {
        hubTrace(kIpcCategory, 2, " getSoftphoneInfoFromDriver No one is listening there.\n");
        return std::nullopt;
    }
    if (cisco)
        hubTrace(kIpcCategory, 6, " CISCO_SERVER_NAME \n");
    ReplyKind kind{};
    const auto answer = ask(peer, kDriver, QStringLiteral("getSoftphoneInfo"), {}, &kind);
    if (notRegistered(kind)) {
        hubTrace(kIpcCategory, 2, " getSoftphoneInfoFromDriver No one is listening there.\n");
        return std::nullopt;
    }
    hubTrace(kIpcCategory, 6, " Data Received From Driver.\n");
    if (!answer || !answer->isValid())
        return std::nullopt;
    return answer->toMap();
}

QVariantList QXDisObj::getDeviceDFUInfoForProdId(const QString& productId, qint64 locationId) {
    hubTrace(kIpcCategory, 6, QStringLiteral("Request send for...%1 \n").arg(productId));
    for (std::size_t i = 0; i < std::size(protocols::kConnectorNames); ++i) {
        const auto answer = ask(QString::fromLatin1(protocols::kConnectorNames[i]), kDriver,
                                QStringLiteral("getDFUInfoForProdId:locationId:"), {productId, locationId});
        if (useful(answer)) {
            hubTrace(kIpcCategory, 6,
                     QStringLiteral("Receiving data from %1...%2 \n").arg(kReceivingNames[i]).arg(productId));
            return answer->toList();
        }
    }
    hubTrace(kIpcCategory, 6, QStringLiteral("Receiving data from Drivers...%1 \n").arg(productId));
    return {};
}

std::optional<QVariantMap> QXDisObj::getDevPanicTraceInfo(const QString& productId, qint64 locationId) {
    hubTrace(kIpcCategory, 6, QStringLiteral("Request send for...%1 \n").arg(productId));
    for (std::size_t i = 0; i < std::size(protocols::kConnectorNames); ++i) {
        const auto answer = ask(QString::fromLatin1(protocols::kConnectorNames[i]), kDriver,
                                QStringLiteral("getPanicTraceInfo:locationId:"), {productId, locationId});
        if (useful(answer)) {
            const char* name = i == 3 ? "Avaya Equinox" : kReceivingNames[i];
            hubTrace(kIpcCategory, 6, QStringLiteral("Receiving data from %1...%2 \n").arg(name).arg(productId));
            return answer->toMap();
        }
    }
    hubTrace(kIpcCategory, 6, QStringLiteral("Receiving data from Drivers...%1 \n").arg(productId));
    return std::nullopt;
}

QVariant QXDisObj::forwardToFirstConnector(const QString& selector, const QVariantList& arguments) {
    for (std::size_t i = 0; i < std::size(protocols::kConnectorNames); ++i) {
        ReplyKind kind{};
        const auto answer =
            ask(QString::fromLatin1(protocols::kConnectorNames[i]), kDriver, selector, arguments, &kind);
        if (!notRegistered(kind))
            return answer.value_or(QVariant());
        if (i + 1 < std::size(protocols::kConnectorNames))
            hubTrace(kIpcCategory, 2, QStringLiteral("Data is not available with %1").arg(kConnectorTraceNames[i]));
    }
    hubTrace(kIpcCategory, 2, " No one is listening there.\n");
    return {};
}

QString QXDisObj::getDockedHSFwVersion(const QString& productId, qint64 locationId) {
    for (std::size_t i = 0; i < std::size(protocols::kConnectorNames); ++i) {
        ReplyKind kind{};
        const auto answer = ask(QString::fromLatin1(protocols::kConnectorNames[i]), kDriver,
                                QStringLiteral("getDockedHeadsetfwVersion:locId:"), {productId, locationId}, &kind);
        if (!notRegistered(kind))
            return answer ? answer->toString() : QString();
        hubTrace(kIpcCategory, 2,
                 QStringLiteral("getDockedHSFwVersion : Data is not available with %1").arg(kConnectorTraceNames[i]));
    }
    return {};
}

void QXDisObj::resetDevFromPanicTrace(const QString& productId, qint64 locationId) {
    hubTrace(kIpcCategory, 6, QStringLiteral("Request send for...%1 \n").arg(productId));
    for (const char* connector : protocols::kConnectorNames)
        ask(QString::fromLatin1(connector), kDriver, QStringLiteral("resetDeviceFromPanicTrace:locId:"),
            {productId, locationId});
    hubTrace(kIpcCategory, 6, "Receiving data from Drivers...0 \n");
}

void QXDisObj::setQXHIDForConnectedDevices(std::int32_t softphoneId) {
    forwardToFirstConnector(QStringLiteral("setQXHIDForConnectedDevices:"), {softphoneId});
}

bool QXDisObj::pushToUserInterface(const char* server, const QString& selector, const QVariantList& arguments) {
    ReplyKind kind{};
    ask(QString::fromLatin1(server), kServiceDelegate, selector, arguments, &kind);
    return !notRegistered(kind);
}

void QXDisObj::sendDeviceInfo(const QString& name, const QString& productId, std::uint64_t locationId,
                              std::int32_t deviceState, const QString& currentVersion, std::int32_t headsetType) {
    const QString selector =
        QStringLiteral("updateDeviceInfo:productID:locatonID:deviceState:currentFWVer:headSetType:");
    const QVariantList arguments{name,        productId,      QVariant::fromValue(locationId),
                                 deviceState, currentVersion, headsetType};
    if (pushToUserInterface(protocols::kStatusAppServerName, selector, arguments))
        hubTrace(kIpcCategory, 6, "sendDeviceInfo Device Information Sent to Menu.....\n");
    if (pushToUserInterface(protocols::kPrefPaneServerName, selector, arguments))
        hubTrace(kIpcCategory, 6, "sendDeviceInfo Device Information Sent to Pref Pane.....\n");
}

void QXDisObj::sendSoftphoneInfo(const QString& name, std::int32_t status) {
    const QString selector = QStringLiteral("updateSoftphoneInfo:softphoneStatus:");
    if (pushToUserInterface(protocols::kStatusAppServerName, selector, {name, status}))
        hubTrace(kIpcCategory, 6, "sendSoftphoneInfo Softphone Information Sent to Menu.....\n");
    pushToUserInterface(protocols::kPrefPaneServerName, selector, {name, status});
}

void QXDisObj::sendHsBatteryInfo(const QXDevice& device) {
    if (pushToUserInterface(protocols::kStatusAppServerName, QStringLiteral("updateHeadsetBatteryInfo:"),
                            {device.toVariantMap()}))
        hubTrace(kIpcCategory, 6, "sendHeadsetBatteryStatus Softphone Information Sent to Menu.....\n");
}

void QXDisObj::sendHeadsetStatusToUI(const QString& name, const QString& productId, std::int32_t state,
                                     std::uint64_t locationId, const QString& serialNumber) {
    pushToUserInterface(protocols::kPrefPaneServerName,
                        QStringLiteral("headsetConnectStatus:productId:devState:lid:serialNumber:"),
                        {name, productId, state, QVariant::fromValue(locationId), serialNumber});
    hubTrace(kIpcCategory, 6, "sendHeadsetStatusToUI Send headset status to UI Module \n");
}

void QXDisObj::sendCheckForUpdateInfoForServer(const QString& server, std::int32_t alertState) {
    ReplyKind kind{};
    ask(server, kServiceDelegate, QStringLiteral("sendCheckForUpdateStatus:"), {alertState}, &kind);
    if (notRegistered(kind)) {
        hubTrace(kIpcCategory, 2, QStringLiteral("Unable to connect with Server : %1\n").arg(server));
        return;
    }
    hubTrace(kIpcCategory, 6, QStringLiteral("Successfully connected with Server : %1\n").arg(server));
    hubTrace(kIpcCategory, 6, "Sent Notification to UI\n");
}

void QXDisObj::sendCheckForUpdateInfoForServer(const QString& server, const std::optional<QVariantList>& list,
                                               bool manual) {
    ReplyKind kind{};
    ask(server, kServiceDelegate, QStringLiteral("sendUpdatedComponentList:isManualCheckUpdate:"),
        {list ? QVariant(*list) : QVariant(), QVariant::fromValue<uchar>(manual ? 1 : 0)}, &kind);
    if (notRegistered(kind)) {
        hubTrace(kIpcCategory, 2, QStringLiteral("Unable to connect with Server : %1\n").arg(server));
        return;
    }
    hubTrace(kIpcCategory, 6, QStringLiteral("Successfully connected with Server : %1\n").arg(server));
    hubTrace(kIpcCategory, 6, "Sent Notification to UI\n");
}

bool QXDisObj::isDeviceBeingUpdatedbyFWU(std::uint64_t locationId, const QString& productId) {
    hubTrace(kIpcCategory, 6, "Request send for FWU server\n");
    const auto answer =
        ask(QString::fromLatin1(protocols::kFirmwareUpdateServerName), protocols::firmwareUpdaterDelegate().name,
            QStringLiteral("isDeviceBeingUpdated:withProductID:"), {QVariant::fromValue(locationId), productId});
    return answer && answer->toUInt() != 0;
}
