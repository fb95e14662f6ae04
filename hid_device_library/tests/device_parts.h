#pragma once
// What a device object is built on in the tests that need no HID device: the test's own shared
// device table, a scratch settings file, a configuration read from a small document, an identity
// record and an endpoint that records the requests.

#include "c_QXConfig.h"
#include "c_QXDevice.h"
#include "c_QXSettings.h"
#include "hid_device_library/tests/recording_endpoint.h"
#include "hid_device_library/tests/support/shared_table_environment.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace orvik::testing {

class DeviceParts : public ::testing::Test {
protected:
    // Reads the document and gives the identity of a device that its first entry describes.
    void configure(const char* document, const char* productId, const char* productTypeId,
                   const char* firmwareVersion) {
        config.c_QXConfig_ConfigureXMLReader(static_cast<std::int32_t>(std::strlen(document)), document);
        info.locationId = 0x01120000;
        info.productId = productId;
        info.productTypeId = productTypeId;
        info.firmwareVersion = firmwareVersion;
    }
    std::unique_ptr<c_QXDevice> makeDevice() {
        return std::make_unique<c_QXDevice>(&info, settings, &config.devicesAttributes.at(0), endpoint, 1);
    }

    SharedTableEnvironment table;
    orvik::testing::TempDir dir;
    c_QXConfig config;
    c_QXSettings settings{(dir / "DeviceSettings.xml").string()};
    c_deviceInfo info;
    RecordingEndpoint endpoint;
};

}  // namespace orvik::testing
