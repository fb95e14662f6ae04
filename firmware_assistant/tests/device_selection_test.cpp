// The device-selection page: the menu following the device list, the modes it runs in, and Continue's
// refusals and the configure step it may insert.
#include "firmware_assistant/UIAssistants/QXFwuDeviceMenu.h"
#include "firmware_assistant/UIAssistants/QXFwuUIConfigureFirmware.h"
#include "firmware_assistant/tests/selection_fixture.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QTest>

namespace {

// The tests drive the real page through its widgets: run() starts it, attach() hands it a device,
// deliver() hands it firmware information, and a click on Continue asks it to move on. What comes
// of that is read from the alert codes, the recorded quits and the assistant index, where 0 is
// this page and 1 the one after it. Table tests build a controller and page of their own for each
// row, so no choice leaks from one row into the next.
class DeviceSelection : public SelectionFixture {
protected:
    // A mouse click and not a direct call, so the button's enabled state counts too: a disabled
    // button would swallow it and the page would stay without an alert.
    void pressNext() { QTest::mouseClick(controller.nextButton(), Qt::LeftButton); }
    // Looked up by object name on each call, so a test holds no pointer to a menu across changes
    // to the page.
    QXFwuDeviceMenu* menu() const { return pageChild<QXFwuDeviceMenu>("deviceSelected"); }
};

TEST_F(DeviceSelection, UnsupportedDeviceIsNamedSoAndRefusedAtContinue) {
    run();
    attach(normalDevice("Mystery 9", 0x0E98, 0x0E98, 0, "1.0.0", 0x01200000));
    EXPECT_EQ(page->firmwareStatus(), QXFwuSelectionStatus::notSupported);
    EXPECT_EQ(page->statusText(), fwuLocalized("Not Supported device text"));
    // Continue stays clickable for an unsupported device. The refusal is alert 303 and an
    // unchanged index, not a greyed button, so the user learns the reason.
    pressNext();
    EXPECT_EQ(alertCodes(), std::vector<std::int64_t>{303});
    EXPECT_EQ(controller.currAssistantIndex(), 0u);
}

// The first page's Cancel ends the program, with nothing chosen taken further.
TEST_F(DeviceSelection, CancelOnTheFirstPageQuitsWithStatus0) {
    run();
    attach(solenne());
    // The button that goes back on later pages is Cancel here. Both assertions stop the test
    // before the click if the page shows something else.
    ASSERT_EQ(controller.prevButton()->text(), fwuLocalized("Cancel"));
    ASSERT_TRUE(controller.prevButton()->isVisible());
    QTest::mouseClick(controller.prevButton(), Qt::LeftButton);
    EXPECT_EQ(quits, std::vector<int>{0});
    EXPECT_EQ(controller.currAssistantIndex(), 0u);
    EXPECT_TRUE(alerts.shown.empty());
}

TEST_F(DeviceSelection, IdenticalDeviceRefusesContinue) {
    run();
    // The same product twice, told apart by location alone.
    attach(solenne(0x01100000));
    attach(solenne(0x01200000));
    deliver(firmwareInfo("1.3.0", "https://files.example/solenne-1.3.0.dfu"));
    // Firmware is on offer at this point, so the refusal below comes from the twin and not from a
    // lack of anything to install.
    ASSERT_EQ(page->firmwareStatus(), QXFwuSelectionStatus::newFirmware);
    pressNext();
    EXPECT_EQ(alertCodes(), std::vector<std::int64_t>{100});
    EXPECT_EQ(controller.currAssistantIndex(), 0u);
}

// Continue reaches index 1 in every row; the rows differ in which assistant sits there. The
// configure step goes in when the download is a .zip, it offers languages or regions, no language
// has been chosen yet and the device is not the Varnok headset. Each later row breaks one of these
// conditions.
TEST_F(DeviceSelection, ConfigureStepOnlyWhenAPackageLeavesAChoice) {
    struct Case {
        const char* what;
        QString extra;
        QString download;
        bool varnokHeadset;
        bool languageChosen;
        bool inserted;
    };
    const Case cases[] = {
        {"package with languages", kHeadsetLanguages, "https://files.example/p.zip", false, false, true},
        {"package with regions", kRegions, "https://files.example/p.zip", false, false, true},
        {"language already chosen", kHeadsetLanguages, "https://files.example/p.zip", false, true, false},
        {"package without choices", QString(), "https://files.example/p.zip", false, false, false},
        {"bare DFU file", kHeadsetLanguages, "https://files.example/p.dfu", false, false, false},
        {"Varnok headset", kHeadsetLanguages, "https://files.example/p.zip", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Hides the fixture's member of the same name, as do the controller and page below. It is
        // declared before the controller and so outlives it.
        ScriptedAlerts alerts;
        QXFwuUIController controller;
        auto page = std::make_shared<QXFwuUIDeviceSelection>();
        // Has to be set before Continue is pressed. The ConfigureStep type is what the search at
        // the end of the loop recognises by its cast.
        page->makeConfigureAssistant = [] { return std::make_shared<ConfigureStep>(); };
        ASSERT_EQ(controller.addAssistant(page), 0);
        ASSERT_EQ(controller.addAssistant(std::make_shared<NextStep>()), 0);
        controller.run();
        std::shared_ptr<QXFwuUIDevice> device = solenne();
        // This headset is described as already in update mode, so its version is "Unknown" and its
        // product id is 0x0E01. It replaces the Solenne before anything is listed.
        if (c.varnokHeadset) {
            device = std::make_shared<QXFwuUIDfuDevice>();
            device->setIsDfuDevice(true);
            device->setDeviceName("Varnok 60 headset");
            device->setProductID(0x0E01);
            device->setUpdateProtocol(1);
            device->setCurrentFwVersion("Unknown");
            device->setLocationID(0x01300000);
        }
        controller.attachedDeviceList.push_back(device);
        page->updateAssistant(controller.attachedDeviceList);
        if (c.languageChosen)
            controller.selectedLanguageInfo = QXXmlLanguageInfo{{}, QStringLiteral("0409"), {}, {}};
        // Parses text handed to it directly, so nothing has to be fetched, and reports to the page
        // as its delegate. It gets a plain pointer; the page is declared earlier in the loop body
        // and outlives it.
        QXFwuXmlController reader;
        reader.setParserDelegate(page.get());
        controller.isAutomaticEnabled = true;
        reader.parseDelivered({firmwareInfo("1.3.0", c.download, c.extra)}, device->productID());
        QTest::mouseClick(controller.nextButton(), Qt::LeftButton);
        EXPECT_TRUE(alerts.shown.empty());
        bool inserted = false;
        // The index cannot tell the two outcomes apart, since NextStep stands at 1 when nothing is
        // inserted. The list of assistants has to be searched by type.
        for (const auto& assistant : controller.assistants())
            inserted = inserted || std::dynamic_pointer_cast<ConfigureStep>(assistant) != nullptr;
        EXPECT_EQ(inserted, c.inserted);
        EXPECT_EQ(page->isRunningFromNextAssistant, c.inserted);
        EXPECT_EQ(controller.currAssistantIndex(), 1u);
    }
}

TEST_F(DeviceSelection, PackageWithLanguagesGoesOnToTheConfigureStep) {
    // Copies the factory a newly built page starts with, so this test gets the real configure
    // step.
    page->makeConfigureAssistant = QXFwuUIDeviceSelection().makeConfigureAssistant;
    run();
    attach(solenne());
    deliver(firmwareInfo("1.3.0", "https://files.example/p.zip", kHeadsetLanguages));
    pressNext();
    EXPECT_TRUE(controller.containsAssistantOfClass(QXFwuUIConfigureFirmware::staticMetaObject));
    EXPECT_EQ(controller.currAssistantIndex(), 1u);
}

// Going back from the configure step forgets what it chose: the next Continue offers the step again.
TEST_F(DeviceSelection, AfterGoBackTheConfigureStepIsOfferedAgain) {
    page->makeConfigureAssistant = QXFwuUIDeviceSelection().makeConfigureAssistant;
    run();
    attach(solenne());
    // The second visit is the real check. A language left over from the first would count as
    // already chosen, and Continue would then pass over the step, as in the table above.
    for (int visit = 1; visit <= 2; ++visit) {
        SCOPED_TRACE(visit);
        // Presses of Continue closer together than a double click count as one, as they would for a user.
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        deliver(firmwareInfo("1.3.0", "https://files.example/p.zip", kHeadsetLanguages));
        pressNext();
        ASSERT_TRUE(controller.containsAssistantOfClass(QXFwuUIConfigureFirmware::staticMetaObject));
        ASSERT_EQ(controller.currAssistantIndex(), 1u);
        EXPECT_TRUE(controller.selectedLanguageInfo);  // preset by the step
        QTest::mouseClick(controller.prevButton(), Qt::LeftButton);
        EXPECT_EQ(controller.currAssistantIndex(), 0u);
        EXPECT_FALSE(controller.selectedLanguageInfo);
        EXPECT_FALSE(controller.selectedRegionInfo);
        EXPECT_FALSE(controller.containsAssistantOfClass(QXFwuUIConfigureFirmware::staticMetaObject));
    }
}

TEST_F(DeviceSelection, HeadsetModeWaitsForTheNamedHeadset) {
    // The mode and the name are set before run(), because the warning and the menu's empty choice
    // must already show them when the page first appears.
    page->isUpdateForHS = true;
    page->headsetName = QStringLiteral("Orvik Solenne 20 (Bluetooth)");
    run();
    auto* warning = pageChild<QLabel>("wirelessWarnTxt");
    ASSERT_NE(warning, nullptr);
    EXPECT_TRUE(warning->text().contains(page->headsetName));
    // The empty choice names the headset the page waits for; the warning alone says what to do.
    EXPECT_EQ(menu()->placeholderText(), page->headsetName);
    EXPECT_EQ(page->statusText(), QString());

    // A nameless device is no headset of any name.
    attach(normalDevice("", 0x0C30, 0x0C31, 1, "1.0.0", 0x01200000));
    EXPECT_TRUE(page->isUpdateForHS);
    EXPECT_NE(pageChild<QLabel>("wirelessWarnTxt"), nullptr);

    // The two names are not equal: the device is called "Solenne 20", the awaited headset "Orvik
    // Solenne 20 (Bluetooth)". The match must therefore accept a device name that is part of the
    // longer one.
    attach(solenne());
    EXPECT_FALSE(page->isUpdateForHS);
    EXPECT_EQ(pageChild<QLabel>("wirelessWarnTxt"), nullptr);
    EXPECT_EQ(pageChild<QGroupBox>("newBox"), nullptr);
    EXPECT_TRUE(pageChild<QGroupBox>("bgBox")->isVisibleTo(page->view()));
    ASSERT_TRUE(controller.currentDevice);
    EXPECT_EQ(controller.currentDevice->deviceName(), "Solenne 20");
    // The nameless device was attached first and holds entry 0, so the headset is entry 1.
    EXPECT_EQ(menu()->currentIndex(), 1);
}

TEST_F(DeviceSelection, SuiteModeLocksTheMenuOnTheNamedDevice) {
    controller.isRunningFromSDK = true;
    // The suite names its device by location. The two devices attached below are the same product,
    // so nothing but this value picks the second one, at menu index 1.
    controller.currLocationID = 0x01200000;
    run();
    attach(solenne(0x01100000));
    attach(solenne(0x01200000, "1.0.0"));
    ASSERT_TRUE(controller.currentDevice);
    EXPECT_EQ(controller.currentDevice->locationID(), 0x01200000u);
    EXPECT_EQ(menu()->currentIndex(), 1);
    EXPECT_FALSE(menu()->isEnabled());

    // The suite shows its own outcome: the page stores the firmware but shows neither text nor link.
    deliver(firmwareInfo("1.3.0", "https://files.example/solenne.zip", kRegions));
    EXPECT_EQ(page->statusText(), QString());
    EXPECT_FALSE(pageChild<QLabel>("fwAvailableText")->isVisibleTo(page->view()));
    EXPECT_EQ(pageChild<QLabel>("urlNotes"), nullptr);
    EXPECT_EQ(controller.serverFilePath, QStringLiteral("https://files.example/solenne.zip"));
    // The package's region choice is still taken in, although the page shows nothing of it.
    EXPECT_EQ(controller.configType, 2);
}

TEST_F(DeviceSelection, EmptyListReturnsToNoDevice) {
    run();
    // Nothing attached: the page says so and what to do, in the empty choice too.
    const QString noDevice = "No Orvik device is attached. Attach one to update it.";
    EXPECT_EQ(page->statusText(), noDevice);
    EXPECT_EQ(menu()->placeholderText(), "No device attached");
    attach(solenne());
    EXPECT_EQ(menu()->placeholderText(), QString());
    deliver(firmwareInfo("1.3.0", "https://files.example/solenne.dfu"));
    ASSERT_NE(pageChild<QLabel>("urlNotes"), nullptr);

    // The test empties the list and drops the current device itself, then tells the page, which
    // has to undo everything the attached device and its firmware information had added.
    controller.attachedDeviceList.clear();
    controller.currentDevice.reset();
    page->updateAssistant(controller.attachedDeviceList);
    EXPECT_FALSE(controller.nextButton()->isEnabled());
    EXPECT_FALSE(controller.window()->findChild<QPushButton*>("manualButton")->isEnabled());
    EXPECT_EQ(page->statusText(), noDevice);
    EXPECT_EQ(pageChild<QLabel>("urlNotes"), nullptr);
    // The reader goes along with the device it was asking about.
    EXPECT_EQ(page->xmlController(), nullptr);
    EXPECT_EQ(menu()->count(), 0);
}

// A command-line run has nobody to choose otherwise: where the page would stay, it ends with status 1.
TEST_F(DeviceSelection, CommandLineRunEndsWhereThePageWouldStay) {
    struct Case {
        const char* what;
        int productId;
        QString manualFile;
        bool current;
    };
    const Case cases[] = {
        {"named product absent", 0x0C31, QString(), false},
        {"firmware information not fetched", kSolenneUpdateMode, QString(), true},
        {"given file refused by the rules", kSolenneUpdateMode, QStringLiteral("/nowhere/fw.dfu"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedAlerts alerts;
        QXFwuUIController controller;
        std::vector<int> quits;
        controller.quitApplication = [&quits](int status) { quits.push_back(status); };
        controller.isRunningFromCmd = true;
        // Automatic mode is on exactly when no file was given, so a row chooses between the two
        // paths through manualFile alone.
        controller.isAutomaticEnabled = c.manualFile.isEmpty();
        controller.manualFilePath = c.manualFile;
        auto page = std::make_shared<QXFwuUIDeviceSelection>();
        // The first row asks for 0x0C31, which the attached Solenne does not answer to, so no
        // device becomes current. The other rows name its update-mode id: the device is taken, and
        // the run ends at the firmware instead.
        page->dfuPidFromCmd = c.productId;
        ASSERT_EQ(controller.addAssistant(page), 0);
        ASSERT_EQ(controller.addAssistant(std::make_shared<NextStep>()), 0);
        controller.run();
        controller.attachedDeviceList.push_back(solenne());
        page->updateAssistant(controller.attachedDeviceList);
        // Comparing the whole list asks for a single quit with status 1; a second one would fail
        // the row.
        EXPECT_EQ(quits, std::vector<int>{1});
        EXPECT_EQ(controller.currentDevice != nullptr, c.current);
        EXPECT_EQ(controller.currAssistantIndex(), 0u);
        EXPECT_TRUE(alerts.shown.empty());
    }
}

TEST_F(DeviceSelection, MenuShowsPicturesOnlyWhileOpen) {
    run();
    attach(solenne());
    attach(normalDevice("Mystery 9", 0x0E98, 0x0E98, 0, "1.0.0", 0x01200000));
    menu()->showPopup();
    EXPECT_FALSE(menu()->itemIcon(0).isNull());
    EXPECT_FALSE(menu()->itemIcon(1).isNull());  // the default picture of a device that cannot be updated
    // QIcon::actualSize() may return less than asked but not more, so asking for 64 by 64 reveals
    // the picture's own 35 by 35.
    EXPECT_EQ(menu()->itemIcon(0).actualSize(QSize(64, 64)), QSize(35, 35));
    menu()->hidePopup();
    EXPECT_TRUE(menu()->itemIcon(menu()->currentIndex()).isNull());
}

TEST_F(DeviceSelection, TextsFollowTheDesktopFont) {
    const QFont desktop = QApplication::font();
    QFont larger = desktop;
    larger.setPointSizeF(desktop.pointSizeF() * 1.5);
    QApplication::setFont(larger);
    run();
    attach(solenne());
    // Restored before the first check, so a failure cannot leave the larger font to later tests.
    // The label must keep the size it took when the page was built.
    QApplication::setFont(desktop);
    const QFont text = pageChild<QLabel>("selectDeviceText")->font();
    EXPECT_EQ(text.family(), larger.family());
    // Texts are 12/13 of the desktop size. With a 13 point desktop, larger is 19.5 and the label
    // 18 points.
    EXPECT_DOUBLE_EQ(text.pointSizeF(), larger.pointSizeF() * 12 / 13);
}

}  // namespace
