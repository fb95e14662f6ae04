#include "platform/audio/default_devices.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <chrono>

using namespace orvik;
using namespace std::chrono_literals;

TEST(DefaultAudioDevices, InjectedNamesStandInForTheSoundServer) {
    audio::setNameSource([](audio::Direction direction) -> std::optional<QString> {
        if (direction == audio::Direction::input)
            return QStringLiteral("Orvik Evolve 65");
        return std::nullopt;
    });
    EXPECT_EQ(audio::defaultDeviceName(audio::Direction::input).value_or(""), "Orvik Evolve 65");
    EXPECT_FALSE(audio::defaultDeviceName(audio::Direction::output));
    audio::setNameSource({});
}

TEST(DefaultAudioDevices, NoSoundServerGivesNoneWithinTheTimeOut) {
    orvik::testing::ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/orvik-no-pulse");
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(audio::defaultDeviceName(audio::Direction::input, 300ms));
    EXPECT_FALSE(audio::defaultDeviceName(audio::Direction::output, 300ms));
    EXPECT_LT(timer.elapsed(), 2000);
}

namespace {

// A real sound server of the test's own: PulseAudio on a socket in a scratch folder, its home and runtime
// folders there too, with one null sink that names its product as a USB headset does and whose monitor,
// the default input, has only a description.
class SoundServer {
public:
    SoundServer() {
        const QString folder = QString::fromStdString(scratch_.path().string());
        socket_ = folder + "/native";
        auto environment = QProcessEnvironment::systemEnvironment();
        for (const char* variable : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
            environment.insert(variable, folder);
        environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder + "/no-bus");
        server_.setProcessEnvironment(environment);
        server_.setReadChannel(QProcess::StandardError);
        server_.start("pulseaudio",
                      {"-n", "--daemonize=no", "--system=no", "--use-pid-file=no", "--exit-idle-time=-1",
                       "--disable-shm=yes", "--realtime=no", "--high-priority=no", "--log-target=stderr",
                       "--log-level=info", "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket_, "-L",
                       "module-null-sink sink_name=orvik_out sink_properties='device.description=\"Speaker Out\" "
                       "device.product.name=\"Solenne 20 USB\"'"});
        // The server says when it is ready to take clients; nothing is asked before that.
        QDeadlineTimer deadline(30s);
        while (!log_.contains("Daemon startup complete") && server_.state() != QProcess::NotRunning &&
               !deadline.hasExpired() && server_.waitForReadyRead(int(deadline.remainingTime())))
            log_ += server_.readAllStandardError();
    }
    ~SoundServer() {
        server_.terminate();
        server_.waitForFinished(10000);
    }
    bool ready() const { return log_.contains("Daemon startup complete"); }
    const QByteArray& log() const { return log_; }
    QString address() const { return "unix:" + socket_; }

private:
    orvik::testing::TempDir scratch_;
    QString socket_;
    QProcess server_;
    QByteArray log_;
};

}  // namespace

TEST(DefaultAudioDevices, TheSoundServerNamesEachDefaultByItsProductElseItsDescription) {
    SoundServer server;
    ASSERT_TRUE(server.ready()) << server.log().toStdString();
    orvik::testing::ScopedEnv address("PULSE_SERVER", server.address().toStdString());
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(audio::defaultDeviceName(audio::Direction::output, 10s).value_or("none"), "Solenne 20 USB");
    EXPECT_EQ(audio::defaultDeviceName(audio::Direction::input, 10s).value_or("none"), "Monitor of Speaker Out");
    // Each question ends with the server's last answer, not at its time-out.
    EXPECT_LT(timer.elapsed(), 5000);
}
