#include "platform/tray/tray_icon.h"

#include "platform/logging/logging.h"

#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>

namespace orvik::tray {

namespace {

bool onX11() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

}  // namespace

TrayIcon::TrayIcon(const QString& id, QMenu* menu, QObject* parent) : QObject(parent), menu_(menu), item_(id, menu) {
    connect(&item_, &StatusNotifierItem::activated, this, &TrayIcon::activated);
    connect(&item_, &StatusNotifierItem::registeredChanged, this, [this] {
        updateXEmbed();
        emit trayChanged();
    });
    // The XEmbed icon is made only once no watcher is known to be there: Qt would take a watcher that is
    // there for an item of its own, and the tray would show two.
    connect(&item_, &StatusNotifierItem::noWatcher, this, &TrayIcon::updateXEmbed);
    if (!item_.exported())
        updateXEmbed();
}

TrayIcon::~TrayIcon() {
    delete xembed_;
}

void TrayIcon::setIcon(const QIcon& icon) {
    icon_ = icon;
    item_.setIcon(icon);
    if (xembed_)
        xembed_->setIcon(icon);
}

void TrayIcon::setToolTip(const QString& text) {
    toolTip_ = text;
    item_.setToolTip(text);
    if (xembed_)
        xembed_->setToolTip(text.toHtmlEscaped());
}

bool TrayIcon::shown() const {
    return item_.registered() || (xembed_ && xembed_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable());
}

void TrayIcon::updateXEmbed() {
    if (!onX11())
        return;
    if (item_.registered()) {
        if (xembed_)
            xembed_->hide();
        return;
    }
    followXEmbedTray();
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    if (!xembed_) {
        xembed_ = new QSystemTrayIcon;
        xembed_->setIcon(icon_);
        xembed_->setToolTip(toolTip_.toHtmlEscaped());
        xembed_->setContextMenu(menu_);
        connect(xembed_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                emit activated();
        });
    }
    // Shown anew so that a tray that has just come takes it.
    xembed_->hide();
    xembed_->show();
    logging::log("tray", logging::Level::info, "shown in the XEmbed tray");
}

void TrayIcon::followXEmbedTray() {
    if (std::exchange(watchingXEmbed_, true))
        return;
    // The X11 platform tells of the tray's selection changing hands (a panel that starts or restarts).
    auto* native = reinterpret_cast<QObject*>(QGuiApplication::platformNativeInterface());
    if (native)
        connect(native, SIGNAL(systemTrayWindowChanged(QScreen*)), this, SLOT(xembedTrayChanged()));
}

void TrayIcon::xembedTrayChanged() {
    if (item_.registered())
        return;
    updateXEmbed();
    emit trayChanged();
}

}  // namespace orvik::tray
