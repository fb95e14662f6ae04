#pragma once
// The demo mode of a connector program: one virtual headset ("Orvik Solenne 20") on the simulated HID
// backend, which is also the system's default audio device, worn by a scripted user. The user takes each
// ringing call one second after the ringer starts and hangs up two seconds after the call is connected;
// each step, the caller id the headset shows and the hook light going on and off are said on standard
// output ("[headset] ..."). The lines "unplug" and "plug" on standard input take the headset off the bus
// and put it back, "dect" plugs in a Taldor 50 DECT base whose headset docks and reports the battery
// at 80 %, and "corvane" a Corvane USB Bluetooth adapter with no headset connected yet: once asked to
// search, it connects a Solenne 60 a second later, which it names "Orvik Solenne 60".
//
// Made on the main thread before the connector starts (the simulated backend becomes the default one);
// start() plugs the headset in. Lives as long as the program. Made with a Transport, the devices go
// there instead and the default backend is left alone (the demo on the hidraw backend plugs them behind
// the nodes of a umockdev testbed, in a process of its own).
//
//     QXDemoHeadset user;   // before the provider exists
//     user.start();
//     return orvik::app::run(argc, argv, QXDemoHeadset::withDemo(argc, argv, connector.hooks(...)));

#include "platform/app/application.h"

#include <QByteArray>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orvik::hid {
class SimulatedBackend;
class VirtualHeadset;
}  // namespace orvik::hid

class QXDemoHeadset {
public:
    // Where the devices are plugged in and pulled out; `port` is the device's port on bus 1.
    struct Transport {
        std::function<void(const std::shared_ptr<orvik::hid::VirtualHeadset>&, std::uint8_t port)> plug;
        std::function<void(const std::shared_ptr<orvik::hid::VirtualHeadset>&)> unplug;
    };

    QXDemoHeadset();
    explicit QXDemoHeadset(Transport transport);
    ~QXDemoHeadset();
    QXDemoHeadset(const QXDemoHeadset&) = delete;
    QXDemoHeadset& operator=(const QXDemoHeadset&) = delete;

    void start();

    // The program's hooks, with the demo in front when "--demo" is the first argument: the headset is
    // plugged in before the connector starts, as a user's is, and stays until the program ends.
    static orvik::app::Hooks withDemo(int argc, char** argv, orvik::app::Hooks hooks);

private:
    void look();
    void readInput();
    void plugDectBase();
    void plugCorvane();
    void lookAtAdapter();

    std::shared_ptr<orvik::hid::VirtualHeadset> headset;
    std::shared_ptr<orvik::hid::VirtualHeadset> base;
    std::shared_ptr<orvik::hid::VirtualHeadset> adapter;
    std::shared_ptr<orvik::hid::SimulatedBackend> backend;  // null with a transport of the caller's
    Transport transport;
    QTimer watch;
    QSocketNotifier input;
    QByteArray pending;
    bool headsetPlugged = false;
    int step = 0;
    bool hookLight = false;
    bool adapterSearched = false;
    std::string shownCallerId;
};
