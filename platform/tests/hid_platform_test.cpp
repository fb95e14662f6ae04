// Virtual time, the USB LocationID, the vendor id setting, and the parts of the hidraw backend that run
// without a hidraw node.

#include "platform/hid/hidraw/hidraw_backend.h"
#include "platform/hid/hidraw/hidraw_node.h"
#include "platform/hid/main_loop.h"
#include "platform/hid/manager.h"
#include "platform/hid/vendor_id.h"
#include "platform/logging/logging.h"
#include "platform/tests/support/temp_dir.h"
#include "platform/time/virtual_clock.h"
#include "platform/usb_location/location_id.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>

using namespace orvik;
using namespace std::chrono_literals;

TEST(VirtualClock, SleepingRunsDueTasksInTimeOrderAtTheirOwnTime) {
    time::VirtualClock clock;
    // From here to the end of the test, time::now() and time::sleepFor() use the virtual clock, so
    // no real time is spent waiting.
    time::ScopedClock scope(clock);
    const auto start = time::now();
    std::vector<std::pair<int, time::Duration>> ran;
    // The task takes n by copy because note's parameter is gone by the time the clock runs it.
    auto note = [&](int n) { return [&, n] { ran.emplace_back(n, time::now() - start); }; };
    clock.callAfter(300ms, note(3));
    clock.callAfter(100ms, note(1));
    // Due at the same moment as note(1) but scheduled after it: tasks with equal times run in the
    // order they were added.
    clock.callAfter(100ms, [&] {
        ran.emplace_back(2, time::now() - start);
        // Due at 100 + 50 = 150 ms, ahead of the 300 ms task added long before. The clock must
        // pick the next due task afresh after each one it runs.
        clock.callAfter(50ms, note(4));  // scheduled from a task, due within the same sleep
    });
    clock.callAfter(2s, note(5));
    time::sleepFor(1s);
    EXPECT_EQ(ran, (std::vector<std::pair<int, time::Duration>>{{1, 100ms}, {2, 100ms}, {4, 150ms}, {3, 300ms}}));
    EXPECT_EQ(time::now() - start, 1s);
    // Only the 2 s task lies beyond the 1 s sleep.
    EXPECT_EQ(clock.pendingTasks(), 1u);
    EXPECT_TRUE(clock.hasTaskAt(start + 2s));
    EXPECT_FALSE(clock.hasTaskAt(start + 2s - 1ms));
    EXPECT_FALSE(clock.hasTaskAt(start + 2s + 1ms));
    // Moves the clock from 1 s to exactly 2 s. A task due at the very end of the step is run, not
    // left for the next one.
    clock.advance(1s);
    EXPECT_EQ(ran.size(), 5u);
    EXPECT_FALSE(clock.hasTaskAt(start + 2s));
}

TEST(VirtualClock, TheSystemClockIsBackAfterTheScope) {
    {
        time::VirtualClock clock;
        // Declared after the clock, so it is destroyed first and the system clock is back before
        // the virtual one is gone.
        time::ScopedClock scope(clock);
        EXPECT_EQ(&time::current(), &clock);
    }
    EXPECT_EQ(&time::current(), &time::systemClock());
}

