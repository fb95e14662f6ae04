#include "Common/QXUtilities.h"
#include "pane_test_support.h"
#include "platform/ipc/notifications.h"
#include "platform/ipc/peer.h"
#include "platform/tests/support/private_bus.h"
#include "preference_pane/Orvik.h"
#include "preference_pane/PaneText.h"
#include "status_menu/QXSheetResources.h"
#include "status_menu/tests/scripted_device_hub.h"
#include "ui_OrvikMainView.h"

#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <fstream>

using namespace panetest;

namespace {

const QString kDeviceSelector = "updateDeviceInfo:productID:locatonID:deviceState:currentFWVer:headSetType:";

QString labelIn(QTableWidget* table, int row, int column, const char* name) {
    QWidget* cell = table->cellWidget(row, column);
    auto* label = cell ? cell->findChild<QLabel*>(name) : nullptr;
    return label ? label->text() : QString();
}

// The pane's softphones as "<shown name>/<CounterPath name>", in the list's order.
std::vector<std::string> softphoneNames(const Orvik& pane) {
    std::vector<std::string> names;
    for (const auto& softphone : pane.softPhoneList())
        names.push_back((softphone.name + "/" + softphone.cpname).toStdString());
    return names;
}

// A Corvane adapter (its settings seeded) with `headset` connected to it, as DeviceHub lists it.
QVariantList corvaneConnectedTo(const char* headset) {
    QXUtilities::updateCorvaneInfo("Corvane", "QX0D40", 0x01200000, "CORV-0000001", 0);
    QXUtilities::updateHeadsetInfo(headset, "QX0F10", 0x01200000, "TESS-0000001", 0);
    return QVariantList{deviceRecord("Corvane", "QX0D40", 0x01200000)};
}

}  // namespace

TEST(PaneOverview, PushesKeepTheListsRowsAndPopUpInStep) {
    ScratchPreferences preferences;
    ScriptedDeviceHub hub;
    Orvik pane;
    pane.awakeFromNib();
    ASSERT_TRUE(answered(pane));

    // One table of pushes, each with what the pane shows afterwards.
    struct Step {
        QString selector;
        QVariantList arguments;
        int devices;
        int softphoneRows;
        bool popUpEnabled;
    };
    const std::vector<Step> steps{
        {kDeviceSelector, {"Solenne 20", "QX0A10", 0x01100000ull, 0, "2.1.0", 0}, 1, 0, true},
        {kDeviceSelector, {"Solenne 20", "QX0A10", 0x01100000ull, 0, "2.1.0", 0}, 1, 0, true},  // attached twice
        {kDeviceSelector, {"Corvane", "QX0D40", 0x01200000ull, 0, "1.0.0", 0}, 2, 0, true},
        {"updateSoftphoneInfo:softphoneStatus:", {"Skype", 9}, 2, 1, true},
        {"updateSoftphoneInfo:softphoneStatus:", {"IBM Sametime", 2}, 2, 1, true},  // not installed: no row
        {kDeviceSelector, {"Solenne 20", "QX0A10", 0x01100000ull, 1, "", 0}, 1, 1, true},
        {kDeviceSelector, {"Corvane", "QX0D40", 0x01200000ull, 1, "", 0}, 0, 1, false},  // list empty
        {kDeviceSelector, {"Veyra 40", "QX0C30", 0x01300000ull, 0, "3.0", 0}, 1, 1, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.arguments.value(0).toString() + " " + step.selector);
        ASSERT_TRUE(push(step.selector, step.arguments));
        EXPECT_EQ(pane.deviceTable()->rowCount(), step.devices);
        EXPECT_EQ(pane.softphoneTable()->rowCount(), step.softphoneRows);
        EXPECT_EQ(pane.ui().preferedSoftPhone->isEnabled(), step.popUpEnabled);
    }
    EXPECT_EQ(pane.softPhoneList().size(), 2u);
    EXPECT_EQ(labelIn(pane.deviceTable(), 0, 1, "deviceName"), "Veyra 40");
    EXPECT_EQ(labelIn(pane.deviceTable(), 0, 1, "deviceVersion"), "Version 3.0");
}

