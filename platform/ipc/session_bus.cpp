/*
 * Reads the bus address from the environment once and lets both connection functions reach the
 * session bus only when its transports pass; otherwise they return a handle for a name that is not
 * connected here.
 */
#include "platform/ipc/session_bus.h"

#include "platform/logging/logging.h"

#include <spdlog/spdlog.h>
#include <QStringList>

namespace orvik::ipc {

namespace {

const QString kNoBus = QStringLiteral("orvik-ipc-no-bus");

bool sessionBusIsLocal() {
    // Worked out on the first call and kept for the process, so the error is logged once and later
    // changes to the variable go unseen.
    static const bool local = [] {
        const auto address = QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS"));
        const bool ok = isLocalBusAddress(address);
        if (!ok)
            logging::get("ipc")->error("the session bus address {} is not local: not used", address.toStdString());
        return ok;
    }();
    return local;
}

}  // namespace

bool isLocalBusAddress(const QString& address) {
    for (const auto& entry : address.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // For "unix:path=/a;tcp:host=b" the second entry yields "tcp", so one network entry
        // rejects the whole list.
        const auto transport = entry.section(QLatin1Char(':'), 0, 0).trimmed();
        if (transport == QLatin1String("tcp") || transport == QLatin1String("nonce-tcp"))
            return false;
    }
    return true;
}

QDBusConnection sessionBus() {
    return sessionBusIsLocal() ? QDBusConnection::sessionBus() : QDBusConnection(kNoBus);
}

QDBusConnection connectSessionBus(const QString& connectionName) {
    if (!sessionBusIsLocal())
        return QDBusConnection(kNoBus);
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
}

}  // namespace orvik::ipc
