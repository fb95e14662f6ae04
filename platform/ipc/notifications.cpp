#include "platform/ipc/notifications.h"
#include "platform/ipc/peer.h"
#include "platform/ipc/session_bus.h"

#include "platform/ipc/values.h"
#include "platform/logging/logging.h"

#include <spdlog/spdlog.h>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

namespace orvik::ipc {

namespace {

const QString kSignal = QStringLiteral("Posted");

class BusObserver : public QObject, public Observer {
    Q_OBJECT
public:
    BusObserver(QString name, std::function<void(const Notification&)> callback)
        : name_(std::move(name)), callback_(std::move(callback)) {
        connected_ = sessionBus().connect(QString(), QString::fromLatin1(kNotificationsPath),
                                          QString::fromLatin1(kNotificationsInterface), kSignal, QStringList{name_},
                                          QStringLiteral("ssa{sv}"), this, SLOT(posted(QDBusMessage)));
        if (!connected_)
            logging::get("ipc")->warn("cannot observe {}: no session bus", name_.toStdString());
    }

    ~BusObserver() override {
        if (connected_)
            sessionBus().disconnect(QString(), QString::fromLatin1(kNotificationsPath),
                                    QString::fromLatin1(kNotificationsInterface), kSignal, QStringList{name_},
                                    QStringLiteral("ssa{sv}"), this, SLOT(posted(QDBusMessage)));
    }

private slots:
    void posted(const QDBusMessage& message) {
        const auto arguments = message.arguments();
        if (arguments.size() != 3)
            return;
        Notification notification{arguments[0].toString(), arguments[1].toString(), fromBus(arguments[2]).toMap(),
                                  message.service()};
        // The bus already filters on the name; checking again costs nothing and keeps the promise exact.
        if (notification.name != name_)
            return;
        // Inside a call's wait an observer that calls could not wait for its answer (a peer announcing
        // itself, asked at once who it is): it runs once the wait is over, in order with the others.
        whenNoCallWaits(this, [this, notification] { callback_(notification); });
    }

private:
    QString name_;
    std::function<void(const Notification&)> callback_;
    bool connected_ = false;
};

}  // namespace

bool post(const QString& name, const QString& object, const QVariantMap& userInfo) {
    auto message = QDBusMessage::createSignal(QString::fromLatin1(kNotificationsPath),
                                              QString::fromLatin1(kNotificationsInterface), kSignal);
    message << name << object << withoutNils(userInfo);
    auto bus = sessionBus();
    if (bus.isConnected() && bus.send(message))
        return true;
    logging::get("ipc")->warn("cannot post {}: no session bus", name.toStdString());
    return false;
}

std::unique_ptr<Observer> observe(const QString& name, std::function<void(const Notification&)> callback) {
    return std::make_unique<BusObserver>(name, std::move(callback));
}

}  // namespace orvik::ipc

#include "notifications.moc"