TEST(PaneOverview, TabNotificationAndStoredIndexSelectOnlyExistingTabs) {
    ScratchPreferences preferences({{"prefPaneTabIndex", std::int64_t{7}}});
    ScriptedDeviceHub hub;
    Orvik pane;
    pane.awakeFromNib();
    ASSERT_TRUE(answered(pane));
    EXPECT_EQ(pane.currentTab(), 0);  // 7 names no tab

    for (const auto& [object, tab] :
         std::vector<std::pair<QString, int>>{{"1", 1}, {"5", 1}, {"-1", 1}, {"2", 2}, {"x", 2}}) {
        SCOPED_TRACE(object);
        ASSERT_TRUE(orvik::ipc::post("ORVIKERRORNOTIFICATION", object));
        EXPECT_TRUE(orvik::testing::waitUntil([&] { return pane.currentTab() == tab; }));
        settle(150);  // and a notification naming no tab leaves it there
        EXPECT_EQ(pane.currentTab(), tab);
    }
}

TEST(PaneOverview, SoftphoneStatusLines) {
    struct Case {
        QString name;
        int code;
        QString line;
    };
    const std::vector<Case> cases{
        {"Skype", 3,
         "Orvik Sametime plug-in is not installed or working. Please refer the FAQ document for trouble shooting the "
         "issue"},
        {"Skype", 9, "Ready"},
        {"IBM Sametime", 0, ""},
        {"IBM Sametime", 10, "Not logged into IBM Sametime"},
        {"Avaya Equinox", 7, "Avaya is not running"},
        {"Avaya one-X® Communicator", 4, ""},
        {"CounterPath Bria 5", 7, "Not Ready"},
        {"Cisco Jabber", 8, ""},
        {"Cisco Jabber", 7, "Not Ready"},
        {"My Softphone", 9, "Ready"},
        {"Zoiper", 5, "Unknown"},
        {"Zoiper", 8, "Not Ready"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + QString::number(c.code));
        EXPECT_EQ(pane::softphoneStatusText(c.name, c.code), c.line);
    }
    EXPECT_TRUE(pane::softphoneStatusText("", 9).isNull());
}

TEST(PaneOverview, CounterPathSoftphonesMergeIntoOneEntry) {
    ScratchPreferences preferences;
    Orvik pane;
    pane.addNewSoftphone("CounterPath Bria 5", 9);
    pane.addNewSoftphone("CounterPath Softphone", 7);
    EXPECT_EQ(softphoneNames(pane), std::vector<std::string>{"Softphone/CounterPath Softphone"});
    ASSERT_EQ(pane.softPhoneList().size(), 1u);
    EXPECT_EQ(pane.softPhoneList()[0].state, 7);
    pane.addNewSoftphone("Skype", 2);
    EXPECT_EQ(pane.listedSoftphones().size(), 1u);  // Skype is listed but has no row
    EXPECT_EQ(labelIn(pane.softphoneTable(), 0, 1, "softphoneName"), "Softphone");
}

// The softphones are listed by name whatever order they are reported in, pushed one by one or pulled.
TEST(PaneOverview, SoftphonesAreListedByName) {
    ScratchPreferences preferences;
    Orvik pushed;
    for (const char* name : {"Skype", "IBM Sametime", "Avaya Equinox"})
        pushed.addNewSoftphone(name, 9);
    Orvik pulled;
    pulled.addSoftphoneInfo(
        QVariantList{QXSoftphone("Skype", 9).toVariantMap(), QXSoftphone("Avaya Equinox", 9).toVariantMap()});
    for (Orvik* pane : {&pushed, &pulled}) {
        QStringList names, rows;
        for (const auto& softphone : pane->softPhoneList())
            names << softphone.name;
        for (int row = 0; row < pane->softphoneTable()->rowCount(); ++row) {
            rows << labelIn(pane->softphoneTable(), row, 1, "softphoneName");
            // Each row says its softphone's status under its name (every one of these has one).
            EXPECT_FALSE(pane::softphoneStatusText(rows.last(), 9).isEmpty());
            EXPECT_EQ(labelIn(pane->softphoneTable(), row, 1, "softphoneStatus"),
                      pane::softphoneStatusText(rows.last(), 9));
            // The picture column holds the softphone's picture alone.
            QWidget* picture = pane->softphoneTable()->cellWidget(row, 0);
            ASSERT_TRUE(picture && picture->findChild<QLabel*>("softphoneImage"));
            EXPECT_FALSE(picture->findChild<QLabel*>("softphoneName"));
        }
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << names.join(", ").toStdString();
        EXPECT_EQ(rows.first(), "Avaya Equinox");
        EXPECT_EQ(rows.last(), "Skype");
    }
}

