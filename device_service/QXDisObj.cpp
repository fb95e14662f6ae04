/*
 * Carries calls to the connectors, the user interfaces and the firmware updater over IPC and
 * returns each outcome through a callback. Calls go through ask, which checks arguments and
 * results against the protocol tables. askInTurn builds on it to try the connectors one after
 * another until the caller's test accepts an answer. The public methods choose the peer and the
 * test, trace, and convert the answer. inFlight_ counts the outcomes still owed, and context_ is
 * the object that timers and replies are bound to.
 */
#include "QXDisObj.h"

#include "DeviceHubTrace.h"
#include "QXDevice.h"
#include "QXServiceProtocols.h"

#include <QTimer>

using orvik::ipc::ReplyKind;
namespace protocols = QXServiceProtocols;

namespace {

const QString kDriver = QString::fromLatin1(protocols::kDriverDelegate);
const QString kServiceDelegate = QString::fromLatin1(protocols::kApplicationServiceDelegate);

// How the traces name each connector, in the connectors' order.
const char* const kConnectorTraceNames[] = {"Sametime", "Skype", "Avaya 2.0", "Avaya Equinox", "Bria"};
// Indexed like the table above, but places 2 and 3 both read "Avaya" here, so the two cannot stand
// in for each other.
const char* const kReceivingNames[] = {"Sametime", "Skype", "Avaya", "Avaya", "Bria"};

// Returns null for an unknown name. ask holds on to a method of the returned protocol until the
// reply arrives, so the protocol tables must live at least that long.
const protocols::Protocol* protocolNamed(const QString& name) {
    for (const protocols::Protocol* protocol : protocols::allProtocols()) {
        if (protocol->name == name)
            return protocol;
    }
    if (name == protocols::firmwareUpdaterDelegate().name)
        return &protocols::firmwareUpdaterDelegate();
    return nullptr;
}

// Means that nobody was there to be asked. A timeout or a failed call is not included, since a
// registered peer may stand behind it.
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

// An empty list or map counts as no answer, so a walk goes on to the next connector. Other valid
// values pass, even a 0 or an empty string.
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

QXDisObj::QXDisObj(std::chrono::milliseconds timeout) : timeout_(timeout), context_(std::make_unique<QObject>()) {}

// Runs the outcome from the event loop and counts it as in flight until then. Because context_
// belongs to this object, Qt drops the pending call if the object is destroyed first.
void QXDisObj::later(std::function<void()> outcome) {
    ++inFlight_;
    QTimer::singleShot(0, context_.get(), [this, outcome = std::move(outcome)] {
        // Counted down first, so that the outcome already sees itself as finished when it starts
        // another call.
        --inFlight_;
        outcome();
    });
}

QXDisObj::~QXDisObj() {
    hubTrace(kIpcCategory, 6, "Releasing the object allocated for server.\n");
}

// Calls then with a value and ok, or with nullopt and the reason. Callers may rely on two things:
// the outcome does not come before ask returns for rejected arguments, and a value that comes with
// ok has the kind the protocol declares.
void QXDisObj::ask(const QString& service, const QString& protocolName, const QString& selector,
                   const QVariantList& arguments, std::function<void(std::optional<QVariant>, ReplyKind)> then) {
    const protocols::Protocol* protocol = protocolNamed(protocolName);
    const protocols::Method* method = protocol ? protocol->find(selector) : nullptr;
    // An unknown protocol, an unknown selector and unfit arguments all end up as nullopt here and
    // share the badArguments outcome below.
    const auto conformed = method ? protocols::conformArguments(*method, arguments) : std::nullopt;
    if (!conformed) {
        hubTrace(kIpcCategory, 2, QStringLiteral("%1 : arguments do not fit the protocol\n").arg(selector));
        // Never inside the caller's own call: the outcome always comes from the loop.
        later([then] { then(std::nullopt, ReplyKind::badArguments); });
        return;
    }
    ++inFlight_;
    orvik::ipc::Peer(service, protocolName)
        .ask(selector, *conformed, timeout_, context_.get(),
             [this, service, selector, method, then](const orvik::ipc::Reply& reply) {
                 --inFlight_;
                 if (!reply) {
                     // An unregistered service is passed on by its kind without a trace; callers
                     // that want one write it in their own words.
                     if (!notRegistered(reply.kind))
                         hubTrace(kIpcCategory, 2,
                                  QStringLiteral("%1 gave no answer to %2 (%3): %4\n")
                                      .arg(service, selector, QString::fromLatin1(orvik::ipc::describe(reply.kind)),
                                           reply.error));
                     then(std::nullopt, reply.kind);
                     return;
                 }
                 // A reply of the wrong kind is turned into a failure, so that the conversions in
                 // the callers, such as toList, do not quietly make an empty value of it.
                 auto result = protocols::conform(method->result, reply.value);
                 if (!result) {
                     hubTrace(kIpcCategory, 2,
                              QStringLiteral("%1 answered %2 with a value of the wrong kind\n").arg(service, selector));
                     then(std::nullopt, ReplyKind::failed);
                     return;
                 }
                 then(std::move(result), ReplyKind::ok);
             });
}

// The next connector is asked only from the callback of the one before, so connectors are never
// asked in parallel within a walk, and a silent one holds it up until its call times out. If
// connector 0 is refused and 1 accepted, then receives the answer with index 1. If all are
// refused, it receives nullopt with the number of connectors as index.
void QXDisObj::askInTurn(std::size_t index, const QString& selector, const QVariantList& arguments,
                         std::function<bool(const std::optional<QVariant>&, ReplyKind, std::size_t)> enough,
                         std::function<void(std::optional<QVariant>, std::size_t)> then) {
    if (index >= std::size(protocols::kConnectorNames)) {
        then(std::nullopt, index);
        return;
    }
    ask(QString::fromLatin1(protocols::kConnectorNames[index]), kDriver, selector, arguments,
        [this, index, selector, arguments, enough, then](std::optional<QVariant> answer, ReplyKind kind) {
            // The test takes the answer by reference and runs before the move, since then needs
            // the value intact.
            if (enough(answer, kind, index))
                then(std::move(answer), index);
            else
                askInTurn(index + 1, selector, arguments, enough, then);
        });
}

// Shared path of the two getters below. An unknown peer gets the same trace and the same nullopt
// as an unregistered one, but without a call. notListening is kept as a bare pointer until the
// reply comes, so it must be a string literal or live as long; asking may be null for no trace.
void QXDisObj::pullFromPeer(bool known, const QString& peer, const QString& selector, const char* asking,
                            const char* notListening, Answer then) {
    if (!known) {
        hubTrace(kIpcCategory, 2, notListening);
        later([then] { then(std::nullopt); });
        return;
    }
    if (asking)
        hubTrace(kIpcCategory, 6, asking);
    ask(peer, kDriver, selector, {}, [notListening, then](std::optional<QVariant> answer, ReplyKind kind) {
        if (notRegistered(kind)) {
            hubTrace(kIpcCategory, 2, notListening);
            then(std::nullopt);
            return;
        }
        hubTrace(kIpcCategory, 6, " Data Received From Driver.\n");
        // A call can succeed and still carry an invalid QVariant; that is handed on as nullopt, so
        // the getters need only one test.
        if (!answer || !answer->isValid())
            then(std::nullopt);
        else
            then(std::move(answer));
    });
}

// An empty list from the connector stays an empty list, so the caller can tell "no devices" from
// nullopt, which means no usable answer.
void QXDisObj::getDeviceInfoFromDriver(const QString& connector, Then<std::optional<QVariantList>> then) {
    pullFromPeer(isConnector(connector), connector, QStringLiteral("getDeviceInfo"), "Receiving data from Drivers...\n",
                 " No one is listening there.\n", [then](std::optional<QVariant> answer) {
                     then(answer ? std::optional(answer->toList()) : std::nullopt);
                 });
}

// Takes the Cisco server besides the connectors, and only for that peer is the request itself
// traced.
void QXDisObj::getSoftphoneInfoFromDriver(const QString& peer, Then<std::optional<QVariantMap>> then) {
    const bool cisco = peer == QLatin1String(protocols::kCiscoServerName);
    pullFromPeer(
        isConnector(peer) || cisco, peer, QStringLiteral("getSoftphoneInfo"), cisco ? " CISCO_SERVER_NAME \n" : nullptr,
        " getSoftphoneInfoFromDriver No one is listening there.\n",
        [then](std::optional<QVariant> answer) { then(answer ? std::optional(answer->toMap()) : std::nullopt); });
}

// Looks for the connector that knows the device: those that fail, are absent or return an empty
// list are passed over. The caller gets an empty list if none has data.
void QXDisObj::getDeviceDFUInfoForProdId(const QString& productId, qint64 locationId, Then<QVariantList> then) {
    hubTrace(kIpcCategory, 6, QStringLiteral("Request send for...%1 \n").arg(productId));
    askInTurn(
        0, QStringLiteral("getDFUInfoForProdId:locationId:"), {productId, locationId},
        [](const std::optional<QVariant>& answer, ReplyKind, std::size_t) { return useful(answer); },
        [productId, then](std::optional<QVariant> answer, std::size_t index) {
            // Without an answer the index is one past the last connector, so the name table may be
            // read only inside this branch.
            if (answer) {
                hubTrace(kIpcCategory, 6,
                         QStringLiteral("Receiving data from %1...%2 \n").arg(kReceivingNames[index]).arg(productId));
                then(answer->toList());
                return;
            }
            hubTrace(kIpcCategory, 6, QStringLiteral("Receiving data from Drivers...%1 \n").arg(productId));
            then({});
        });
}

// Same walk as getDeviceDFUInfoForProdId, but the result is a map, and nullopt rather than an
// empty value says that no connector had data.
void QXDisObj::getDevPanicTraceInfo(const QString& productId, qint64 locationId,
                                    Then<std::optional<QVariantMap>> then) {
    hubTrace(kIpcCategory, 6, QStringLiteral("Request send for...%1 \n").arg(productId));
    askInTurn(
        0, QStringLiteral("getPanicTraceInfo:locationId:"), {productId, locationId},
        [](const std::optional<QVariant>& answer, ReplyKind, std::size_t) { return useful(answer); },
        [productId, then](std::optional<QVariant> answer, std::size_t index) {
            if (answer) {
                // The table would give plain "Avaya" for place 3; this trace tells it apart from
                // place 2.
                const char* name = index == 3 ? "Avaya Equinox" : kReceivingNames[index];
                hubTrace(kIpcCategory, 6, QStringLiteral("Receiving data from %1...%2 \n").arg(name).arg(productId));
                then(answer->toMap());
                return;
            }
            hubTrace(kIpcCategory, 6, QStringLiteral("Receiving data from Drivers...%1 \n").arg(productId));
            then(std::nullopt);
        });
}

namespace {

// The first registered connector's answer ends the walk; each one not registered is traced.
bool firstRegistered(ReplyKind kind, std::size_t index, const char* trace) {
    // A registered connector ends the walk even if it timed out or failed. Rejected arguments end
    // it as well, as they would be rejected for each connector in turn.
    if (!notRegistered(kind))
        return true;
    // The last connector gets no line of its own, because forwardToFirstConnector then traces that
    // no one is listening. With five connectors, places 0 to 3 can be traced here and place 4 not.
    if (trace && index + 1 < std::size(protocols::kConnectorNames))
        hubTrace(kIpcCategory, 2, QStringLiteral("%1%2").arg(QString::fromLatin1(trace), kConnectorTraceNames[index]));
    return false;
}

}  // namespace

// Gives the call to the first registered connector and to no other after it. The outcome has three
// forms: a value for an answer, nullopt if that connector failed, and an optional holding an
// invalid QVariant if none is registered. A caller that tests only has_value() would take the last
// for an answer.
void QXDisObj::forwardToFirstConnector(const QString& selector, const QVariantList& arguments,
                                       Then<std::optional<QVariant>> then) {
    askInTurn(
        0, selector, arguments,
        [](const std::optional<QVariant>&, ReplyKind kind, std::size_t index) {
            return firstRegistered(kind, index, "Data is not available with ");
        },
        [then](std::optional<QVariant> answer, std::size_t index) {
            const bool noneRegistered = index >= std::size(protocols::kConnectorNames);
            if (noneRegistered)
                hubTrace(kIpcCategory, 2, " No one is listening there.\n");
            if (then)
                then(noneRegistered ? std::optional<QVariant>(QVariant()) : std::move(answer));
        });
}

// Stops at the first registered connector, even if its call fails. The caller gets an empty string
// both then and when none is registered.
void QXDisObj::getDockedHSFwVersion(const QString& productId, qint64 locationId, Then<QString> then) {
    askInTurn(
        0, QStringLiteral("getDockedHeadsetfwVersion:locId:"), {productId, locationId},
        [](const std::optional<QVariant>&, ReplyKind kind, std::size_t index) {
            // Unlike firstRegistered, this traces each absent connector, the last included, as no
            // closing line follows.
            if (!notRegistered(kind))
                return true;
            hubTrace(kIpcCategory, 2,
                     QStringLiteral("getDockedHSFwVersion : Data is not available with %1")
                         .arg(kConnectorTraceNames[index]));
            return false;
        },
        [then](std::optional<QVariant> answer, std::size_t) { then(answer ? answer->toString() : QString()); });
}

// Asks all connectors at once instead of in turn, and calls then a single time, after the last
// outcome. The true means that all calls are over, not that a device was reset: answers and errors
// are both ignored.
void QXDisObj::resetDevFromPanicTrace(const QString& productId, qint64 locationId, Then<bool> then) {
    hubTrace(kIpcCategory, 6, QStringLiteral("Request send for...%1 \n").arg(productId));
    // Shared by the callbacks, which run after this method has returned. With five connectors the
    // outcomes count it down to 4, 3, 2, 1 and 0, and only the one that reaches 0 goes on.
    auto left = std::make_shared<std::size_t>(std::size(protocols::kConnectorNames));
    for (const char* connector : protocols::kConnectorNames) {
        ask(QString::fromLatin1(connector), kDriver, QStringLiteral("resetDeviceFromPanicTrace:locId:"),
            {productId, locationId}, [left, then](std::optional<QVariant>, ReplyKind) {
                if (--*left > 0)
                    return;
                hubTrace(kIpcCategory, 6, "Receiving data from Drivers...0 \n");
                if (then)
                    then(true);
            });
    }
}

// Reaches one connector only, the first registered; then may be empty, which
// forwardToFirstConnector checks.
void QXDisObj::setQXHIDForConnectedDevices(std::int32_t softphoneId, Then<std::optional<QVariant>> then) {
    forwardToFirstConnector(QStringLiteral("setQXHIDForConnectedDevices:"), {softphoneId}, std::move(then));
}

// Sends without waiting, and drops the answer's value. traced may be empty; otherwise it learns
// whether the server was registered, which is also true after a timeout, so it is no proof of
// delivery.
void QXDisObj::pushToUserInterface(const char* server, const QString& selector, const QVariantList& arguments,
                                   std::function<void(bool)> traced) {
    ask(QString::fromLatin1(server), kServiceDelegate, selector, arguments,
        [traced](std::optional<QVariant>, ReplyKind kind) {
            if (traced)
                traced(!notRegistered(kind));
        });
}

void QXDisObj::sendDeviceInfo(const QString& name, const QString& productId, std::uint64_t locationId,
                              std::int32_t deviceState, const QString& currentVersion, std::int32_t headsetType) {
    const QString selector =
        QStringLiteral("updateDeviceInfo:productID:locatonID:deviceState:currentFWVer:headSetType:");
    // The order has to follow the parts of the selector. The location id goes through fromValue
    // because std::uint64_t is unsigned long on 64-bit Linux, a type for which QVariant has no
    // constructor of its own.
    const QVariantList arguments{name,        productId,      QVariant::fromValue(locationId),
                                 deviceState, currentVersion, headsetType};
    // The two pushes do not depend on each other: a menu that is not running does not keep the
    // news from the preference pane.
    pushToUserInterface(protocols::kStatusAppServerName, selector, arguments, [](bool registered) {
        if (registered)
            hubTrace(kIpcCategory, 6, "sendDeviceInfo Device Information Sent to Menu.....\n");
    });
    pushToUserInterface(protocols::kPrefPaneServerName, selector, arguments, [](bool registered) {
        if (registered)
            hubTrace(kIpcCategory, 6, "sendDeviceInfo Device Information Sent to Pref Pane.....\n");
    });
}

void QXDisObj::sendSoftphoneInfo(const QString& name, std::int32_t status) {
    const QString selector = QStringLiteral("updateSoftphoneInfo:softphoneStatus:");
    pushToUserInterface(protocols::kStatusAppServerName, selector, {name, status}, [](bool registered) {
        if (registered)
            hubTrace(kIpcCategory, 6, "sendSoftphoneInfo Softphone Information Sent to Menu.....\n");
    });
    // Passes no callback, so this push leaves no trace of its own when it gets through.
    pushToUserInterface(protocols::kPrefPaneServerName, selector, {name, status});
}

// The device travels as a map, and only the menu is told.
void QXDisObj::sendHsBatteryInfo(const QXDevice& device) {
    pushToUserInterface(protocols::kStatusAppServerName, QStringLiteral("updateHeadsetBatteryInfo:"),
                        {device.toVariantMap()}, [](bool registered) {
                            if (registered)
                                hubTrace(kIpcCategory, 6,
                                         "sendHeadsetBatteryStatus Softphone Information Sent to Menu.....\n");
                        });
}

void QXDisObj::sendHeadsetStatusToUI(const QString& name, const QString& productId, std::int32_t state,
                                     std::uint64_t locationId, const QString& serialNumber) {
    pushToUserInterface(protocols::kPrefPaneServerName,
                        QStringLiteral("headsetConnectStatus:productId:devState:lid:serialNumber:"),
                        {name, productId, state, QVariant::fromValue(locationId), serialNumber});
    // Written as soon as the call is handed over, before its outcome is known.
    hubTrace(kIpcCategory, 6, "sendHeadsetStatusToUI Send headset status to UI Module \n");
}

namespace {

// Registration is the only thing looked at, so a server that is there but fails the call still
// counts as connected.
void traceUpdateInfoSent(const QString& server, bool registered) {
    if (!registered) {
        hubTrace(kIpcCategory, 2, QStringLiteral("Unable to connect with Server : %1\n").arg(server));
        return;
    }
    hubTrace(kIpcCategory, 6, QStringLiteral("Successfully connected with Server : %1\n").arg(server));
    hubTrace(kIpcCategory, 6, "Sent Notification to UI\n");
}

}  // namespace

// Sends a bare state instead of a list; DeviceHub uses it with 4 when a manual check loses its
// connection.
void QXDisObj::sendCheckForUpdateInfoForServer(const QString& server, std::int32_t alertState) {
    ask(server, kServiceDelegate, QStringLiteral("sendCheckForUpdateStatus:"), {alertState},
        [server](std::optional<QVariant>, ReplyKind kind) { traceUpdateInfoSent(server, !notRegistered(kind)); });
}

// A missing list is sent as an invalid QVariant and so stays distinct from an empty one. The flag
// travels as a byte, 1 for a manual check and 0 for an automatic one, not as a bool.
void QXDisObj::sendCheckForUpdateInfoForServer(const QString& server, const std::optional<QVariantList>& list,
                                               bool manual) {
    ask(server, kServiceDelegate, QStringLiteral("sendUpdatedComponentList:isManualCheckUpdate:"),
        {list ? QVariant(*list) : QVariant(), QVariant::fromValue<uchar>(manual ? 1 : 0)},
        [server](std::optional<QVariant>, ReplyKind kind) { traceUpdateInfoSent(server, !notRegistered(kind)); });
}

// The updater answers with a number, and anything but 0 means yes. If it is not running, times out
// or fails, the caller is told false, the same as for a device that is not being updated.
void QXDisObj::isDeviceBeingUpdatedbyFWU(std::uint64_t locationId, const QString& productId, Then<bool> then) {
    hubTrace(kIpcCategory, 6, "Request send for FWU server\n");
    ask(QString::fromLatin1(protocols::kFirmwareUpdateServerName), protocols::firmwareUpdaterDelegate().name,
        QStringLiteral("isDeviceBeingUpdated:withProductID:"), {QVariant::fromValue(locationId), productId},
        [then](std::optional<QVariant> answer, ReplyKind) { then(answer && answer->toUInt() != 0); });
}
