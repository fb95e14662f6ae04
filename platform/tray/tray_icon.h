#pragma once
// The program's icon in the desktop's tray, whichever tray there is and whenever it comes: a
// StatusNotifierItem for trays that draw exported menus (always offered on the bus, registered with each
// watcher that appears), and on X11 without such a tray an XEmbed icon (Qt's QSystemTrayIcon) once an
// XEmbed tray owns its selection, at start or later. The XEmbed icon steps aside while a watcher has the
// item, so the user never sees two. Icon, tooltip and menu are kept across trays coming and going.
//
// Main thread, after the QApplication. Does not own the menu, which must outlive the icon. Failures (no
// bus) are traced by the "tray" logger; the icon then waits for an XEmbed tray alone. Nothing throws.
//
//     TrayIcon tray(QStringLiteral("orvik-menu"), &menu);
//     tray.setIcon(icon);
//     connect(&tray, &TrayIcon::trayChanged, [&] { rebuildMenuFor(tray.exportsMenu()); });

#include "platform/tray/status_notifier_item.h"

#include <QIcon>
#include <QObject>
#include <QPointer>

class QMenu;
class QSystemTrayIcon;

namespace orvik::tray {

class TrayIcon : public QObject {
    Q_OBJECT
public:
    TrayIcon(const QString& id, QMenu* menu, QObject* parent = nullptr);
    ~TrayIcon() override;

    void setIcon(const QIcon& icon);
    void setToolTip(const QString& text);

    // A tray shows the icon now: a watcher took the item, or the XEmbed icon is docked.
    bool shown() const;
    // The tray draws the exported menu (plain entries only) rather than the program's own.
    bool exportsMenu() const { return item_.registered(); }
    const StatusNotifierItem& statusNotifierItem() const { return item_; }

signals:
    // A tray came, went or changed hands: what shows the menu may differ now.
    void trayChanged();
    // The user clicked the icon where the tray does not open the menu itself.
    void activated();

private slots:
    void xembedTrayChanged();

private:
    void followXEmbedTray();
    void updateXEmbed();

    QPointer<QMenu> menu_;
    StatusNotifierItem item_;
    QSystemTrayIcon* xembed_ = nullptr;
    bool watchingXEmbed_ = false;
    QIcon icon_;
    QString toolTip_;
};

}  // namespace orvik::tray
