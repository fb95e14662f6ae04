#pragma once
// What the connector core's tests run against: a virtual headset accepted by the device manager on the
// simulated HID bus with our device configuration, in virtual time; a spy on the headset's interface
// that passes every call on to the real device interface and notes what was written; a recorder of the
// softphone link commands; and another connector, a helper process that holds a device lock.

#include "QXDeviceInterface.h"
#include "QXSoftPhoneCallManager.h"
#include "QXSoftphoneLink.h"
#include "hid_device_library/tests/support/manager_bus.h"

#include "platform/hid/simulated/virtual_headset.h"

#include <QCoreApplication>
#include <QStringList>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <ostream>
#include <string>

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace connectortest {

using orvik::hid::VirtualHeadset;

// Output elements of the virtual headset's telephony report.
struct Outputs {
    bool hook, mute, hold, ringer, ring;
    static Outputs of(const VirtualHeadset& headset) {
        return {headset.outputOn(0x08, 0x17), headset.outputOn(0x08, 0x09), headset.outputOn(0x08, 0x20),
                headset.outputOn(0x0B, 0x9E), headset.outputOn(0x08, 0x18)};
    }
};

// Every command of the call manager to the softphone link, as text, in order.
class RecordingLink : public QXSoftphoneLink {
public:
    QStringList commands;

    void acceptIncomingCall(std::int32_t id) override { note("accept", id); }
    void rejectIncomingCall(std::int32_t id) override { note("reject", id); }
    void endActiveCall(std::int32_t id) override { note("end", id); }
    void setActiveCallOnHold(std::int32_t id) override { note("hold", id); }
    void resumeHeldCall(std::int32_t id) override { note("resume", id); }
    void setMicrophoneMute(bool mute) override { note("mute", mute); }
    void call(const QString& number) override { commands << "call " + number; }
    void dial(const QString& number) override { commands << "dial " + number; }
    void openContacts() override { commands << QStringLiteral("openContacts"); }
    void partnerHandleForCallID(std::int32_t id) override { note("handle?", id); }
    void partnerDisplayNameForCallID(std::int32_t id) override { note("name?", id); }
    void setUserStatus(const QString& status) override { commands << "status " + status; }
    void sendToSkype(const QString& command) override { commands << "skype " + command; }

private:
    void note(const char* what, std::int64_t value) { commands << QStringLiteral("%1 %2").arg(what).arg(value); }
};

// The headset as the call manager sees it: each call goes to the real device interface; outputs and
// lock releases are also noted ("hook 1", "ringer 0", "unlock", "unlockSP"...), so a test sees their order.
class HeadsetSpy : public QXHeadSetInterfaceDelegate, public QXSoftphoneInterfaceDelegate {
public:
    explicit HeadsetSpy(c_QXDevice* device) : real(device) {}
    QXDeviceInterface real;
    QStringList written;

    bool isHeadSetlocked() override { return real.isHeadSetlocked(); }
    bool isHeadSetlockedBy(const void* owner) override { return real.isHeadSetlockedBy(owner); }
    bool isHeadSetSupportedCallerId() override { return real.isHeadSetSupportedCallerId(); }
    bool isHeadSetSupportedOnHold() override { return real.isHeadSetSupportedOnHold(); }
    bool isHeadSetLockBy(const void* owner) override { return real.isHeadSetLockBy(owner); }
    void setHeadSetCallerId(const QString& id) override {
        written << "callerId " + id;
        real.setHeadSetCallerId(id);
    }
    void setHeadSetHookState(bool on) override {
        note("hook", on, [&] { real.setHeadSetHookState(on); });
    }
    void setHeadSetMicrophoneMute(bool on) override {
        note("mute", on, [&] { real.setHeadSetMicrophoneMute(on); });
    }
    void setHeadSetOnHold(bool on) override {
        note("hold", on, [&] { real.setHeadSetOnHold(on); });
    }
    void setHeadSetRinger(bool on) override {
        note("ringer", on, [&] { real.setHeadSetRinger(on); });
    }
    void SetMessageWaiting(bool on) override { real.SetMessageWaiting(on); }
    void unlockHeadSet(const void* owner) override {
        written << QStringLiteral("unlock");
        real.unlockHeadSet(owner);
    }
    bool isHeadSetdeviceMatch(c_QXDevice* device) override { return real.isHeadSetdeviceMatch(device); }
    void setBusyLight(bool on) override {
        note("busy", on, [&] { real.setBusyLight(on); });
    }
    bool isSetBusyLightSupported() override { return real.isSetBusyLightSupported(); }
    bool isDeviceSupportedBusyLight() override { return real.isDeviceSupportedBusyLight(); }

    bool isSPlocked() override { return real.isSPlocked(); }
    bool isSPlockedBy(const void* owner) override { return real.isSPlockedBy(owner); }
    bool isSPLockBy(const void* owner) override { return real.isSPLockBy(owner); }
    void unlockSP(const void* owner) override {
        written << QStringLiteral("unlockSP");
        real.unlockSP(owner);
    }

private:
    template <typename F>
    void note(const char* what, bool on, F write) {
        written << QStringLiteral("%1 %2").arg(what).arg(on ? 1 : 0);
        write();
    }
};

// Another connector process holding the device lock (and the softphone lock) of a device, until it is
// killed. It works on its own copy of the device object, as a second connector has its own library.
class OtherConnector {
public:
    explicit OtherConnector(c_QXDevice* device, bool alsoSoftphoneLock = false) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(hold_) != 0)
            std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(ready[0]);
            ::close(hold_[1]);
            QXDeviceInterface own(device);
            char ok = own.isHeadSetLockBy(nullptr) && (!alsoSoftphoneLock || own.isSPLockBy(nullptr)) ? 1 : 0;
            (void)!::write(ready[1], &ok, 1);
            char ignored;
            (void)!::read(hold_[0], &ignored, 1);  // until the test lets go or kills us
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold_[0]);
        // Bounded: a helper that never answers fails the test instead of hanging it.
        pollfd answer{ready[0], POLLIN, 0};
        char ok = 0;
        locked_ = ::poll(&answer, 1, 10000) == 1 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
        ::close(ready[0]);
    }
    ~OtherConnector() { kill(); }
    OtherConnector(const OtherConnector&) = delete;
    OtherConnector& operator=(const OtherConnector&) = delete;

    bool locked() const { return locked_; }
    pid_t pid() const { return pid_; }
    // Ends the process without letting it unlock: its lock stays in the table with a dead owner.
    void kill() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(hold_[1]);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int hold_[2]{-1, -1};
    bool locked_ = false;
};

