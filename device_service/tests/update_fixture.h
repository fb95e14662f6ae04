/*
 * Builds the XML documents a check downloads and extends the hub fixture so a test can play a
 * whole update run. SetUp points the hub at the local server and clears stored update state; a
 * test then adds routes and devices and starts the hub. Both fake interfaces record into one log,
 * and the list helpers read that log back, so clearing it restarts their counts.
 */
#pragma once
// What the update tests share: a fake update server on 127.0.0.1 serving the suite-version document and
// firmware-information documents, a scripted connector listing devices whose URLs point at it, and
// waits for the pushes that end a run.

#include "hub_fixture.h"

#include "QXStatusRecords.h"

#include "platform/tests/support/local_servers.h"

// A null announce leaves the element out altogether, which is a different document from one that
// says FALSE.
inline QByteArray suiteDocument(const char* version, const char* announce = "TRUE") {
    QByteArray document =
        "<?xml version=\"1.0\"?>\n<suiteVersion><package><packageName>Orvik Lumadesk</packageName>"
        "<pacakgeVersion>";
    document += version;
    document +=
        "</pacakgeVersion><releaseNotesUrl>https://updates.example/notes</releaseNotesUrl>"
        "<downloadUrl>https://updates.example/lumadesk.pkg</downloadUrl>";
    if (announce)
        document += QByteArray("<announceNewVersion>") + announce + "</announceNewVersion>";
    document += "</package></suiteVersion>\n";
    return document;
}

// The extra text goes in unescaped as the last children of the root, so it must be well-formed
// XML.
inline QByteArray firmwareDocument(const char* version, const QByteArray& extra = {}) {
    return QByteArray("<?xml version=\"1.0\"?>\n<firmwareVersionInfo><productName>Device</productName><version>") +
           version +
           "</version><releaseNotesUrl>https://updates.example/fw-notes</releaseNotesUrl>"
           "<downloadUrl>https://updates.example/fw.dfu</downloadUrl>" +
           extra + "</firmwareVersionInfo>\n";
}

// The user's stored preferences, as the hub reads and writes them.
inline QString preference(const char* key) {
    return QXUtilities::getValueFromUserDefaultForKey(key).toString();
}
inline void setPreference(const char* key, const char* value) {
    // Null becomes an invalid QVariant, the value SetUp uses to clear a key; an empty string stays
    // a stored empty string.
    QXUtilities::saveUserDefaultsValueWithKey(key, value ? QVariant(value) : QVariant());
}

class UpdateTest : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        orvik::testing::ensureApplication();
        QXUtilities::saveUserDefaultsValueWithKey("ZQSVersionUpdateXMLURL", server.url("/version.xml"));
        for (const char* key : {"AutoUpdate", "NextCheckUpdateDate", "RetryAfterDelayForPackageAvail",
                                "Check For Update Interval", "LastCheckedPackageVer", "serverPkgVersion"})
            QXUtilities::saveUserDefaultsValueWithKey(key, QVariant());
    }

    // A device the scripted Skype connector lists, with its firmware-information address and version.
    void addDevice(const char* name, const char* productId, std::uint64_t location, const QString& url,
                   const char* installed = "1.0.0") {
        devices.push_back(QXStatusDevice(name, productId, 0, location, false).toVariantMap());
        skype.devices = devices;
        // The key joins product id and hex location without a prefix: QX0C30 at 0x3000000 gives
        // QX0C30@3000000, so two units of one product can answer differently.
        skype.dfuInfo[QString(productId) + "@" + QString::number(location, 16)] =
            QVariantList{url, QVariantMap{{"BASE", installed}}, "TRUE", 0, 0};
    }
    std::unique_ptr<DeviceHub> startWithInterfaces() {
        // Names are taken before the hub starts, so pushes made during start have a receiver.
        // EXPECT is used because ASSERT cannot leave a function that returns a value.
        EXPECT_TRUE(skype.registerName());
        EXPECT_TRUE(menu.registerName());
        EXPECT_TRUE(pane.registerName());
        return startHub();
    }
    // The lists pushed with sendUpdatedComponentList:isManualCheckUpdate:, in order.
    std::vector<RecordedCall> lists() const { return pushesOf("sendUpdatedComponentList:isManualCheckUpdate:"); }
    static std::vector<int> statuses(const QVariantList& list) {
        std::vector<int> found;
        // Order follows the list; an entry without the key reads as 0, the same as a real status
        // 0.
        for (const QVariant& entry : list)
            found.push_back(entry.toMap().value("UpdateStatusKey").toInt());
        return found;
    }
    // Counts pushes since the log was last cleared, not checks, and waits in real time even when a
    // test runs on a virtual clock.
    bool waitForLists(std::size_t count) {
        return orvik::testing::waitUntil([&] { return lists().size() >= count; }, 20s);
    }

    orvik::testing::UpdateServer server;
    ScriptedConnector skype{"SkypeAgentServer"};
    FakeUserInterface menu{"StatusAppServer", log}, pane{"QXPrefPaneServer", log};
    QVariantList devices;
};
