#pragma once
// Everything an update controller talks to, simulated on one virtual clock: the device list on the HID
// bus, the DFU facade on the simulated USB bus, the DECT engine on the interrupt backend, and a recording
// controller delegate. pump() moves the clock in 25 ms steps and after each lets the main loop, the Qt
// event loop (main-loop timers) and the engine with its virtual base settle, bounded in real time.
//
// A product is scripted by the test: an identity is what one port path shows at a time (a HID device in
// normal mode, a USB device of an update mode, a DECT base), and the test swaps them on the product's own
// protocol events.

#include "device_list_bus.h"

#include "dect_updater/dect_interface.h"
#include "dect_updater/tests/support/engine_fixture.h"
#include "dfu_library/QXFwuDfuInterface.h"
#include "platform/hid/simulated/virtual_conexant.h"
#include "platform/usb/simulated/simulated_backend.h"
#include "platform/usb/simulated/simulated_interrupt_backend.h"
#include "platform/usb/simulated/virtual_dfu_device.h"
#include "platform/usb/simulated/virtual_dfuse_device.h"
#include "platform/usb_location/location_id.h"

#include <QCoreApplication>
#include <algorithm>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

namespace fwu_testing {

struct Call {
    char kind;  // 'S' started, 'P' progress, 'C' completed, 'N' normal-mode device, 'R' raw device, 'T' step figure
    int phase = 0, operation = 0, result = 0;
    double done = 0, total = 0;
    std::string productId{};
    bool operator==(const Call& other) const {
        return kind == other.kind && phase == other.phase && operation == other.operation && result == other.result;
    }
};

inline std::ostream& operator<<(std::ostream& out, const Call& c) {
    return out << c.kind << "(" << c.phase << "," << c.operation << "," << c.result << ")";
}

// A run's completions end with `last`, its one failure.
inline void expectOneFailureEndingIn(const std::vector<Call>& completions, const Call& last) {
    ASSERT_FALSE(completions.empty());
    EXPECT_EQ(completions.back(), last);
    EXPECT_EQ(std::count_if(completions.begin(), completions.end(), [](const Call& call) { return call.result != 0; }),
              1);
}

struct RecordingDelegate : QXFwuControllerDelegate {
    std::vector<Call> calls;
    // A normal-mode report keeps the headset type it carries as its figure.
    void updateDeviceInfo(const std::string&, const std::string& productID, std::uint64_t, int state,
                          int headsetType) override {
        calls.push_back({'N', 0, 0, state, static_cast<double>(headsetType), 0, productID});
    }
    void updateRawDeviceInfo(const std::string&, const std::string& productID, std::uint64_t, int state) override {
        calls.push_back({'R', 0, 0, state, 0, 0, productID});
    }
    void QXFwuStarted(int s, int o, int r) override { calls.push_back({'S', s, o, r}); }
    void QXFwuProgress(int s, int o, int r, double d, double t) override { calls.push_back({'P', s, o, r, d, t}); }
    void QXFwuCompleted(int s, int o, int r) override { calls.push_back({'C', s, o, r}); }
    void QXFwuStepProgress(int o, double percent) override { calls.push_back({'T', 0, o, 0, percent}); }

    std::vector<Call> of(char kind) const {
        std::vector<Call> out;
        for (const auto& c : calls)
            if (c.kind == kind)
                out.push_back(c);
        return out;
    }
    // The figures of the step an operation names, in order, from its named report to the next step's (a
    // report of operation 0 goes on with the step last named). Each must come just before the progress
    // report of its moment, with that report's operation.
    std::vector<double> stepFigures(int operation) const {
        std::vector<double> out;
        int step = 0;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const Call& c = calls[i];
            if (c.kind != 'T')
                continue;
            EXPECT_TRUE(i + 1 < calls.size() && calls[i + 1].kind == 'P' && calls[i + 1].operation == c.operation)
                << "a step figure without its report, at call " << i;
            if (c.operation != 0)
                step = c.operation;
            if (step == operation)
                out.push_back(c.done);
        }
        return out;
    }
    // Percentages of phase-4 progress, in order.
    std::vector<double> downloadPercents() const {
        std::vector<double> out;
        for (const auto& c : calls)
            if (c.kind == 'P' && c.phase == 4)
                out.push_back(c.done);
        return out;
    }
};

// A CSR part that reset after its manifest runs its new image, and the DFU library then looks at it once
// more on the main loop (a status request in run-time mode, then a reset). A product shows another
// identity at the part's place only after that look: counting steps instead raced the library's thread,
// which a loaded machine may hold back while the clock runs on.
class ManifestCheck {
public:
    bool passed(const orvik::usb::VirtualDfuDevice& part) {
        if (part.inDfuMode()) {
            mark_.reset();
            return false;
        }
        const auto log = part.requestLog();
        if (!mark_)
            mark_ = log.size();
        for (std::size_t i = *mark_; i < log.size(); ++i)
            if (log[i].request == orvik::usb::dfu::GETSTATUS)
                return true;
        return false;
    }

private:
    std::optional<std::size_t> mark_;
};

