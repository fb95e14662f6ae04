#include "QXConnectorProgram.h"

#include "QXServiceAnswer.h"
#include "QXServiceProtocols.h"
#include "QXStatusAppDO.h"
#include "QXTrace.h"
#include "QXUtilities.h"
#include "c_QXSettings.h"

#include "platform/files/atomic_file.h"
#include "platform/paths/paths.h"

#include <QVariantList>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace QXConnectorProgram {

namespace {

constexpr int kApplicationCategory = 2;

QVariantList devicesAsList(const std::optional<QList<QXStatusDevice>>& devices) {
    QVariantList list;
    for (const auto& device : devices.value_or(QList<QXStatusDevice>()))
        list.push_back(device.toVariantMap());
    return list;
}

// What a quitting connector lets go of without its tear-down, still reachable: it ends with the process.
struct {
    Link* link = nullptr;
    QXHeadSetProvider* provider = nullptr;
} keptAtExit;

QVariant orNil(const auto& value) {
    return value ? QVariant(*value) : QVariant();
}

// The provider as the vended handlers reach it: looked up when a call is served. The name may be owned
// before the provider is made; calls are served from the main loop, so one that came in meanwhile waits
// there until the program is ready. Should one be served before (a wait on the bus in the middle of the
// start), it gets an error reply rather than a half-made provider.
struct ProviderAtCall {
    std::function<QXHeadSetProvider*()> find;
    QXHeadSetProvider* operator->() const {
        if (auto* provider = find())
            return provider;
        throw std::runtime_error("the headset provider is not made yet");
    }
};

}  // namespace

std::optional<QByteArray> deviceConfiguration(const orvik::Bundle& bundle) {
    auto path = bundle.resource("DeviceParameters");
    if (!path) {
        const auto shared = orvik::paths::resources() / "DeviceParameters";
        std::error_code ec;
        if (std::filesystem::exists(shared, ec))
            path = shared;
    }
    if (!path)
        return std::nullopt;
    return QXUtilities::decryptFile(QString::fromStdString(path->string()));
}

std::string deviceSettingsPath(const std::string& program, const orvik::Bundle& bundle) {
    const auto copy = orvik::paths::userApplicationSupport() / program / "DeviceSettings.xml";
    const auto shipped = bundle.resource("DeviceSettings", "xml");
    if (!shipped) {
        std::error_code ec;
        return std::filesystem::exists(copy, ec) ? copy.string() : std::string();
    }
    std::string failure;
    if (!orvik::files::seedCopy(*shipped, copy, &failure, c_QXSettings::kMaxFileBytes)) {
        QXTrace::writeLine(QStringLiteral("DeviceSettings copy failed: %1").arg(QString::fromStdString(failure)),
                           kApplicationCategory, 2);
        return shipped->string();
    }
    return copy.string();
}

void vendDriverDelegate(orvik::ipc::Service& service, QXHeadSetProvider& provider,
                        std::function<QXStatusSoftphone()> softphoneStatus) {
    vendDriverDelegate(
        service, [&provider] { return &provider; }, std::move(softphoneStatus));
}

void vendDriverDelegate(orvik::ipc::Service& service, std::function<QXHeadSetProvider*()> provider,
                        std::function<QXStatusSoftphone()> softphoneStatus) {
    const auto& protocol = QXServiceProtocols::driverDelegate();
    const auto on = [&](const char* selector, auto handler) {
        QXServiceProtocols::answer(service, protocol, selector, std::move(handler));
    };
    const ProviderAtCall p{std::move(provider)};
    on("getDeviceInfo", [p](const QVariantList&) {
        const auto devices = p->getDeviceList();
        return devices ? QVariant(devicesAsList(devices)) : QVariant();
    });
    on("getHeadsetInfo", [p](const QVariantList&) { return orNil(p->getHeadsetList()); });
    on("getSoftphoneInfo", [softphoneStatus = std::move(softphoneStatus)](const QVariantList&) {
        return QVariant(softphoneStatus().toVariantMap());
    });
    on("getDFUInfoForProdId:locationId:",
       [p](const QVariantList& a) { return orNil(p->getDeviceDFUInfo(a[0].toString(), a[1].toLongLong())); });
    on("getDockedHeadsetfwVersion:locId:",
       [p](const QVariantList& a) { return orNil(p->getDockedHSFirmwareVersion(a[0].toString(), a[1].toLongLong())); });
    on("getPanicTraceInfo:locationId:",
       [p](const QVariantList& a) { return orNil(p->getDevPanicTraceInfo(a[0].toString(), a[1].toLongLong())); });
    on("resetDeviceFromPanicTrace:locId:",
       [p](const QVariantList& a) { p->resetDevPanicTrace(a[0].toString(), a[1].toLongLong()); });
    on("setQXHIDForConnectedDevices:", [p](const QVariantList& a) { p->setQXHIDForConnectedDevices(a[0].toInt()); });
    on("setPreferredSoftphone:ForDevice:",
       [p](const QVariantList& a) { p->setPreferredSoftphone(a[0].toInt(), a[1].toLongLong()); });
    on("bluetoothConnect:locationId:",
       [p](const QVariantList& a) { p->bluetoothConnect(a[0].toString(), a[1].toLongLong()); });
    on("bluetoothConnectAddr:locationId:btAddr:connectMode:", [p](const QVariantList& a) {
        p->bluetoothConnectAddr(a[0].toString(), a[1].toLongLong(), a[2].toByteArray(), a[3].toBool());
    });
    on("bluetoothDisconnect:locationId:",
       [p](const QVariantList& a) { p->bluetoothDisconnect(a[0].toString(), a[1].toLongLong()); });
    on("bluetoothDisconnectAddr:locationId:btAddr:", [p](const QVariantList& a) {
        p->bluetoothDisconnectAddr(a[0].toString(), a[1].toLongLong(), a[2].toByteArray());
    });
    on("enableAutoPairing:locationId:withValue:", [p](const QVariantList& a) {
        p->enableAutoPairing(a[0].toString(), a[1].toLongLong(), static_cast<std::int8_t>(a[2].toInt()));
    });
    on("getAutoPairingValue:locationId:", [p](const QVariantList& a) {
        return QVariant::fromValue(static_cast<uchar>(p->getAutoPairingValue(a[0].toString(), a[1].toLongLong())));
    });
    on("clearPairingList:locationId:",
       [p](const QVariantList& a) { p->clearPairingList(a[0].toString(), a[1].toLongLong()); });
    on("setInPairingMode:locationId:",
       [p](const QVariantList& a) { p->setInPairingMode(a[0].toString(), a[1].toLongLong()); });
    on("getDBrecord:locationId:",
       [p](const QVariantList& a) { return QVariant(p->getDBrecord(a[0].toString(), a[1].toLongLong())); });
    on("getSearchList:locationId:", [p](const QVariantList&) { return QVariant(p->getSearchList()); });
    on("getPairingList:locationId:",
       [p](const QVariantList& a) { return orNil(p->getPairingList(a[0].toString(), a[1].toLongLong())); });
}

