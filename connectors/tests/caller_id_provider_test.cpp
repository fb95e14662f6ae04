// The headset provider in the caller-id connectors' form on virtual headsets: the headset chosen by attach
// order and handed on with the call when it goes, the buttons reaching the caller-id manager, and the redial
// button asking the device service for the connector's own softphone.

#include "Common/tests/preference_sandbox.h"
#include "QXCallerIdProviderForm.h"
#include "QXHeadSetProvider.h"
#include "QXStatusAppDO.h"
#include "QXUtilities.h"
#include "connector_core/tests/connector_test_support.h"
#include "connector_core/tests/simulated_device_service.h"
#include "connectors/tests/support/caller_id_recording_link.h"
#include "platform/tests/support/private_bus.h"

#include <gtest/gtest.h>

namespace {

// Drives a headset provider and the shared call manager together, once for each connector variant.
// Input enters either as softphone events on the manager or as buttons on virtual headsets; the
// outcome is read from the headsets' outputs and from the command texts that the recording link
// collects. Since events are handled on the loop, a test calls settle() before it looks at what a
// virtual button or a call has caused. The manager is a process-wide instance, so the fixture
// resets it before and after each test.
ORVIK_USE_PRIVATE_BUS();

using callerid::QXSoftPhoneCallManager;
using callerid::Variant;
using connectortest::Outputs;

constexpr std::uint16_t kHook = 0x20, kRedial = 0x24;

class CallerIdProvider : public connectortest::HeadsetBus, public ::testing::WithParamInterface<Variant> {
public:
    void SetUp() override {
        HeadsetBus::SetUp();
        // An instance left by an earlier test would keep that test's variant, so the reset and the
        // configuration come before the provider is built and the instance is fetched.
        QXSoftPhoneCallManager::resetSharedInstance();
        QXSoftPhoneCallManager::configure(GetParam());
        provider = std::make_unique<QXHeadSetProvider>(QByteArray::fromStdString(configuration), settingsPath.string(),
                                                       callerid::providerForm(GetParam()));
        manager = QXSoftPhoneCallManager::getSharedInstance();
        manager->setSoftphoneInterface(&link);
        run();
        // Commands sent while everything was starting are dropped, so a test sees only those it
        // causes.
        link.commands.clear();
    }
    void TearDown() override {
        // The provider is ended here while link still lives: link is declared after it and would
        // otherwise be destroyed first.
        provider.reset();
        QXSoftPhoneCallManager::resetSharedInstance();
        HeadsetBus::TearDown();
    }
    // The index counts the headsets present now, so the same index can name another headset after
    // an unplug. The provider keeps ownership of the result.
    QXDeviceInterface* interfaceAt(std::size_t index) const { return provider->availableDevices().at(index).get(); }

