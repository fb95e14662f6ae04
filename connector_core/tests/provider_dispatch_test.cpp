// Which device events the headset provider passes on, and to what, with the events arriving the way the
// device sends them: telephony buttons and QXP events of the virtual headset through the device manager.
// One row per case: selected or not, the headset lock ours (a call rings on it), another connector's, or
// free; the presence events 20 and 21, the off-hook focus, the keypad and the other buttons.

#include "Common/tests/preference_sandbox.h"
#include "QXHeadSetProvider.h"
#include "QXUtilities.h"
#include "connector_test_support.h"
#include "simulated_desktop.h"

#include "platform/tests/support/private_bus.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace std::chrono_literals;

namespace {

using connectortest::VirtualHeadset;

class Dispatch : public connectortest::HeadsetBus {
public:
    void SetUp() override {
        HeadsetBus::SetUp();
        QXSoftPhoneCallManager::resetSharedInstance();
        QXUtilities::saveUserDefaultsValueWithKey(QStringLiteral("orvikpreferredSP"), QStringLiteral("Skype"));
        provider = std::make_unique<QXHeadSetProvider>(QByteArray::fromStdString(configuration), settingsPath.string());
        manager()->setSoftphoneInterface(&link);
        run();
    }
    void TearDown() override {
        provider.reset();
        QXSoftPhoneCallManager::resetSharedInstance();
        other.reset();
        HeadsetBus::TearDown();
    }
    static QXSoftPhoneCallManager* manager() { return QXSoftPhoneCallManager::getSharedInstance(); }
    c_QXDevice* device() const { return provider->availableDevices().at(0)->device(); }
    void select() {
        provider->onSelectedDevice(QString::fromStdString(device()->c_QXDevice_GetUSBDeviceName()));
        ASSERT_NE(provider->selectedHeadset(), nullptr);
    }
    void key(t_buttonEvent event, bool pressed) { provider->onDeviceButtonEvent(device(), event, pressed); }