// A DECT base's request watch (its onRequest) that tells the engine's request for a target's area from
// discovery's: discovery asks a processor for its info before it asks for each of its areas once, while a
// target's area is asked for on its own. `onTargetArea` runs on the base's thread, under its lock.
inline std::function<void(const std::vector<std::uint8_t>&)> targetAreaWatch(
    std::function<void(std::uint8_t processor, std::uint8_t area)> onTargetArea) {
    auto asked = std::make_shared<std::map<std::uint8_t, std::set<std::uint8_t>>>();  // since its info request
    return [asked, onTargetArea = std::move(onTargetArea)](const std::vector<std::uint8_t>& m) {
        if (m.size() < 6 || m[4] != 0x0F)
            return;
        const std::uint8_t processor = m[0], area = m.size() > 7 ? m[7] : 0;
        if (m[5] == 0)
            (*asked)[processor].clear();
        else if (m[5] == 1 && (!asked->count(processor) || !(*asked)[processor].insert(area).second))
            onTargetArea(processor, area);
    };
}

// What a scripted product may do to the bench it is plugged into.
class UpdateBenchAccess {
public:
    virtual ~UpdateBenchAccess() = default;
    virtual orvik::hid::VirtualHeadsetConfig headsetConfigAt(std::uint16_t productId, std::uint8_t port) = 0;
    virtual void plugHid(const std::shared_ptr<orvik::hid::VirtualHeadset>& device) = 0;
    virtual void unplugHid(const std::shared_ptr<orvik::hid::VirtualHeadset>& device) = 0;
    virtual std::shared_ptr<orvik::usb::VirtualDfuDevice> usbIdentityAt(std::uint8_t port, std::uint16_t productId,
                                                                        bool raw) = 0;
    virtual std::shared_ptr<orvik::usb::VirtualDfuDevice> dfuPartAt(std::uint8_t port, std::uint16_t dfuProductId,
                                                                    std::uint16_t runtimeProductId) = 0;
    virtual std::shared_ptr<orvik::usb::VirtualDfuSeDevice> dfuSePartAt(std::uint8_t port,
                                                                        orvik::usb::VirtualDfuSeDevice::Config c) = 0;
    virtual dect::testing::VirtualDectBase& dectBaseAt(std::uint8_t port, std::uint16_t productId,
                                                       std::uint16_t mainModeProductId) = 0;
    virtual void unplugPort(std::uint8_t port) = 0;
    virtual void dropDectBase(dect::testing::VirtualDectBase& base) = 0;

    // The QXP requests a virtual device received for (main, sub).
    static std::vector<std::vector<std::uint8_t>> requestsOf(const orvik::hid::VirtualHeadset& device,
                                                             std::uint8_t main, std::uint8_t sub) {
        std::vector<std::vector<std::uint8_t>> found;
        for (const auto& request : device.requests())
            if (request.size() >= 6 && request[4] == main && request[5] == sub)
                found.push_back(request);
        return found;
    }
};

class UpdateBench : public DeviceListBus, public UpdateBenchAccess {
protected:
    static constexpr std::chrono::milliseconds kStep{25};