TEST(HidMainLoop, WakesTheLoopOnceAndRunsTasksInOrderOnTheDispatchingThread) {
    // A task left waiting would make the queue non-empty, and the first post below would then wake
    // nobody.
    hid::dispatchMainLoop();  // nothing left over from an earlier test
    int wakes = 0;
    hid::setMainLoopWakeHandler([&] { ++wakes; });
    std::vector<int> ran;
    hid::postToMainLoop([&] {
        ran.push_back(1);
        hid::postToMainLoop([&] { ran.push_back(3); });  // queued by a task: runs in the same dispatch
    });
    // Joined at once, so task 2 is certainly queued before the dispatch. Task 3 is posted only
    // while task 1 runs, which puts it behind task 2.
    std::thread([&] { hid::postToMainLoop([&] { ran.push_back(2); }); }).join();
    EXPECT_EQ(wakes, 1) << "one wake for a queue that was empty, none for a queue already waiting";
    EXPECT_TRUE(ran.empty()) << "tasks wait for the main loop";
    // The count includes the task queued during the dispatch.
    EXPECT_EQ(hid::dispatchMainLoop(), 3u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    hid::postToMainLoop([] {});
    EXPECT_EQ(wakes, 2);
    // The handler refers to the local counter, so it must be taken out before the test returns.
    // The dispatch after it leaves the queue empty for the next test.
    hid::setMainLoopWakeHandler({});
    EXPECT_EQ(hid::dispatchMainLoop(), 1u);
}

TEST(UsbLocation, LocationIdsOfPortPaths) {
    struct Case {
        std::uint8_t bus;
        std::vector<std::uint8_t> ports;
        std::uint32_t id;
    };
    // The bus fills the top byte and each port takes four bits from there down: bus 1 with ports 2
    // and 3 gives 0x01230000. Port 16 does not fit in four bits and becomes 0 then 16 - 15 = 1, so
    // bus 2 gives 0x02010000. Port 20 as the sixth needs two places where one is left, so that
    // place stays 0. Bus 0 is written as 0xFF.
    const std::vector<Case> cases = {
        {1, {2}, 0x01200000},
        {1, {2, 3}, 0x01230000},
        {0x14, {1, 4, 2, 15}, 0x1414 << 16 | 0x2F00},
        {3, {1, 2, 3, 4, 5, 6}, 0x03123456},
        {3, {1, 2, 3, 4, 5, 6, 7}, 0x03123456},  // deeper than six ports: cut
        {2, {16}, 0x02010000},                   // escape: 0 then port - 15
        {2, {1, 17}, 0x02102000},
        {2, {1, 2, 3, 4, 5, 20}, 0x02123450},  // an escape that does not fit is left out
        {0, {1}, 0xFF100000},                  // never zero
    };
    for (const auto& c : cases)
        EXPECT_EQ(usb::locationId(c.bus, c.ports), c.id) << int(c.bus);
    // Without the escape, port 16 could be cut to the same four bits as another port. Here the ids
    // are 0x01100000 and 0x01010000.
    EXPECT_NE(usb::locationId(1, std::vector<std::uint8_t>{1}), usb::locationId(1, std::vector<std::uint8_t>{16}));
}

TEST(UsbLocation, DevicePathsFromSysfsNames) {
    auto path = usb::parseUsbDevicePath("3-1.4.2");
    ASSERT_TRUE(path);
    EXPECT_EQ(path->bus, 3);
    EXPECT_EQ(path->ports, (std::vector<std::uint8_t>{1, 4, 2}));
    // The refused names include a root hub, an interface of a device, empty parts, port 0, and a
    // port number too large for a byte.
    for (const char* bad : {"usb3", "3-1:1.0", "3-", "-1", "3-1..2", "3-0", "x-1", "3-1.999"})
        EXPECT_FALSE(usb::parseUsbDevicePath(bad)) << bad;
}

TEST(HidVendorId, OneHexadecimalSettingWithANeutralDefault) {
    EXPECT_EQ(hid::parseVendorId("0x1A2b"), 0x1A2B);
    EXPECT_EQ(hid::parseVendorId("abcd"), 0xABCD);
    // The null pointer stands for a variable that is not set, and the cast lets the list have a
    // single element type. Five digits are refused because the id has 16 bits.
    for (const char* bad : {static_cast<const char*>(nullptr), "", "0x", "12345", "12g4", " 12"})
        EXPECT_EQ(hid::parseVendorId(bad), hid::neutralVendorId) << (bad ? bad : "null");
}

TEST(HidVendorId, AMalformedSettingIsToldOnceAsAWarning) {
    // The setting is read once per process: a process of its own reads it, twice, and exits with the number of
    // warnings in its log.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    orvik::testing::TempDir dir;
    const auto log = dir / "hid.log";
    // The exit code carries the result: 1 is one warning and the neutral id, 0 or 2 would mean it
    // was not told or told twice, and 100 that the id was wrong. The log is flushed before it is
    // read back, or the count could miss the warning.
    EXPECT_EXIT(
        {
            ::setenv(hid::vendorIdVariable, "0xGARBAGE", 1);
            logging::configure(log);
            const bool neutral = hid::makerVendorId() == hid::neutralVendorId && hid::makerVendorId() == 0;
            logging::flush();
            std::ifstream in(log);
            int warnings = 0;
            for (std::string line; std::getline(in, line);)
                warnings += line.find("ORVIK_HID_VENDOR_ID \"0xGARBAGE\" is not a 16-bit hexadecimal number") !=
                            std::string::npos;
            std::exit(neutral ? warnings : 100);
        },
        ::testing::ExitedWithCode(1), "");
}

TEST(Hidraw, ErrnoBecomesResultsCallersCanTellApart) {
    EXPECT_EQ(hid::resultFromErrno(ENODEV), hid::Result::noDevice);
    EXPECT_EQ(hid::resultFromErrno(ESHUTDOWN), hid::Result::noDevice);
    EXPECT_EQ(hid::resultFromErrno(EACCES), hid::Result::notPermitted);
    EXPECT_EQ(hid::resultFromErrno(ETIMEDOUT), hid::Result::timeout);
    EXPECT_EQ(hid::resultFromErrno(EBUSY), hid::Result::busy);
    EXPECT_EQ(hid::resultFromErrno(EPIPE), hid::Result::error);
    EXPECT_EQ(hid::resultFromErrno(EBADF), hid::Result::notOpen);
    EXPECT_EQ(hid::resultFromErrno(ENOMEM), hid::Result::noResources);
}

TEST(Hidraw, KernelHidIds) {
    // Bus, vendor and product in hexadecimal. The vendor field has eight digits but must fit 16
    // bits, which is why 00011A2B is refused below.
    auto id = hid::parseHidId("0003:00001A2B:0000C0DE");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->bus, 3);
    EXPECT_EQ(id->vendorId, 0x1A2B);
    EXPECT_EQ(id->productId, 0xC0DE);
    for (const char* bad : {"", "0003:1A2B", "0003:00001A2B:0000C0DEX", "0003:00011A2B:0000C0DE", "zz:1:2"})
        EXPECT_FALSE(hid::parseHidId(bad)) << bad;
}

