/*
 * Brings the device hub up, binds its service's calls to its methods, and fills the device and
 * softphone lists from the connectors. The constructor binds the handlers; start() claims the
 * service name and goes on only if that succeeds. The pulls are a chain of callbacks in which each
 * answer triggers the next question through statusDo_, so start() must create that object before
 * the first pull. Handlers that depend on another program take a LaterAnswer along and reply
 * through it once the result comes in.
 */
#include "DeviceHub.h"

#include "DeviceHubTrace.h"
#include "DeviceHubUsbWatch.h"
#include "QXServiceAnswer.h"
#include "QXServiceProtocols.h"
#include "QXStatusRecords.h"
#include "QXUtilities.h"
#include "StaleSharedTable.h"

#include "platform/apps/apps.h"
#include "platform/desktop/display.h"
#include "platform/paths/paths.h"
#include "platform/paths/programs.h"

#include <stdexcept>

namespace protocols = QXServiceProtocols;
using QXServiceProtocols::answer;
using QXServiceProtocols::answerLater;
using QXServiceProtocols::LaterAnswer;

namespace {

// Compares the value's string form with exactly "TRUE". A stored boolean turns into "true" and an
// invalid value into an empty string, so both count as not set.
bool preferenceIsTrue(const char* key) {
    return QXUtilities::getValueFromUserDefaultForKey(QString::fromLatin1(key)).toString() == QLatin1String("TRUE");
}

}  // namespace

DeviceHub::DeviceHub() : DeviceHub(Options{}) {}

// The handlers are bound here, before start() registers the name, so the first caller to reach the
// service finds them in place.
DeviceHub::DeviceHub(Options options)
    : options_(options), service_(QString::fromLatin1(protocols::kDeviceServiceName)) {
    registerHandlers();
}

// Defined here because the header only declares DeviceHubUsbWatchAdapter, and the unique_ptr
// holding one needs the complete type to delete it.
DeviceHub::~DeviceHub() = default;

// The order matters: nothing outside the process is touched until the name is registered, and a
// false return leaves the preferences, the menu bar item and the connectors alone.
bool DeviceHub::start() {
    const auto registration = service_.registerName();
    if (!registration) {
        // A name held by another instance and a failed connection differ only in the traced text;
        // either way the caller gets false.
        hubTrace(kAppServiceCategory, 2,
                 registration.kind == orvik::ipc::RegistrationKind::taken
                     ? QStringLiteral("Could not register the server.\n")
                     : QStringLiteral("AwakeFromNib: Connection creation failed \n"));
        return false;
    }
    hubTrace(kAppServiceCategory, 4, "Registered the QX Status APP server.\n");

    // Only now, with the name ours, can no other DeviceHub be running; a table a connector still has
    // attached is in use, whatever its age.
    if (options_.removeStaleSystemVObjects) {
        const auto outcome = StaleSharedTable::remove();
        // Both removal results are only traced; the start goes on whatever they are.
        hubTrace(kAppServiceCategory, 2, QStringLiteral("ipcrm -M 12345 : %1\n").arg(outcome.memory));
        hubTrace(kAppServiceCategory, 2, QStringLiteral("ipcrm -S 54321 : %1\n").arg(outcome.semaphore));
    }

    QXUtilities::saveUserDefaultsValueWithKey(QStringLiteral("PresenceUpdateEnabled"), QStringLiteral("FALSE"));
    power_ = std::make_unique<orvik::power::SleepWatcher>();
    // The callback captures this without a context object. That holds because power_ belongs to
    // the hub, so the connection ends with the watcher.
    QObject::connect(power_.get(), &orvik::power::SleepWatcher::didWake, [this] { rescheduleAfterResume(); });

    // A DeviceHub that starts again (a crash, a new login item) finds the item it started before still
    // running, answering as "StatusAppServer": that one stays the only one.
    if (preferenceIsTrue("orvikStatusMenu") || getFwUpdateAvailableInfo() == QLatin1String("TRUE")) {
        // The result of launchMenu() is dropped on purpose: without a menu bar item the hub still
        // serves its callers.
        if (menuIsRunning())
            hubTrace(kAppServiceCategory, 3, "Orvik Menu is already running");
        else
            launchMenu();
    }

    // Has to exist before pullFromConnectors() below, which calls through it without a null check.
    statusDo_ = std::make_unique<QXDisObj>(options_.timeout);
    started_ = true;

    startSchedule(true);
    paneVersion_ = QXUtilities::getBundleVersion();
    startAnalytics();
    pullFromConnectors();
    if (options_.watchUsb)
        startUsbWatch();

    // Passes the notification on: handleData() announces changed data to the user interfaces. The
    // observer is kept in observers_ because the hub must hold it for as long as it wants to
    // listen.
    observers_.push_back(orvik::ipc::observe(QStringLiteral("Extension Notification"),
                                             [this](const orvik::ipc::Notification&) { handleData(); }));
    return true;
}