// A CounterPath softphone reported first is shown by its short name and keeps its full one for the
// preference; any other softphone keeps its name and has no CounterPath name.
TEST(PaneOverview, ACounterPathSoftphoneReportedFirstIsShownByItsShortName) {
    ScratchPreferences preferences;
    Orvik pane;
    pane.addNewSoftphone("CounterPath Softphone", 9);
    pane.addNewSoftphone("Skype", 9);
    EXPECT_EQ(softphoneNames(pane), (std::vector<std::string>{"Skype/", "Softphone/CounterPath Softphone"}));
}

TEST(PaneOverview, PulledListLeavesOutChildHeadsetsAndMarksRecoveryDevices) {
    ScratchPreferences preferences;
    QXDevice base("Taldor 50 base", "QX0B20", 1);
    base.batteryInfo = QXBatteryInformation("0B20");
    base.batteryInfo->isDECTDevice = true;
    QXDevice child("Tessaline", "QX0F10", 2);
    child.batteryInfo = QXBatteryInformation("0F10");
    QXDevice recovery("A recovering Solenne 20 headset", "QX0A10", 3);
    recovery.curFwVersion = "Recovery";
    ScriptedDeviceHub hub({{"getDeviceInfoFromAppService",
                            QVariantList{base.toVariantMap(), child.toVariantMap(), recovery.toVariantMap()}}});
    Orvik pane;
    pane.awakeFromNib();
    ASSERT_TRUE(answered(pane));

    ASSERT_EQ(pane.orvikDeviceList().size(), 2u);
    EXPECT_EQ(pane.orvikDeviceList()[0].name, "Taldor 50 base");
    QWidget* cell = pane.deviceTable()->cellWidget(1, 1);
    ASSERT_TRUE(cell);
    auto* name = cell->findChild<QLabel*>("deviceName");
    // A long name in recovery mode takes a smaller size of the desktop's font.
    EXPECT_LT(name->font().pointSizeF(), QApplication::font().pointSizeF());
    EXPECT_TRUE(cell->findChild<QLabel*>("recoveryTitle"));
    EXPECT_FALSE(cell->findChild<QLabel*>("deviceVersion"));
    // The recovery mark on the picture is a picture too: a screen reader says what it marks.
    auto* mark = pane.deviceTable()->cellWidget(1, 0)->findChild<QLabel*>("recoveryOverlay");
    ASSERT_TRUE(mark);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(mark)->text(QAccessible::Name).trimmed(), "(recovery mode)");
    EXPECT_FALSE(mark->pixmap().isNull());
}

// A device's name is bold at the desktop's font; in recovery mode a name longer than 20 characters takes
// the smaller size of the lines under it. The text cell holds no picture.
TEST(PaneOverview, ANamesSizeShrinksOnlyForALongNameInRecovery) {
    ScratchPreferences preferences;
    struct Case {
        const char* name;
        bool recovery;
        double size;  // against the desktop's font
    };
    const Case cases[] = {
        {"Solenne 20 recovered", true, 1.0},  // 20 characters
        {"Solenne 20 recovering", true, 10 / 12.0},
        {"A Solenne 20 with a long name", false, 1.0},
    };
    QVariantList records;
    std::uint64_t location = 0x01100000;
    for (const Case& c : cases) {
        QXDevice device(c.name, "QX0A10", location += 0x10000);
        device.curFwVersion = c.recovery ? "Recovery" : "2.1.0";
        records << device.toVariantMap();
    }
    ScriptedDeviceHub hub({{"getDeviceInfoFromAppService", records}});
    Orvik pane;
    pane.awakeFromNib();
    ASSERT_TRUE(answered(pane));
    ASSERT_EQ(pane.deviceTable()->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(cases[row].name);
        QWidget* cell = pane.deviceTable()->cellWidget(row, 1);
        ASSERT_TRUE(cell);
        auto* name = cell->findChild<QLabel*>("deviceName");
        ASSERT_TRUE(name);
        EXPECT_EQ(name->text(), cases[row].name);
        EXPECT_DOUBLE_EQ(name->font().pointSizeF(), QApplication::font().pointSizeF() * cases[row].size);
        EXPECT_TRUE(name->font().bold());
        EXPECT_FALSE(cell->findChild<QLabel*>("deviceImage"));
    }
}

