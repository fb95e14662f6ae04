#pragma once
// A QMenu exported on the session bus as com.canonical.dbusmenu, the menu a StatusNotifierItem tray
// draws: every action is an entry (label with '_' for the mnemonic, enabled, visible, separator,
// check mark, picture as PNG bytes, submenu). A change of the menu's actions (added, removed, changed)
// is announced with LayoutUpdated once the loop runs again; the tray's "clicked" triggers the action,
// after the D-Bus handler has returned (an action may ask another peer).
//
// Main thread only. Does not own the menu; the menu must outlive the exporter. export() fails (false,
// with the reason) when the bus is missing or the path is taken; nothing throws.
//
//     DBusMenu menu(&qmenu);
//     if (!menu.exportAt(bus, "/MenuBar", &why)) trace(why);

#include "platform/tray/wire_types.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <string>

class QAction;
class QMenu;

namespace orvik::tray {

class DBusMenuAdaptor;

class DBusMenu : public QObject {
    Q_OBJECT
public:
    explicit DBusMenu(QMenu* menu, QObject* parent = nullptr);
    ~DBusMenu() override;

    bool exportAt(QDBusConnection bus, const QString& path, std::string* error = nullptr);

    // ---- what the adaptor answers ----
    uint revision() const { return revision_; }
    // The entry (0: the menu itself) down to the given depth (-1: all), with the named properties (none: all).
    MenuLayout layout(int id, int depth, const QStringList& names);
    QList<MenuItemProperties> properties(const QList<int>& ids, const QStringList& names);
    QVariant property(int id, const QString& name);
    // False when no entry has that id.
    bool event(int id, const QString& eventId);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int idOf(QAction* action);
    QAction* actionOf(int id) const;
    QMenu* menuOf(int id) const;
    QVariantMap propertiesOf(int id, const QStringList& names);
    void watch(QMenu* menu);
    void changed();

    QPointer<QMenu> menu_;
    DBusMenuAdaptor* adaptor_ = nullptr;
    QDBusConnection bus_{QString()};
    QString path_;
    QHash<QAction*, int> ids_;
    QHash<int, QPointer<QAction>> actions_;
    int nextId_ = 1;
    uint revision_ = 1;
    bool announcing_ = false;
};

}  // namespace orvik::tray
