// Pictures of the menu bar item and its sheets with fixed data, for review:
//
//     status_menu_screenshots <folder>     (scripts/screenshots.sh runs it under xvfb-run)
//
// Writes one PNG per view and fails (exit 1) when one is missing or holds a single colour.

#include "platform/tests/support/layout_check.h"
#include "platform/tests/support/screenshot_check.h"
#include "status_menu/QXUpdatePopUpView.h"
#include "status_menu/app/QXStatusController.h"
#include "status_menu/app/QXStatusMenuModel.h"
#include "status_menu/app/QXStatusMenuRenderer.h"
#include "status_menu/tests/update_components.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextEdit>
#include <cstdio>
#include <memory>

namespace {

using status_menu_testing::kLanguages;
using status_menu_testing::kRegions;
using status_menu_testing::updateComponent;

// A percent below 0 leaves the device without a battery record, while 0 still gives it one: in
// fullMenu() "Tessaline" has an empty battery and "Corvane Adapter" has none at all.
QXDevice device(const QString& name, const QString& productId, quint64 location, int percent = -1,
                bool charging = false, bool low = false) {
    QXDevice d(name, productId, location);
    if (percent >= 0) {
        QXBatteryInformation battery(productId);
        battery.hsBatteryPCT = percent;
        battery.isCharging = charging;
        battery.isBatteryLow = low;
        d.batteryInfo = battery;
    }
    return d;
}

// The base data for the menu pictures. It returns a fresh value on each call, so main() can change
// a few fields of its copy and leave the other pictures as they are.
StatusMenuInput fullMenu() {
    StatusMenuInput in;
    QXDevice recovering = device("Veyra 40", "QX0C30", 0x14300000);
    recovering.curFwVersion = "Recovery";
    in.devices = {device("Taldor 50", "QX0B21", 0x14100000, 80), device("Solenne 20", "QX0A10", 0x14200000, 35, true),
                  device("Tessaline", "QX0F10", 0x14200000, 0), recovering,
                  device("Corvane Adapter", "QX0D40", 0x14400000)};
    in.softphones = {QXSoftphone("Skype", 9), QXSoftphone("CounterPath Bria", 10)};
    // Product id and location repeat those of the recovering device above, so change them
    // together. The location is wrapped as qulonglong because the bare literal would make the
    // QVariant hold an int.
    in.components = QVariantList{QVariantMap{{"currentVersionKey", "Recovery"},
                                             {"ProdIdKey", "QX0C30"},
                                             {"LocIdKey", QVariant::fromValue<qulonglong>(0x14300000)}}};
    in.updateAvailable = true;
    in.manualCheckTitle = "Checking...";
    in.statusMenuOn = true;
    in.showBatteryStatus = true;
    return in;
}

// Shared by every picture: menuPicture(), dialogPicture() and checkReportWhole() add their faults
// here under the picture's name, and main() reports them once at the end.
orvik::testing::LayoutFaults layout;

// Builds the menu through the program's own model and renderer. No entry is triggered here, so the
// action handler does nothing.
QImage menuPicture(const char* state, const StatusMenuInput& in, MenuRendering rendering) {
    QMenu menu;
    renderStatusMenu(menu, buildStatusMenu(in), &QXStatusController::picture, rendering,
                     [](StatusMenuAction, const QAction&) {});
    // The menu is never popped up, so nothing else has given it its size before grab() draws it.
    menu.adjustSize();
    menu.ensurePolished();
    QImage image = menu.grab().toImage();
    // The drawn rows are widgets in the menu: their texts must fit and keep clear of each other.
    layout.check(&menu, QString::fromLatin1(state));
    return image;
}

// Three cells of 30 px make a strip 90 px wide. The icons start at x = 4, 34 and 64, so the last,
// at most 22 px wide, ends by 86.
QImage statusIcons() {
    QImage strip(3 * 30, 26, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels; without the fill the gaps around the icons would
    // show random data.
    strip.fill(QColor(235, 235, 235));
    QPainter painter(&strip);
    int x = 4;
    for (const char* name : {"QXstatusoffline", "SWUpdateNotification", "Battery_Low"}) {
        painter.drawPixmap(x, 2,
                           QXStatusController::picture(QString::fromLatin1(name)).scaled(22, 22, Qt::KeepAspectRatio));
        x += 30;
    }
    return strip;
}

// A sheet's report scrolls only once the sheet has reached the screen's height (a title bar's room kept).
void checkReportWhole(const QDialog& sheet, const QTextEdit& report, const QString& state) {
    const QScreen* screen = sheet.screen();
    const int titleBar = sheet.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &sheet);
    // With 800 px available and a title bar of 30, a framed height of 769 could still grow and 770
    // could not. Without a screen nothing is known about the room, so no fault is added.
    const bool couldGrow = screen && sheet.frameGeometry().height() < screen->availableGeometry().height() - titleBar;
    // The scroll bar's maximum is the number of pixels that do not fit the view; 0 means the whole
    // report is visible.
    if (couldGrow && report.verticalScrollBar()->maximum() > 0)
        layout.add(state, QStringLiteral("the report scrolls by %1 px in a sheet that could grow")
                              .arg(report.verticalScrollBar()->maximum()));
}

// Shown as the item opens it: at the size it gave itself, or else its own size hint.
QImage dialogPicture(const char* state, QDialog* dialog) {
    // Takes over the dialog, which must come from the heap and have no other owner. It is deleted
    // on return, after the checks that still need it.
    std::unique_ptr<QDialog> owned(dialog);
    owned->show();
    // Lets the pending show, resize and layout events run, so that the picture and the checks see
    // the final geometry.
    QApplication::processEvents();
    QImage image = owned->grab().toImage();
    layout.check(owned.get(), QString::fromLatin1(state));
    // Only a dialog with a text field named "report" gets this check; for the others findChild()
    // gives null.
    if (const auto* report = owned->findChild<QTextEdit*>(QStringLiteral("report")))
        checkReportWhole(*owned, *report, QString::fromLatin1(state));
    return image;
}

const QVariantMap kBuildVector{{"availableRegionInfo", kRegions}};

}  // namespace

