/*
 * Plays the tray side of the StatusNotifier protocol on a session bus connection of its own. A
 * virtual object receives the messages for its path and answers registrations and property reads
 * from one list of items, which items() hands out. readMenu() starts a chain of two asynchronous
 * calls, and the second answer stores the labels that menuLabels() returns. Both the registrations
 * and the answers arrive through the Qt loop, so a caller has to keep it running and poll.
 */
#include "platform/tests/support/status_notifier_watcher.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <atomic>

namespace orvik::testing {

namespace {

constexpr char kInterface[] = "org.kde.StatusNotifierWatcher";
constexpr char kPath[] = "/StatusNotifierWatcher";
constexpr char kProperties[] = "org.freedesktop.DBus.Properties";

// The labels of a dbusmenu layout "(ia{sv}av)", walked as the bytes came, depth first.
void collectLabels(const QDBusArgument& layout, QStringList& labels) {
    // The argument is read strictly forward, so the id has to be extracted, though unused, to
    // reach the property map behind it.
    int id = 0;
    QVariantMap properties;
    layout.beginStructure();
    layout >> id >> properties;
    // An entry without a label adds nothing, so a root without one and two children "Open" and
    // "Quit" give just those two strings.
    if (properties.contains(QStringLiteral("label")))
        labels << properties.value(QStringLiteral("label")).toString();
    layout.beginArray();
    while (!layout.atEnd()) {
        // Children come wrapped in variants; the structure inside is still an undecoded
        // QDBusArgument, which the recursive call walks in turn.
        QDBusVariant child;
        layout >> child;
        collectLabels(child.variant().value<QDBusArgument>(), labels);
    }
    layout.endArray();
    layout.endStructure();
}

}  // namespace

// Holds what the D-Bus callbacks read and write. The pending calls of readMenu() capture a plain
// pointer to this object, so their lifetime is tied to context_.
class StatusNotifierWatcher::Object : public QDBusVirtualObject {
public:
    explicit Object(QDBusConnection bus) : bus_(bus) {}

    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.kde.StatusNotifierWatcher\">"
            "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
            "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
            "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
            "<signal name=\"StatusNotifierItemRegistered\"><arg type=\"s\"/></signal>"
            "<signal name=\"StatusNotifierItemUnregistered\"><arg type=\"s\"/></signal>"
            "<signal name=\"StatusNotifierHostRegistered\"/>"
            "</interface>");
    }

    // Returns true once a message has been answered here. False leaves it to QtDBus, which sends
    // the caller an error.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        if (message.interface() == QLatin1String(kInterface) && member == QLatin1String("RegisterStatusNotifierItem") &&
            message.signature() == QLatin1String("s")) {
            // A bus name with the default path, or a path on the caller's own connection.
            const QString given = message.arguments().value(0).toString();
            // From caller ":1.7", "/Tray" becomes ":1.7/Tray"; the name "org.app.Item" becomes
            // "org.app.Item/StatusNotifierItem". Either way the first slash ends the bus name,
            // which readMenu() relies on.
            const QString item = given.startsWith(u'/') ? message.service() + given : given + "/StatusNotifierItem";
            // Registering twice keeps one entry, but the reply and the signal still go out.
            if (!items_.contains(item))
                items_ << item;
            connection.send(message.createReply());
            QDBusMessage signal =
                QDBusMessage::createSignal(QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                                           QStringLiteral("StatusNotifierItemRegistered"));
            signal << item;
            connection.send(signal);
            return true;
        }
        // The host's name is not kept, because property() reports a host as registered from the
        // start.
        if (message.interface() == QLatin1String(kInterface) && member == QLatin1String("RegisterStatusNotifierHost")) {
            connection.send(message.createReply());
            return true;
        }
        if (message.interface() == QLatin1String(kProperties) && member == QLatin1String("Get") &&
            message.arguments().value(0).toString() == QLatin1String(kInterface)) {
            // An unknown name gives an invalid QVariant, which turns into an InvalidArgs error. A
            // found value is wrapped in QDBusVariant because Get must answer with type "v", not
            // with the bare type such as "as".
            const QVariant value = property(message.arguments().value(1).toString());
            connection.send(value.isValid() ? message.createReply(QVariant::fromValue(QDBusVariant(value)))
                                            : message.createErrorReply(QDBusError::InvalidArgs, "no such property"));
            return true;
        }
        if (message.interface() == QLatin1String(kProperties) && member == QLatin1String("GetAll")) {
            // A QVariantMap goes out as "a{sv}", so the values need no wrapping of their own here,
            // unlike in Get.
            QVariantMap all;
            for (const char* name :
                 {"RegisteredStatusNotifierItems", "IsStatusNotifierHostRegistered", "ProtocolVersion"})
                all.insert(QString::fromLatin1(name), property(QString::fromLatin1(name)));
            connection.send(message.createReply(all));
            return true;
        }
        return false;
    }

    QVariant property(const QString& name) const {
        if (name == QLatin1String("RegisteredStatusNotifierItems"))
            return items_;
        if (name == QLatin1String("IsStatusNotifierHostRegistered"))
            return true;
        if (name == QLatin1String("ProtocolVersion"))
            return 0;
        return {};
    }

    QDBusConnection bus_;
    QStringList items_;
    // Empty means no complete answer yet; an engaged but empty list means the menu was read and
    // had no labels.
    std::optional<QStringList> labels_;
    // Parent and receiver of the pending calls. Declared last, it is destroyed first, which cuts
    // the callbacks off before labels_ goes.
    QObject context_;
};