    void SetUp() override {
        DeviceListBus::SetUp();
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "fwu_manager_tests";
            static char* argv[] = {name, nullptr};
            static QCoreApplication application(argc, argv);
        }
        engine = std::make_unique<dect::ScopedEngine>(interrupts);
    }
    void TearDown() override {
        settle();
        engine.reset();
        bases.clear();
        settle();
        DeviceListBus::TearDown();
    }

    std::uint64_t location(std::uint8_t port) const {
        const std::array<std::uint8_t, 1> ports{port};
        return orvik::usb::locationId(1, ports);
    }

    // A USB identity at a port: a HID interface with two interrupt endpoints (what the DFU library takes
    // for a device in its update mode) or an audio interface first (a normal-mode composite device).
    std::shared_ptr<orvik::usb::VirtualDfuDevice> usbIdentity(std::uint8_t port, std::uint16_t productId, bool raw) {
        orvik::usb::VirtualDfuDevice::Config c;
        c.vendorId = orvik::hid::makerVendorId();
        c.runtimeProductId = productId;
        c.productName = "Orvik product";
        const std::uint8_t cls = raw ? 3 : 1;
        c.runtimeConfiguration = std::vector<std::uint8_t>{9, 2, 32,   0, 1,  1,   0, 0x80, 50,  //
                                                           9, 4, 0,    0, 2,  cls, 0, 0,    0,   //
                                                           7, 5, 0x81, 3, 64, 0,   1,            //
                                                           7, 5, 0x01, 3, 64, 0,   1};
        auto device = std::make_shared<orvik::usb::VirtualDfuDevice>(c);
        usb->plug(1, {port}, device);
        return device;
    }
    // The Solenne 20 at a port in its normal mode: its HID interface (0x0A10, 0x0A11 in its update mode) and
    // a composite USB device.
    struct Solenne {
        std::shared_ptr<orvik::hid::VirtualHeadset> hid;
        std::shared_ptr<orvik::usb::VirtualDfuDevice> normalUsb;
    };
    Solenne plugSolenneAt(std::uint8_t port, const std::string& version) {
        auto config = headsetConfig(0x0A10, port);
        config.productTypeId = 0x0A10;
        config.firmwareVersion = version;
        config.firmwareProductId = 0x0A11;
        Solenne solenne{orvik::hid::VirtualHeadset::create(config), nullptr};
        plug(solenne.hid);
        solenne.normalUsb = usbIdentity(port, 0x0A10, false);
        settle();
        return solenne;
    }
    // The Serel 30 at a port: its Conexant chip (0x0A30, its region at 0x8000), updated in its normal mode.
    std::shared_ptr<orvik::hid::VirtualConexant> plugSerelAt(std::uint8_t port) {
        auto config = headsetConfig(0x0A30, port);
        config.productTypeId = 0x0A30;
        auto chip = orvik::hid::VirtualConexant::create(config, 0x8000, 0x20);
        plug(chip->headset());
        usbIdentity(port, 0x0A30, false);
        settle();
        return chip;
    }
    // A DFU part in its update mode at a port (a BlueCore chip, a docked headset).
    std::shared_ptr<orvik::usb::VirtualDfuDevice> dfuPart(std::uint8_t port, std::uint16_t dfuProductId,
                                                          std::uint16_t runtimeProductId) {
        auto c = orvik::usb::VirtualDfuDevice::csrConfig(orvik::hid::makerVendorId(), dfuProductId);
        c.runtimeProductId = runtimeProductId;
        c.dfuProductId = dfuProductId;
        c.startInDfuMode = true;
        auto device = std::make_shared<orvik::usb::VirtualDfuDevice>(c);
        usb->plug(1, {port}, device);
        return device;
    }
    // A DECT base on the interrupt backend answering the engine with `productId`, at a port's location.
    dect::testing::VirtualDectBase& dectBase(std::uint8_t port, std::uint16_t productId,
                                             std::uint16_t mainModeProductId, bool bootLoader = false) {
        dect::testing::VirtualBaseConfig config;
        config.vendorId = orvik::hid::makerVendorId();
        config.productId = productId;
        config.mainModeProductId = mainModeProductId;
        config.locationId = static_cast<std::uint32_t>(location(port));
        config.bootLoader = bootLoader;
        bases.push_back(std::make_unique<dect::testing::VirtualDectBase>(interrupts, config));
        bases.back()->addProcessor(dect::testing::standardBase());
        bases.back()->plug();
        return *bases.back();
    }
    // A Taldor 50 base already in its update mode (0x0B21): a DECT base with its USB processor, on USB too.
    // Another update-mode id plays another base of the family (0x0B27 carries its headset's tunes pack).
    dect::testing::VirtualDectBase& plugBaseInUpdateMode(std::uint8_t port, std::uint16_t productId = 0x0B21) {
        usbIdentity(port, productId, true);
        auto& base = dectBase(port, productId, 0x0B20);
        base.addProcessor(dect::testing::taldorUsbProcessor());
        settle();
        return base;
    }
    // Whether the base's main processor holds `image` where baseImageFile() puts it.
    static bool flashHolds(dect::testing::VirtualDectBase& base, const std::vector<std::uint8_t>& image) {
        std::lock_guard lock(base.mutex());
        return base.processor(1).read(0x100000, image.size()) == image;
    }
    // A base image for the main processor's first area, as an Intel HEX file.
    std::string baseImageFile(const std::string& name, std::uint8_t seed, std::vector<std::uint8_t>* bytes = nullptr,
                              std::uint32_t size = 0x2000) {
        dect::testing::ImageSpec spec;
        spec.address = 0x100000;
        spec.size = size;
        spec.deviceId = dect::testing::kBaseId;
        spec.seed = seed;
        const auto image = dect::testing::makeImage(spec);
        if (bytes)
            *bytes = image;
        const auto path = scratch / name;
        dect::testing::writeFile(path, dect::testing::toIntelHex(spec.address, image));
        return path.string();
    }

    // An image for another device (id 0x00C10001) where the base's first area is, as an Intel HEX file.
    std::string otherDevicesImageFile() {
        dect::testing::ImageSpec spec;
        spec.address = 0x100000;
        spec.deviceId = 0x00C10001;
        const auto path = scratch / "other.hex";
        dect::testing::writeFile(path, dect::testing::toIntelHex(spec.address, dect::testing::makeImage(spec)));
        return path.string();
    }
    // A base image whose write the base's main processor verifies with a wrong CRC.
    std::string imageFailingVerification(dect::testing::VirtualDectBase& base, std::uint8_t seed) {
        std::lock_guard lock(base.mutex());
        base.processor(1).wrongCrc = true;
        return baseImageFile("v.hex", seed);
    }

    // ---- what a scripted product may do ----
    orvik::hid::VirtualHeadsetConfig headsetConfigAt(std::uint16_t productId, std::uint8_t port) override {
        return headsetConfig(productId, port);
    }
    void plugHid(const std::shared_ptr<VirtualHeadset>& device) override { plug(device); }
    void unplugHid(const std::shared_ptr<VirtualHeadset>& device) override { unplug(device); }
    std::shared_ptr<orvik::usb::VirtualDfuDevice> usbIdentityAt(std::uint8_t port, std::uint16_t productId,
                                                                bool raw) override {
        return usbIdentity(port, productId, raw);
    }
    std::shared_ptr<orvik::usb::VirtualDfuDevice> dfuPartAt(std::uint8_t port, std::uint16_t dfuProductId,
                                                            std::uint16_t runtimeProductId) override {
        return dfuPart(port, dfuProductId, runtimeProductId);
    }
    std::shared_ptr<orvik::usb::VirtualDfuSeDevice> dfuSePartAt(std::uint8_t port,
                                                                orvik::usb::VirtualDfuSeDevice::Config c) override {
        auto device = std::make_shared<orvik::usb::VirtualDfuSeDevice>(std::move(c));
        usb->plug(1, {port}, device);
        return device;
    }
    dect::testing::VirtualDectBase& dectBaseAt(std::uint8_t port, std::uint16_t productId,
                                               std::uint16_t mainModeProductId) override {
        // A base whose Sitel processor sits at address 2 beside the main one.
        auto& base = dectBase(port, productId, mainModeProductId);
        auto second = dect::testing::standardBase();
        second.address = 2;
        base.addProcessor(second);
        return base;
    }
    void unplugPort(std::uint8_t port) override { usb->unplug(1, {port}); }
    void dropDectBase(dect::testing::VirtualDectBase& base) override { base.unplug(); }

    bool quiet() {
        for (const auto& base : bases)
            if (!base->idle())
                return false;
        return engine->engine().idle();
    }
    // Lets every loop run and the engine and bases become quiet, without moving the clock.
    void settle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int calm = 0;
        while (calm < 3 && std::chrono::steady_clock::now() < deadline) {
            std::size_t ran = orvik::dispatchMainLoop();
            QCoreApplication::processEvents();
            ran += orvik::dispatchMainLoop();
            if (ran == 0 && (!engine || quiet()))
                ++calm;
            else
                calm = 0;
            if (calm == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        stuck = stuck || calm < 3;
    }
    void pump(std::chrono::milliseconds duration) {
        settle();
        for (auto passed = std::chrono::milliseconds(0); passed < duration && !stuck; passed += kStep) {
            clock.advance(kStep);
            settle();
        }
    }
    // Steps until done() or the bound. The loops here settle in microseconds, while a thread of the code
    // under test (a DFU transfer) that a loaded machine holds back may owe its report for many steps: past
    // the bound the steps go on, each a millisecond apart, for a few seconds of real time before the wait
    // counts as failed.
    template <typename Predicate>
    bool pumpUntil(Predicate done, std::chrono::milliseconds bound) {
        settle();
        std::optional<std::chrono::steady_clock::time_point> grace;
        for (auto passed = std::chrono::milliseconds(0); !done(); passed += kStep) {
            if (stuck)
                return false;
            if (passed >= bound) {
                const auto now = std::chrono::steady_clock::now();
                if (!grace)
                    grace = now + kGrace;
                else if (now >= *grace)
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            clock.advance(kStep);
            settle();
        }
        return true;
    }
    static constexpr std::chrono::seconds kGrace{10};

    std::shared_ptr<orvik::usb::SimulatedBackend> usb = orvik::usb::SimulatedBackend::create();
    orvik::usb::ScopedBackend usbScope{*usb};
    orvik::usb::SimulatedInterruptBackend interrupts;
    std::unique_ptr<dect::ScopedEngine> engine;
    std::vector<std::unique_ptr<dect::testing::VirtualDectBase>> bases;
    dect::testing::ScratchDir scratch;
    RecordingDelegate delegate;
    bool stuck = false;
};

}  // namespace fwu_testing
