// The USB layer's device tests, set-up and DFU requests against virtual devices.

#include "dfu_library/QXDfuProductIds.h"
#include "dfu_library/QXFwuLog.h"
#include "dfu_library/QXFwuUSBInterface.h"
#include "platform/tests/support/simulated_usb.h"
#include "platform/usb_location/location_id.h"

namespace {

using namespace orvik::usb;

// Builds a configuration of 9 bytes, one interface of 9 bytes and 7 bytes for each endpoint.
// Endpoint addresses count up from 0x81, so they are all IN endpoints.
std::vector<std::uint8_t> configWithFirstInterface(std::uint8_t cls, std::uint8_t sub, std::uint8_t proto,
                                                   std::uint8_t endpoints) {
    std::vector<std::uint8_t> c{9, 2, 0, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, endpoints, cls, sub, proto, 0};
    for (std::uint8_t e = 0; e < endpoints; ++e)
        c.insert(c.end(), {7, 5, std::uint8_t(0x81 + e), 3, 64, 0, 1});
    // The total length is known only now: two endpoints give 9 + 9 + 14 = 32. Only the low byte is
    // written, so the whole must stay below 256 bytes.
    c[2] = std::uint8_t(c.size());
    return c;
}

class UsbInterfaceTest : public orvik::testing::SimulatedUsb {
protected:
    QXFwuUSBInterface usb;

