// SkypeBridge: the connector between the maker's headsets and Skype.
//
//     SkypeBridge [--demo]
//
// Runs on the user's session bus until SIGTERM or SIGINT. --demo runs on the simulated HID backend with one
// virtual headset (which is also the system's default audio device) and a scripted user: the hook goes off
// one second after the ringer starts and back on two seconds after the call is connected. In the demo, the
// lines "unplug" and "plug" on standard input take the headset off the bus and put it back, and "dect"
// plugs in a Taldor 50 DECT base whose headset docks and reports the battery at 80 %.

#include "QXConnectorProgram.h"
#include "QXHeadSetProvider.h"
#include "QXSkypeInterface.h"
#include "QXStatusAppDO.h"
#include "QXTrace.h"

#include "platform/app/application.h"
#include "platform/audio/default_devices.h"
#include "platform/bundle/bundle.h"
#include "platform/hid/backend.h"
#include "platform/hid/simulated/simulated_backend.h"
#include "platform/hid/simulated/virtual_headset.h"
#include "platform/ipc/service.h"
#include "platform/usb_location/location_id.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr int kApplicationCategory = 2;

void trace(const QString& text, int severity = 2) {
    QXTrace::writeLine(text, kApplicationCategory, severity);
}

// The application delegate: owns the vended connection, the headset provider and the Skype link.
class QXSkypeSoftphoneDriverAppDelegate {
public:
    void applicationDidFinishLaunching() {
        const auto bundle = orvik::Bundle::main();
        connection = std::make_unique<orvik::ipc::Service>(QStringLiteral("SkypeAgentServer"));
        QXTrace::configureFromInfo(bundle.info());
        if (QXTrace::isTraceOn())
            trace(QStringLiteral(" ----------- SkypeBridge Log------------\n"), 6);
        headSetProvider =
            std::make_unique<QXHeadSetProvider>(QXConnectorProgram::deviceConfiguration(bundle),
                                                QXConnectorProgram::deviceSettingsPath("SkypeBridge", bundle));
        trace(QStringLiteral("Initialized head set provider"));
        QXConnectorProgram::vendDriverDelegate(*connection, *headSetProvider,
                                               [this] { return softPhoneConnection->getSoftphoneStatus(); });
        // The vended object answers only once the provider and the link behind it exist.
        softPhoneConnection = std::make_unique<QXSkypeInterface>();
        softPhoneConnection->setDriverDelegate(headSetProvider.get());
        softPhoneConnection->connectToSkype();
        trace(QStringLiteral("Initialized Soft phone interface"));
        QXConnectorProgram::registerConnector(*connection, QStringLiteral("Skype"));
        QXStatusAppDO().sendResetDeviceSoftphoneInfo();
    }

    void applicationWillTerminate() {
        trace(QStringLiteral("SkypeBridge terminated successfully"));
        if (softPhoneConnection)
            softPhoneConnection->disconnectFromSkype();
        // Locks this process holds stay in the shared table, for the next connector to take over; the
        // objects are let go without their tear-down for the same reason.
        (void)softPhoneConnection.release();
        (void)headSetProvider.release();
    }

private:
    std::unique_ptr<orvik::ipc::Service> connection;
    std::unique_ptr<QXHeadSetProvider> headSetProvider;
    std::unique_ptr<QXSkypeInterface> softPhoneConnection;
};

// The demo's headset and the user who wears it.
class DemoUser {
public:
    DemoUser() {
        orvik::hid::VirtualHeadsetConfig config;
        config.properties.productId = 0x0A10;
        config.productTypeId = 0x0A10;
        config.properties.product = "Orvik Solenne 20";
        const std::array<std::uint8_t, 1> ports{2};
        config.properties.locationId = orvik::usb::locationId(1, ports);
        headset = orvik::hid::VirtualHeadset::create(config);
        headset->setParameter(0x02, 0x10, {'D', 'E', 'M', 'O', 0});
        backend = orvik::hid::SimulatedBackend::create();
        orvik::hid::setDefaultBackend(backend);
        orvik::audio::setNameSource([](orvik::audio::Direction) { return std::optional<QString>("Orvik Solenne 20"); });
    }

