/*
 * Shows a QMenu to other programs over D-Bus and turns their clicks back into triggered actions.
 * Calls arrive at the adaptor, which hands them to the DBusMenu that owns it; layout() walks the
 * menu tree and gives each action it meets a numeric id, and later property and event calls find
 * the action by that id. Id 0 is the menu itself. In the other direction, an event filter on the
 * menus notices changes and has a new revision announced, after which a client can fetch the
 * layout again.
 */
#include "platform/tray/dbus_menu.h"

#include <QAction>
#include <QActionGroup>
#include <QBuffer>
#include <QDBusAbstractAdaptor>
#include <QDBusError>
#include <QEvent>
#include <QMenu>
#include <QMetaObject>
#include <QTimer>

namespace orvik::tray {

namespace {

// Qt marks the mnemonic with '&' ("&&" for the character), the menu protocol with '_' ("__").
QString menuLabel(const QString& text) {
    // "&Save_as && quit" becomes "_Save__as & quit"; a lone '&' at the very end also becomes '_'.
    QString label;
    label.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'&') {
            if (i + 1 < text.size() && text.at(i + 1) == u'&') {
                label += u'&';
                ++i;
            } else {
                label += u'_';
            }
        } else if (c == u'_') {
            label += QStringLiteral("__");
        } else {
            label += c;
        }
    }
    return label;
}

QByteArray png(const QIcon& icon) {
    QByteArray bytes;
    if (icon.isNull())
        return bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    icon.pixmap(QSize(16, 16)).save(&buffer, "PNG");
    return bytes;
}

}  // namespace

class DBusMenuAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)
public:
    explicit DBusMenuAdaptor(DBusMenu* menu) : QDBusAbstractAdaptor(menu), menu_(menu) {}

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

    // Types in full: QtDBus finds them by the names moc records.
public slots:
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   orvik::tray::MenuLayout& layout) {
        layout = menu_->layout(parentId, recursionDepth, propertyNames);
        return menu_->revision();
    }
    QList<orvik::tray::MenuItemProperties> GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames) {
        return menu_->properties(ids, propertyNames);
    }
    QDBusVariant GetProperty(int id, const QString& name) { return QDBusVariant(menu_->property(id, name)); }
    // An unknown id goes unreported here; EventGroup() lists such ids in its answer.
    void Event(int id, const QString& eventId, const QDBusVariant&, uint) { menu_->event(id, eventId); }
    QList<int> EventGroup(const QList<orvik::tray::MenuEvent>& events) {
        QList<int> unknown;
        for (const MenuEvent& event : events)
            if (!menu_->event(event.id, event.eventId))
                unknown << event.id;
        return unknown;
    }
    // Says that no refresh is needed before showing: changes are announced through LayoutUpdated
    // instead, and the QMenu is not told that it is about to be shown.
    bool AboutToShow(int) { return false; }
    QList<int> AboutToShowGroup(const QList<int>&, QList<int>& idErrors) {
        idErrors.clear();
        return {};
    }

signals:
    void ItemsPropertiesUpdated(const QList<orvik::tray::MenuItemProperties>& updated,
                                const QList<orvik::tray::MenuItemProperties>& removed);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    DBusMenu* menu_;
};

DBusMenu::DBusMenu(QMenu* menu, QObject* parent) : QObject(parent), menu_(menu) {
    registerTrayWireTypes();
    adaptor_ = new DBusMenuAdaptor(this);
    if (menu_)
        watch(menu_);
}

DBusMenu::~DBusMenu() {
    // path_ is set only once an export has succeeded, so a menu that was never exported
    // unregisters nothing.
    if (!path_.isEmpty())
        bus_.unregisterObject(path_);
}

bool DBusMenu::exportAt(QDBusConnection bus, const QString& path, std::string* error) {
    if (!bus.isConnected()) {
        if (error)
            *error = "no session bus";
        return false;
    }
    if (!bus.registerObject(path, this, QDBusConnection::ExportAdaptors)) {
        if (error)
            *error = "cannot export the menu at " + path.toStdString() + ": " + bus.lastError().message().toStdString();
        return false;
    }
    bus_ = bus;
    path_ = path;
    return true;
}

int DBusMenu::idOf(QAction* action) {
    if (const auto found = ids_.constFind(action); found != ids_.constEnd())
        return *found;
    // Ids count up and are not handed out again, so a late click on a removed item finds no action
    // instead of another one.
    const int id = nextId_++;
    ids_.insert(action, id);
    actions_.insert(id, action);
    // An action that goes takes its id with it; a new one gets a new id.
    connect(action, &QObject::destroyed, this, [this, action, id] {
        // By now only the QObject part of the action is left, so the pointer serves as a key and
        // is not followed.
        ids_.remove(action);
        actions_.remove(id);
    });
    return id;
}

