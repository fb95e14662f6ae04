#pragma once
// logind for tests: a system bus of the test's own (DBUS_SYSTEM_BUS_ADDRESS points at it while this
// lives; the session bus address is left as it was) on which "org.freedesktop.login1" answers the
// manager's Inhibit from a thread of its own, so a caller may wait for the answer on the test's thread.
// Inhibit hands out the write end of a pipe and keeps the read end, which reads end-of-file once every
// copy of the handed-out end is closed, as logind sees a block end.
//
//     orvik::testing::LogindStandIn logind;
//     ASSERT_TRUE(logind.ready());
//     ... EXPECT_TRUE(logind.blockStands());

#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/scoped_env.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QThread>

#include <poll.h>
#include <unistd.h>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace orvik::testing {

class LogindStandIn {
public:
    LogindStandIn() {
        // A private bus sets the session address; this one stands for the system bus only.
        if (session_)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", session_->c_str(), 1);
        else
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (!systemBus_.running())
            return;
        system_.emplace("DBUS_SYSTEM_BUS_ADDRESS", systemBus_.address());
        thread_.start();
        manager_->moveToThread(&thread_);
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(systemBus_.address()), kName);
        ready_ = bus.registerVirtualObject("/org/freedesktop/login1", manager_.get()) &&
                 bus.registerService("org.freedesktop.login1");
    }
    ~LogindStandIn() {
        QDBusConnection::connectToBus(QString::fromStdString(systemBus_.address()), kName)
            .unregisterObject("/org/freedesktop/login1");
        QDBusConnection::disconnectFromBus(kName);
        thread_.quit();
        thread_.wait();
    }
    LogindStandIn(const LogindStandIn&) = delete;
    LogindStandIn& operator=(const LogindStandIn&) = delete;

    bool ready() const { return ready_; }
    // The arguments of the last Inhibit call; empty before one.
    QVariantList arguments() const { return manager_->lastArguments(); }
    // Whether the last block handed out still stands, waiting up to half a second for it to end.
    bool blockStands() const { return manager_->blockStands(); }

private:
    static constexpr const char* kName = "orvik-logind-stand-in";

    class Manager : public QDBusVirtualObject {
    public:
        ~Manager() override {
            if (readEnd_ >= 0)
                ::close(readEnd_);
        }
        QString introspect(const QString&) const override { return {}; }
        bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
            if (message.member() != "Inhibit")
                return false;
            int ends[2];
            if (::pipe(ends) != 0)
                return false;
            {
                QMutexLocker lock(&mutex_);
                arguments_ = message.arguments();
                if (readEnd_ >= 0)
                    ::close(readEnd_);
                readEnd_ = ends[0];
            }
            connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]))));
            ::close(ends[1]);  // the message took its own copy
            return true;
        }
        QVariantList lastArguments() const {
            QMutexLocker lock(&mutex_);
            return arguments_;
        }
        bool blockStands() const {
            QMutexLocker lock(&mutex_);
            if (readEnd_ < 0)
                return false;
            pollfd watch{readEnd_, POLLIN, 0};
            return ::poll(&watch, 1, 500) == 0;
        }

    private:
        mutable QMutex mutex_;
        QVariantList arguments_;
        int readEnd_ = -1;
    };

    static std::optional<std::string> sessionAddress() {
        const char* value = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        return value ? std::optional<std::string>(value) : std::nullopt;
    }

    std::optional<std::string> session_ = sessionAddress();  // before the bus below changes it
    PrivateBus systemBus_;
    bool ready_ = false;
    std::optional<ScopedEnv> system_;
    QThread thread_;
    std::unique_ptr<Manager> manager_ = std::make_unique<Manager>();
};

}  // namespace orvik::testing
