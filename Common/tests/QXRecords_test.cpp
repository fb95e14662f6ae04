// The device, battery and softphone records as they cross processes: a{sv} round trips.

#include "QXDevice.h"
#include "QXSoftphone.h"

#include <gtest/gtest.h>

namespace {

// Pins the defaults that the constructor leaves. A null version string and empty optionals mean
// "none", which the round-trip tests below keep apart from empty or zero values.
TEST(QXRecords, freshDeviceHasNoInformationStateAndEnglish) {
    QXDevice device(QStringLiteral("Vantor 40"), QStringLiteral("QX0A1F"), 0x14200000);
    EXPECT_EQ(device.devFwuState, 2);
    EXPECT_EQ(device.devRegCode, 0);
    EXPECT_EQ(device.devLangCode, 1033);
    EXPECT_EQ(device.headsetType, 0);
    EXPECT_TRUE(device.curFwVersion.isNull());
    EXPECT_FALSE(device.batteryInfo.has_value());
    EXPECT_FALSE(device.subCompFwVersions.has_value());
}

TEST(QXRecords, deviceRoundTripKeepsEverySentFieldAndDropsTheLocalOnes) {
    // The top bit of the location is set on purpose: as a signed 64-bit number it is negative, so
    // the test shows that no bits are lost on the way through the archive.
    QXDevice device(QStringLiteral("Vantor 40"), QStringLiteral("QX0A1F"), 0x8000000012345678ULL);
    device.serialNumber = QStringLiteral("SN0001234567");
    device.releaseNotesURL = QStringLiteral("https://updates.example/notes.html");
    device.curFwVersion = QStringLiteral("1.2.3");
    device.subCompFwVersions = QVariantMap{{QStringLiteral("HEADSET"), QStringLiteral("4.5.6")}};
    device.fwXMLURL = QStringLiteral("");  // empty, which is not the same as none
    device.devFwuState = 0;
    device.devRegCode = 7;
    device.devLangCode = 1031;
    device.headsetType = 3;
    QXBatteryInformation battery(QStringLiteral("0x21"));
    // Set to true so that the false expected after the round trip proves that this field is not
    // sent.
    battery.isDECTDevice = true;
    battery.isCharging = true;
    battery.hsBatteryPCT = 55;
    device.batteryInfo = battery;

    const QVariantMap archive = device.toVariantMap();
    // The archive holds the location as a signed value; reading it back into lid must restore the
    // unsigned one.
    EXPECT_EQ(archive.value(QStringLiteral("locationID")).toLongLong(), static_cast<qint64>(0x8000000012345678ULL));
    EXPECT_FALSE(archive.contains(QStringLiteral("dfuFileURL")));
    EXPECT_FALSE(archive.contains(QStringLiteral("downloadUrl")));  // none is left out

    const QXDevice restored = QXDevice::fromVariantMap(archive);
    EXPECT_EQ(restored.lid, 0x8000000012345678ULL);
    EXPECT_EQ(restored.name, device.name);
    EXPECT_EQ(restored.productID, device.productID);
    EXPECT_EQ(restored.curFwVersion, device.curFwVersion);
    EXPECT_EQ(restored.subCompFwVersions, device.subCompFwVersions);
    // Empty and null have to stay distinct: fwXMLURL was sent as an empty string and returns
    // empty, while dfuFileURL was never set and returns null.
    EXPECT_FALSE(restored.fwXMLURL.isNull());
    EXPECT_TRUE(restored.fwXMLURL.isEmpty());
    EXPECT_TRUE(restored.dfuFileURL.isNull());
    EXPECT_EQ(restored.devFwuState, 0);
    EXPECT_EQ(restored.devRegCode, 7);
    EXPECT_EQ(restored.devLangCode, 1031);
    EXPECT_EQ(restored.headsetType, 3);
    // Both were filled in above, so null here shows that they stay with the sender.
    EXPECT_TRUE(restored.serialNumber.isNull());
    EXPECT_TRUE(restored.releaseNotesURL.isNull());
    // ASSERT ends the test here if the battery is missing, before the lines below dereference an
    // empty optional.
    ASSERT_TRUE(restored.batteryInfo.has_value());
    EXPECT_EQ(restored.batteryInfo->hsProductTypeId, QStringLiteral("0x21"));
    EXPECT_TRUE(restored.batteryInfo->isCharging);
    EXPECT_FALSE(restored.batteryInfo->isBatteryLow);
    EXPECT_EQ(restored.batteryInfo->hsBatteryPCT, 55);
    EXPECT_FALSE(restored.batteryInfo->isDECTDevice);
}

TEST(QXRecords, wiredDeviceWithNoneFieldsComesBackWithNone) {
    QXDevice device;
    // Emptied explicitly, so that the round trip has to bring back "none" and not 0.
    device.devRegCode.reset();
    const QXDevice restored = QXDevice::fromVariantMap(device.toVariantMap());
    EXPECT_EQ(restored, device);
    EXPECT_FALSE(restored.batteryInfo.has_value());
    EXPECT_FALSE(restored.devRegCode.has_value());
    EXPECT_TRUE(restored.name.isNull());
}

TEST(QXRecords, softphoneRoundTripLeavesCpnameAbsent) {
    QXSoftphone softphone(QStringLiteral("Bria"), 9);
    EXPECT_FALSE(softphone.cpname.isNull());
    EXPECT_TRUE(softphone.cpname.isEmpty());
    // Given a real value first, so its absence from the archive cannot be put down to it being
    // empty.
    softphone.cpname = QStringLiteral("CounterPath Bria");

    const QVariantMap archive = softphone.toVariantMap();
    // QVariantMap sorts its keys, so the expected list is alphabetical. No key is called name, yet
    // the name must be restored from these two entries.
    EXPECT_EQ(archive.keys(), (QStringList{QStringLiteral("state"), QStringLiteral("subcategory")}));
    const QXSoftphone restored = QXSoftphone::fromVariantMap(archive);
    EXPECT_EQ(restored.name, QStringLiteral("Bria"));
    EXPECT_EQ(restored.state, 9);
    // Null, not the empty string that the two-argument constructor sets.
    EXPECT_TRUE(restored.cpname.isNull());
}

}  // namespace