    struct SeededPreferences : orvik::testing::PreferenceSandbox {
        SeededPreferences() { writeTemplate({{"pListVersion", "1.0"}}); }
    } preferences;
    connectortest::SkypeInstallation skype;
    std::shared_ptr<VirtualHeadset> headset;
    std::unique_ptr<QXHeadSetProvider> provider;
    std::unique_ptr<connectortest::OtherConnector> other;
    connectortest::RecordingLink link;
};

enum class Lock { free, ours, another };

struct DispatchRow {
    const char* name;
    bool qxpHeadset;  // the Solenne 20 (telephony buttons and QXP), else the Veyra 40 (telephony HID only)
    bool selected;
    Lock lock;  // ours: a call 12 rings on the selected headset
    std::function<void(Dispatch&)> event;
    QStringList commands;         // what reaches the softphone link
    QString keys;                 // the digits the call manager has collected
    std::optional<bool> focus{};  // Skype started (asked only of hook events)
};

void PrintTo(const DispatchRow& row, std::ostream* out) {
    *out << row.name;
}

void hookOff(Dispatch& d) {
    d.headset->setButton(0x20, true);
}
void lineBusy(Dispatch& d) {
    d.headset->setButton(0x97, true);
}
void busyLightOn(Dispatch& d) {
    d.headset->sendPacket({0x01, 0x00, 0x00, 0x07, 0x03, 0x06, 0x01});  // BUSY_LIGHT_STATE event, on
}
std::function<void(Dispatch&)> press(std::uint16_t usage) {
    return [usage](Dispatch& d) { d.headset->pressButton(usage); };
}
void typeOneStarNineHash(Dispatch& d) {
    d.key(static_cast<t_buttonEvent>(k_buttonKey0 + 1), true);
    d.key(static_cast<t_buttonEvent>(k_buttonKey0 + 1), false);
    d.key(k_buttonKeyStar, true);  // held: not yet collected
    d.key(k_buttonKeyStar, false);
    d.key(k_buttonKey9, false);
    d.key(k_buttonKeyHash, false);
}
void typeThenClear(Dispatch& d) {
    d.key(static_cast<t_buttonEvent>(k_buttonKey0 + 4), false);
    d.key(k_buttonKeyClear, true);
}
void typeThenClearReleased(Dispatch& d) {
    typeThenClear(d);
    d.key(k_buttonKeyClear, false);
}

const DispatchRow kDispatchRows[] = {
    // Presence events reach the rules from any device, unless this connector holds the selected headset.
    {"LineBusyFromAnUnselectedDevice", true, false, Lock::free, lineBusy, {"status DND"}, ""},
    {"LineBusyFromTheSelectedFreeHeadset", true, true, Lock::free, lineBusy, {"status DND"}, ""},
    {"LineBusyWhileAnotherConnectorHoldsIt", true, true, Lock::another, lineBusy, {"status DND"}, ""},
    {"LineBusyWhileWeHoldTheHeadset", true, true, Lock::ours, lineBusy, {}, ""},
    {"BusyLightFromTheSelectedFreeHeadset", true, true, Lock::free, busyLightOn, {"status DND"}, ""},
    {"BusyLightFromAnUnselectedDevice", true, false, Lock::free, busyLightOn, {"status DND"}, ""},
    {"BusyLightWhileWeHoldTheHeadset", true, true, Lock::ours, busyLightOn, {}, ""},
    // Off hook brings Skype to the front from any device that speaks QXP; only the selected one answers.
    {"HookOffFromAnUnselectedQxpHeadset", true, false, Lock::free, hookOff, {}, "", true},
    {"HookOffFromAnUnselectedPlainHeadset", false, false, Lock::free, hookOff, {}, "", false},
    {"HookOffAnswersTheRingingCall", true, true, Lock::ours, hookOff, {"accept 12"}, "", true},
    {"HookOffOfAPlainSelectedHeadsetAnswers", false, true, Lock::ours, hookOff, {"accept 12"}, "", false},
    // The other buttons act only from the selected headset.
    {"MuteOfTheSelectedHeadset", true, true, Lock::ours, press(0x2F), {"mute 1"}, ""},
    {"MuteOfAnUnselectedHeadset", true, false, Lock::free, press(0x2F), {}, ""},
    {"RejectOfTheSelectedHeadset", true, true, Lock::ours, press(0xFFFD), {"reject 12"}, ""},
    {"FlashAnswersOnTheSelectedHeadset", true, true, Lock::ours, press(0x21), {"accept 12"}, ""},
    {"FlashOfAnUnselectedHeadset", true, false, Lock::free, press(0x21), {}, ""},
    // Keypad digits are collected on release, cleared by the clear key's release.
    {"KeypadOfTheSelectedHeadset", true, true, Lock::free, typeOneStarNineHash, {}, "1*9#"},
    {"KeypadOfAnUnselectedHeadset", true, false, Lock::free, typeOneStarNineHash, {}, ""},
    {"KeypadClearHeld", true, true, Lock::free, typeThenClear, {}, "4"},
    {"KeypadClearReleased", true, true, Lock::free, typeThenClearReleased, {}, ""},
};

class DispatchTable : public Dispatch, public ::testing::WithParamInterface<DispatchRow> {};

TEST_P(DispatchTable, Row) {
    const DispatchRow& row = GetParam();
    headset = row.qxpHeadset ? solenne() : veyra();
    plug(headset);
    ASSERT_EQ(provider->availableDevices().size(), 1u);
    // The presence rules may act: Skype is online and the user lets them.
    QXUtilities::saveUserDefaultsValueWithKey(QStringLiteral("PresenceUpdateSelected"), QStringLiteral("TRUE"));
    QXUtilities::saveUserDefaultsValueWithKey(QStringLiteral("PresenceUpdateEnabled"), QStringLiteral("TRUE"));
    manager()->setSkypePresence(QStringLiteral("ONLINE"));
    if (row.selected)
        select();
    if (row.lock == Lock::another) {  // taken after the selection: a held headset is never selected
        device()->ConstructLockFilePath();
        other = std::make_unique<connectortest::OtherConnector>(device());
        ASSERT_TRUE(other->locked());
    }
    if (row.lock == Lock::ours) {
        manager()->fromSoftphoneIncomingCall(12);
        run();
        ASSERT_TRUE(provider->selectedHeadset()->isHeadSetlockedBy(nullptr));
    }
    link.commands.clear();

    row.event(*this);
    run();

    EXPECT_EQ(link.commands, row.commands) << link.commands.join(", ").toStdString();
    EXPECT_EQ(manager()->currentPhoneKeys(), row.keys);
    if (row.focus) {
        if (*row.focus) {
            EXPECT_TRUE(orvik::testing::waitUntil([&] { return skype.starts() == 1; }, 10s));
        } else {
            orvik::testing::waitUntil([] { return false; }, 300ms);
            EXPECT_EQ(skype.starts(), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, DispatchTable, ::testing::ValuesIn(kDispatchRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
