// The facade and the controller's device tracking over a watched simulated bus.

#include "dfu_library/QXDfuProductIds.h"
#include "dfu_library/QXFwuDfuInterface.h"
#include "dfu_library/QXFwuLog.h"
#include "platform/tests/support/simulated_usb.h"
#include "platform/usb_location/location_id.h"

#include <gmock/gmock.h>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace orvik::usb;

struct Report {
    std::string name, productId;
    std::uint64_t location;
    int state;
    bool operator==(const Report&) const = default;
};

class RecordingDelegate : public QXFwuCSRDelegate {
public:
    std::vector<Report> reports;
    void updateRawDeviceInfo(const std::string& name, const std::string& productID, std::uint64_t locatonID,
                             int deviceState) override {
        reports.push_back({name, productID, locatonID, deviceState});
    }
};

// A USB layer's owner that records what reaches it.
class RecordingOwner : public QXFwuLibControllerDelegate {
public:
    std::vector<QXDFUDevicePtr> records;
    std::vector<std::string> events;
    void QXDFUDeviceAdded(QXFwuUSBInterface*, QXDFUDevicePtr device) override {
        records.push_back(device);
        events.push_back("added " + device->productId);
    }
    QXDFUDevicePtr getQXDFUDevice(QXFwuUSBInterface*, std::uint64_t serviceDescr) override {
        for (auto it = records.begin(); it != records.end(); ++it)
            if ((*it)->serviceDescr == serviceDescr) {
                auto r = *it;
                records.erase(it);
                return r;
            }
        return nullptr;
    }
    void QXDFUDeviceRemoved(QXFwuUSBInterface*, QXDFUDevicePtr device) override {
        events.push_back("removed " + device->productId);
    }
    void QXDFUDeviceRemovedEx(std::uint64_t locationId) override {
        events.push_back("removedEx " + std::to_string(locationId));
    }
};

class FacadeTest : public orvik::testing::SimulatedUsb {
protected:
    RecordingDelegate delegate;
    std::uint32_t location(std::vector<std::uint8_t> ports) { return orvik::usb::locationId(1, ports); }
};

TEST_F(FacadeTest, DevicesReachTheDelegateAttachedThenRemoved) {
    auto present = plugDfu(dfuConfig(true), {1});
    QXFwuDfuInterface facade(&delegate);
    EXPECT_EQ(facade.listConnectedDFUDevices(), nullptr);
    // The attached device is reported inside the call, and the watch's own report of it is not repeated.
    EXPECT_EQ(delegate.reports.size(), 1u);
    orvik::dispatchMainLoop();
    auto later = plugDfu(dfuConfig(true), {2});
    auto normal = plugDfu(dfuConfig(false), {3});  // run-time mode: not raw
    orvik::dispatchMainLoop();
    bus->unplug(present);
    orvik::dispatchMainLoop();
    const std::vector<Report> expected = {{"Virtual DFU device", "258", location({1}), 0},
                                          {"Virtual DFU device", "258", location({2}), 0},
                                          {"Virtual DFU device", "258", location({1}), 1}};
    EXPECT_EQ(delegate.reports, expected);
    EXPECT_EQ(facade.dfuController->deviceArray().size(), 1u);
    // A part of another family than Varnok is only listed on its arrival: it stays free for other programs.
    const int otherProgram = 0;
    EXPECT_EQ(later->claim(&otherProgram, 0), orvik::usb::Result::success);

    ASSERT_TRUE(facade.getDFUDeviceAt(location({2})));
    EXPECT_EQ(*facade.getDFUDeviceAt(location({2})), (std::vector<std::string>{"258", "Virtual DFU device"}));
    EXPECT_FALSE(facade.getDFUDeviceAt(location({3})));  // there, but not in raw mode
    EXPECT_TRUE(facade.isDevicePresent(std::string("257"), location({3})));
    EXPECT_TRUE(facade.isDevicePresent(std::int64_t(258), location({2})));
    EXPECT_FALSE(facade.isDevicePresent(std::string("258"), location({3})));
    EXPECT_FALSE(facade.isDevicePresent(std::string("258"), 0));
    EXPECT_FALSE(facade.isDevicePresent(std::int64_t(0), location({2})));
    auto firstId = dfuConfig(true);  // every id but 0 is looked for, the lowest too
    firstId.dfuProductId = 1;
    auto first = plugDfu(firstId, {4});
    orvik::dispatchMainLoop();
    EXPECT_TRUE(facade.isDevicePresent(std::int64_t(1), location({4})));
}

