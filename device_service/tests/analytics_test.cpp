// Usage analytics as the local file records them: the settings report, the softphone and device
// sequences, no consent, and a dashboard text that holds line breaks.

#include "hub_fixture.h"

#include "QXPreferenceFile.h"

#include "platform/ipc/notifications.h"

#include <QFile>

ORVIK_USE_PRIVATE_BUS();

// Each test reads the analytics file in a temporary data folder of its own and compares only the
// lines added since it last looked.
class AnalyticsTest : public HubTest {
protected:
    // The consent is stored before the hub starts, so the hub finds it already set.
    std::unique_ptr<DeviceHub> startWithConsent(bool consent) {
        QXUtilities::saveUserDefaultsValueWithKey("OrvikDataCheck", consent ? "TRUE" : "FALSE");
        return startHub();
    }
    // The file's lines without their time, fields joined by "|"; those since the last call.
    QStringList newLines(DeviceHub& hub) {
        QFile file(QString::fromStdString(hub.analyticsMonitor()->file().string()));
        // A file that does not open counts as no new lines, and seen_ stays where it was.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines;
        for (const QString& line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)) {
            QStringList fields = line.split('\t');
            // The first field is the time, which differs from run to run.
            fields.removeFirst();
            lines.push_back(fields.join('|'));
        }
        // With 3 lines seen and 5 in the file, this gives the last 2 and moves the mark to 5.
        const QStringList fresh = lines.mid(seen_);
        seen_ = lines.size();
        return fresh;
    }

    orvik::testing::TempDir data_;
    // Declared after data_ because its value is that folder's path, and members are initialised in
    // the order of declaration.
    orvik::testing::ScopedEnv dataHome_{"XDG_DATA_HOME", data_.path().string()};
    qsizetype seen_ = 0;
};

TEST_F(AnalyticsTest, TheSettingsReport) {
    // The report has its own names for these settings, such as iTunesPause-, so the expected lines
    // do not repeat the keys.
    const char* keys[] = {"AutoUpdate", "pauseITune", "orvikStatusMenu", "ShowBatteryStatus", "PresenceUpdateSelected"};
    auto hub = startWithConsent(true);
    // The installed pane's version, none without a pane.
    EXPECT_EQ(newLines(*hub).value(0), "start|" + QXUtilities::getBundleVersion());
    QXUtilities::saveUserDefaultsValueWithKey("orvikpreferredSP", "Skype");
    for (const char* key : keys)
        QXUtilities::saveUserDefaultsValueWithKey(key, "TRUE");
    hub->logZQSSettingsToServer();
    EXPECT_EQ(newLines(*hub),
              (QStringList{"value|AutoUpdate-|1", "value|iTunesPause-|1", "value|ShowOrvikStatus-|1",
                           "value|ShowBattery-|1", "value|UpdatePresenceStatus-|1", "feature|PreferredSP.Skype"}));
    // Settings that are off leave no value line at all, not a line with 0; just the preferred
    // softphone remains.
    for (const char* key : keys)
        QXUtilities::saveUserDefaultsValueWithKey(key, "FALSE");
    hub->logZQSSettingsToServer();
    EXPECT_EQ(newLines(*hub), (QStringList{"feature|PreferredSP.Skype"}));
}

TEST_F(AnalyticsTest, SoftphonesAndDevicesAreReportedAsTheyComeAndGo) {
    auto hub = startWithConsent(true);
    // Drops the lines of the start, so that the comparison below begins with the first softphone.
    newLines(*hub);
    hub->updateSoftphoneInfo("Skype", 9);
    hub->updateSoftphoneInfo("Microsoft Lync", 7);  // still one ready: the count is not sent again
    hub->updateSoftphoneInfo("CounterPath Bria", 9);
    hub->updateSoftphoneInfo("Skype", 8);
    // Now none is ready. A count of 0 is not recorded, which is why the expected list has two
    // lines with a count of 1 in a row: one from the step before and one from the step after.
    hub->updateSoftphoneInfo("CounterPath Bria", 8);
    hub->updateSoftphoneInfo("Skype", 9);
    EXPECT_EQ(newLines(*hub), (QStringList{"value|Softphones|1", "feature|Softphone.Skype", "value|Softphones|2",
                                           "feature|Softphone.CounterPath Bria", "value|Softphones|1",
                                           "value|Softphones|1", "feature|Softphone.Skype"}));

    // Three updates of the same device with the states 0, 1 and 0 give two groups of three lines:
    // the device is reported again when it returns, and its going leaves no line.
    updateAndWait(*hub, "Solenne 20", "QX0A10", 0x100, "", 0, 0);
    updateAndWait(*hub, "Solenne 20", "QX0A10", 0x100, "", 1, 0);
    updateAndWait(*hub, "Solenne 20", "QX0A10", 0x100, "", 0, 0);
    EXPECT_EQ(newLines(*hub), (QStringList{"value|Devices|1", "feature|Device.Solenne 20", "feature|PID.QX0A10",
                                           "value|Devices|1", "feature|Device.Solenne 20", "feature|PID.QX0A10"}));
}

TEST_F(AnalyticsTest, NoConsentNoMonitor) {
    auto hub = startWithConsent(false);
    EXPECT_EQ(hub->analyticsMonitor(), nullptr);
    // With no monitor these calls must still run through and leave nothing on disk.
    hub->updateSoftphoneInfo("Skype", 9);
    hub->logZQSSettingsToServer();
    orvik::ipc::post("ORVIKEQATECNOTIFICATION", "Yosemite preference pane used");
    // Gives the posted notification time to arrive; without it the check below could pass too
    // early.
    settle();
    EXPECT_FALSE(std::filesystem::exists(data_.path() / "orvik" / "analytics"));
}

TEST_F(AnalyticsTest, ADashboardTextIsOneEscapedBoundedField) {
    auto hub = startWithConsent(true);
    newLines(*hub);
    // Tabs separate the fields of the file and line breaks its records, so this text would break
    // up its own record if it were written raw.
    orvik::ipc::post("ORVIKEQATECNOTIFICATION", "first line\nsecond\tline");
    orvik::ipc::post("ORVIKEQATECNOTIFICATION", QString(5000, QChar('x')));
    QStringList lines;
    ASSERT_TRUE(orvik::testing::waitUntil(
        [&] {
            // newLines hands out each line once, so the polls have to add up: the first record may
            // be there before the second.
            lines += newLines(*hub);
            return lines.size() >= 2;
        },
        10s));
    // The wait ends at two or more lines; exactly two shows that the line break did not start a
    // third.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("feature|YosemiteSettings.")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(";Version  " + QXUtilities::getBundleVersion() + ";first line\\nsecond\\tline"))
        << lines[0].toStdString();
    // The 5000 characters must be cut: the whole record without its time, prefix included, may
    // have 600 at most.
    EXPECT_LE(lines[1].size(), 600);
}