TEST(Hidraw, ManagerOpensAndClosesOnTheRealBackend) {
    // This machine may have no hidraw node at all; the watch must still start and stop cleanly, and a
    // vendor id nobody has matches nothing.
    hid::Manager manager(std::make_shared<hid::HidrawBackend>());
    int arrived = 0;
    manager.setDeviceMatching({.vendorId = 0x0000, .productId = 0x0000});
    manager.setDeviceMatchingCallback([&](const hid::DevicePtr&) { ++arrived; });
    EXPECT_EQ(manager.open(), hid::Result::success);
    // Runs before close(), which discards waiting arrivals; otherwise a wrongly matched device
    // would go unnoticed.
    hid::dispatchMainLoop();
    manager.close();
    EXPECT_EQ(arrived, 0);
    // A closed manager can be opened again.
    EXPECT_EQ(manager.open(), hid::Result::success);
    manager.close();
}

TEST(Hidraw, DescriptorsFromSysfsAndRefusalOfOtherNodes) {
    orvik::testing::TempDir dir;
    const std::vector<std::uint8_t> bytes{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0};
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before it is read below.
    std::ofstream(dir / "report_descriptor", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // The function is given the directory and finds the report_descriptor file in it. A directory
    // that does not exist gives an empty result.
    EXPECT_EQ(hid::readDescriptorFromSysfs(dir.path().string()), bytes);
    EXPECT_FALSE(hid::readDescriptorFromSysfs((dir / "absent").string()));

    const int fd = ::open((dir / "report_descriptor").c_str(), O_RDONLY | O_CLOEXEC);
    // The open must succeed, so that the refusal below is about the kind of file and not about a
    // bad descriptor.
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(hid::readDescriptorFromNode(fd)) << "a plain file is no hidraw node";
    ::close(fd);
}