TEST_F(FacadeTest, ADeviceFailingArrivalHandlingIsSkippedAndTheRestReported) {
    auto broken = dfuConfig(true);
    broken.dfuConfiguration = std::vector<std::uint8_t>{9, 2, 200, 0, 1};  // descriptors cut short
    plugDfu(broken, {1});
    auto foreign = dfuConfig(true);
    foreign.vendorId = std::uint16_t(orvik::hid::makerVendorId() + 1);
    plugDfu(foreign, {2});
    plugDfu(dfuConfig(true), {3});
    QXFwuDfuInterface facade(&delegate);
    facade.listConnectedDFUDevices();
    orvik::dispatchMainLoop();
    ASSERT_EQ(delegate.reports.size(), 1u);
    EXPECT_EQ(delegate.reports[0].location, location({3}));
}

// A part the controller never listed (its descriptors cut short: no raw mode seen) leaves: nothing listed goes
// and nothing is reported, whether the controller has listed nothing yet or another part.
TEST_F(FacadeTest, DeparturesOfPartsNeverListedChangeNothing) {
    auto broken = dfuConfig(true);
    broken.dfuConfiguration = std::vector<std::uint8_t>{9, 2, 200, 0, 1};
    auto first = plugDfu(broken, {1});
    QXFwuDfuInterface facade(&delegate);
    facade.listConnectedDFUDevices();
    orvik::dispatchMainLoop();
    bus->unplug(first);
    orvik::dispatchMainLoop();
    EXPECT_TRUE(delegate.reports.empty());
    EXPECT_TRUE(facade.dfuController->deviceArray().empty());

    auto good = plugDfu(dfuConfig(true), {3});
    orvik::dispatchMainLoop();
    auto second = plugDfu(broken, {1});
    orvik::dispatchMainLoop();
    bus->unplug(second);
    orvik::dispatchMainLoop();
    ASSERT_EQ(facade.dfuController->deviceArray().size(), 1u);
    EXPECT_EQ(facade.dfuController->deviceArray()[0]->locationId, location({3}));
    bus->unplug(good);
    orvik::dispatchMainLoop();
    const std::vector<Report> expected = {{"Virtual DFU device", "258", location({3}), 0},
                                          {"Virtual DFU device", "258", location({3}), 1}};
    EXPECT_EQ(delegate.reports, expected);
}

// Until a part is listed the controller has no list at all: a start then is refused, and a departure of a part
// never listed changes nothing, without reading a list. The controller is made in memory that held other data, as
// a reused heap block does, so a look into the list not yet made would walk that data.
TEST_F(FacadeTest, BeforeAnyPartIsListedNothingIsFoundOrRead) {
    auto broken = dfuConfig(true);
    broken.dfuConfiguration = std::vector<std::uint8_t>{9, 2, 200, 0, 1};  // never listed
    auto part = plugDfu(broken, {1});
    alignas(QXFwuDfuController) std::array<unsigned char, sizeof(QXFwuDfuController)> memory;
    for (std::size_t i = 0; i < memory.size(); ++i)
        memory[i] = static_cast<unsigned char>(i * 7 + 1);
    auto* controller = new (memory.data()) QXFwuDfuController(&delegate);
    EXPECT_FALSE(controller->startDownload("/", location({1})));
    controller->listConnectedDFUDevices();
    orvik::dispatchMainLoop();
    EXPECT_FALSE(controller->startDownload("/", location({1})));
    bus->unplug(part);
    orvik::dispatchMainLoop();
    EXPECT_TRUE(controller->deviceArray().empty());
    EXPECT_TRUE(delegate.reports.empty());
    controller->~QXFwuDfuController();
}

TEST_F(FacadeTest, DeparturesGoToTheRecordOwnerOrByLocation) {
    RecordingOwner owner;
    QXFwuUSBInterface usb(&owner);
    auto raw = plugDfu(dfuConfig(true), {1});
    auto normal = plugDfu(dfuConfig(false), {2});
    usb.listConnectedDFUDevices();
    orvik::dispatchMainLoop();
    bus->unplug(raw);
    bus->unplug(normal);
    orvik::dispatchMainLoop();
    EXPECT_EQ(owner.events,
              (std::vector<std::string>{"added 258", "removed 258", "removedEx " + std::to_string(location({2}))}));
}