    // Makes the library's record for a plugged device by hand, not yet opened or set up. The
    // device must be on the bus, since the result of attached is used without a check. The product
    // id is kept as decimal text.
    QXDFUDevicePtr record(const std::shared_ptr<VirtualDfuDevice>& device) {
        auto d = bus->attached(device);
        auto r = std::make_shared<QXDFUDevice>(std::to_string(d->descriptor().productId), d, d->locationId());
        r->serviceDescr = d->identity();
        return r;
    }
};

TEST_F(UsbInterfaceTest, RawModeFollowsDeviceClassThenFirstInterface) {
    struct Case {
        const char* name;
        std::uint8_t deviceClass;
        std::vector<std::uint8_t> configuration;
        std::uint16_t productId;
        bool raw;
    };
    const auto excluded = QXDfuProductIds::rawModeExcluded[0];
    // The device class decides first: 0xFE is raw even with an excluded product id, and 0x09 is
    // not raw even with a DFU-mode interface. Only class 0 leads to the first interface, where HID
    // needs a second endpoint and the DFU run-time protocol 1 is ruled out. There an excluded
    // product id turns an otherwise raw device into one that is not.
    const Case cases[] = {
        {"application-specific device class", 0xFE, configWithFirstInterface(3, 0, 0, 1), excluded, true},
        {"wireless-controller device class", 0xE0, configWithFirstInterface(3, 0, 0, 1), 0x0101, true},
        {"other device class", 0x09, configWithFirstInterface(0xFE, 1, 2, 0), 0x0101, false},
        {"HID with one endpoint", 0, configWithFirstInterface(3, 0, 0, 1), 0x0101, false},
        {"HID with two endpoints", 0, configWithFirstInterface(3, 0, 0, 2), 0x0101, true},
        {"DFU run-time interface", 0, configWithFirstInterface(0xFE, 1, 1, 0), 0x0101, false},
        {"DFU interface protocol 0", 0, configWithFirstInterface(0xFE, 1, 0, 0), 0x0101, true},
        {"DFU-mode interface", 0, configWithFirstInterface(0xFE, 1, 2, 0), 0x0101, true},
        {"excluded product id", 0, configWithFirstInterface(0xFE, 1, 2, 0), excluded, false},
        {"other excluded product id", 0, configWithFirstInterface(3, 0, 0, 2), QXDfuProductIds::rawModeExcluded[1],
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = dfuConfig();
        DeviceDescriptor d;
        d.vendorId = config.vendorId;
        d.productId = c.productId;
        d.deviceClass = c.deviceClass;
        d.numConfigurations = 1;
        // Replaces the descriptors the virtual device shows in run-time mode, so that each row can
        // pose as a different kind of device.
        config.runtimeDevice = d;
        config.runtimeConfiguration = c.configuration;
        auto device = plugDfu(config);
        EXPECT_EQ(usb.isDeviceInRawDeviceMode(bus->attached(device)), c.raw);
        bus->unplug(device);
    }
    // A null device is answered with false.
    EXPECT_FALSE(usb.isDeviceInRawDeviceMode(nullptr));
}

TEST_F(UsbInterfaceTest, SetupSelectsTheDfuInterfaceAndReadsItsFunctionalDescriptor) {
    struct Case {
        const char* name;
        bool present;
        std::optional<std::uint8_t> length;
        std::uint16_t transferSize;
    };
    // In the functional descriptor wDetachTimeOut takes bytes 3 and 4 and wTransferSize bytes 5
    // and 6. Six bytes cut the transfer size in half; seven hold it whole, though the version
    // field after it is missing.
    const Case cases[] = {{"present", true, std::nullopt, 2048},
                          {"absent", false, std::nullopt, 0},
                          {"cut before wTransferSize", true, 6, 0},
                          {"cut after wTransferSize", true, 7, 2048}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = dfuConfig(true);
        config.functionalDescriptor = c.present;
        config.functionalDescriptorLength = c.length;
        config.transferSize = 2048;
        auto device = plugDfu(config);
        auto r = record(device);
        EXPECT_EQ(usb.setupDevice(r), 0);
        EXPECT_EQ(r->interfaceDescr, std::optional<std::uint8_t>(0));
        EXPECT_TRUE(usb.isDeviceInDFUMode(r));
        EXPECT_EQ(r->DFUTransferSize, c.transferSize);
        // With six bytes the detach timeout itself is complete, yet it is expected to stay 0 as
        // well: a descriptor too short for the transfer size is ignored as a whole.
        EXPECT_EQ(r->wDetachTimeout, c.transferSize ? config.detachTimeout : 0);
        EXPECT_EQ(usb.getDFUTransferSize(r), c.transferSize);
        // Set-up has also selected configuration 1 on the device.
        EXPECT_EQ(device->configurationValue(), 1);
        bus->unplug(device);
    }
}

TEST_F(UsbInterfaceTest, BusyDeviceIsTriedFiveTimesOverFiveSeconds) {
    auto device = plugDfu(dfuConfig(true));
    // More refusals than set-up has tries, so it gives up while the device is still busy.
    device->refuseClaims(100);
    auto r = record(device);
    const auto before = clock.elapsed();
    EXPECT_EQ(usb.setupDevice(r), int(0xE00002C5));
    // The waiting is measured on the virtual clock, so the five seconds cost the test no real
    // time.
    EXPECT_EQ(clock.elapsed() - before, std::chrono::seconds(5));
    // Giving up leaves the record without its device and closed, so it cannot simply be used for
    // another try.
    EXPECT_FALSE(r->deviceDescr);
    EXPECT_FALSE(r->isOpen());

    device->refuseClaims(2);  // released by the other client on the third try
    // A fresh record, because the failed set-up took the device out of the first one.
    auto again = record(device);
    EXPECT_EQ(usb.openSelectedDFUDevice(again), 0);
}

TEST_F(UsbInterfaceTest, AFailedConfigurationStillSetsUpWithoutAnInterface) {
    auto c = dfuConfig(true);
    // The second byte is the descriptor type: 2 would be a configuration, as in the helper above,
    // and 3 is not. Set-up still reports success, only without an interface.
    c.dfuConfiguration = std::vector<std::uint8_t>{9, 3, 9, 0};  // not a configuration descriptor
    auto device = plugDfu(c);
    auto r = record(device);
    EXPECT_EQ(usb.setupDevice(r), 0);
    EXPECT_FALSE(r->interfaceDescr);
    // The requests then go to the device recipient.
    FwuStatus status;
    EXPECT_EQ(usb.getFwuStatus(r, &status), 0);
    // The low bits of the request type name the recipient: 0xA0 addresses the device, and 0xA1
    // would address an interface.
    EXPECT_EQ(device->requestLog().back().requestType, 0xA0);
}

TEST_F(UsbInterfaceTest, RequestsTakeTheInterfaceTheDeviceOrNoPath) {
    struct Case {
        const char* name;
        std::uint8_t request;
        std::function<int(QXFwuUSBInterface&, const QXDFUDevicePtr&)> send;
        std::uint8_t outType;  // host-to-device form; +0x80 for device-to-host
        // For a download this is the block number, the last argument of downloadDFUData, so (b, 3,
        // 5) must arrive as value 5 and length 3. For a detach it is the timeout from the record.
        std::uint16_t value;
        std::uint16_t length;
    };
    const Case cases[] = {
        {"detach", 0, [](auto& u, auto& d) { return u.detachDfuDevice(d); }, 0x20, 1000, 0},
        {"download", 1,
         [](auto& u, auto& d) {
             static const std::uint8_t b[3] = {7, 8, 9};
             return u.downloadDFUData(d, b, 3, 5);
         },
         0x20, 5, 3},
        {"zero-length download", 1, [](auto& u, auto& d) { return u.downloadDFUData(d, nullptr, 0, 9); }, 0x20, 9, 0},
        {"get status", 3,
         [](auto& u, auto& d) {
             FwuStatus s;
             return u.getFwuStatus(d, &s);
         },
         0xA0, 0, 6},
        {"clear status", 4, [](auto& u, auto& d) { return u.clearStatus(d); }, 0x20, 0, 0},
        {"abort", 6, [](auto& u, auto& d) { return u.fwuAbort(d); }, 0x20, 0, 0},
    };
    for (const auto& c : cases) {
        // Path 0 runs set-up and so has an interface, path 1 leaves the record as it was made, and
        // path 2 takes the device away. Each request is sent once over each path.
        for (int path = 0; path < 3; ++path) {  // 0 interface, 1 device, 2 none
            SCOPED_TRACE(testing::Message() << c.name << " path " << path);
            auto device = plugDfu(dfuConfig(false));
            auto r = record(device);
            // Set by hand because path 1 skips set-up, which would otherwise fill it in; the
            // detach row expects 1000 as its value.
            r->wDetachTimeout = 1000;
            if (path == 0) {
                ASSERT_EQ(usb.setupDevice(r), 0);
            }
            if (path == 2)
                r->releaseDevice();
            const int result = c.send(usb, r);
            if (path == 2) {
                EXPECT_EQ(result, int(0xE00002BC));
                // Without a device the call fails before anything goes out on the bus.
                EXPECT_TRUE(device->requestLog().empty());
            } else {
                // Exactly one entry, also after setupDevice on path 0, so set-up's own work does
                // not count in this log.
                ASSERT_EQ(device->requestLog().size(), 1u);
                const auto setup = device->requestLog().front();
                // The interface path adds recipient 1 to the type: 0x20 becomes 0x21, and 0xA0
                // becomes 0xA1.
                EXPECT_EQ(setup.requestType, std::uint8_t(c.outType + (path == 0 ? 1 : 0)));
                EXPECT_EQ(setup.request, c.request);
                EXPECT_EQ(setup.value, c.value);
                EXPECT_EQ(setup.index, 0);
                EXPECT_EQ(setup.length, c.length);
            }
            bus->unplug(device);
        }
    }
    // A null record gives a different error code from a record whose device has been released.
    EXPECT_EQ(usb.detachDfuDevice(nullptr), int(0xE00002C2));
}

TEST_F(UsbInterfaceTest, ShortStatusReplyIsAFailure) {
    auto device = plugDfu(dfuConfig(true));
    VirtualDfuDevice::Faults f;
    // One byte short of the six that a status reply has.
    f.shortStatusLength = 5;
    device->setFaults(f);
    auto r = record(device);
    ASSERT_EQ(usb.setupDevice(r), 0);
    FwuStatus status;
    // A marker value: after the failed call it must still be there, which shows that a short reply
    // does not partly overwrite the caller's structure.
    status.bState = 0x55;
    EXPECT_EQ(usb.getFwuStatus(r, &status), int(Result::underrun));
    EXPECT_EQ(status.bState, 0x55);
}

TEST_F(UsbInterfaceTest, RequestsFailAfterAReset) {
    auto device = plugDfu(dfuConfig(true));
    auto r = record(device);
    ASSERT_EQ(usb.setupDevice(r), 0);
    // A successful reset uses the record up: device and interface are cleared, and each later
    // request, a second reset included, fails as it does for a released device.
    EXPECT_EQ(usb.resetDFUDevice(r), 0);
    EXPECT_FALSE(r->deviceDescr);
    EXPECT_FALSE(r->interfaceDescr);
    FwuStatus s;
    EXPECT_EQ(usb.getFwuStatus(r, &s), int(0xE00002BC));
    EXPECT_EQ(usb.clearStatus(r), int(0xE00002BC));
    EXPECT_EQ(usb.resetDFUDevice(r), int(0xE00002BC));
}

TEST_F(UsbInterfaceTest, ResultsAreDecodedForTheLog) {
    std::vector<std::string> lines;
    QXFwuLog::setSink([&](const std::string&, QXFwuLog::Level, const std::string& text) { lines.push_back(text); });
    // The code is split into the top 6 bits for the system, the next 12 for the subsystem and the
    // low 14 for the error. 0xE000404F has subsystem 1 and error 0x4F, or 79, while 0x10000003 has
    // system 4, subsystem 0 and error 3.
    printInterpretedError("open", 0xE00002C5);
    printInterpretedError("stall", 0xE000404F);
    printInterpretedError("other", 0x10000003);
    // The sink holds a reference to the local vector, so it has to be removed before this function
    // returns.
    QXFwuLog::setSink({});
    EXPECT_EQ(lines,
              (std::vector<std::string>{"printInterpretedError open (0xE00002C5) ", "IOKit common error 709(0x2C5) ",
                                        "printInterpretedError stall (0xE000404F) ", "USB error 79(0x4F) ",
                                        "printInterpretedError other (0x10000003) ",
                                        "error 3(0x3) from system 4(0x4) - subsytem 0(0x0) "}));
    // A null record gives 0xFFFF, unlike a record without a functional descriptor, which gives 0.
    EXPECT_EQ(usb.getDFUTransferSize(nullptr), 0xFFFF);
}

TEST_F(UsbInterfaceTest, StateTests) {
    for (std::uint8_t s = 0; s <= 10; ++s) {
        // State 10 is the one value in the range for which both tests hold.
        EXPECT_EQ(QXFwuUSBInterface::canAbort(s), s == 3 || s == 6 || s == 10) << int(s);
        EXPECT_EQ(QXFwuUSBInterface::canClrStatus(s), s == 10) << int(s);
    }
}

TEST_F(UsbInterfaceTest, StringDescriptorsAreQuotedAndBounded) {
    // Makes a string descriptor: a length byte, the type 3, then each UTF-16 unit with its low
    // byte first. The length is filled in last and fits its byte up to 126 units, which make 254
    // bytes.
    auto units = [](std::u16string text) {
        std::vector<std::uint8_t> b{0, 3};
        for (char16_t c : text)
            b.insert(b.end(), {std::uint8_t(c & 0xFF), std::uint8_t(c >> 8)});
        b[0] = std::uint8_t(b.size());
        return b;
    };
    std::vector<std::uint8_t> longest = units(std::u16string(126, u'A'));
    longest.push_back(0x42);  // 255 bytes: the odd last byte is no whole unit
    longest[0] = 255;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> descriptor;
        std::optional<std::string> expected;
    };
    // Each escape is six characters and is kept whole or not at all. 42 of them make 252, and
    // another would give 258, above 253. With the two quotes the text has 254 characters.
    const std::string escapes = [] {
        std::string body;
        while (body.size() + 6 <= 253)
            body += "\\u4e2d";
        return "\"" + body + "\"";
    }();
    const Case cases[] = {
        {"0 bytes", {0, 3}, std::nullopt},
        {"1 byte", {1}, "\"\""},
        {"2 bytes", {2, 3}, "\"\""},
        {"memory layout", units(u"@Internal Flash  /0x08000000/04*016Kg"), "\"@Internal Flash  /0x08000000/04*016Kg\""},
        {"255 bytes", longest, "\"" + std::string(126, 'A') + "\""},
        {"non-ASCII", units(u"@Flash \u00e9\u4e2d\\"), "\"@Flash \\u00e9\\u4e2d\\\\\""},
        {"overlong after escaping", units(std::u16string(126, u'\u4e2d')), escapes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = dfuConfig(true);
        config.rawStrings[4] = c.descriptor;
        auto device = plugDfu(config);
        auto r = record(device);
        r->deviceName = "dev";
        const auto text = usb.getAlternateStrDescFor(r, 4);
        EXPECT_EQ(text, c.expected);
        if (text) {
            // The one added is for a terminating zero, so the text would fit a C buffer of 256
            // bytes.
            EXPECT_LE(text->size() + 1, 256u);
        }
        bus->unplug(device);
    }
    auto device = plugDfu(dfuConfig(true));
    EXPECT_EQ(usb.getAlternateStrDescFor(record(device), 9), std::nullopt);  // no such string: stalled
    EXPECT_EQ(usb.getAlternateStrDescFor(nullptr, 4), std::nullopt);
}

TEST_F(UsbInterfaceTest, LookupByLocationFindsAnyModeOfTheMakersDevices) {
    auto device = plugDfu(dfuConfig(false), {3, 1});
    // The location is worked out from bus 1 and the port path 3, 1, the same place the device was
    // plugged into.
    const auto location = orvik::usb::locationId(1, std::vector<std::uint8_t>{3, 1});
    auto found = usb.getAllAttachedDevices(location);
    ASSERT_TRUE(found);
    // The id is decimal text: 0x0101 is 257.
    EXPECT_EQ(found->productId, "257");
    EXPECT_EQ(found->deviceName, std::optional<std::string>("Virtual DFU device"));
    // The location must match exactly; the neighbouring value finds nothing.
    EXPECT_FALSE(usb.getAllAttachedDevices(location + 1));
}

}  // namespace