// Exits with 2 when no folder is given, 1 when a picture or a layout fails, and 0 otherwise.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    orvik::testing::applyFontScale();
    // QApplication has already taken the options it knows, such as -platform, out of argc and
    // argv, so the folder is the first argument left.
    if (argc < 2) {
        std::fprintf(stderr, "usage: status_menu_screenshots <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // An existing folder is fine. If it cannot be made, the saves below fail and are counted
    // there.
    QDir().mkpath(folder);

    // Mixes the counter cases: two base codes with a count of 2, one "bt" code with a count of 1,
    // a negative "hs" count without codes, and no "usb" count at all.
    const QVariantMap panicTrace{
        {"devnamekey", "Taldor 50"},
        {"SKUIDKEY", "SKU-5521"},
        {"ProdIdKey", "QX0B20"},
        {"LocIdKey", 0x14100000},
        {"firmwareverkey", QVariantMap{{"BASE", "3.1.4"}, {"HEADSET", "2.0.7"}, {"GRAPHICS", "12"}}},
        {"basetotalerrorcodekey", 2},
        {"baseerrorcodekey", QVariantList{"1F", "C0DE0042"}},
        {"hstotalerrorcodekey", -1},
        {"bttotalerrorcodekey", 1},
        {"bterrorcodekey", QVariantList{"ABCDEF0"}}};
    // The opposite case: all four counters are present and 0, with no code lists.
    const QVariantMap quietTrace{{"devnamekey", "Veyra 40"},   {"SKUIDKEY", "N/A"},        {"ProdIdKey", "QX0C30"},
                                 {"basetotalerrorcodekey", 0}, {"hstotalerrorcodekey", 0}, {"bttotalerrorcodekey", 0},
                                 {"usbtotalerrorcodekey", 0}};
    const QVariantList three{updateComponent("Orvik Lumadesk", "", 0),
                             updateComponent("Taldor 50", "QX0B21", 0, {{"languageInfo", kLanguages}}),
                             updateComponent("Solenne 20 headset", "QX0A10", 0, {{"UpdateForHeadset", "TRUE"}})};
    const QVariantList five{
        updateComponent("Orvik Lumadesk", "", 1),
        updateComponent("Taldor 50", "QX0B21", 0, {{"languageInfo", kLanguages}, {"buildVectorInfo", kBuildVector}}),
        updateComponent("Veyra 40", "QX0C30", 3), updateComponent("Corvane", "QX0D40", 1),
        updateComponent("Varnok base", "QX0E01", 0)};

    // Differs from fullMenu() in this one flag, so its picture shows what the flag alone changes.
    StatusMenuInput announce = fullMenu();
    announce.statusMenuOn = false;
    // No battery here is charging. Fields not assigned below, the component list among them, keep
    // their values from fullMenu().
    StatusMenuInput quiet = fullMenu();
    quiet.devices = {device("Taldor 50", "QX0B21", 0x14100000, 100), device("Veyra 40", "QX0C30", 0x14300000, 55)};
    quiet.softphones = {};
    quiet.updateAvailable = false;
    quiet.manualCheckTitle = "Check for updates";

    // The pictures are taken in this order while the array is filled, so all layout faults are
    // known before the first file is written. Each name appears twice, as the file name and as the
    // label of its layout faults; keep the two alike.
    const std::pair<const char*, QImage> shots[] = {
        {"menu-plain", menuPicture("menu-plain", fullMenu(), MenuRendering::plain)},
        {"menu-drawn", menuPicture("menu-drawn", fullMenu(), MenuRendering::drawn)},
        {"menu-drawn-no-charging", menuPicture("menu-drawn-no-charging", quiet, MenuRendering::drawn)},
        {"menu-announce", menuPicture("menu-announce", announce, MenuRendering::drawn)},
        {"status-icons", statusIcons()},
        {"update-list-compact", dialogPicture("update-list-compact", QXUpdatePopUpView::initWithList(three, false))},
        {"update-list-scrolling-settings",
         dialogPicture("update-list-scrolling-settings", QXUpdatePopUpView::initWithList(five, true))},
        {"single-sheet-both",
         dialogPicture("single-sheet-both", QXUpdatePopUpView::initWithList(QVariantList{updateComponent(
                                                "Taldor 50", "QX0B21", 0,
                                                {{"languageInfo", kLanguages}, {"buildVectorInfo", kBuildVector}})}))},
        {"single-sheet-one",
         dialogPicture("single-sheet-one", QXUpdatePopUpView::initWithList(QVariantList{updateComponent(
                                               "Veyra 40", "QX0C30", 0, {{"buildVectorInfo", kBuildVector}})}))},
        {"single-sheet-none", dialogPicture("single-sheet-none", QXUpdatePopUpView::initWithList(QVariantList{
                                                                     updateComponent("Solenne 20", "QX0A10", 0)}))},
        {"panic-trace-full", dialogPicture("panic-trace-full", QXUpdatePopUpView::initWithPanicTraceInfo(panicTrace))},
        {"panic-trace-none", dialogPicture("panic-trace-none", QXUpdatePopUpView::initWithPanicTraceInfo(quietTrace))},
        {"alert-up-to-date", dialogPicture("alert-up-to-date", QXStatusController::createUpdateAlert(1))},
        {"alert-check-failed", dialogPicture("alert-check-failed", QXStatusController::createUpdateAlert(4))},
        {"alert-missing-pane", dialogPicture("alert-missing-pane", QXStatusController::createMissingPaneAlert())},
    };
    int failures = 0;
    for (const auto& [name, image] : shots) {
        // Both values go in with one arg() call, so a "%2" within the folder's own name is left
        // alone.
        const QString path = QStringLiteral("%1/%2.png").arg(folder, QLatin1String(name));
        const bool saved = image.save(path);
        // The file is read back from disk, so the written PNG is what gets judged. Testing the
        // save first keeps a picture left by an earlier run from passing for a failed one. The
        // loop goes on after a failure, to name every bad picture.
        if (!saved || !orvik::testing::showsSomething(QImage(path))) {
            std::fprintf(stderr, "status_menu_screenshots: %s is missing or shows one colour\n", name);
            ++failures;
        }
    }
    // Counts the pictures attempted, including those that failed.
    std::printf("status_menu_screenshots: %zu pictures in %s\n", std::size(shots), qPrintable(folder));
    // The layout report runs only when no picture failed, as && stops at the first false.
    return failures == 0 && layout.report("status_menu_screenshots") ? 0 : 1;
}
