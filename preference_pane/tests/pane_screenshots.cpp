// Pictures of the pane in its states, with fixed data and a scripted DeviceHub on a private bus:
//     pane_screenshots <output folder>
// Headless (offscreen); each state is one PNG named after it.

#include "Common/QXUtilities.h"
#include "pane_test_support.h"
#include "platform/tests/support/layout_check.h"
#include "platform/tests/support/private_bus.h"
#include "platform/time/clock.h"
#include "platform/time/virtual_clock.h"
#include "preference_pane/Orvik.h"
#include "ui_OrvikMainView.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <cstdio>
#include <filesystem>
#include <optional>

using namespace panetest;

namespace {

std::filesystem::path output;
// Counts pictures that could not be written and table sides without a frame. Neither stops the
// run: the remaining states are still pictured, and main() turns a nonzero count into exit status
// 1.
int failures = 0;
// Gathers what each shot() finds across the whole run. main() asks for its report once, after the
// last picture.
orvik::testing::LayoutFaults layout;

// The widget is left hidden, so a caller that needs it on screen afterwards has to show it again,
// as overview() does before checkTableFrames().
void shot(QWidget* widget, const char* name) {
    widget->show();
    settle(30);
    const auto file = output / (std::string(name) + ".png");
    if (!widget->grab().save(QString::fromStdString(file.string()))) {
        std::fprintf(stderr, "pane_screenshots: could not write %s\n", file.c_str());
        ++failures;
    }
    // Runs before hide(), so the layout checked is the one just pictured.
    layout.check(widget, QString::fromLatin1(name));
    widget->hide();
}

// Each table's frame shows on all four sides of the picture, whatever the display's scale: a line drawn
// half a pixel outside the table's pixels is lost at 1.25. A side shows when a pixel across it, at its
// middle, is darker than both the table's white and the window around it.
void checkTableFrames(Orvik& pane, const char* name) {
    // The grab is in device pixels while widget geometry is in logical ones, hence the scale. The
    // view must already be shown and laid out.
    const QImage image = pane.mainView()->grab().toImage();
    const double scale = image.devicePixelRatio();
    for (const QTableWidget* table : {pane.deviceTable(), pane.softphoneTable()}) {
        // The grab's origin is the main view's corner, so the table's own position is mapped to
        // that view first.
        const QRect area(table->mapTo(pane.mainView(), QPoint(0, 0)), table->size());
        // Taking the darker of the two backgrounds makes one threshold serve for both. With greys
        // of 255 and 239, a pixel counts as frame only below 239 - 20 = 219.
        const int lightest = std::min(qGray(table->palette().color(QPalette::Base).rgb()),
                                      qGray(table->palette().color(QPalette::Window).rgb()));
        // Walks four logical positions across the side, from one before `from` to two after it,
        // and stops at the first dark pixel. For a top edge at y = 100 and scale 1.25 it looks at
        // image rows 124, 125, 126 and 128.
        const auto shows = [&](QPoint from, QPoint step) {
            // The frame's logical pixel and one either side, in the picture's pixels.
            for (int i = -1; i <= 2; ++i) {
                const QPoint at = (QPointF(from + i * step) * scale).toPoint();
                // A table at the view's edge puts some positions outside the picture, so the
                // bounds are tested before the pixel is read.
                if (image.rect().contains(at) && qGray(image.pixel(at)) < lightest - 20)
                    return true;
            }
            return false;
        };
        const int midX = area.center().x(), midY = area.center().y();
        // Starting one pixel in at the bottom and right mirrors the walk at the top and left: top
        // - 1 to top + 2 against bottom - 2 to bottom + 1. QRect::bottom() and right() are the
        // last row and column inside the table.
        const std::pair<const char*, bool> sides[] = {
            {"top", shows({midX, area.top()}, {0, 1})},
            {"bottom", shows({midX, area.bottom() - 1}, {0, 1})},
            {"left", shows({area.left(), midY}, {1, 0})},
            {"right", shows({area.right() - 1, midY}, {1, 0})},
        };
        for (const auto& [side, shown] : sides)
            if (!shown) {
                std::fprintf(stderr, "pane_screenshots: %s: the %s table has no %s frame at scale %.2f\n", name,
                             qPrintable(table->objectName()), side, scale);
                ++failures;
            }
    }
}

QVariantMap softphone(const QString& name, int state) {
    return QXSoftphone(name, state).toVariantMap();
}

// Scripted replies keyed by selector, shared by overview() and sheets(). Location IDs tie the
// records together: Veyra 40 has 0x01300000 in both the device list and the update list, and
// Corvane's 0x01200000 is also the one in adapterHistory() and sheet().
std::map<QString, QVariant> fullHub() {
    QXDevice base("Taldor 50 base", "QX0B20", 0x01100000);
    base.curFwVersion = "5.0.2";
    base.batteryInfo = QXBatteryInformation("0B20");
    // Set through batteryInfo, so the assignment above has to come first.
    base.batteryInfo->isDECTDevice = true;
    QXDevice recovery("Solenne 20", "QX0A10", 0x01400000);
    // This version text is what marks a device as being in recovery mode; its row then shows the
    // recovery mark instead of a version.
    recovery.curFwVersion = "Recovery";
    return {
        {"getDeviceInfoFromAppService",
         QVariantList{deviceRecord("Veyra 40", "QX0C30", 0x01300000, "3.1.0"), base.toVariantMap(),
                      deviceRecord("Corvane", "QX0D40", 0x01200000, "1.0.4"), recovery.toVariantMap()}},
        {"getSoftphoneInfoFromAppService",
         QVariantList{softphone("Skype", 0), softphone("IBM Sametime", 7), softphone("CounterPath Bria 5", 9),
                      softphone("Cisco Jabber", 9)}},
        {"getFwUpdateComponentList", QVariantList{QVariantMap{{"ProdIdKey", "QX0C30"},
                                                              {"LocIdKey", QVariant::fromValue<qulonglong>(0x01300000)},
                                                              {"componentNameKey", "Veyra 40"}}}},
        {"getAutoPairingValue:locationId:", QVariant::fromValue<uchar>(1)},
        {"getDBrecord:locationId:",
         QVariantList{QVariantMap{{"Tessaline", "00:1A:7D:DA:71:13"}}, QVariantMap{{"Veyra 40", "00:1A:7D:DA:71:14"}}}},
        {"getSearchList:locationId:", QVariantList{QVariantMap{{"Solenne 20", "00:1A:7D:DA:71:15"}}}}};
}

// Stored settings with one Corvane adapter and three headsets. `connected` sets the state of all
// three headsets alike; everything else is the same in both variants.
orvik::plist::Dictionary adapterHistory(bool connected) {
    orvik::plist::Array headsets;
    // Fixed rather than read from a clock, so the data is the same on each run. It drops by one
    // per headset, which gives distinct times with Tessaline the latest and Solenne 20 the
    // earliest.
    double stamp = 1700000000;
    for (const char* name : {"Tessaline", "Veyra 40", "Solenne 20"})
        headsets.push_back(orvik::plist::Dictionary{{"DeviceName", name},
                                                    {"SerialNo", std::string("HS-") + name + "-0001"},
                                                    {"Timestamp", stamp--},
                                                    {"ConnectedState", connected ? "CONNECTED" : "DISCONNECTED"},
                                                    {"ProductID", "QX0F10"},
                                                    {"LocationID", std::int64_t{0x01200000}}});
    orvik::plist::Dictionary adapter{{"SerialNo", "CORV-0000001"},
                                     {"LocationID", std::int64_t{0x01200000}},
                                     {"ProductID", "QX0D40"},
                                     {"DeviceName", "Corvane"},
                                     {"HeadsetData", headsets}};
    return {{"CorvaneData", orvik::plist::Array{adapter}},
            {"orvikStatusMenu", "TRUE"},
            {"AutoUpdate", "TRUE"},
            {"orvikpreferredSP", "Skype"},
            {"PresenceUpdateEnabled", "TRUE"}};
}

// Opens an adapter's sheet with no parent widget, so the returned pointer is its sole owner. The
// location is the one adapterHistory() stores for the Corvane.
template <class Sheet>
std::unique_ptr<Sheet> sheet(const char* name, const char* productId) {
    auto opened = std::make_unique<Sheet>(nullptr);
    opened->initWithList(name, productId, 0x01200000);
    return opened;
}

// Each pane lives in its own scope because a pane does no set-up while another holds the
// preference pane's service name. The last one is carried from state to state, so the order of its
// steps decides what each picture shows.
void overview() {
    {
        ScratchPreferences preferences;
        Orvik pane;  // no DeviceHub: the note over the device table
        pane.awakeFromNib();
        pane.mainViewDidLoad();
        answered(pane);
        shot(pane.mainView(), "overview_no_device_service");
    }
    {
        ScratchPreferences preferences;
        // Empty lists are still answers, so the note reads differently from the one shown when no
        // DeviceHub replies.
        ScriptedDeviceHub hub(
            {{"getDeviceInfoFromAppService", QVariantList()}, {"getSoftphoneInfoFromAppService", QVariantList()}});
        Orvik pane;
        pane.awakeFromNib();
        pane.mainViewDidLoad();
        answered(pane);
        shot(pane.mainView(), "overview_empty");
    }
    ScratchPreferences preferences;
    // Written before the pane is built, so the history is there whenever the pane reads its
    // settings.
    preferences.write(adapterHistory(true));
    ScriptedDeviceHub hub(fullHub());
    Orvik pane;
    pane.awakeFromNib();
    pane.mainViewDidLoad();
    answered(pane);
    shot(pane.mainView(), "overview_full");
    // shot() hid the view, and the frames are to be checked on a shown one.
    pane.mainView()->show();
    settle(30);
    checkTableFrames(pane, "overview_full");
    pane.mainView()->hide();
    pane.ui().checkUpdate->click();
    shot(pane.mainView(), "overview_checking");
    pane.selectTab(1);
    shot(pane.mainView(), "settings_menu_bar_on");
    // Clicks the same control the previous picture shows, so the "on" picture has to be taken
    // first.
    pane.ui().orvikStatus->click();
    shot(pane.mainView(), "settings_menu_bar_off");
    pane.selectTab(2);
    shot(pane.mainView(), "about");

    for (const auto& [status, name] :
         std::vector<std::pair<int, const char*>>{{1, "alert_up_to_date"}, {4, "alert_check_failed"}}) {
        pane.showPopupWithAlertState(0, status);
        if (pane.openAlert) {
            shot(pane.openAlert, name);
            // Closed before the next alert is asked for, so that openAlert does not still refer to
            // this one.
            pane.openAlert->close();
        }
    }
    pane.unInstallOrvik();
    if (pane.openAlert) {
        shot(pane.openAlert, "alert_uninstall");
        pane.openAlert->close();
    }
}

void sheets() {
    orvik::time::VirtualClock clock;  // searches stay open until the picture is taken
    // Declared ahead of the sheets, and so destroyed after them: the virtual clock stays in force
    // for as long as any sheet exists.
    orvik::time::ScopedClock useClock(clock);
    ScriptedDeviceHub hub(fullHub());
    {
        ScratchPreferences preferences;
        // The temporary sheet lives until the end of the full expression, so the raw pointer stays
        // valid throughout shot().
        shot(sheet<QXCorvanePopUpView>("Corvane", "QX0D40").get(), "corvane_no_history");
    }
    {
        ScratchPreferences preferences;
        preferences.write(adapterHistory(false));
        shot(sheet<QXCorvanePopUpView>("Corvane", "QX0D40").get(), "corvane_history");
    }
    ScratchPreferences preferences;
    preferences.write(adapterHistory(true));
    auto corvane = sheet<QXCorvanePopUpView>("Corvane", "QX0D40");
    shot(corvane.get(), "corvane_connected");
    // Names the headset by the serial number adapterHistory() builds for it, "HS-" + name +
    // "-0001".
    corvane->headsetStateChange("Tessaline", "QX0F10", 1, 0x01200000, "HS-Tessaline-0001");
    shot(corvane.get(), "corvane_headset_gone");
    corvane->startButton();
    shot(corvane.get(), "corvane_searching");

    auto brandor = sheet<QXBrandorPopUpView>("Brandor", "QX0D50");
    shot(brandor.get(), "brandor_connected");
    brandor->searchButton();
    shot(brandor.get(), "brandor_searching");
    // Called by hand, as nothing here moves the virtual clock forward. The picture below shows the
    // result of this step and the headset change together.
    brandor->checkTimerFlag();
    brandor->headsetStateChange("Tessaline", "QX0F10", 1, 0x01200000, "HS-Tessaline-0001");
    shot(brandor.get(), "brandor_paired_and_found");
}

}  // namespace

// Exit status 2 means wrong usage; 1 means no private bus, a failed picture or frame, or a layout
// report that did not pass.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pane_screenshots <output folder>\n");
        return 2;
    }
    output = argv[1];
    std::filesystem::create_directories(output);
    // Has to precede QApplication, which picks its platform plugin when constructed. A platform
    // already set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // Needs the application to exist, and comes before any widget is built so that all pictures
    // share one font size.
    orvik::testing::applyFontScale();
    // Paused for a walker (state_pause.h), it runs on the walker's own private session bus, where the
    // screen reader's bus is announced: a bus of its own would hide its windows from the walker.
    std::optional<orvik::testing::PrivateBus> bus;
    if (!orvik::testing::pausingOnStates()) {
        bus.emplace();
        if (!bus->running()) {
            std::fprintf(stderr, "pane_screenshots: no private bus: %s\n", bus->error().c_str());
            return 1;
        }
    }
    // The DeviceHub scripted in here is gone when it returns, which leaves the bus free for the
    // one sheets() sets up.
    overview();
    sheets();
    return failures == 0 && layout.report("pane_screenshots") ? 0 : 1;
}
