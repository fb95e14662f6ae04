// The headset scenarios that matter most, each run on both backends: the simulated one, and the hidraw
// backend with libudev on /dev/hidraw nodes of a umockdev testbed answered by the same virtual headset.
// Then the hidraw backend's own failure paths, on the real backend only. Real nodes are read on threads
// in real time, so each check waits (boundedly) for the main loop to bring the answer.

#include "platform/hid/hidraw/hidraw_backend.h"
#include "platform/hid/main_loop.h"
#include "platform/hid/manager.h"
#include "platform/hid/queue.h"
#include "platform/hid/simulated/simulated_backend.h"
#include "platform/hid/simulated/virtual_headset.h"
#include "platform/tests/support/umockdev_hid.h"
#include "platform/usb_location/location_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace orvik;
using namespace orvik::hid;
using orvik::testing::UmockdevHid;

namespace {

using Packet = std::vector<std::uint8_t>;

enum class Transport { simulated, hidraw };

std::string transportName(const ::testing::TestParamInfo<Transport>& info) {
    return info.param == Transport::simulated ? "Simulated" : "Hidraw";
}

const Element& element(const DevicePtr& device, ElementType type, std::uint16_t page, std::uint16_t usage) {
    for (const Element& e : device->elements())
        if (e.type == type && e.usagePage == page && e.usage == usage)
            return e;
    throw std::runtime_error("no such element");
}

// A manager on one backend, with what its callbacks saw.
class Bench {
public:
    explicit Bench(Transport transport) {
        dispatchMainLoop();  // nothing left over from an earlier test
        if (transport == Transport::hidraw) {
            bed_ = std::make_unique<UmockdevHid>();
            manager_ = std::make_unique<Manager>(std::make_shared<HidrawBackend>());
        } else {
            manager_ = std::make_unique<Manager>(simulated_);
        }
        manager_->setDeviceMatchingCallback([this](const DevicePtr& d) { arrived.push_back(d); });
        manager_->setDeviceRemovalCallback([this](const DevicePtr& d) { removed.push_back(d); });
        manager_->setInputValueCallback([this](const DevicePtr&, const Value& v) { inputs.push_back(v); });
    }
    ~Bench() {
        manager_->close();
        dispatchMainLoop();
    }

    Manager& manager() { return *manager_; }
    UmockdevHid& bed() { return *bed_; }

    void plug(const std::shared_ptr<VirtualDevice>& device) {
        if (bed_)
            bed_->plug(device);
        else
            simulated_->plug(device);
    }
    void unplug(const std::shared_ptr<VirtualDevice>& device) {
        if (bed_)
            bed_->unplug(device);
        else
            simulated_->unplug(device);
    }

    // Runs the main loop until `done` holds, for at most a few seconds; answers done().
    bool settle(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            dispatchMainLoop();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::vector<DevicePtr> arrived;
    std::vector<DevicePtr> removed;
    std::vector<Value> inputs;

private:
    std::shared_ptr<SimulatedBackend> simulated_ = SimulatedBackend::create();
    std::unique_ptr<UmockdevHid> bed_;
    std::unique_ptr<Manager> manager_;
};

}  // namespace

class HidBackends : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override {
        if (GetParam() == Transport::hidraw) {
            ASSERT_TRUE(UmockdevHid::available()) << "the hidraw variants run under umockdev-wrapper";
        }
        bench = std::make_unique<Bench>(GetParam());
    }
    void TearDown() override { bench.reset(); }

    DevicePtr openWithHeadset() {
        bench->plug(headset);
        EXPECT_EQ(bench->manager().open(), Result::success);
        EXPECT_TRUE(bench->settle([&] { return !bench->arrived.empty(); }));
        return bench->arrived.empty() ? nullptr : bench->arrived.front();
    }

    // One QXP request on the vendor output element and the first answer on the vendor input element.
    std::optional<Packet> exchange(const DevicePtr& device, const Packet& request) {
        auto queue = device->createQueue(Queue::defaultDepth);
        EXPECT_EQ(queue->addElement(element(device, ElementType::inputMisc, 0xFF00, 0x01)), Result::success);
        queue->start();
        EXPECT_EQ(device->setValue(element(device, ElementType::output, 0xFF00, 0x01), request), Result::success);
        std::optional<Packet> answer;
        bench->settle([&] {
            if (auto value = queue->copyNextValue())
                answer = value->bytes;
            return answer.has_value();
        });
        return answer;
    }

    std::shared_ptr<VirtualHeadset> headset = VirtualHeadset::create();
    std::unique_ptr<Bench> bench;
};

