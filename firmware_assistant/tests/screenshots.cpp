// Pictures of FirmwareAssistant's window, alerts and log menu with stub pages, for review:
//
//     firmware_assistant_screenshots <folder>     (scripts/screenshots.sh runs it under xvfb-run)
//
// Writes one PNG per view and fails (exit 1) when one is missing or holds a single colour.

#include "firmware_assistant/AppDelegate.h"
#include "firmware_assistant/QXFwuUIController/QXFwuInterfaceFiles.h"
#include "platform/tests/support/layout_check.h"
#include "platform/tests/support/screenshot_check.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// A stub page: one step of the indicator, its name on the page.
class StubPage : public QXFwuUIBaseAssistant {
public:
    explicit StubPage(QString step) : step_(std::move(step)) {}
    std::int32_t prepareAssistant() override {
        // The page is built in code. The layout installs itself on the view and gives it the
        // label, so the view owns both and nothing here has to delete them.
        auto* view = new QWidget;
        view->resize(460, 300);
        (new QVBoxLayout(view))->addWidget(new QLabel(QString("The page of the step \"%1\".").arg(step_)));
        setView(view);
        return 0;
    }
    QStringList orderedSteps() const override { return {step_}; }

private:
    QString step_;
};

// Every picture in the order it was taken. A null image stands for a view that never appeared: the
// entry stays in the list so that the saving loop at the end of main counts it as a failure under
// its name.
std::vector<std::pair<QString, QImage>> shots;
// Collects what each take() finds about the widgets' layout; its report at the end has a say in
// the exit status.
orvik::testing::LayoutFaults layout;

void take(const QString& name, QWidget* widget) {
    // Pending show, layout and paint events have to run first, or the grab could catch a widget
    // that is not yet laid out.
    QApplication::processEvents();
    shots.emplace_back(name, widget ? widget->grab().toImage() : QImage());
    layout.check(widget, name);
}

// Runs what shows an alert, photographs the alert once it is up and answers it with its first button.
void photographAlert(const QString& name, const std::function<void()>& raise) {
    bool taken = false;
    QTimer poll;
    // The lambda holds references to this function's locals. That holds because the timer is a
    // local too and stops when the function returns.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QMessageBox* box = nullptr;
        for (auto* window : QApplication::topLevelWidgets())
            if (auto* shown = qobject_cast<QMessageBox*>(window); shown && shown->isVisible())
                box = shown;
        if (!box || taken)
            return;
        // Set before take(), which processes events: the timer can fire again in there, and
        // without the flag the same alert would be photographed and clicked twice.
        taken = true;
        take(name, box);
        box->buttons().first()->click();
    });
    poll.start(20);
    // Has to run an event loop until the alert is answered, as a modal box does: the timer ticks
    // inside that loop, and the click above ends it. If raise() returned at once, no tick would
    // come and the picture would count as missing.
    raise();
    if (!taken)
        shots.emplace_back(name, QImage());
}