TEST(PaneOverview, TheRecoveryMarkReadsOnceAndWithoutALeadingSpace) {
    const struct {
        const char* name;
        const char* mark;  // none: the name says it already
    } cases[] = {{"Solenne 20", "(recovery mode)"},
                 {"Solenne 20 in recovery mode", nullptr},
                 {"Solenne 20 (Recovery Mode)", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchPreferences preferences;
        QXDevice recovery(c.name, "QX0A10", 3);
        recovery.curFwVersion = "Recovery";
        ScriptedDeviceHub hub({{"getDeviceInfoFromAppService", QVariantList{recovery.toVariantMap()}}});
        Orvik pane;
        pane.awakeFromNib();
        ASSERT_TRUE(answered(pane));
        pane.mainView()->show();
        QApplication::processEvents();
        QWidget* cell = pane.deviceTable()->cellWidget(0, 1);
        auto* title = cell->findChild<QLabel*>("recoveryTitle");
        // Told what to do about it whether or not the mark is shown.
        EXPECT_EQ(cell->toolTip(), "This device is in recovery mode. Update its firmware to bring it back.");
        if (c.mark) {
            ASSERT_TRUE(title);
            EXPECT_EQ(title->text(), c.mark);
            // On a line of its own under the name, where the name starts.
            const QLabel* name = cell->findChild<QLabel*>("deviceName");
            EXPECT_GT(title->y(), name->geometry().bottom());
            EXPECT_EQ(title->x(), name->x());
        } else {
            EXPECT_FALSE(title);
        }
    }
}

TEST(PaneOverview, AdapterRowShowsItsConnectedHeadsetAndSettingsButton) {
    ScratchPreferences preferences;
    ScriptedDeviceHub hub({{"getDeviceInfoFromAppService", corvaneConnectedTo("Tessaline <b>x</b>")}});
    Orvik pane;
    pane.awakeFromNib();
    ASSERT_TRUE(answered(pane));
    ASSERT_EQ(pane.orvikDeviceList().size(), 1u);
    EXPECT_EQ(pane.orvikDeviceList()[0].serialNumber, "CORV-0000001");
    EXPECT_EQ(labelIn(pane.deviceTable(), 0, 1, "connectedTo"), "Connected to Tessaline <b>x</b>");
    auto* label = pane.deviceTable()->cellWidget(0, 1)->findChild<QLabel*>("connectedTo");
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(pane.deviceTable()->cellWidget(0, 0)->findChild<QPushButton*>("adapterSettings"));

    // A screen reader finds the button in the row's picture cell, beside the named picture, and presses it.
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(pane.deviceTable());
    ASSERT_TRUE(table && table->tableInterface());
    QAccessibleInterface* cell = table->tableInterface()->cellAt(0, 0);
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->text(QAccessible::Name).startsWith("Corvane, Version 1.0.0")) << cell->text(QAccessible::Name);
    QAccessibleInterface* settings = nullptr;
    QStringList pictures;
    for (int i = 0; i < cell->childCount(); ++i) {
        QAccessibleInterface* child = cell->child(i);
        if (child->role() == QAccessible::Button && child->text(QAccessible::Name) == "Settings")
            settings = child;
        else if (child->role() == QAccessible::Graphic)
            pictures << child->text(QAccessible::Name);
    }
    EXPECT_EQ(pictures, QStringList{"Corvane"});
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->text(QAccessible::Description), "Show Bluetooth Connections");
    settings->actionInterface()->doAction(QAccessibleActionInterface::pressAction());  // a press drawn, then a click
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return !pane.linkPopupView.isNull(); }));
    pane.linkPopupView->closeButton();
    EXPECT_FALSE(pane.linkPopupView);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // From the keyboard: Return on the row's picture cell presses the same button.
    pane.deviceTable()->setCurrentCell(0, 0);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(pane.deviceTable(), &enter);
    ASSERT_TRUE(pane.linkPopupView);
    pane.linkPopupView->closeButton();
}