TEST_P(HidBackends, TheHeadsetArrivesWithItsPropertiesAndOneArrivingWhileIdleToo) {
    DevicePtr device = openWithHeadset();
    ASSERT_TRUE(device);
    const DeviceProperties& expected = headset->properties();
    EXPECT_EQ(device->vendorId(), expected.vendorId);
    EXPECT_EQ(device->productId(), expected.productId);
    EXPECT_EQ(device->versionNumber(), expected.versionNumber);
    EXPECT_EQ(device->product(), expected.product);
    const std::uint8_t port[] = {2};
    EXPECT_EQ(device->locationId(), usb::locationId(1, port));
    EXPECT_EQ(device->elements().size(), headset->descriptor().elements().size());

    // Nothing happening, then a second headset on another port: the udev monitor wakes for it.
    VirtualHeadsetConfig config;
    config.properties.product = "Second Headset";
    auto second = VirtualHeadset::create(config);
    if (GetParam() == Transport::hidraw)
        bench->bed().plug(second, {.bus = 1, .ports = {3}});
    else
        bench->plug(second);
    ASSERT_TRUE(bench->settle([&] { return bench->arrived.size() == 2; }));
    EXPECT_EQ(bench->arrived[1]->product(), "Second Headset");
}

TEST_P(HidBackends, ParametersAreWrittenAndReadBackThroughReportsAndFeatures) {
    DevicePtr device = openWithHeadset();
    ASSERT_TRUE(device);
    headset->setParameter(0x0A, 0x10, {0x01});
    auto answer = exchange(device, {0x01, 0x00, 0x10, 0x87, 0x0A, 0x10, 0x00});  // write 0
    ASSERT_TRUE(answer);
    EXPECT_EQ(Packet(answer->begin(), answer->begin() + 6), (Packet{0x01, 0x00, 0x10, 0xC6, 0xFF, 0x0A}));
    EXPECT_EQ(headset->parameter(0x0A, 0x10), Packet{0x00});
    answer = exchange(device, {0x01, 0x00, 0x11, 0x46, 0x0A, 0x10});  // read it back
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)[2], 0x11);
    EXPECT_EQ((*answer)[7], 0x00);

    // The feature bit goes out with HIDIOCSFEATURE and comes back from the device with HIDIOCGFEATURE.
    const Element& feature = element(device, ElementType::feature, 0xFF30, 0xFFFF);
    ASSERT_EQ(device->setIntegerValue(feature, 1), Result::success);
    EXPECT_EQ(headset->hostValue(0xFF30, 0xFFFF, ReportType::feature), Packet{0x01});
    Value value;
    ASSERT_EQ(device->getValue(feature, value), Result::success);
    EXPECT_EQ(value.integer, 1);
}

TEST_P(HidBackends, AButtonPressReachesTheClient) {
    DevicePtr device = openWithHeadset();
    ASSERT_TRUE(device);
    ASSERT_TRUE(headset->setButton(0x20, true));  // hook switch: off hook
    ASSERT_TRUE(bench->settle([&] {
        for (const Value& v : bench->inputs)
            if (v.element.usage == 0x20 && v.integer == 1)
                return true;
        return false;
    }));
}

TEST_P(HidBackends, AnUnplugInTheMiddleOfAReadRemovesTheDevice) {
    DevicePtr device = openWithHeadset();
    ASSERT_TRUE(device);
    headset->queueFault({VirtualHeadset::FaultKind::silence});
    auto queue = device->createQueue(Queue::defaultDepth);
    ASSERT_EQ(queue->addElement(element(device, ElementType::inputMisc, 0xFF00, 0x01)), Result::success);
    queue->start();
    ASSERT_EQ(
        device->setValue(element(device, ElementType::output, 0xFF00, 0x01), Packet{0x01, 0x00, 0x12, 0x46, 2, 2}),
        Result::success);
    bench->unplug(headset);  // while the host waits for the answer
    ASSERT_TRUE(bench->settle([&] { return bench->removed.size() == 1; }));
    EXPECT_EQ(bench->removed[0], device);
    EXPECT_TRUE(device->isRemoved());
    EXPECT_FALSE(queue->copyNextValue());
    EXPECT_EQ(device->setValue(element(device, ElementType::output, 0xFF00, 0x01), Packet{0x01}), Result::noDevice);
}

INSTANTIATE_TEST_SUITE_P(BothBackends, HidBackends, ::testing::Values(Transport::simulated, Transport::hidraw),
                         transportName);

// The hidraw backend's own failure paths.
class HidrawFailures : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(UmockdevHid::available()) << "run under umockdev-wrapper";
        bench = std::make_unique<Bench>(Transport::hidraw);
    }
    void TearDown() override { bench.reset(); }

    std::shared_ptr<VirtualHeadset> headset = VirtualHeadset::create();
    std::unique_ptr<Bench> bench;
};