StatusNotifierWatcher::StatusNotifierWatcher() {
    // Qt keeps connections by name within the process, and connecting under a name in use returns
    // the existing connection. The counter gives each watcher its own.
    static std::atomic<int> made{0};
    connectionName_ = QStringLiteral("status-notifier-watcher-%1").arg(++made);
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_);
    object_ = std::make_unique<Object>(bus);
    // The object is registered before the name, so an application that sees the name appear finds
    // the path already answering. The chain stops at the first failure, including a name that
    // another connection owns.
    ready_ = bus.isConnected() && bus.registerVirtualObject(QString::fromLatin1(kPath), object_.get()) &&
             bus.registerService(QString::fromLatin1(kInterface));
}

StatusNotifierWatcher::~StatusNotifierWatcher() {
    // Looks up the existing connection by name. The object is unregistered while it is still
    // alive; the connection itself closes once the last copy, bus_ in object_, is destroyed after
    // this body.
    QDBusConnection bus(connectionName_);
    bus.unregisterObject(QString::fromLatin1(kPath));
    // The name goes with the connection, as it does when a panel ends.
    QDBusConnection::disconnectFromBus(connectionName_);
}

QStringList StatusNotifierWatcher::items() const {
    return object_->items_;
}

std::optional<QStringList> StatusNotifierWatcher::menuLabels() const {
    return object_->labels_;
}

// Returns at once. Dropping the old labels first keeps a caller that polls menuLabels() from
// taking the previous menu for the new one.
void StatusNotifierWatcher::readMenu(const QString& item) {
    object_->labels_.reset();
    // ":1.7/StatusNotifierItem" splits into service ":1.7" and path "/StatusNotifierItem". Bus
    // names hold no slash, so the first one is the border; the item must contain one.
    const qsizetype slash = item.indexOf(u'/');
    const QString service = item.left(slash);
    const QString path = item.mid(slash);
    QDBusMessage get =
        QDBusMessage::createMethodCall(service, path, QString::fromLatin1(kProperties), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu");
    Object* object = object_.get();
    // As a child of context_, a call that is still unanswered is freed together with the object.
    auto* menuPath = new QDBusPendingCallWatcher(object->bus_.asyncCall(get), &object->context_);
    QObject::connect(menuPath, &QDBusPendingCallWatcher::finished, &object->context_,
                     [object, service](QDBusPendingCallWatcher* answer) {
                         answer->deleteLater();
                         const QDBusMessage reply = answer->reply();
                         // An error ends the chain here and leaves labels_ empty.
                         if (reply.type() != QDBusMessage::ReplyMessage)
                             return;
                         // Get's answer is a variant around the property's object path, hence the
                         // two steps of unwrapping.
                         const QDBusObjectPath menu =
                             reply.arguments().value(0).value<QDBusVariant>().variant().value<QDBusObjectPath>();
                         QDBusMessage layout = QDBusMessage::createMethodCall(service, menu.path(),
                                                                              QStringLiteral("com.canonical.dbusmenu"),
                                                                              QStringLiteral("GetLayout"));
                         // Parent 0 is the root, depth -1 asks for all levels, and an empty list
                         // of names asks for all properties.
                         layout << 0 << -1 << QStringList();
                         auto* entries = new QDBusPendingCallWatcher(object->bus_.asyncCall(layout), &object->context_);
                         QObject::connect(entries, &QDBusPendingCallWatcher::finished, &object->context_,
                                          [object](QDBusPendingCallWatcher* answer) {
                                              answer->deleteLater();
                                              const QDBusMessage reply = answer->reply();
                                              // collectLabels() reads by position without checking
                                              // types, so the shape is verified before the walk.
                                              // Argument 0 is the layout's revision, argument 1
                                              // the layout.
                                              if (reply.type() != QDBusMessage::ReplyMessage ||
                                                  reply.signature() != QLatin1String("u(ia{sv}av)"))
                                                  return;
                                              QStringList labels;
                                              collectLabels(reply.arguments().value(1).value<QDBusArgument>(), labels);
                                              // Assigned after the whole walk, so a value in
                                              // labels_ is a complete list.
                                              object->labels_ = labels;
                                          });
                     });
}

}  // namespace orvik::testing