namespace {

// The menu bar item DeviceHub starts: the one installed beside the suite's programs.
orvik::apps::Application menuBarItem() {
    // menuIsRunning() and stopMenuBarItem() share this description, so the program looked for is
    // also the one stopped.
    orvik::apps::Application menu;
    menu.command = {(orvik::paths::programs() / orvik::paths::commandOf("Orvik menu bar item")).string()};
    return menu;
}

}  // namespace

bool DeviceHub::menuIsRunning() const {
    return options_.menuIsRunning ? options_.menuIsRunning() : orvik::apps::isRunning(menuBarItem());
}

bool DeviceHub::launchMenu() {
    // Started on a display that does not answer, the item would only abort.
    std::string why;
    if (!orvik::desktop::displayAnswers(&why)) {
        hubTrace(kAppServiceCategory, 2,
                 QStringLiteral("Orvik Menu not launched: %1.\n").arg(QString::fromStdString(why)));
        return false;
    }
    return options_.launchMenu ? options_.launchMenu() : QXUtilities::launchOrvikMenu();
}

void DeviceHub::pullFromConnectors() {
    pullDevicesFrom(0);
}

// The devices of the first connector that answers with a list, then every connector's softphone.
void DeviceHub::pullDevicesFrom(std::size_t index) {
    // Reached when no connector gave a list. The device step then ends with none instead of a
    // list, and the softphones are still asked for, since they don't depend on it.
    if (index >= std::size(protocols::kConnectorNames)) {
        addDeviceInfo(std::nullopt);
        addSoftphonesFrom(0);
        return;
    }
    if (index + 1 == std::size(protocols::kConnectorNames))
        hubTrace(kAppServiceCategory, 6, "devInfo:BRIA_SERVER_NAME \n");
    statusDo_->getDeviceInfoFromDriver(QString::fromLatin1(protocols::kConnectorNames[index]),
                                       [this, index](const std::optional<QVariantList>& devices) {
                                           // Only a missing answer moves on to the next connector.
                                           // An empty list is an answer too: if connector 0
                                           // returns one, connector 1 is never asked for devices.
                                           if (!devices) {
                                               pullDevicesFrom(index + 1);
                                               return;
                                           }
                                           addDeviceInfo(devices);
                                           addSoftphonesFrom(0);
                                       });
}

