/*
 * Simulates a headset, and on request a DECT base and a Bluetooth adapter, together with the
 * person using them. Commands on standard input plug devices in and out, while a 50 ms timer polls
 * what the host has written to them and answers with button presses and packets. The step counter
 * carries a call from ringing through connected to hung up, so that the next one can start. All of
 * it runs from event loop callbacks, and the simulated backend has to be installed before the
 * connector's own launch code runs, which withDemo arranges by wrapping the launch hook.
 */
#include "QXDemoHeadset.h"

#include "platform/audio/default_devices.h"
#include "platform/hid/backend.h"
#include "platform/hid/simulated/simulated_backend.h"
#include "platform/hid/simulated/virtual_headset.h"
#include "platform/usb_location/location_id.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

void say(const std::string& what) {
    // Flushed line by line, because output to a pipe or file is otherwise held back until the
    // buffer fills.
    std::printf("[headset] %s\n", what.c_str());
    std::fflush(stdout);
}

// The caller id as the connector last wrote it (QXP write 0x03 0x05, text up to its NUL).
std::string callerIdOf(const orvik::hid::VirtualHeadset& headset) {
    // A parameter that is absent and one that holds only a NUL both give an empty string, which
    // look() takes as no caller.
    const auto data = headset.parameter(0x03, 0x05);
    if (!data)
        return {};
    std::string text;
    for (const std::uint8_t byte : *data) {
        if (byte == 0)
            break;
        text.push_back(static_cast<char>(byte));
    }
    return text;
}

// A text parameter as the devices hold it: the characters, then a NUL.
std::vector<std::uint8_t> zeroEnded(const char* value) {
    // The added 1 copies the terminator as well: "3.1" becomes four bytes.
    return std::vector<std::uint8_t>(value, value + std::strlen(value) + 1);
}

// The location id is built from the bus and the port, so each device needs its own port to be told
// apart from the others.
constexpr std::uint8_t headsetPort = 2;
constexpr std::uint8_t basePort = 3;
constexpr std::uint8_t adapterPort = 4;

// A demo device on bus 1 at `port`, answering at `address`: its product id is also its product type.
orvik::hid::VirtualHeadsetConfig demoDeviceConfig(std::uint16_t productId, const char* name, std::uint8_t port,
                                                  std::uint8_t address) {
    orvik::hid::VirtualHeadsetConfig config;
    config.properties.productId = productId;
    config.properties.product = name;
    const std::array<std::uint8_t, 1> ports{port};
    config.properties.locationId = orvik::usb::locationId(1, ports);
    config.address = address;
    config.productTypeId = productId;
    return config;
}

}  // namespace

// The delegated constructor builds the headset with an empty transport; the real one is filled in
// here, before start() first uses it.
QXDemoHeadset::QXDemoHeadset() : QXDemoHeadset(Transport{}) {
    backend = orvik::hid::SimulatedBackend::create();
    orvik::hid::setDefaultBackend(backend);
    transport = {.plug = [backend = backend](const auto& device, std::uint8_t) { backend->plug(device); },
                 .unplug = [backend = backend](const auto& device) { backend->unplug(device); }};
    orvik::audio::setNameSource([](orvik::audio::Direction) { return std::optional<QString>("Orvik Solenne 20"); });
}

QXDemoHeadset::QXDemoHeadset(Transport transport)
    : transport(std::move(transport)), input(STDIN_FILENO, QSocketNotifier::Read) {
    headset = orvik::hid::VirtualHeadset::create(demoDeviceConfig(0x0A10, "Orvik Solenne 20", headsetPort, 1));
    headset->setParameter(0x02, 0x10, {'D', 'E', 'M', 'O', 0});
    headset->setParameter(0x03, 0x05, {0});  // the caller id it shows, empty until a call
}

QXDemoHeadset::~QXDemoHeadset() = default;

void QXDemoHeadset::start() {
    transport.plug(headset, headsetPort);
    headsetPlugged = true;
    say("plugged in");
    // The timer and the notifier are members, so these connections end with the object whose
    // pointer they capture.
    QObject::connect(&watch, &QTimer::timeout, [this] { look(); });
    watch.start(50);
    QObject::connect(&input, &QSocketNotifier::activated, [this] { readInput(); });
}

void QXDemoHeadset::readInput() {
    char buffer[256];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
        // At end of input the descriptor stays readable, so a notifier left enabled would fire
        // without pause. A read error ends the commands in the same way.
        input.setEnabled(false);  // end of input: nothing more will come
        return;
    }
    pending.append(buffer, static_cast<qsizetype>(got));
    // One read may bring several lines or part of one. After "plug\ndec" the first line is handled
    // and "dec" stays in pending until its rest arrives.
    for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
        const QByteArray line = pending.left(end).trimmed();
        pending.remove(0, end + 1);
        // A line that asks for what already is changes nothing.
        if (line == "unplug" && headsetPlugged) {
            transport.unplug(headset);
            headsetPlugged = false;
            say("unplugged");
        } else if (line == "plug" && !headsetPlugged) {
            transport.plug(headset, headsetPort);
            headsetPlugged = true;
            say("plugged in");
        } else if (line == "dect" && !base) {
            plugDectBase();
        } else if (line == "corvane" && !adapter) {
            plugCorvane();
        }
    }
}