    void start() {
        backend->plug(headset);
        say("plugged in");
        QObject::connect(&watch, &QTimer::timeout, [this] { look(); });
        watch.start(50);
        QObject::connect(&input, &QSocketNotifier::activated, [this] { readInput(); });
    }

private:
    void readInput() {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);  // end of input: nothing more will come
            return;
        }
        pending.append(buffer, static_cast<qsizetype>(got));
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (line == "unplug") {
                backend->unplug(headset);
                say("unplugged");
            } else if (line == "plug") {
                backend->plug(headset);
                say("plugged in");
            } else if (line == "dect" && !base) {
                plugDectBase();
            }
        }
    }

    void plugDectBase() {
        orvik::hid::VirtualHeadsetConfig config;
        config.properties.productId = 0x0B20;
        config.properties.product = "Orvik Taldor 50";
        const std::array<std::uint8_t, 1> ports{3};
        config.properties.locationId = orvik::usb::locationId(1, ports);
        config.address = 4;
        config.productTypeId = 0x0B20;
        base = orvik::hid::VirtualHeadset::create(config);
        const auto text = [](const char* value) {
            return std::vector<std::uint8_t>(value, value + std::strlen(value) + 1);
        };
        base->setParameter(0x02, 0x10, text("BASE-DEMO"));
        // Its headset, at address 2.
        base->setParameter(0x02, 0x14, {0x0A, 0x31}, 2);
        base->setParameter(0x02, 0x11, text("Orvik Taldor HS"), 2);
        base->setParameter(0x02, 0x12, text("3.1"), 2);
        base->setParameter(0x02, 0x10, text("HS-DEMO"), 2);
        backend->plug(base);
        say("DECT base plugged in");
        QTimer::singleShot(1000, [this] {
            base->sendPacket({0x04, 0x00, 0x00, 0x07, 0x05, 0x01, 0x02});  // the headset docks
            say("DECT headset attached");
        });
        QTimer::singleShot(2000, [this] {
            base->sendPacket({0x04, 0x00, 0x00, 0x08, 0x05, 0x03, 0x00, 80});  // battery at 80 %
            say("DECT battery at 80 %");
        });
    }

    void say(const char* what) {
        std::printf("[headset] %s\n", what);
        std::fflush(stdout);
    }

    void look() {
        const bool ringer = headset->outputOn(0x0B, 0x9E) || headset->outputOn(0x08, 0x18);
        const bool hook = headset->outputOn(0x08, 0x17);
        if (step == 0 && ringer) {
            say("ringing: the user takes the call in a second");
            step = 1;
            QTimer::singleShot(1000, [this] {
                headset->setButton(0x20, true);
                say("hook off");
            });
        } else if (step == 1 && hook && !ringer) {
            say("connected: the user hangs up in two seconds");
            step = 2;
            QTimer::singleShot(2000, [this] {
                headset->setButton(0x20, false);
                say("hook on");
            });
        } else if (step == 2 && !hook) {
            say("call over: outputs off");
            step = 3;
        }
    }

    std::shared_ptr<orvik::hid::VirtualHeadset> headset;
    std::shared_ptr<orvik::hid::VirtualHeadset> base;
    std::shared_ptr<orvik::hid::SimulatedBackend> backend;
    QTimer watch;
    QSocketNotifier input{STDIN_FILENO, QSocketNotifier::Read};
    QByteArray pending;
    int step = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const bool demo = argc > 1 && std::strcmp(argv[1], "--demo") == 0;
    QXSkypeSoftphoneDriverAppDelegate delegate;
    std::unique_ptr<DemoUser> user;
    return orvik::app::run(argc, argv,
                           {.didFinishLaunching =
                                [&] {
                                    // The headset is plugged in before the connector starts, as a user's is.
                                    if (demo) {
                                        user = std::make_unique<DemoUser>();
                                        user->start();
                                    }
                                    delegate.applicationDidFinishLaunching();
                                },
                            .willTerminate = [&] { delegate.applicationWillTerminate(); }});
}