// An adapter's open sheet ends when DeviceHub reports the adapter gone; a removal of a device the pane never
// listed (the same model at another place) changes neither the list nor the sheet.
TEST(PaneOverview, AnOpenBrandorSheetEndsWithItsAdapterAndNotForAnUnlistedOne) {
    ScratchPreferences preferences;
    QXUtilities::updateCorvaneInfo("Brandor", "QX0D50", 0x01300000, "BRAN-0000001", 0);
    ScriptedDeviceHub hub(
        {{"getDeviceInfoFromAppService", QVariantList{deviceRecord("Brandor", "QX0D50", 0x01300000)}}});
    Orvik pane;
    pane.awakeFromNib();
    ASSERT_TRUE(answered(pane));
    ASSERT_EQ(pane.orvikDeviceList().size(), 1u);
    pane.settingsButtonTapped(0);
    ASSERT_TRUE(pane.brandorPopupView);

    ASSERT_TRUE(push(kDeviceSelector, {"Brandor", "QX0D50", 0x01400000ull, 1, "", 0}));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(pane.orvikDeviceList().size(), 1u);
    EXPECT_EQ(pane.orvikDeviceList()[0].lid, 0x01300000u);
    EXPECT_EQ(pane.deviceTable()->rowCount(), 1);
    EXPECT_TRUE(pane.brandorPopupView);

    ASSERT_TRUE(push(kDeviceSelector, {"Brandor", "QX0D50", 0x01300000ull, 1, "", 0}));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(pane.orvikDeviceList().empty());
    EXPECT_FALSE(pane.brandorPopupView);

    // Adapters that leave with no sheet of theirs open just leave.
    for (const char* product : {"QX0D50", "QX0D40"}) {
        SCOPED_TRACE(product);
        ASSERT_TRUE(push(kDeviceSelector, {"Adapter", product, 0x01300000ull, 0, "1.0.0", 0}));
        ASSERT_EQ(pane.orvikDeviceList().size(), 1u);
        ASSERT_TRUE(push(kDeviceSelector, {"Adapter", product, 0x01300000ull, 1, "", 0}));
        EXPECT_TRUE(pane.orvikDeviceList().empty());
    }
}

// Every cell of the device table shows whole, at the desktop's font made larger: the picture column is as wide as
// its widest cell (an adapter's Settings button, in the first row) and each row as high as its tallest cell.
TEST(PaneOverview, EveryCellOfTheDeviceTableShowsWhole) {
    ScratchPreferences preferences;
    const QFont desktopFont = QApplication::font();
    QFont large = desktopFont;
    large.setPointSizeF(desktopFont.pointSizeF() * 2);
    QApplication::setFont(large);
    ScriptedDeviceHub hub({{"getDeviceInfoFromAppService", corvaneConnectedTo("Tessaline")}});
    Orvik pane;
    pane.awakeFromNib();
    ASSERT_TRUE(answered(pane));
    ASSERT_TRUE(push(kDeviceSelector, {"Solenne 20", "QX0A10", 0x01100000ull, 0, "2.1.0", 0}));
    QTableWidget* table = pane.deviceTable();
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_FALSE(table->cellWidget(1, 0)->findChild<QPushButton*>("adapterSettings")) << "a headset has no Settings";
    for (int row = 0; row < table->rowCount(); ++row) {
        for (int column = 0; column < table->columnCount(); ++column) {
            SCOPED_TRACE(::testing::Message() << "row " << row << " column " << column);
            QWidget* cell = table->cellWidget(row, column);
            ASSERT_TRUE(cell);
            const int needed = cell->hasHeightForWidth() ? cell->heightForWidth(table->columnWidth(column))
                                                         : cell->sizeHint().height();
            EXPECT_GE(table->rowHeight(row), needed);
            if (column == 0) {
                EXPECT_GE(table->columnWidth(0), cell->sizeHint().width());
            }
        }
    }
    QApplication::setFont(desktopFont);
}