// The window with a chain of pages, the one at `current` showing.
std::unique_ptr<QXFwuUIController> windowWith(int pages, int current) {
    auto controller = std::make_unique<QXFwuUIController>();
    // Twelve names, so a chain can have at most twelve pages. Three pages are Welcome, Device and
    // Firmware; a single page is called Update instead.
    static const char* names[] = {"Welcome",  "Device", "Firmware", "Language", "Region",  "Tune packs",
                                  "Download", "Check",  "Prepare",  "Update",   "Restart", "Summary"};
    for (int i = 0; i < pages; ++i)
        controller->addAssistant(std::make_shared<StubPage>(pages == 1 ? "Update" : names[i]));
    controller->run();
    // Pages are reached by stepping on from the first, so current must be below pages: 5 of 12
    // ends on "Tune packs".
    for (int i = 0; i < current; ++i)
        controller->runNextAssistant();
    return controller;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    orvik::testing::applyFontScale();
    if (argc < 2) {
        std::fprintf(stderr, "usage: firmware_assistant_screenshots <folder>\n");
        // Status 2 tells a wrong call from a run whose pictures failed, which ends with 1.
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // The result needs no check: without the folder each save below fails and is counted.
    QDir().mkpath(folder);

    for (const auto& [pages, current, name] : {std::tuple{1, 0, "window-1-step"},
                                               {3, 0, "window-3-steps-first"},
                                               {3, 1, "window-3-steps-middle"},
                                               {3, 2, "window-3-steps-last"},
                                               {12, 0, "window-12-steps-first"},
                                               {12, 5, "window-12-steps-middle"},
                                               {12, 11, "window-12-steps-last"}}) {
        const auto controller = windowWith(pages, current);
        take(name, controller->window());
    }

    // Every alert of the code table under each operation that has a key for it, as sheets on the window.
    const auto controller = windowWith(1, 0);
    // An alert whose answer asks the program to quit must not end the run before the remaining
    // pictures are taken.
    controller->quitApplication = [](int) {};
    for (const int code : {10, 100, 104, 106, 303, 401, 601, 602, 701, 999})
        photographAlert(QString("alert-error-%1").arg(code), [&] { controller->showErrorMessage(code); });
    for (const int code : {10, 100, 101, 102, 104, 106, 301, 302, 401, 501, 702})
        photographAlert(QString("alert-critical-%1").arg(code), [&] { controller->showCriticalErrorMessage(code); });
    for (const auto& [selfPowered, type, name] : {std::tuple{false, "0001", "alert-critical-103-not-self-powered"},
                                                  {true, "000D", "alert-critical-103-self-powered-vespera"},
                                                  {true, "0002", "alert-critical-103-self-powered"}}) {
        // Code 103 is left out of the list above because it is pictured once per combination of
        // these two fields. Both are set on each pass, as the controller is shared and would keep
        // the previous values.
        controller->isCurrDeviceSelfPowered = selfPowered;
        controller->currDeviceproductTypeID = type;
        photographAlert(name, [&] { controller->showCriticalErrorMessage(103); });
    }
    for (const int code : {201, 202, 203, 703})
        photographAlert(QString("alert-warning-%1").arg(code), [&] { controller->showWarningMessage(code); });

    // The log menu, open over the window's menu bar.
    {
        // Declared before the delegate, which refers to it, and so destroyed after it.
        QXFwuUIController own;
        AppDelegate delegate(
            {.controller = [&]() -> QXFwuUIController& { return own; },
             .quit = [](int) {},
             .requestQuit = [] { return false; },
             .addAssistants = [](const QXFwuLaunchRecord&,
                                 QXFwuUIController& c) { c.addAssistant(std::make_shared<StubPage>("Device")); }});
        delegate.applicationWillFinishLaunching({});
        delegate.applicationDidFinishLaunching();
        auto* bar = own.window()->findChild<QMenuBar*>();
        // The menu is a popup window of its own and does not appear in a grab of this one, so its
        // picture is painted on below.
        QImage picture = own.window()->grab().toImage();
        if (bar) {
            const QRect item = bar->actionGeometry(delegate.enableLog()->menuAction());
            // The item's rectangle is in the menu bar's coordinates: popup() needs the corner on
            // the screen, the painter needs the same corner within the window.
            delegate.enableLog()->popup(bar->mapToGlobal(item.bottomLeft()));
            QApplication::processEvents();
            // Ends with this block, so the painting is finished before the picture is copied into
            // the list.
            QPainter painter(&picture);
            painter.drawImage(bar->mapTo(own.window(), item.bottomLeft()), delegate.enableLog()->grab().toImage());
            delegate.enableLog()->hide();
        }
        shots.emplace_back("log-menu-open", picture);

        photographAlert("already-running", [] {
            AppDelegate second({.anotherInstanceRuns = [] { return true; }, .quit = [](int) {}});
            second.applicationWillFinishLaunching({});
            second.applicationDidFinishLaunching();
        });
    }

    // Last: after it the application is on its way out.
    photographAlert("missing-resource", [] { QXFwuInterfaceFiles::loadNibNamedOrQuit("NoSuchWindow", nullptr); });

    int failures = 0;
    for (const auto& [name, image] : shots) {
        // Giving both values in one arg() call keeps a "%2" in the folder's name from being taken
        // for a placeholder.
        const QString path = QStringLiteral("%1/%2.png").arg(folder, name);
        // Reads the file back, so the check covers what was written to disk and not just the image
        // in memory. Saving a null image fails, which is how a missing view is caught.
        if (!image.save(path) || !orvik::testing::showsSomething(QImage(path))) {
            std::fprintf(stderr, "firmware_assistant_screenshots: %s is missing or shows one colour\n",
                         qPrintable(name));
            ++failures;
        }
    }
    std::printf("firmware_assistant_screenshots: %zu pictures in %s\n", shots.size(), qPrintable(folder));
    // The layout report is asked for only when no picture failed; either kind of failure gives
    // status 1.
    return failures == 0 && layout.report("firmware_assistant_screenshots") ? 0 : 1;
}
