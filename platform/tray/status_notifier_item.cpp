/*
 * Puts one tray item on the session bus and keeps it registered with whichever watcher owns the
 * watcher name. The constructor opens a connection for this item, exports the menu and the item,
 * claims a bus name and then calls the watcher without waiting for its answer. The adaptor answers
 * property reads from the item's current title and pictures, so a setter stores the new value and
 * then signals the tray to read again. Owner changes and late answers meet in attempt_, which
 * decides whether an answer still counts.
 */
#include "platform/tray/status_notifier_item.h"

#include "platform/ipc/session_bus.h"
#include "platform/logging/logging.h"
#include "platform/tray/dbus_menu.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QImage>
#include <QtEndian>
#include <atomic>

namespace orvik::tray {

namespace {

void trace(logging::Level level, const std::string& text) {
    logging::log("tray", level, text);
}

// Gives one picture for each size the icon reports. An icon that reports no sizes, as a scalable
// one may, is drawn once at 22x22, and a null icon gives an empty list.
QList<IconPixmap> pixmapsOf(const QIcon& icon) {
    QList<IconPixmap> pixmaps;
    if (icon.isNull())
        return pixmaps;
    QList<QSize> sizes = icon.availableSizes();
    if (sizes.isEmpty())
        sizes = {QSize(22, 22)};
    for (const QSize& size : sizes) {
        // ARGB32 holds each pixel as one 32-bit value with alpha in the top byte and colours not
        // premultiplied, which the quint32 reads below rely on.
        const QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull())
            continue;
        // The image's own size is sent, since QIcon may return a pixmap smaller than the size
        // asked for.
        IconPixmap pixmap{image.width(), image.height(), {}};
        // Four bytes per pixel, so 22x22 takes 1936 bytes. The cast makes the multiplication run
        // in qsizetype rather than int.
        pixmap.argb.resize(qsizetype(image.width()) * image.height() * 4);
        auto* out = reinterpret_cast<uchar*>(pixmap.argb.data());
        // Rows are read through constScanLine(), while out runs on without gaps. Each pixel is
        // written high byte first whatever the host's order: 0x80FF0000 becomes 80 FF 00 00.
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x, out += 4)
                qToBigEndian<quint32>(line[x], out);
        }
        pixmaps.push_back(pixmap);
    }
    return pixmaps;
}

}  // namespace

// The item's face on the bus, with no state of its own. It is a child of the item, which therefore
// deletes it, and its properties are read afresh on each request.
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ empty)
    Q_PROPERTY(QString IconName READ empty)
    Q_PROPERTY(QList<orvik::tray::IconPixmap> IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ empty)
    Q_PROPERTY(QList<orvik::tray::IconPixmap> OverlayIconPixmap READ none)
    Q_PROPERTY(QString AttentionIconName READ empty)
    Q_PROPERTY(QList<orvik::tray::IconPixmap> AttentionIconPixmap READ none)
    Q_PROPERTY(QString AttentionMovieName READ empty)
    Q_PROPERTY(orvik::tray::ToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
public:
    explicit StatusNotifierItemAdaptor(StatusNotifierItem* item) : QDBusAbstractAdaptor(item), item_(item) {}

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return item_->id(); }
    QString title() const { return item_->title(); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString empty() const { return {}; }
    QList<orvik::tray::IconPixmap> iconPixmap() const { return item_->iconPixmaps(); }
    QList<orvik::tray::IconPixmap> none() const { return {}; }
    orvik::tray::ToolTip toolTip() const { return item_->toolTip(); }
    bool itemIsMenu() const { return true; }
    QDBusObjectPath menu() const { return QDBusObjectPath(QString::fromLatin1(kMenuPath)); }

public slots:
    // The click position is dropped: both calls end in the item's activated() signal, which takes
    // no coordinates.
    void ContextMenu(int, int) { item_->activate(); }
    void Activate(int, int) { item_->activate(); }
    void SecondaryActivate(int, int) {}
    void Scroll(int, const QString&) {}

signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    StatusNotifierItem* item_;
};

