#include "platform/power/power.h"

#include "platform/logging/logging.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QObject>
#include <QString>

#include <spdlog/spdlog.h>

#include <atomic>

namespace orvik::power {

namespace {

const QString kLogin = QStringLiteral("org.freedesktop.login1");

// The system bus's address, read anew for every watcher: tests point it at a bus of their own.
QString systemBusAddress() {
    return qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS", QStringLiteral("unix:path=/run/dbus/system_bus_socket"));
}

QString nextConnectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("orvik-power-%1").arg(++counter);
}

class Receiver : public QObject {
    Q_OBJECT
public:
    explicit Receiver(std::function<void()> onWake) : onWake_(std::move(onWake)) {}

public slots:
    void prepareForSleep(bool sleeping) {
        if (!sleeping && onWake_)
            onWake_();
    }

private:
    std::function<void()> onWake_;
};

}  // namespace

struct WakeWatcher::Impl {
    QString connectionName = nextConnectionName();
    Receiver receiver;
    bool watching = false;
    explicit Impl(std::function<void()> onWake) : receiver(std::move(onWake)) {}
};

WakeWatcher::WakeWatcher(std::function<void()> onWake) : impl_(std::make_unique<Impl>(std::move(onWake))) {
    QDBusConnection bus = QDBusConnection::connectToBus(systemBusAddress(), impl_->connectionName);
    if (!bus.isConnected()) {
        orvik::logging::get("power")->info("no system bus: no wake events ({})",
                                           bus.lastError().message().toStdString());
        return;
    }
    // Naming the service makes the bus deliver only what the owner of that name sends.
    impl_->watching =
        bus.connect(kLogin, QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                    QStringLiteral("PrepareForSleep"), &impl_->receiver, SLOT(prepareForSleep(bool)));
}

WakeWatcher::~WakeWatcher() {
    QDBusConnection::disconnectFromBus(impl_->connectionName);
}

bool WakeWatcher::watching() const {
    return impl_->watching;
}

}  // namespace orvik::power

#include "power.moc"