QAction* DBusMenu::actionOf(int id) const {
    return actions_.value(id).data();
}

QMenu* DBusMenu::menuOf(int id) const {
    if (id == 0)
        return menu_.data();
    QAction* action = actionOf(id);
    return action ? action->menu() : nullptr;
}

QVariantMap DBusMenu::propertiesOf(int id, const QStringList& names) {
    QVariantMap all;
    if (id == 0) {
        all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    } else if (QAction* action = actionOf(id)) {
        if (action->isSeparator()) {
            all.insert(QStringLiteral("type"), QStringLiteral("separator"));
        } else {
            all.insert(QStringLiteral("label"), menuLabel(action->text()));
            if (const QByteArray picture = png(action->icon()); !picture.isEmpty())
                all.insert(QStringLiteral("icon-data"), picture);
            if (action->isCheckable()) {
                all.insert(QStringLiteral("toggle-type"), action->actionGroup() && action->actionGroup()->isExclusive()
                                                              ? QStringLiteral("radio")
                                                              : QStringLiteral("checkmark"));
                all.insert(QStringLiteral("toggle-state"), action->isChecked() ? 1 : 0);
            }
            if (action->menu())
                all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        }
        // Enabled and visible are the protocol's defaults, so they are sent only when false.
        if (!action->isEnabled())
            all.insert(QStringLiteral("enabled"), false);
        if (!action->isVisible())
            all.insert(QStringLiteral("visible"), false);
    }
    if (names.isEmpty())
        return all;
    QVariantMap chosen;
    for (const QString& name : names)
        if (all.contains(name))
            chosen.insert(name, all.value(name));
    return chosen;
}

// A depth of 0 gives the entry alone, 1 adds its direct children, and a negative depth is passed
// on as -1 to reach the whole tree. An unknown id gives an entry with no properties or children.
MenuLayout DBusMenu::layout(int id, int depth, const QStringList& names) {
    MenuLayout entry{id, propertiesOf(id, names), {}};
    QMenu* submenu = menuOf(id);
    if (!submenu || depth == 0)
        return entry;
    // Submenus come under watch as the walk reaches them; one below the requested depth is not
    // watched yet.
    watch(submenu);
    for (QAction* action : submenu->actions())
        entry.children.push_back(layout(idOf(action), depth < 0 ? -1 : depth - 1, names));
    return entry;
}

// Unknown ids are skipped, so the list can be shorter than ids and is matched by the id in each
// entry.
QList<MenuItemProperties> DBusMenu::properties(const QList<int>& ids, const QStringList& names) {
    QList<MenuItemProperties> list;
    for (const int id : ids)
        if (id == 0 || actionOf(id))
            list.push_back({id, propertiesOf(id, names)});
    return list;
}

QVariant DBusMenu::property(int id, const QString& name) {
    return propertiesOf(id, {name}).value(name);
}

// False means only that the id is unknown: a click on a disabled item or a submenu, or another
// kind of event, is answered with true and does nothing.
bool DBusMenu::event(int id, const QString& eventId) {
    QAction* action = actionOf(id);
    if (id != 0 && !action)
        return false;
    if (eventId == QLatin1String("clicked") && action && action->isEnabled() && !action->menu()) {
        // The action runs after this handler has answered: it may open windows or ask other peers.
        QMetaObject::invokeMethod(
            action,
            [action = QPointer<QAction>(action)] {
                // The action may have been disabled between the click and this queued call.
                if (action && action->isEnabled())
                    action->trigger();
            },
            Qt::QueuedConnection);
    }
    return true;
}

bool DBusMenu::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::ActionAdded:
        case QEvent::ActionRemoved:
        case QEvent::ActionChanged:
            changed();
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

void DBusMenu::watch(QMenu* menu) {
    // layout() comes here each time it visits a menu, which still ends up with one filter, so one
    // change is not reported twice.
    menu->removeEventFilter(this);
    menu->installEventFilter(this);
}

void DBusMenu::changed() {
    // A rebuild changes many actions at once: the tray hears of it once, when the loop runs again.
    if (std::exchange(announcing_, true))
        return;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the signal, so a change made in response is announced in a round of its
        // own. Thirty changes in one go raise the revision by one, say from 4 to 5, and parent 0
        // stands for the whole tree.
        announcing_ = false;
        ++revision_;
        emit adaptor_->LayoutUpdated(revision_, 0);
    });
}

}  // namespace orvik::tray

#include "dbus_menu.moc"