StatusNotifierItem::StatusNotifierItem(const QString& id, QMenu* menu, QObject* parent)
    : QObject(parent), id_(id), bus_(QString()) {
    registerTrayWireTypes();
    static std::atomic<int> items{0};
    // Keeps names distinct when a process makes several items: the first one in process 4242 uses
    // connection "orvik-tray-1" and bus name "org.kde.StatusNotifierItem-4242-1".
    const int number = ++items;
    bus_ = ipc::connectSessionBus(QStringLiteral("orvik-tray-%1").arg(number));
    serviceName_ = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(::getpid()).arg(number);
    // Made before the connection is checked, because setIcon() and setToolTip() use adaptor_ even
    // when the export fails.
    adaptor_ = new StatusNotifierItemAdaptor(this);
    menu_ = std::make_unique<DBusMenu>(menu);
    if (!bus_.isConnected()) {
        error_ = "no session bus";
        trace(logging::Level::warning, "no tray item: " + error_);
        return;
    }
    std::string why;
    // Stops at the first step that fails. The name is claimed last, so a peer that finds it also
    // finds both objects. When exportAt() gave no reason, the text comes from the connection's
    // last error.
    if (!menu_->exportAt(bus_, QString::fromLatin1(kMenuPath), &why) ||
        !bus_.registerObject(QString::fromLatin1(kItemPath), this, QDBusConnection::ExportAdaptors) ||
        !bus_.registerService(serviceName_)) {
        error_ = why.empty() ? "cannot export the tray item: " + bus_.lastError().message().toStdString() : why;
        trace(logging::Level::warning, "no tray item: " + error_);
        return;
    }
    exported_ = true;
    // Watched before the first attempt, so a watcher that comes between the two is not missed.
    watcher_ = new QDBusServiceWatcher(QString::fromLatin1(kWatcherService), bus_,
                                       QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) { ownerChanged(owner); });
    registerWithWatcher();
}

StatusNotifierItem::~StatusNotifierItem() {
    // The watcher goes first, so no owner change can start a new registration during teardown. The
    // menu exporter goes while the connection is still open, and the connection is closed last.
    delete watcher_;
    menu_.reset();
    if (bus_.isConnected()) {
        bus_.unregisterObject(QString::fromLatin1(kItemPath));
        bus_.unregisterService(serviceName_);
    }
    QDBusConnection::disconnectFromBus(bus_.name());
}

void StatusNotifierItem::setIcon(const QIcon& icon) {
    // Stored before the signal, which carries no picture: a tray that answers it by reading
    // IconPixmap gets the new list.
    pixmaps_ = pixmapsOf(icon);
    emit adaptor_->NewIcon();
}

void StatusNotifierItem::setToolTip(const QString& title) {
    title_ = title;
    emit adaptor_->NewTitle();
    emit adaptor_->NewToolTip();
}

void StatusNotifierItem::ownerChanged(const QString& owner) {
    // Makes any answer still on its way stale, even when no new owner follows. If attempt 1 is
    // pending when the owner changes, this makes it 2 and registerWithWatcher() makes it 3, so the
    // answer to 1 is ignored.
    ++attempt_;
    // Cleared before the signal, and signalled just when the item had been registered.
    if (std::exchange(registered_, false))
        emit registeredChanged(false);
    if (owner.isEmpty()) {
        trace(logging::Level::info, "the tray's watcher has gone");
        emit noWatcher();
        return;
    }
    registerWithWatcher();
}

void StatusNotifierItem::registerWithWatcher() {
    const quint64 attempt = ++attempt_;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath), QString::fromLatin1(kWatcherService),
        QStringLiteral("RegisterStatusNotifierItem"));
    call << serviceName_;
    // A child of the item, so a pending call's watcher is deleted with it; otherwise the handler
    // below releases it, stale answers included.
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, attempt](QDBusPendingCallWatcher* answer) {
        answer->deleteLater();
        if (attempt != attempt_)
            return;
        const QDBusPendingReply<> reply = *answer;
        if (reply.isError()) {
            // No watcher yet is the usual case at login; the next one to appear is told.
            const auto kind = reply.error().type();
            if (kind == QDBusError::ServiceUnknown) {
                emit noWatcher();
                return;
            }
            trace(logging::Level::warning,
                  "the tray's watcher refused the item: " + reply.error().message().toStdString());
            return;
        }
        trace(logging::Level::info, "registered with the tray's watcher");
        // Set before the signal because listeners ask registered() while handling it, as
        // TrayIcon::updateXEmbed() does to hide its own icon.
        registered_ = true;
        emit registeredChanged(true);
    });
}

}  // namespace orvik::tray

#include "status_notifier_item.moc"