TEST_F(HidrawFailures, ANodeThatRefusesToOpenStillArrivesFromSysfsWithoutTransfers) {
    bench->plug(headset);
    bench->bed().refuseOpen(headset);
    ASSERT_EQ(bench->manager().open(), Result::success);
    ASSERT_TRUE(bench->settle([&] { return bench->arrived.size() == 1; }));
    DevicePtr device = bench->arrived[0];
    EXPECT_EQ(device->elements().size(), headset->descriptor().elements().size()) << "descriptor from sysfs";
    EXPECT_EQ(device->setIntegerValue(element(device, ElementType::feature, 0xFF30, 0xFFFF), 1), Result::notPermitted);
}

TEST_F(HidrawFailures, ADeviceWhoseNodeIsAlreadyGoneIsNotReported) {
    bench->bed().plug(headset, {.withNode = false});
    ASSERT_EQ(bench->manager().open(), Result::success);
    auto second = VirtualHeadset::create();
    bench->bed().plug(second, {.bus = 1, .ports = {3}});
    ASSERT_TRUE(bench->settle([&] { return !bench->arrived.empty(); }));
    ASSERT_EQ(bench->arrived.size(), 1u);
    const std::uint8_t port[] = {3};
    EXPECT_EQ(bench->arrived[0]->locationId(), usb::locationId(1, port));
}

TEST_F(HidrawFailures, AShortReportIsDroppedAndTheNextOneStillRead) {
    bench->plug(headset);
    ASSERT_EQ(bench->manager().open(), Result::success);
    ASSERT_TRUE(bench->settle([&] { return bench->arrived.size() == 1; }));
    bench->bed().sendRaw(headset, {0x01});  // report 1 cut to its number
    ASSERT_TRUE(headset->setButton(0x20, true));
    ASSERT_TRUE(bench->settle([&] {
        for (const Value& v : bench->inputs)
            if (v.element.usage == 0x20 && v.integer == 1)
                return true;
        return false;
    }));
    EXPECT_TRUE(bench->removed.empty()) << "a bad report is not an unplug";
}

