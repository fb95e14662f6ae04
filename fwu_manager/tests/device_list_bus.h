#pragma once
// A device list on a simulated HID bus (the HID library's ManagerBus): our configuration enciphered as
// the build does, a recording controller as the list's delegate, and the virtual devices the tests plug.

#include "fwu_manager/QXDeviceList.h"

#include "hid_device_library/tests/support/manager_bus.h"
#include "orvik_build_config.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace fwu_testing {

using orvik::hid::VirtualHeadset;

inline std::vector<std::uint8_t> text(const std::string& s) {
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(s.size())};
    bytes.insert(bytes.end(), s.begin(), s.end());
    return bytes;
}

struct Report {
    std::string name, productId;
    std::uint64_t locationId;
    int state;
};

// The update controller's part: records the device reports; may ask the list from inside the report.
struct RecordingController : QXFwuCSRDelegate {
    std::vector<Report> reports;
    std::function<void(const Report&)> onReport;
    void updateDeviceInfo(const std::string& name, const std::string& productID, std::uint64_t locatonID,
                          int deviceState) override {
        reports.push_back({name, productID, locatonID, deviceState});
        if (onReport)
            onReport(reports.back());
    }
};

class DeviceListBus : public orvik::testing::ManagerBus {
protected:
    void TearDown() override {
        list.reset();
        orvik::dispatchMainLoop();
        ManagerBus::TearDown();
    }

    // Enciphers the configuration as the build does and starts a list on it.
    void startList(std::optional<std::string> plainConfiguration = std::nullopt) {
        if (plainConfiguration)
            encipher(*plainConfiguration);
        files.deviceSettings = settingsPath;
        list = std::make_unique<QXDeviceList>(&controller, files);
        run();
    }
    void encipher(const std::string& plainConfiguration) {
        const auto plain = folder / "DeviceParameters.xml";
        std::ofstream(plain, std::ios::binary) << plainConfiguration;
        files.deviceParameters = folder / "DeviceParameters";
        const QByteArray key(ORVIK_DATA_FILE_KEY);
        ASSERT_EQ(QProcess::execute("openssl", {"enc", "-aes-256-cbc", "-K", QString::fromLatin1(key.toHex()), "-iv",
                                                QString(32, '0'), "-in", QString::fromStdString(plain.string()), "-out",
                                                QString::fromStdString(files.deviceParameters->string())}),
                  0);
    }

    std::shared_ptr<VirtualHeadset> solenne(const std::string& version = "1.2.3") {
        auto config = headsetConfig(0x0A10, 2);
        config.productTypeId = 0x0A10;
        config.firmwareVersion = version;
        config.firmwareProductId = 0x0A11;
        return VirtualHeadset::create(config);
    }
    std::shared_ptr<VirtualHeadset> speakerphone() {
        auto config = headsetConfig(0x0C30, 5);
        config.reportDescriptor = orvik::hid::headsetReportDescriptor(0x0B, false);
        return VirtualHeadset::create(config);
    }
    std::uint64_t locationOf(const std::shared_ptr<VirtualHeadset>& device) const {
        return device->config().properties.locationId;
    }

    QXDeviceList::ServiceFiles files;
    RecordingController controller;
    std::unique_ptr<QXDeviceList> list;
};

}  // namespace fwu_testing