TEST_F(FacadeTest, ASecondArrivalAtTheSameLocationReplacesTheFirst) {
    QXFwuDfuInterface facade(&delegate);
    facade.listConnectedDFUDevices();
    auto first = plugDfu(dfuConfig(true), {4});
    auto second = std::make_shared<VirtualDfuDevice>(dfuConfig(true));
    orvik::dispatchMainLoop();
    auto firstArrival = facade.dfuController->deviceArray().at(0);
    bus->plug(1, {4}, second);  // the port's first device leaves as the second arrives
    orvik::dispatchMainLoop();
    auto records = facade.dfuController->deviceArray();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0], firstArrival);

    // Arrivals handled directly at one location keep only the newer record.
    auto controller = facade.dfuController;
    auto again = std::make_shared<QXDFUDevice>("258", bus->attached(second), location({4}));
    controller->QXDFUDeviceAdded(controller->fwuUSBInterface(), again);
    ASSERT_EQ(controller->deviceArray().size(), 1u);
    EXPECT_EQ(controller->deviceArray()[0], again);
    EXPECT_FALSE(controller->getQXDFUDevice(controller->fwuUSBInterface(), 999999));
    EXPECT_EQ(controller->deviceArray().size(), 1u);
}

TEST_F(FacadeTest, AnArrivalOfTheAttachmentTheRunSetUpKeepsTheRunsRecord) {
    QXFwuDfuInterface facade(&delegate);
    facade.listConnectedDFUDevices();
    plugDfu(dfuConfig(true), {9});
    orvik::dispatchMainLoop();
    auto controller = facade.dfuController;
    auto running = controller->deviceArray().at(0);
    ASSERT_EQ(controller->fwuUSBInterface()->setupDevice(running), 0);
    controller->setUpdateDevice(running);
    // The same attachment's arrival, reported only now: a fresh record of it holds no claimed interface.
    auto late = std::make_shared<QXDFUDevice>(running->productId, running->deviceDescr, running->locationId);
    late->serviceDescr = running->serviceDescr;
    controller->QXDFUDeviceAdded(controller->fwuUSBInterface(), late);
    ASSERT_EQ(controller->deviceArray().size(), 1u);
    EXPECT_EQ(controller->deviceArray()[0], running);
    EXPECT_EQ(controller->updateDevice(), running);
    EXPECT_TRUE(controller->updateDevice()->interfaceDescr);
    controller->setUpdateDevice(nullptr);
}

TEST_F(FacadeTest, ArrivalsWhileAnUpdateDeviceIsSetAreNotReported) {
    QXFwuDfuInterface facade(&delegate);
    facade.listConnectedDFUDevices();
    auto device = plugDfu(dfuConfig(true), {5});
    orvik::dispatchMainLoop();
    auto current = facade.dfuController->deviceArray().at(0);
    facade.dfuController->setUpdateDevice(current);
    bus->unplug(device);
    bus->plug(1, {5}, device);
    orvik::dispatchMainLoop();
    // The removal is reported, the return is not, and the update device follows the new arrival.
    ASSERT_EQ(delegate.reports.size(), 2u);
    EXPECT_EQ(delegate.reports[1].state, 1);
    EXPECT_NE(facade.dfuController->updateDevice(), current);
    EXPECT_EQ(facade.dfuController->updateDevice(), facade.dfuController->deviceArray().at(0));
}

TEST_F(FacadeTest, VarnokPartsAreSetUpBeforeTheyAreReported) {
    auto c = dfuConfig(true);
    c.dfuProductId = QXDfuProductIds::varnokHeadsetDfu;
    auto device = plugDfu(c, {6});
    QXFwuDfuInterface facade(&delegate);
    facade.listConnectedDFUDevices();
    orvik::dispatchMainLoop();
    ASSERT_EQ(delegate.reports.size(), 1u);
    auto record = facade.dfuController->deviceArray().at(0);
    EXPECT_TRUE(record->interfaceDescr);
    EXPECT_EQ(device->configurationValue(), 1);
    // A part of the family that arrives later is set up as well.
    auto later = dfuConfig(true);
    later.dfuProductId = QXDfuProductIds::varnokBlueCoreDfu;
    auto blueCore = plugDfu(later, {7});
    orvik::dispatchMainLoop();
    EXPECT_EQ(blueCore->configurationValue(), 1);
}