void QXDemoHeadset::plugDectBase() {
    // A set base also marks the command as done: a second "dect" is ignored.
    base = orvik::hid::VirtualHeadset::create(demoDeviceConfig(0x0B20, "Orvik Taldor 50", basePort, 4));
    base->setParameter(0x02, 0x10, zeroEnded("BASE-DEMO"));
    // Its headset, at address 2.
    base->setParameter(0x02, 0x14, {0x0A, 0x31}, 2);
    base->setParameter(0x02, 0x11, zeroEnded("Orvik Taldor HS"), 2);
    base->setParameter(0x02, 0x12, zeroEnded("3.1"), 2);
    base->setParameter(0x02, 0x10, zeroEnded("HS-DEMO"), 2);
    transport.plug(base, basePort);
    say("DECT base plugged in");
    QTimer::singleShot(1000, [this] {
        // The first byte is the sender's address, the fourth the length of the whole packet (7
        // here, 8 for the battery report), and the last the address of the attached headset, whose
        // parameters were set above.
        base->sendPacket({0x04, 0x00, 0x00, 0x07, 0x05, 0x01, 0x02});  // the headset docks
        say("DECT headset attached");
    });
    QTimer::singleShot(2000, [this] {
        base->sendPacket({0x04, 0x00, 0x00, 0x08, 0x05, 0x03, 0x00, 80});  // battery at 80 %
        say("DECT battery at 80 %");
    });
}

void QXDemoHeadset::plugCorvane() {
    auto config = demoDeviceConfig(0x0D40, "Orvik Corvane", adapterPort, 8);  // Bluetooth adapters talk as address 8
    config.firmwareVersion = "1.0.4";
    config.firmwareProductId = 0x0D41;
    adapter = orvik::hid::VirtualHeadset::create(config);
    adapter->setParameter(0x02, 0x10, zeroEnded("CORV-DEMO"));
    // The zeros mean that no search has been asked for; lookAtAdapter() waits for the host to
    // write something else.
    adapter->setParameter(0x06, 0x01, {0x00, 0x00});  // the search: mode and seconds, as the host writes them
    // The headset in pairing mode that a search finds and connects, at address 1.
    adapter->setParameter(0x02, 0x14, {0x0E, 0x60}, 1);
    adapter->setParameter(0x02, 0x11, zeroEnded("Solenne 60"), 1);
    adapter->setParameter(0x02, 0x12, zeroEnded("2.2"), 1);
    adapter->setParameter(0x02, 0x10, zeroEnded("BT-DEMO"), 1);
    transport.plug(adapter, adapterPort);
    say("Corvane adapter plugged in");
}

void QXDemoHeadset::lookAtAdapter() {
    const auto search = adapter->parameter(0x06, 0x01);
    // Polled on every tick, so the flag is needed to answer a search once only; later searches get
    // no reply.
    if (adapterSearched || !search || *search == std::vector<std::uint8_t>{0x00, 0x00})
        return;
    adapterSearched = true;
    say("Corvane searching: a Solenne 60 in pairing mode connects in a second");
    QTimer::singleShot(1000, [this] {
        // The adapter names the headset it connected (CONNECTED_HEADSET_NAME), then attaches it at address 1.
        std::vector<std::uint8_t> named{0x08, 0x00, 0x00, 0x00, 0x05, 0x04};
        const auto name = zeroEnded("Orvik Solenne 60");
        named.insert(named.end(), name.begin(), name.end());
        // The length is known only after the name is appended: 6 leading bytes, 16 characters and
        // the NUL make 23.
        named[3] = static_cast<std::uint8_t>(named.size());
        adapter->sendPacket(named);
        adapter->sendPacket({0x08, 0x00, 0x00, 0x07, 0x05, 0x01, 0x01});
        say("Corvane headset connected");
    });
}

orvik::app::Hooks QXDemoHeadset::withDemo(int argc, char** argv, orvik::app::Hooks hooks) {
    // Only the first argument is looked at; without it the hooks go back unchanged and nothing is
    // simulated.
    if (argc < 2 || std::strcmp(argv[1], "--demo") != 0)
        return hooks;
    // The demo is made at launch, not here, since its timer and notifier need the running
    // application. The shared holder keeps the hook copyable, as std::function requires, and the
    // demo alive as long as the hook.
    auto user = std::make_shared<std::unique_ptr<QXDemoHeadset>>();
    return {.didFinishLaunching =
                [user, start = std::move(hooks.didFinishLaunching)] {
                    *user = std::make_unique<QXDemoHeadset>();
                    (*user)->start();
                    // Runs last, so the connector starts with the simulated backend in place and
                    // the headset already plugged in.
                    start();
                },
            .willTerminate = std::move(hooks.willTerminate)};
}

void QXDemoHeadset::look() {
    if (adapter)
        lookAtAdapter();
    const bool ringer = headset->outputOn(0x0B, 0x9E) || headset->outputOn(0x08, 0x18);
    const bool hook = headset->outputOn(0x08, 0x17);
    // Only changes are reported; a steady light would otherwise print twenty times a second.
    if (hook != hookLight) {
        hookLight = hook;
        say(hook ? "hook light on" : "hook light off");
    }
    if (const std::string shown = callerIdOf(*headset); !shown.empty() && shown != shownCallerId) {
        shownCallerId = shown;
        say("caller id: " + shown);
    }
    // Each branch moves step on before its timer fires, so the next tick cannot schedule the same
    // press again. A call goes 0 to 1 when it rings, 1 to 2 once the hook light is on and the
    // ringer off, and back to 0 when the light goes out.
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
        step = 0;  // ready for the next call
    }
}
