#pragma once
// A tray icon for trays that speak StatusNotifierItem (KDE Plasma, GNOME with the AppIndicator
// extension, XFCE's and LXQt's panels): the item (org.kde.StatusNotifierItem at "/StatusNotifierItem")
// and its menu (com.canonical.dbusmenu at "/MenuBar") under a bus name of its own,
// "org.kde.StatusNotifierItem-<pid>-<n>". It follows the tray's watcher, "org.kde.StatusNotifierWatcher",
// through the bus's name-owner signals (nothing polls): it registers with the watcher there at start, with
// one that appears later (a panel that starts after the program) and again with each new owner (a panel
// that restarts). The icon, tooltip and menu stay as they are across all of it.
//
// Main thread only. Does not own the menu, which must outlive the item. Without a bus the item is not
// exported (exported() false, the reason in error()) and never registers; a watcher that refuses the
// item leaves it unregistered until the next one appears. Nothing throws.
//
//     StatusNotifierItem item(QStringLiteral("orvik-menu"), &menu);
//     item.setIcon(icon);
//     connect(&item, &StatusNotifierItem::registeredChanged, ...);

#include "platform/tray/wire_types.h"

#include <QDBusConnection>
#include <QIcon>
#include <QObject>
#include <memory>
#include <string>

class QDBusServiceWatcher;
class QMenu;

namespace orvik::tray {

class DBusMenu;
class StatusNotifierItemAdaptor;

inline constexpr char kWatcherService[] = "org.kde.StatusNotifierWatcher";
inline constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
inline constexpr char kItemPath[] = "/StatusNotifierItem";
inline constexpr char kMenuPath[] = "/MenuBar";

class StatusNotifierItem : public QObject {
    Q_OBJECT
public:
    StatusNotifierItem(const QString& id, QMenu* menu, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    bool exported() const { return exported_; }
    const std::string& error() const { return error_; }
    // The current watcher has taken the item.
    bool registered() const { return registered_; }
    QString serviceName() const { return serviceName_; }

    void setIcon(const QIcon& icon);
    void setToolTip(const QString& title);

    // ---- what the adaptor answers ----
    QString id() const { return id_; }
    QString title() const { return title_; }
    QList<IconPixmap> iconPixmaps() const { return pixmaps_; }
    ToolTip toolTip() const { return {QString(), pixmaps_, title_, QString()}; }
    void activate() { emit activated(); }

signals:
    void registeredChanged(bool registered);
    // No watcher took the item: none is on the bus (at start, or the last one went).
    void noWatcher();
    // The tray's primary action on the item (a click where the tray does not open the menu itself).
    void activated();

private:
    void ownerChanged(const QString& owner);
    void registerWithWatcher();

    QString id_;
    QString title_;
    QList<IconPixmap> pixmaps_;
    QDBusConnection bus_;
    QString serviceName_;
    std::unique_ptr<DBusMenu> menu_;
    StatusNotifierItemAdaptor* adaptor_ = nullptr;
    QDBusServiceWatcher* watcher_ = nullptr;
    bool exported_ = false;
    bool registered_ = false;
    std::string error_;
    quint64 attempt_ = 0;  // an answer from a watcher that has gone since is not taken
};

}  // namespace orvik::tray
