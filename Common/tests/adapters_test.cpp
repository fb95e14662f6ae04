/*
 * Checks how adapters, and the headsets seen through them, are recorded in the user preferences:
 * the tests call the QXUtilities update and clear functions and read the stored CorvaneData list
 * back. Each test starts from a sandbox with a small template, so no adapter is recorded at first.
 * An adapter has to be recorded at a port before a headset reported at that port can enter its
 * history. In the update calls a last argument of 0 reports a connection and 1 a disconnection.
 */
#include "Common/tests/preference_sandbox.h"
#include "QXUtilities.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QVariantMap>

#include <fstream>
#include <thread>

namespace {

constexpr char kAdapter[] = "ADPT0000001";
constexpr char kHeadset[] = "HSET0000001";
constexpr quint64 kPort1 = 0x14100000;
constexpr quint64 kPort2 = 0x14200000;

class AdapterTest : public ::testing::Test {
protected:
    void SetUp() override { sandbox.writeTemplate({{"pListVersion", "1.0"}}); }
    // Looks the history up with location 0, so the adapter is found by its serial even after it
    // has left its port. A missing history becomes an empty list, so one size check covers both
    // cases.
    QVariantList headsets() const {
        return QXUtilities::getHeadsetInfo("QX0B01", 0, kAdapter).value_or(QVariantList{});
    }
    std::string fileText() const {
        std::ifstream in(sandbox.userFile());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    orvik::testing::PreferenceSandbox sandbox;
};

TEST_F(AdapterTest, AdapterAttachedTwiceHasOneRecordAtItsLatestPort) {
    QXUtilities::updateCorvaneInfo("Corvane", "QX0B01", kPort1, kAdapter, 0);
    QXUtilities::updateCorvaneInfo("Renamed", "QX0B02", kPort2, kAdapter, 0);
    const QVariantList adapters = QXUtilities::getValueFromUserDefaultForKey("CorvaneData").toList();
    ASSERT_EQ(adapters.size(), 1);
    const QVariantMap record = adapters[0].toMap();
    // The serial identifies the record: the second call renews the product and the port but leaves
    // the name first stored.
    EXPECT_EQ(record["DeviceName"].toString(), "Corvane");
    EXPECT_EQ(record["ProductID"].toString(), "QX0B02");
    EXPECT_EQ(record["LocationID"].toULongLong(), kPort2);
    EXPECT_EQ(QXUtilities::getCorvaneSrNumber(kPort2), kAdapter);
    EXPECT_TRUE(QXUtilities::getCorvaneSrNumber(kPort1).isNull());
    EXPECT_TRUE(QXUtilities::isItTheSameCorvane(kAdapter));
    EXPECT_FALSE(QXUtilities::isItTheSameCorvane("ADPT0000002"));
    EXPECT_FALSE(QXUtilities::isItTheSameCorvane(QString()));
}

TEST_F(AdapterTest, HeadsetHistoryFollowsConnectionsAndRemoval) {
    QXUtilities::updateCorvaneInfo("Corvane", "QX0B01", kPort1, kAdapter, 0);
    // An adapter without headsets gives no value, not an empty list.
    EXPECT_FALSE(QXUtilities::getHeadsetInfo("QX0B01", kPort1, kAdapter).has_value());

    QXUtilities::updateHeadsetInfo("Headset", "QX0A41", kPort1, kHeadset, 0);
    QVariantList list = headsets();
    ASSERT_EQ(list.size(), 1);
    QVariantMap entry = list[0].toMap();
    EXPECT_EQ(entry["SerialNo"].toString(), kHeadset);
    EXPECT_EQ(entry["ConnectedState"].toString(), "CONNECTED");
    EXPECT_EQ(entry["ProductID"].toString(), "QX0A41");
    EXPECT_EQ(entry["DeviceName"].toString(), "Headset");
    EXPECT_EQ(entry["LocationID"].toULongLong(), kPort1);
    const double firstSeen = entry["Timestamp"].toDouble();
    EXPECT_NEAR(firstSeen, QDateTime::currentMSecsSinceEpoch() / 1000.0, 60);

    QXUtilities::updateHeadsetInfo("Headset", "QX0A41", kPort1, kHeadset, 1);
    EXPECT_EQ(headsets()[0].toMap()["ConnectedState"].toString(), "DISCONNECTED");

    // Timestamps are seconds with a fraction, so 20 ms (0.02) is enough for the strict comparison
    // below to see a later time.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    QXUtilities::updateHeadsetInfo("Headset", "QX0A41", kPort1, kHeadset, 0);
    list = headsets();
    ASSERT_EQ(list.size(), 1);  // reconnecting renews the record, it adds none
    EXPECT_EQ(list[0].toMap()["ConnectedState"].toString(), "CONNECTED");
    EXPECT_GT(list[0].toMap()["Timestamp"].toDouble(), firstSeen);

    QXUtilities::updateHeadsetInfo("Second", "QX0A42", kPort1, "HSET0000002", 0);
    // Disconnecting the adapter sets its location to 0 and marks both headsets disconnected,
    // though neither was reported as leaving.
    QXUtilities::updateCorvaneInfo("Corvane", "QX0B01", kPort1, kAdapter, 1);
    const QVariantMap adapter = QXUtilities::getValueFromUserDefaultForKey("CorvaneData").toList()[0].toMap();
    EXPECT_EQ(adapter["LocationID"].toULongLong(), 0u);
    list = headsets();
    ASSERT_EQ(list.size(), 2);
    for (const QVariant& headset : list)
        EXPECT_EQ(headset.toMap()["ConnectedState"].toString(), "DISCONNECTED");

    // Clearing drops the headset history but keeps the adapter's own record, so its serial is
    // still recognised.
    QXUtilities::clearCorvaneInfo("Corvane", "QX0B01", 0, kAdapter);
    EXPECT_FALSE(QXUtilities::getHeadsetInfo("QX0B01", 0, kAdapter).has_value());
    EXPECT_TRUE(QXUtilities::isItTheSameCorvane(kAdapter));
}

TEST_F(AdapterTest, UnrecordableSerialsAndUnknownPortsChangeNothing) {
    QXUtilities::updateCorvaneInfo("Corvane", "QX0B01", kPort1, kAdapter, 0);
    const std::string before = fileText();
    // The serials recorded in these tests have 11 characters; these have 10, 15 and none.
    // Comparing the whole file text also reveals a change outside the adapter list.
    for (const QString& serial : {QStringLiteral("ADPT000001"), QStringLiteral("Orvik-ADPT-0001"), QString()}) {
        QXUtilities::updateCorvaneInfo("Corvane", "QX0B01", kPort2, serial, 0);
        QXUtilities::updateHeadsetInfo("Headset", "QX0A41", kPort1, serial, 0);
    }
    QXUtilities::updateHeadsetInfo("Headset", "QX0A41", kPort2, kHeadset, 0);  // no adapter at that port
    EXPECT_EQ(fileText(), before);
}

TEST_F(AdapterTest, HeadsetWithoutAnyAdapterIsNotRecorded) {
    QXUtilities::updateHeadsetInfo("Headset", "QX0A41", kPort1, kHeadset, 0);
    EXPECT_FALSE(QXUtilities::getValueFromUserDefaultForKey("CorvaneData").isValid());
    // Clearing an unknown adapter must not create the list either.
    QXUtilities::clearCorvaneInfo("Corvane", "QX0B01", kPort1, kAdapter);
    EXPECT_FALSE(QXUtilities::getValueFromUserDefaultForKey("CorvaneData").isValid());
}

}  // namespace