// A headset whose picture depends on how it is worn shows the picture of the type it reports; any other
// device the picture of its product.
TEST(PaneOverview, AHeadsetsPictureIsTheOneOfItsHeadsetType) {
    ScratchPreferences preferences;
    ScriptedDeviceHub hub;
    Orvik pane;
    pane.awakeFromNib();
    ASSERT_TRUE(answered(pane));
    ASSERT_TRUE(push(kDeviceSelector, {"Solenne 20", "QX0A10", 0x01100000ull, 0, "2.1.0", 71}));
    ASSERT_TRUE(push(kDeviceSelector, {"Solenne 20 duo", "QX0A10", 0x01110000ull, 0, "2.1.0", 72}));
    ASSERT_TRUE(push(kDeviceSelector, {"Solenne 20 mono", "QX0A10", 0x01120000ull, 0, "2.1.0", 0}));
    ASSERT_TRUE(push(kDeviceSelector, {"Veyra 40", "QX0C30", 0x01300000ull, 0, "3.0", 71}));
    const auto shown = [&](const QString& name) {
        for (int row = 0; row < pane.deviceTable()->rowCount(); ++row) {
            QWidget* cell = pane.deviceTable()->cellWidget(row, 0);
            if (auto* picture = cell ? cell->findChild<QLabel*>("deviceImage") : nullptr;
                picture && picture->accessibleName() == name)
                return picture->pixmap().toImage();
        }
        return QImage();
    };
    const auto drawn = [](const char* picture) {
        return QXSheetResources::png(picture).scaled(74, 50, Qt::KeepAspectRatio).toImage();
    };
    ASSERT_FALSE(shown("Solenne 20").isNull());
    EXPECT_EQ(shown("Solenne 20"), drawn("Solenne20_Convert"));
    EXPECT_NE(shown("Solenne 20"), drawn("Solenne20"));
    EXPECT_EQ(shown("Solenne 20 duo"), drawn("Solenne20_Duo"));
    EXPECT_EQ(shown("Solenne 20 mono"), drawn("Solenne20_Mono"));
    EXPECT_EQ(shown("Veyra 40"), drawn("Veyra40"));
}

TEST(PaneOverview, NameTakenMeansNoSetUp) {
    ScratchPreferences preferences;
    ScriptedDeviceHub hub({{"getDeviceInfoFromAppService", QVariantList{deviceRecord("Veyra 40", "QX0C30", 1)}}});
    orvik::ipc::Service other(QString::fromLatin1(QXServiceProtocols::kPrefPaneServerName));
    ASSERT_TRUE(other.registerName());
    Orvik pane;
    pane.awakeFromNib();
    ASSERT_TRUE(answered(pane));
    EXPECT_TRUE(pane.orvikDeviceList().empty());
    EXPECT_TRUE(hub.calls.empty());
}

// DeviceHub owns its name but answers nothing (it took 75 s before the window showed and 25 s to close
// it): the window shows and closes at once, its empty device list with a note, and a DeviceHub that
// answers, once it has the name, fills the list in.
TEST(PaneOverview, ASilentDeviceHubHoldsNeitherTheWindowNorItsClosing) {
    ScratchPreferences preferences;
    auto silent = std::make_unique<status_menu_testing::SilentDeviceHub>();
    ASSERT_TRUE(silent->registered);
    const auto noteOf = [](Orvik& pane) { return pane.mainView()->findChild<QLabel*>("deviceListNote"); };
    const auto show = [&](Orvik& pane) {
        pane.awakeFromNib();
        pane.mainViewDidLoad();
        pane.willSelect();
        pane.mainView()->show();
    };
    const auto asked = [&](const QString& selector) {
        return std::count(silent->asked.begin(), silent->asked.end(), selector);
    };

    // "At once" is short of one wait for DeviceHub: a window that waited for a silent DeviceHub took at least
    // the IPC time-out, while building the pane under the sanitizers on a loaded machine takes seconds.
    const qint64 atOnce = orvik::ipc::kDefaultTimeout.count();
    QElapsedTimer clock;
    clock.start();
    {
        Orvik pane;
        show(pane);
        EXPECT_LT(clock.elapsed(), atOnce);
        ASSERT_TRUE(orvik::testing::waitUntil([&] { return asked("getSoftphoneInfoFromAppService") == 1; }));
        settle(50);
        EXPECT_TRUE(pane.awaitingDeviceHub());
        EXPECT_EQ(pane.deviceTable()->rowCount(), 0);
        ASSERT_TRUE(noteOf(pane));
        EXPECT_TRUE(noteOf(pane)->isVisible());
        EXPECT_EQ(noteOf(pane)->text(), QXSheetResources::kNoDeviceListNote);
        // The note lies over the table: a screen reader hears it as the table's description.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(pane.deviceTable())->text(QAccessible::Description),
                  QXSheetResources::kNoDeviceListNote);
        clock.restart();
        pane.willUnselect();
    }
    EXPECT_LT(clock.elapsed(), atOnce);
    EXPECT_TRUE(orvik::testing::waitUntil([&] { return asked("logZQSSettingsToServer") == 1; }));

    Orvik pane;
    show(pane);
    ASSERT_TRUE(orvik::testing::waitUntil([&] { return asked("getSoftphoneInfoFromAppService") == 2; }));
    silent.reset();
    ScriptedDeviceHub hub(
        {{"getDeviceInfoFromAppService", QVariantList{deviceRecord("Taldor 50", "QX0B21", 0x01400000)}},
         {"getSoftphoneInfoFromAppService", QVariantList{QXSoftphone("Skype", 9).toVariantMap()}}});
    EXPECT_TRUE(orvik::testing::waitUntil([&] { return pane.deviceTable()->rowCount() == 1; }));
    EXPECT_TRUE(answered(pane));
    EXPECT_EQ(labelIn(pane.deviceTable(), 0, 1, "deviceName"), "Taldor 50");
    EXPECT_EQ(pane.softphoneTable()->rowCount(), 1);
    EXPECT_FALSE(noteOf(pane)->isVisible());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(pane.deviceTable())->text(QAccessible::Description), "");
}