// A controller made without a USB layer, and one whose devices were never listed, find nothing.
TEST_F(FacadeTest, AControllerWithNothingListedFindsNothing) {
    plugDfu(dfuConfig(true));
    const auto at = location({2});
    QXFwuDfuController bare;
    EXPECT_FALSE(bare.getDFUDeviceAt(at));
    EXPECT_FALSE(bare.isDevicePresent(std::int64_t(0x0102), at));
    EXPECT_FALSE(bare.findDFUDevice(at));
    EXPECT_TRUE(bare.deviceArray().empty());
    QXFwuDfuController unlisted(&delegate);
    EXPECT_FALSE(unlisted.findDFUDevice(at));
    EXPECT_TRUE(unlisted.getDFUDeviceAt(at));  // the bus itself is asked
}

TEST_F(FacadeTest, NilDelegateKeepsTheCurrentOne) {
    QXFwuDfuInterface facade(&delegate);
    facade.setControllerDelegate(nullptr);
    EXPECT_EQ(facade.dfuController->controllerDelegate(), &delegate);
    RecordingDelegate other;
    facade.setControllerDelegate(&other);
    EXPECT_EQ(facade.dfuController->controllerDelegate(), &other);
}

TEST_F(FacadeTest, DestroyingTheFacadeStopsItsWatch) {
    auto facade = std::make_unique<QXFwuDfuInterface>(&delegate);
    facade->listConnectedDFUDevices();
    auto device = plugDfu(dfuConfig(true), {7});
    facade.reset();  // events already posted must not reach the destroyed controller
    orvik::dispatchMainLoop();
    bus->unplug(device);
    orvik::dispatchMainLoop();
    EXPECT_TRUE(delegate.reports.empty());
}

TEST_F(FacadeTest, RecordReleasesItsInterfaceWhenItsLastOwnerDropsIt) {
    auto device = plugDfu(dfuConfig(true), {8});
    QXFwuUSBInterface usb;
    auto make = [&] {
        auto d = bus->attached(device);
        return std::make_shared<QXDFUDevice>("258", d, d->locationId());
    };
    auto first = make();
    ASSERT_EQ(usb.setupDevice(first), 0);
    auto second = make();
    EXPECT_EQ(device->claim(second.get(), 0), Result::exclusiveAccess);
    first.reset();
    EXPECT_EQ(device->claim(second.get(), 0), Result::success);
}

// An interrupt is the program's to handle: the watch hands it on, and never ends the process itself. The
// terminal is the program's too: the watch's own word of the interrupt goes to the log once it stops.
TEST_F(FacadeTest, InterruptGoesToTheProgramsOwnHandler) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static volatile std::sig_atomic_t told = 0;
            std::signal(SIGINT, [](int) { told = told + 1; });
            std::string logged;
            QXFwuLog::setSink([&](const std::string&, QXFwuLog::Level, const std::string& t) {
                if (t.find("SignalHandler") != std::string::npos)
                    logged += t + "|";
            });
            {
                QXFwuUSBInterface usb;
                usb.listConnectedDFUDevices();
                usb.listConnectedDFUDevices();  // a second watch still hands on to the program, once
                std::raise(SIGINT);
                std::fprintf(stderr, "told %d\n", int(told));
            }
            std::fprintf(stderr, "logged %s\n", logged.c_str());
            std::_Exit(told == 1 ? 3 : 4);
        },
        testing::ExitedWithCode(3), "^told 1\nlogged SignalHandler started \\|SignalHandler ended \\|\n$");
    // Without a handler of the program's, the process ends by the signal as it would without the library.
    EXPECT_EXIT(
        {
            std::signal(SIGINT, SIG_DFL);
            QXFwuUSBInterface usb;
            usb.listConnectedDFUDevices();
            std::raise(SIGINT);
            std::_Exit(0);
        },
        testing::KilledBySignal(SIGINT), testing::Not(testing::HasSubstr("SignalHandler")));
}

TEST_F(FacadeTest, EnableLogsSetsLevelAndLogs) {
    QXFwuDfuInterface facade(&delegate);
    std::vector<std::string> lines;
    QXFwuLog::setSink(
        [&](const std::string& c, QXFwuLog::Level, const std::string& t) { lines.push_back(c + ":" + t); });
    facade.enableLogs(6, 1 << 20);
    QXFwuLog::setSink({});
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "FWULIBDFU.Interface:enableLogs invokedwith level 6 \n");
    facade.enableLogs(4, 0);
}

}  // namespace
