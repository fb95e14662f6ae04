#pragma once
// Notifications broadcast to every program of the user's session.
//
// A notification is the signal Posted(name s, object s, userInfo a{sv}) of interface
// "com.orvik.Notifications" on path "/com/orvik/Notifications". An observer names the notification it
// wants and the bus delivers only those. A notification without an object carries an empty object string;
// userInfo follows platform/ipc/values.h (nil entries are left out). A program's own posts reach its own
// observers too.

#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

namespace orvik::ipc {

inline constexpr char kNotificationsInterface[] = "com.orvik.Notifications";
inline constexpr char kNotificationsPath[] = "/com/orvik/Notifications";

struct Notification {
    QString name;
    QString object;
    QVariantMap userInfo;
    QString sender;  // the unique bus name of the posting program (compare with ipc::ownerOf)
};

// False only when it could not be sent (no session bus).
bool post(const QString& name, const QString& object = {}, const QVariantMap& userInfo = {});

// Observing lasts as long as the returned object; the callback runs on the observing thread's event loop,
// never inside a wait of a call() (it runs once the wait is over: see ipc::whenNoCallWaits).
class Observer {
public:
    virtual ~Observer() = default;
};
std::unique_ptr<Observer> observe(const QString& name, std::function<void(const Notification&)> callback);

}  // namespace orvik::ipc