    // Declared ahead of the provider, so the preferences are in place before it is created and
    // remain until it is gone.
    struct SeededPreferences : orvik::testing::PreferenceSandbox {
        SeededPreferences() { writeTemplate({{"pListVersion", "1.0"}}); }
    } preferences;
    std::unique_ptr<QXHeadSetProvider> provider;
    QXSoftPhoneCallManager* manager = nullptr;
    connectortest::CallerIdRecordingLink link;
};

TEST_P(CallerIdProvider, TheFirstAttachedHeadsetIsSelectedAndTheNextTakesOverARingingCall) {
    auto first = solenne(2), second = solenne(3);
    second->setParameter(0x02, 0x10, {'S', 'N', '-', '4', '3', 0});  // a lock file of its own
    plug(first);
    plug(second);
    ASSERT_EQ(provider->selectedHeadset(), interfaceAt(0));
    provider->onSelectedDevice(QStringLiteral("Built-in Output"));  // the softphone's audio device decides nothing
    ASSERT_EQ(provider->selectedHeadset(), interfaceAt(0));

    manager->fromSoftphoneIncomingCall("7", "CN=Front Desk,OU=Sales");
    settle();
    EXPECT_TRUE(Outputs::of(*first).ringer);
    EXPECT_FALSE(Outputs::of(*second).ringer);
    second->setButton(kHook, true);  // not the selected headset
    settle();
    EXPECT_FALSE(link.commands.contains("accept 7"));

    // The selected headset goes: the next in attach order rings for the call and answers it.
    unplug(first);
    // Index 0 is now the second headset, as the first has left the list. The selection has already
    // moved when unplug() returns, before any settle().
    ASSERT_EQ(provider->selectedHeadset(), interfaceAt(0));
    settle();
    EXPECT_TRUE(Outputs::of(*second).ringer);
    // The hook button has been down since the press that was ignored above. It is released first
    // so that the next press is a change the headset can report.
    second->setButton(kHook, false);
    second->setButton(kHook, true);
    settle();
    EXPECT_TRUE(link.commands.contains("accept 7")) << link.commands.join(", ").toStdString();

    // With no headset left, the selection becomes null rather than keeping the last one.
    unplug(second);
    EXPECT_EQ(provider->selectedHeadset(), nullptr);
}

TEST_P(CallerIdProvider, RedialDialsOnlyWhenTheDeviceServicePrefersThisConnectorsSoftphone) {
    struct Case {
        const char* preferred;
        bool dials;
    };
    // Bria's name is the one its link learned from Bria.
    const std::vector<Case> cases = GetParam() == Variant::sametime
                                        ? std::vector<Case>{{"IBM Sametime", true}, {"CounterPath Bria 5", false}}
                                        : std::vector<Case>{{"CounterPath Bria 5", true}, {"IBM Sametime", false}};
    link.name = QStringLiteral("CounterPath Bria 5");
    auto headset = solenne();
    plug(headset);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preferred);
        // A new service for each case, so that neither the preference nor the recorded calls of
        // the previous case carry over.
        SimulatedDeviceService service;
        ASSERT_TRUE(service.registerName());
        service.setPreferredSoftphone(c.preferred);
        // Both softphones are reported with the same status, which leaves the preferred name as
        // the only difference between the cases.
        QXStatusAppDO().sendSoftphoneInfo("IBM Sametime", 9);
        QXStatusAppDO().sendSoftphoneInfo("CounterPath Bria 5", 9);
        // A finished outgoing call leaves its number behind for redial, so the button is expected
        // to give "dial 555".
        manager->fromSoftphoneOutgoingCall("3", "555");
        manager->fromSoftphoneCallEnded("3", "555");
        link.commands.clear();

        headset->pressButton(kRedial);
        settle();
        EXPECT_EQ(link.commands.contains("dial 555"), c.dials) << link.commands.join(", ").toStdString();
        // Unlocked before the next case, so that a lock taken during this redial does not affect
        // it.
        interfaceAt(0)->unlockHeadSet(nullptr);
    }
}

TEST_P(CallerIdProvider, TheBusyLightButtonSetsTheSoftphonesPresence) {
    auto headset = solenne();
    plug(headset);
    // The user lets the connector change the softphone's presence.
    QXUtilities::saveUserDefaultsValueWithKey("PresenceUpdateSelected", QStringLiteral("TRUE"));
    QXUtilities::saveUserDefaultsValueWithKey("PresenceUpdateEnabled", QStringLiteral("TRUE"));
    // Gives the manager a known starting presence, which is also the one expected back when the
    // light goes off.
    manager->fromSoftphonePresenceChanged(QStringLiteral("active"));
    link.commands.clear();

    c_QXDevice* device = interfaceAt(0)->device();
    // The event is handed to the provider directly instead of coming from the virtual headset, so
    // no settle() is needed before the check.
    provider->onDeviceButtonEvent(device, k_buttonBusyLightState, true);
    EXPECT_EQ(link.commands, QStringList{"presence busy"});
    manager->fromSoftphonePresenceChanged(QStringLiteral("busy"));  // the softphone follows
    provider->onDeviceButtonEvent(device, k_buttonBusyLightState, false);
    // The commands were not cleared in between, so the list holds both: busy from switching on,
    // active from switching off.
    EXPECT_EQ(link.commands, (QStringList{"presence busy", "presence active"}));
}

// The generator makes the instances end in "Bria" or "Sametime" instead of an index, so a failure
// names its variant.
INSTANTIATE_TEST_SUITE_P(Forms, CallerIdProvider, ::testing::Values(Variant::sametime, Variant::bria),
                         [](const auto& info) { return info.param == Variant::bria ? "Bria" : "Sametime"; });

}  // namespace