bool registerConnector(orvik::ipc::Service& service, const QString& softphone) {
    const auto registration = service.registerName();
    if (registration) {
        QXTrace::writeLine(QStringLiteral("Registered the %1 server.\n").arg(softphone), kApplicationCategory, 2);
        return true;
    }
    QXTrace::writeLine(QStringLiteral("Could not register the server.\n"), kApplicationCategory, 2);
    std::fprintf(stderr, "Could not register %s (%s): running on without it\n", qPrintable(service.name()),
                 qPrintable(registration.error));
    return false;
}

Application::Application(Description description) : description_(std::move(description)) {}

void Application::didFinishLaunching(const std::function<Link(QXHeadSetProvider&)>& makeLink) {
    // The name first, so that the device service finds the connector at once; what it asks meanwhile is
    // answered from the main loop, once the provider and the link below are made. The trace is set up
    // after it: the registration's line reaches the trace file only when tracing was on already.
    connection_ = std::make_unique<orvik::ipc::Service>(description_.serviceName);
    vend(*connection_);
    registerName();
    const auto bundle = orvik::Bundle::main();
    QXTrace::configureFromInfo(bundle.info());
    if (!description_.tracePathLine.isEmpty())
        QXTrace::writeLine(description_.tracePathLine.arg(QXTrace::traceFilePath()), kApplicationCategory, 2);
    if (!description_.traceStatusLine.isEmpty())
        QXTrace::writeLine(description_.traceStatusLine.arg(QXTrace::isTraceOn() ? 1 : 0), kApplicationCategory, 2);
    if (QXTrace::isTraceOn() && !description_.traceHeader.isEmpty())
        QXTrace::writeLine(description_.traceHeader, kApplicationCategory, 6);
    provider_ = std::make_unique<QXHeadSetProvider>(
        deviceConfiguration(bundle), deviceSettingsPath(description_.program, bundle), description_.providerForm);
    QXTrace::writeLine(QStringLiteral("Initialized head set provider"), kApplicationCategory, 2);
    link_ = makeLink(*provider_);
    QXTrace::writeLine(QStringLiteral("Initialized Soft phone interface"), kApplicationCategory, 2);
    QXStatusAppDO().sendResetDeviceSoftphoneInfo();
}

void Application::vend(orvik::ipc::Service& service) {
    // The status forward reads the link through this object: until the link exists it answers "not known".
    vendDriverDelegate(
        service, [this] { return provider_.get(); },
        [this] { return link_.softphoneStatus ? link_.softphoneStatus() : QXStatusSoftphone(QString(), 12); });
}

void Application::registerName() {
    if (!description_.fallbackServiceName.isEmpty()) {
        // The first name taken is the designed hand-over (OneXBridge holds it), not a fault.
        if (connection_->registerName(orvik::ipc::Service::TakenName::expected)) {
            QXTrace::writeLine(QStringLiteral("Registered the %1 server.\n").arg(description_.registeredAs),
                               kApplicationCategory, 2);
            return;
        }
        connection_ = std::make_unique<orvik::ipc::Service>(description_.fallbackServiceName);
        vend(*connection_);
        if (connection_->registerName()) {
            QXTrace::writeLine(description_.fallbackRegisteredLine, kApplicationCategory, 2);
            return;
        }
    }
    registerConnector(*connection_, description_.registeredAs);
}

void Application::willTerminate() {
    if (!description_.terminationLine.isEmpty())
        QXTrace::writeLine(description_.terminationLine, kApplicationCategory, 2);
    if (link_.willTerminate)
        link_.willTerminate();
    // Locks this process holds stay in the shared table, for the next connector to take over; the objects are
    // let go without their tear-down for the same reason.
    keptAtExit.link = new Link(std::move(link_));
    keptAtExit.provider = provider_.release();
}

orvik::app::Hooks Application::hooks(std::function<Link(QXHeadSetProvider&)> makeLink) {
    return {.didFinishLaunching = [this, makeLink = std::move(makeLink)] { didFinishLaunching(makeLink); },
            .willTerminate = [this] { willTerminate(); }};
}

}  // namespace QXConnectorProgram
