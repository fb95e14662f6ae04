#pragma once
// The headset provider's tests on the simulated bus: the provider built from our configuration (which a test
// may edit first) over a seeded preference sandbox, and the configuration edits and devices those tests
// share. Main thread; the call manager's shared instance is fresh for each test.
//   class ProviderCommands : public connectortest::ProviderBus {};  ... attach(device(0x0D40, 8));

#include "Common/tests/preference_sandbox.h"
#include "QXHeadSetProvider.h"
#include "connector_test_support.h"

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <string>

namespace connectortest {

class ProviderBus : public HeadsetBus {
public:
    void SetUp() override {
        HeadsetBus::SetUp();
        QXSoftPhoneCallManager::resetSharedInstance();
    }
    void TearDown() override {
        provider.reset();
        QXSoftPhoneCallManager::resetSharedInstance();
        HeadsetBus::TearDown();
    }
    using ManagerBus::configuration;
    using ManagerBus::headsetConfig;

    // ---- the configuration, before the provider reads it ----
    // A parameter entry added to a device of the configuration (its definition, with `access`, added when the
    // configuration has none).
    void addParameter(const std::string& productId, const std::string& id, const std::string& name,
                      const std::string& datatype, const std::string& deviceXml,
                      const std::string& access = "ReadWrite") {
        const auto definitionsEnd = configuration.find("\n  </parameters>");
        ASSERT_NE(definitionsEnd, std::string::npos);
        if (configuration.find("name=\"" + name + "\"") > definitionsEnd)
            configuration.insert(definitionsEnd, "\n    <parameter id=\"" + id + "\" name=\"" + name + "\"><datatype>" +
                                                     datatype + "</datatype><access>" + access +
                                                     "</access></parameter>");
        addToDevice(productId, "<parameter name=\"" + name + "\">" + deviceXml + "</parameter>");
    }
    void addToDevice(const std::string& productId, const std::string& xml) {
        const auto entry = configuration.find("productId=\"" + productId + "\"");
        ASSERT_NE(entry, std::string::npos) << productId;
        const auto list = configuration.find("<parameters>", entry) + std::string("<parameters>").size();
        configuration.insert(list, xml);
    }

    // ---- the devices ----
    std::shared_ptr<VirtualHeadset> device(std::uint16_t productId, std::uint8_t address, std::uint8_t port = 3) {
        auto config = headsetConfig(productId, port);
        config.address = address;
        config.productTypeId = productId;
        return VirtualHeadset::create(config);
    }
    // The provider started (unless it runs already), the headset plugged; its location id, -1 when the
    // provider does not list it alone.
    std::int64_t attach(const std::shared_ptr<VirtualHeadset>& headset) {
        if (!provider)
            provider =
                std::make_unique<QXHeadSetProvider>(QByteArray::fromStdString(configuration), settingsPath.string());
        run();
        plug(headset);
        EXPECT_EQ(provider->availableDevices().size(), 1u);
        return provider->availableDevices().empty()
                   ? -1
                   : static_cast<std::int64_t>(provider->availableDevices()[0]->device()->deviceInfo->locationId);
    }

    struct SeededPreferences : orvik::testing::PreferenceSandbox {
        SeededPreferences() { writeTemplate({{"pListVersion", "1.0"}}); }
    } preferences;
    std::unique_ptr<QXHeadSetProvider> provider;
};

}  // namespace connectortest