// An empty device list is an answer too: the Overview's note says then that no device is attached, to the eye
// and to a screen reader.
TEST(PaneOverview, AnEmptyDeviceListReplacesTheNoListNote) {
    ScratchPreferences preferences;
    ScriptedDeviceHub hub({{"getDeviceInfoFromAppService", QVariantList{}}});
    Orvik pane;
    pane.awakeFromNib();
    pane.mainViewDidLoad();
    pane.willSelect();
    pane.mainView()->show();
    ASSERT_TRUE(answered(pane));
    settle(50);
    auto* note = pane.mainView()->findChild<QLabel*>("deviceListNote");
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), "No Orvik device is attached.");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(pane.deviceTable())->text(QAccessible::Description),
              "No Orvik device is attached.");
    EXPECT_EQ(pane.deviceTable()->rowCount(), 0);
}

TEST(PaneOverview, LeavingThePaneReportsTheSettingsOnce) {
    ScratchPreferences preferences;
    ScriptedDeviceHub hub;
    Orvik pane;
    pane.awakeFromNib();
    ASSERT_TRUE(answered(pane));
    pane.willSelect();
    pane.willUnselect();
    EXPECT_TRUE(orvik::testing::waitUntil([&] { return !hub.callsOf("logZQSSettingsToServer").empty(); }));
    settle(100);  // a second would have come with the first
    EXPECT_EQ(hub.callsOf("logZQSSettingsToServer").size(), 1u);
}

TEST(PaneOverview, HelpOpensTheCurrentTabsAnchorAndTheSupportLinkItsAddress) {
    ScratchPreferences preferences;
    // A recording xdg-open first in PATH: what the desktop would have been asked to open.
    orvik::testing::TempDir bin;
    const auto record = bin.path() / "opened";
    {
        std::ofstream script(bin.path() / "xdg-open");
        script << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << record.string() << "'\n";
    }
    std::filesystem::permissions(bin.path() / "xdg-open", std::filesystem::perms::owner_all);
    orvik::testing::ScopedEnv path("PATH", bin.path().string() + ":" + qEnvironmentVariable("PATH").toStdString());
    const auto opened = [&](std::size_t lines) {
        for (int i = 0; i < 100; ++i) {
            std::ifstream in(record);
            std::vector<std::string> all;
            for (std::string line; std::getline(in, line);)
                all.push_back(line);
            if (all.size() >= lines)
                return all;
            settle(50);
        }
        return std::vector<std::string>{};
    };

    Orvik pane;
    pane.selectTab(2);
    pane.showHelp();
    auto lines = opened(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("OrvikLumadeskHelp.html#aboutPage"), std::string::npos) << lines[0];
    pane.selectTab(0);
    pane.showHelp();
    lines = opened(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("#overViewPage"), std::string::npos) << lines[1];
    // The About tab's support link, followed as a screen reader follows it.
    pane.setupAboutTab();
    QAccessibleInterface* link = QAccessible::queryAccessibleInterface(pane.ui().orvikSupport);
    ASSERT_NE(link, nullptr);
    ASSERT_NE(link->actionInterface(), nullptr);
    link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    lines = opened(3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "https://support.orvik.example/lumadesk");
}