namespace {

// Stalls the reader thread of whichever device's report it is given first, until released.
class Stall {
public:
    void hold() {
        std::unique_lock lock(mutex_);
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
    }
    bool waitHeld(std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return held_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
};

// What a sink heard, in order: +N for an arrival, -N for a removal, N counting devices as they came.
// A report read for one of its devices meets the stall.
class RecordingSink : public DeviceSink {
public:
    explicit RecordingSink(Stall& stall) : stall_(stall) {}
    void deviceArrived(const DevicePtr& device) override {
        device->setInputHandler([this](const DevicePtr&, const std::vector<Value>&) { stall_.hold(); });
        std::lock_guard lock(mutex_);
        devices_.push_back(device);
        heard_.push_back(int(devices_.size()));
    }
    void deviceRemoved(const DevicePtr& device) override {
        std::lock_guard lock(mutex_);
        const auto found = std::find(devices_.begin(), devices_.end(), device);
        heard_.push_back(-int(found - devices_.begin() + 1));
    }
    std::vector<int> heard() const {
        std::lock_guard lock(mutex_);
        return heard_;
    }
    std::vector<DevicePtr> devices() const {
        std::lock_guard lock(mutex_);
        return devices_;
    }

private:
    Stall& stall_;
    mutable std::mutex mutex_;
    std::vector<DevicePtr> devices_;
    std::vector<int> heard_;
};

}  // namespace

// Plugged back in at once, the headset's new node may be read of while its old node's removal is still
// under way on a reader thread: every sink still hears the old one leave before the new one arrives.
// Two sinks read the node; the one whose reader takes the press stalls there, so the other's reader,
// seeing the node hang up, stalls in the removal joining it while the watcher reads the new node's "add".
TEST_F(HidrawFailures, AHeadsetPluggedBackAtOnceArrivesAfterItsOldNodeLeft) {
    Stall stall;
    RecordingSink first(stall), second(stall);
    auto backend = std::make_shared<HidrawBackend>();
    bench->bed().plug(headset);
    ASSERT_EQ(backend->start(first, {}), Result::success);
    ASSERT_EQ(backend->start(second, {}), Result::success);
    struct Ending {
        Stall& stall;
        HidrawBackend& backend;
        RecordingSink& first;
        RecordingSink& second;
        ~Ending() {
            stall.release();
            backend.stop(first);
            backend.stop(second);
        }
    } ending{stall, *backend, first, second};
    ASSERT_TRUE(headset->setButton(0x20, true));
    ASSERT_TRUE(stall.waitHeld(std::chrono::seconds(10)));
    bench->bed().unplug(headset);
    bench->bed().plug(headset);
    // Time for the new node's "add" to be read while the removal stalls; a sink told of it now heard it
    // too early.
    const auto early = [&] { return first.heard().size() >= 2 || second.heard().size() >= 2; };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!early() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stall.release();
    ASSERT_TRUE(bench->settle([&] { return first.heard().size() >= 3 && second.heard().size() >= 3; }));
    EXPECT_EQ(first.heard(), (std::vector<int>{1, -1, 2}));
    EXPECT_EQ(second.heard(), (std::vector<int>{1, -1, 2}));
}

// Sinks stopped while their removals are held take only their own notices with it: what another sink was
// to hear behind those removals reaches it at once, and what follows in order; the stopped sinks hear
// nothing more. Two sinks read the first headset: the press stalls one's reader, and the other's, taking
// the node's removal, stalls joining it. The third sink reads only the second headset, and its arrival
// waits behind the held removals.
TEST_F(HidrawFailures, SinksStoppedWhileTheirRemovalIsHeldLeaveTheOtherSinkTold) {
    VirtualHeadsetConfig config;
    config.properties.productId = 0x0A02;
    auto other = VirtualHeadset::create(config);
    Stall stall;
    RecordingSink first(stall), second(stall), kept(stall);
    auto backend = std::make_shared<HidrawBackend>();
    struct Ending {
        Stall& stall;
        HidrawBackend& backend;
        RecordingSink& kept;
        ~Ending() {
            stall.release();
            backend.stop(kept);
        }
    } ending{stall, *backend, kept};
    const DeviceMatching firstHeadset{.productId = headset->properties().productId};
    bench->bed().plug(headset);
    ASSERT_EQ(backend->start(first, firstHeadset), Result::success);
    ASSERT_EQ(backend->start(second, firstHeadset), Result::success);
    ASSERT_TRUE(headset->setButton(0x20, true));
    ASSERT_TRUE(stall.waitHeld(std::chrono::seconds(10)));
    bench->bed().unplug(headset);
    ASSERT_TRUE(bench->settle([&] { return first.devices()[0]->isRemoved() || second.devices()[0]->isRemoved(); }));

    bench->bed().plug(other, {.bus = 1, .ports = {3}});
    ASSERT_EQ(backend->start(kept, {.productId = config.properties.productId}), Result::success);
    ASSERT_EQ(kept.heard(), std::vector<int>{}) << "the arrival waits behind the held removals";
    backend->stop(first);
    backend->stop(second);
    EXPECT_EQ(kept.heard(), std::vector<int>{1});
    bench->bed().unplug(other);
    ASSERT_TRUE(bench->settle([&] { return kept.heard().size() >= 2; }));
    stall.release();
    // The first headset back before the other: once the other is heard of, so would the first have been.
    bench->bed().plug(headset);
    bench->bed().plug(other, {.bus = 1, .ports = {3}});
    ASSERT_TRUE(bench->settle([&] { return kept.heard().size() >= 3; }));
    EXPECT_EQ(kept.heard(), (std::vector<int>{1, -1, 2}));
    EXPECT_EQ(first.heard(), std::vector<int>{1});
    EXPECT_EQ(second.heard(), std::vector<int>{1});
}

// The node's reader may be slow to see it hang up, and the testbed, as udev may, sends no "remove": the
// new node's "add" is then the first word of the unplug. The sink still hears the old one leave first.
// Its only reader stalls on the press, so nothing but the "add" can tell the backend of the removal; a
// second headset, plugged in all along and listed after it, stays.
TEST_F(HidrawFailures, AHeadsetPluggedBackBeforeItsReaderSawItLeaveArrivesAfterItsOldNodeLeft) {
    Stall stall;
    RecordingSink sink(stall);
    auto backend = std::make_shared<HidrawBackend>();
    struct Ending {
        Stall& stall;
        HidrawBackend& backend;
        RecordingSink& sink;
        ~Ending() {
            stall.release();
            backend.stop(sink);
        }
    } ending{stall, *backend, sink};
    bench->bed().plug(headset);
    ASSERT_EQ(backend->start(sink, {}), Result::success);
    bench->bed().plug(VirtualHeadset::create(), {.bus = 1, .ports = {3}});
    ASSERT_TRUE(bench->settle([&] { return sink.heard().size() == 2; }));
    ASSERT_TRUE(headset->setButton(0x20, true));
    ASSERT_TRUE(stall.waitHeld(std::chrono::seconds(10)));
    bench->bed().unplug(headset);
    bench->bed().plug(headset);
    const DevicePtr old = sink.devices()[0];
    ASSERT_TRUE(bench->settle([&] { return old->isRemoved() || sink.heard().size() >= 3; }));
    stall.release();
    ASSERT_TRUE(bench->settle([&] { return sink.heard().size() >= 4; }));
    EXPECT_EQ(sink.heard(), (std::vector<int>{1, 2, -1, 3}));
}