// Unlike the device pull, this doesn't stop at the first answer. Each connector is asked only
// after the one before has answered or failed, so the results are filed in the order of
// kConnectorNames.
void DeviceHub::addSoftphonesFrom(std::size_t index) {
    if (index < std::size(protocols::kConnectorNames)) {
        statusDo_->getSoftphoneInfoFromDriver(QString::fromLatin1(protocols::kConnectorNames[index]),
                                              [this, index](const std::optional<QVariantMap>& softphone) {
                                                  // Also called with none when the connector gave
                                                  // nothing, so addSoftphoneInfo() has to accept that.
                                                  addSoftphoneInfo(softphone);
                                                  addSoftphonesFrom(index + 1);
                                              });
        return;
    }
    // Runs once, when index has passed the last connector, and ends the chain.
    statusDo_->getSoftphoneInfoFromDriver(
        QString::fromLatin1(protocols::kCiscoServerName), [this](const std::optional<QVariantMap>& cisco) {
            if (cisco) {
                addSoftphoneInfo(cisco);
            } else if (QXUtilities::getUtilitySoftphoneStatusBundleId(QStringLiteral("com.cisco.Jabber"),
                                                                      QStringLiteral("Cisco Jabber"),
                                                                      QStringLiteral("11.5.0")) != 2) {
                // Without an answer from the Cisco server, the locally found status decides: 2
                // adds nothing, while any other value lists Cisco Jabber with status 7.
                addSoftphoneInfo(QXStatusSoftphone(QStringLiteral("Cisco Jabber"), 7).toVariantMap());
            }
        });
}

// Each colon in a selector stands for one argument, in order: the six of updateDeviceInfo arrive
// as a[0] to a[5]. The handlers index without checking the size, so a selector and its handler
// must change together.
void DeviceHub::registerHandlers() {
    const auto& service = protocols::applicationServiceDelegate();
    answer(service_, service, "resetDeviceSoftphoneInfo", [this](const QVariantList&) { resetDeviceSoftphoneInfo(); });
    // Adding a device asks the connectors and FirmwareAssistant: answered once it is listed.
    answerLater(service_, service, "updateDeviceInfo:productID:locatonID:serialNumber:deviceState:headSetType:",
                [this](const QVariantList& a, LaterAnswer reply) {
                    updateDeviceInfo(a[0].toString(), a[1].toString(), a[2].toULongLong(), a[3].toString(),
                                     a[4].toInt(), a[5].toInt(), [reply] { reply(); });
                });
    answer(service_, service, "updateHeadsetBatteryInfo:", [this](const QVariantList& a) {
        // An invalid variant is nil and is passed on as none, which is distinct from a dictionary
        // with the wrong contents.
        if (!a[0].isValid()) {
            updateHeadsetBatteryInfo(std::nullopt);
            return;
        }
        auto battery = protocols::conformBatteryDictionary(a[0].toMap());
        // The throw keeps a dictionary that doesn't conform from reaching
        // updateHeadsetBatteryInfo().
        if (!battery)
            throw std::invalid_argument("the battery dictionary does not fit its keys");
        updateHeadsetBatteryInfo(*battery);
    });
    answer(service_, service, "updateSoftphoneInfo:softphoneStatus:", [this](const QVariantList& a) {
        updateSoftphoneInfo(a[0].toString(), a[1].toInt());
    });
    answer(service_, service, "getPreferredSoftphone", [this](const QVariantList&) -> QVariant {
        // A null name is answered as nil; an empty but non-null one would go out as an empty
        // string.
        const QString name = getPreferredSoftphone();
        return name.isNull() ? QVariant() : QVariant(name);
    });

    const auto& app = protocols::applicationDelegate();
    answer(service_, app, "getDeviceInfoFromAppService",
           [this](const QVariantList&) -> QVariant { return getDeviceInfoFromAppService(); });
    answer(service_, app, "getSoftphoneInfoFromAppService",
           [this](const QVariantList&) -> QVariant { return getSoftphoneInfoFromAppService(); });
    answer(service_, app, "getFwUpdateAvailableInfo",
           [this](const QVariantList&) -> QVariant { return getFwUpdateAvailableInfo(); });
    answer(service_, app, "requestForManualCheckForUpdate",
           [this](const QVariantList&) { requestForManualCheckForUpdate(); });
    answer(service_, app, "requestForAutoCheckForUpdate",
           [this](const QVariantList&) { requestForAutoCheckForUpdate(); });
    answer(service_, app, "saveLastCheckedPkgVersion", [this](const QVariantList&) { saveLastCheckedPkgVersion(); });
    answer(service_, app, "getFwUpdateComponentList", [this](const QVariantList&) -> QVariant {
        // No list is answered as nil, an empty list as an empty list, so the caller can tell them
        // apart.
        const auto list = getFwUpdateComponentList();
        return list ? QVariant(*list) : QVariant();
    });
    answer(service_, app, "logZQSSettingsToServer", [this](const QVariantList&) { logZQSSettingsToServer(); });
    // These ask the connectors: they answer when the connectors have, never waiting inside the handler.
    answerLater(service_, app, "getPanicTraceInfo:locationId:", [this](const QVariantList& a, LaterAnswer reply) {
        getPanicTraceInfo(a[0].toString(), a[1].toLongLong(), [reply](const std::optional<QVariantMap>& trace) {
            reply(trace ? QVariant(*trace) : QVariant());
        });
    });
    answerLater(service_, app, "resetDevFromPanicTrace:locId:", [this](const QVariantList& a, LaterAnswer reply) {
        resetDevFromPanicTrace(a[0].toString(), a[1].toLongLong(), [reply] { reply(); });
    });
    // A connector that gave no answer within the time-out is the caller's error reply, then and not later.
    const auto forwarded = [](const LaterAnswer& reply) {
        // The returned function keeps its own copy of reply, as it runs after the handler has
        // returned. A result that holds an invalid QVariant is still a result and is answered as
        // nil, not as an error.
        return [reply](const std::optional<QVariant>& result) {
            if (result)
                reply(*result);
            else
                reply.fail(QStringLiteral("the connector gave no answer"));
        };
    };
    answerLater(service_, app,
                "setQXHIDForConnectedDevices:", [this, forwarded](const QVariantList& a, LaterAnswer reply) {
                    setQXHIDForConnectedDevices(a[0].toInt(), forwarded(reply));
                });
    // These commands differ only in name, so one handler passes each on with its arguments
    // unchanged. The captured selector points to a string literal and stays valid after the loop.
    for (const char* selector :
         {"bluetoothConnect:locationId:", "bluetoothConnectAddr:locationId:btAddr:connectMode:",
          "bluetoothDisconnect:locationId:", "bluetoothDisconnectAddr:locationId:btAddr:",
          "enableAutoPairing:locationId:withValue:", "getAutoPairingValue:locationId:", "clearPairingList:locationId:",
          "setInPairingMode:locationId:", "getDBrecord:locationId:", "getSearchList:locationId:",
          "getPairingList:locationId:"}) {
        answerLater(service_, app, selector, [this, selector, forwarded](const QVariantList& a, LaterAnswer reply) {
            forwardCommand(QString::fromLatin1(selector), a, forwarded(reply));
        });
    }
}