// The device manager with our configuration on the simulated bus, in virtual time, and the Qt main loop
// that the call manager's timers fire on.
class HeadsetBus : public orvik::testing::ManagerBus {
public:
    void SetUp() override {
        ManagerBus::SetUp();
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "connector_core_tests";
            static char* argv[] = {name, nullptr};
            static QCoreApplication application(argc, argv);
        }
    }

    // The Solenne 20 USB headset: hook, mute, hold, ringer, caller id and busy light.
    std::shared_ptr<VirtualHeadset> solenne(std::uint8_t port = 2) {
        auto config = headsetConfig(0x0A10, port);
        config.productTypeId = 0x0A10;
        auto headset = VirtualHeadset::create(config);
        headset->setParameter(0x02, 0x10, {'S', 'N', '-', '4', '2', 0});  // SERIAL_NUMBER
        return headset;
    }
    // The Veyra 40 speakerphone: telephony HID only, rings through "LED_RING".
    std::shared_ptr<VirtualHeadset> veyra(std::uint8_t port = 5) {
        auto config = headsetConfig(0x0C30, port);
        config.reportDescriptor = orvik::hid::headsetReportDescriptor(0x0B, false);
        return VirtualHeadset::create(config);
    }

    // Our configuration with parameters taken out of one device's entry (the entry of productId).
    void withoutParameters(const std::string& productId, std::initializer_list<const char*> names) {
        const auto entry = configuration.find("productId=\"" + productId + "\"");
        ASSERT_NE(entry, std::string::npos);
        const auto end = configuration.find("</device>", entry);
        for (const char* name : names) {
            const auto at = configuration.find(std::string("<parameter name=\"") + name + "\"", entry);
            ASSERT_LT(at, end) << name;
            const auto close = configuration.find("</parameter>", at) + std::string("</parameter>").size();
            configuration.erase(at, close - at);
        }
    }

    c_QXDevice* plugAndGet(const std::shared_ptr<VirtualHeadset>& headset) {
        if (!manager)
            startManager();
        const auto before = client.attached.size();
        plug(headset);
        return client.attached.size() > before ? client.attached.back() : nullptr;
    }

    // Lets the main loop run what is due: posted timer firings and HID callbacks.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            run();
        }
    }
    // Time passes on the virtual clock; what falls due fires on the main loop.
    void elapse(std::chrono::milliseconds duration) {
        clock.advance(duration);
        settle();
    }
};

// A call manager's tests on the bus: the headset a test plugs and selects, its device and the spy on its
// interface, another connector a test may make hold it, and the manager `m` (its shared instance) with the
// link it commands. Each test ends with the shared instance reset.
template <class Manager, class Link>
class CallManagerBus : public HeadsetBus {
public:
    void TearDown() override {
        Manager::resetSharedInstance();
        other.reset();
        spy.reset();
        HeadsetBus::TearDown();
    }
    // Plugs `plugged` and watches its interface; false when the manager did not take it as a device.
    bool plugWithSpy(std::shared_ptr<VirtualHeadset> plugged) {
        headset = std::move(plugged);
        device = plugAndGet(headset);
        if (device == nullptr)
            return false;
        spy = std::make_unique<HeadsetSpy>(device);
        return true;
    }

    // A table row's start, then its event alone: what the link and the headset's spy recorded is the event's.
    template <class Fixture, class Row>
    void startThenEvent(Fixture& fixture, const Row& row) {
        row.before(fixture, *m);
        settle();
        link.commands.clear();
        spy->written.clear();
        row.event(fixture, *m);
        settle();
    }

    std::shared_ptr<VirtualHeadset> headset;
    c_QXDevice* device = nullptr;
    std::unique_ptr<HeadsetSpy> spy;
    std::unique_ptr<OtherConnector> other;
    Link link;
    Manager* m = nullptr;
};

}  // namespace connectortest
