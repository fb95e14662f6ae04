#pragma once
// The desktop around a connector, simulated for tests: a media player on the private session bus that
// speaks MPRIS and records "Pause", and Skype installed as the desktop entry "com.skype.skype" in a
// scratch XDG tree whose program records each start.

#include "platform/ipc/session_bus.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/temp_dir.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <string>

namespace connectortest {

// One player "org.mpris.MediaPlayer2.<name>" with the playback status it is given.
class MprisPlayer : public QDBusVirtualObject {
public:
    MprisPlayer(const QString& name, const QString& status)
        : busName_(QStringLiteral("org.mpris.MediaPlayer2.") + name),
          connectionName_(QStringLiteral("mpris-") + name),
          connection_(orvik::ipc::connectSessionBus(connectionName_)),
          status_(status) {
        registered_ = connection_.registerVirtualObject(QStringLiteral("/org/mpris/MediaPlayer2"), this) &&
                      connection_.registerService(busName_);
    }
    ~MprisPlayer() override {
        connection_.unregisterService(busName_);
        connection_.unregisterObject(QStringLiteral("/org/mpris/MediaPlayer2"));
        QDBusConnection::disconnectFromBus(connectionName_);
    }

    bool registered() const { return registered_; }
    int pauses() const { return pauses_; }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") &&
            message.member() == QLatin1String("Get") && message.arguments().value(1).toString() == "PlaybackStatus") {
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(status_))));
            return true;
        }
        if (message.interface() == QLatin1String("org.mpris.MediaPlayer2.Player") &&
            message.member() == QLatin1String("Pause")) {
            ++pauses_;
            status_ = QStringLiteral("Paused");
            connection.send(message.createReply());
            return true;
        }
        return false;
    }

private:
    QString busName_;
    QString connectionName_;
    QDBusConnection connection_;
    QString status_;
    bool registered_ = false;
    int pauses_ = 0;
};

// Skype's desktop entry in a scratch XDG data folder; its program appends a line to a file when started.
class SkypeInstallation {
public:
    SkypeInstallation() : dataHome_("XDG_DATA_HOME", (dir_ / "data").string()) {
        std::filesystem::create_directories(dir_ / "data/applications");
        // Not named like Skype: other tests of the machine look for running Skype processes by name.
        const auto program = dir_ / "start-recorder";
        // With "stay" it keeps running, as a Skype the user started.
        std::ofstream(program) << "#!/bin/sh\necho started >> '" << startsFile().string()
                               << "'\n[ \"$1\" = stay ] || exit 0\nsleep 60 & trap 'kill $!; exit 0' TERM; wait\n";
        ::chmod(program.c_str(), 0755);
        std::ofstream(dir_ / "data/applications/com.skype.skype.desktop")
            << "[Desktop Entry]\nType=Application\nName=Skype\nExec=" << program.string() << "\n";
    }
    std::filesystem::path program() const { return dir_ / "start-recorder"; }
    std::filesystem::path startsFile() const { return dir_ / "starts"; }
    int starts() const {
        std::ifstream in(startsFile());
        int lines = 0;
        for (std::string line; std::getline(in, line);)
            ++lines;
        return lines;
    }

private:
    orvik::testing::TempDir dir_;
    orvik::testing::ScopedEnv dataHome_;
};

}  // namespace connectortest