// The saved preference wins over the list: with "UpdatePackageAvail" at "TRUE" the answer is
// "TRUE" even when the last automatic check left no list.
QString DeviceHub::getFwUpdateAvailableInfo() const {
    if (preferenceIsTrue("UpdatePackageAvail"))
        return QStringLiteral("TRUE");
    if (!updatedCompListForAuto || updatedCompListForAuto->isEmpty())
        return QStringLiteral("FALSE");
    for (const QVariant& entry : *updatedCompListForAuto) {
        // Entries in recovery don't count as an update. A list holding only "Recovery" gives
        // "FALSE", while "Recovery" and "1.2" together give "TRUE". An entry without the key reads
        // as an empty string and so counts.
        if (entry.toMap().value(QStringLiteral("currentVersionKey")).toString() != QLatin1String("Recovery"))
            return QStringLiteral("TRUE");
    }
    return QStringLiteral("FALSE");
}

void DeviceHub::stopMenuBarItem() {
    if (options_.stopMenu) {
        options_.stopMenu();
        return;
    }
    // Only this session's copies of it are ended.
    const int stopped = orvik::apps::stop(menuBarItem());
    hubTrace(kAppServiceCategory, 3, QStringLiteral("Menu bar item stopped : %1\n").arg(stopped));
}
