/*
 * Runs a Qt Widgets program's loop and brings its ways of ending together in one shared record,
 * `ending`. A Quit event or a signal goes to requestQuit, which asks the program's veto and then
 * calls quit; quit stores the status and leaves the loop. An event filter on the application
 * catches Quit events and the close of the last window before Qt acts on them. After the loop,
 * runWidgets calls the clean-up hook and returns the stored status.
 */
#include "platform/app/widgets/widgets_application.h"

#include "platform/app/application.h"
#include "platform/app/quit_signals.h"
#include "platform/desktop/display.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace orvik::app {

namespace {

struct Ending {
    // Borrowed from runWidgets's caller; the record is reset when the run ends, so the pointer
    // does not outlast it.
    const WidgetsHooks* hooks = nullptr;
    bool looping = false;
    bool ending = false;
    int status = 0;
};
Ending ending;

bool vetoed() {
    return ending.hooks && ending.hooks->shouldTerminate && !ending.hooks->shouldTerminate();
}

// Closing it would leave no window open: the close is a quit the program may refuse.
bool isLastWindow(const QWidget* closing) {
    if (!closing->isWindow() || !closing->isVisible() || closing->parentWidget())
        return false;
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        // Popups, tooltips and windows with a parent do not count: a main window with only its own
        // dialog still open is the last one.
        if (window != closing && window->isVisible() && !window->parentWidget() &&
            !(window->windowType() == Qt::Popup || window->windowType() == Qt::ToolTip))
            return false;
    }
    return true;
}

class QuitRequests : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The filter sees events for other objects too, hence the check for qApp. Returning true
        // keeps Qt from ending the loop with a status of its own.
        if (event->type() == QEvent::Quit && watched == qApp) {
            requestQuit();
            return true;
        }
        // Once the program is ending, the veto is not asked again. When a close is allowed, Qt's
        // default quit after the last window sends a Quit event, so shouldTerminate can be asked a
        // second time.
        if (event->type() == QEvent::Close && watched->isWidgetType() && !ending.ending &&
            isLastWindow(static_cast<QWidget*>(watched)) && vetoed()) {
            event->ignore();
            return true;
        }
        return false;
    }
};

}  // namespace

bool requestQuit() {
    if (ending.ending)
        return true;
    if (vetoed())
        return false;
    quit(ending.hooks && ending.hooks->requestedQuitStatus ? ending.hooks->requestedQuitStatus() : 0);
    return true;
}

void quit(int status) {
    ending.ending = true;
    ending.status = status;
    // Outside the loop only the status is recorded, for runWidgets to return.
    if (ending.looping)
        QCoreApplication::exit(status);
}

bool displayOrSaySo(int argc, char** argv) {
    std::string why;
    if (desktop::displayAnswers(&why))
        return true;
    std::fprintf(stderr, "%s: %s: exiting\n", argc > 0 ? std::filesystem::path(argv[0]).filename().c_str() : "program",
                 why.c_str());
    return false;
}

namespace {

// The offscreen platform for this application alone: the programs a run starts keep the user's display.
class OffscreenPlatform {
public:
    // Whether the variable was set is kept apart from its value, since qgetenv gives an empty
    // array both for unset and for empty.
    OffscreenPlatform() : chosen_(qEnvironmentVariableIsSet(kVariable)), previous_(qgetenv(kVariable)) {
        qputenv(kVariable, "offscreen");
    }
    ~OffscreenPlatform() {
        if (chosen_)
            qputenv(kVariable, previous_);
        else
            qunsetenv(kVariable);
    }
    OffscreenPlatform(const OffscreenPlatform&) = delete;
    OffscreenPlatform& operator=(const OffscreenPlatform&) = delete;

private:
    static constexpr char kVariable[] = "QT_QPA_PLATFORM";
    bool chosen_;
    QByteArray previous_;
};

// Made on the platform the run needs; Qt reads the variable only here.
std::unique_ptr<QApplication> makeApplication(int& argc, char** argv, bool offscreen) {
    if (!offscreen)
        return std::make_unique<QApplication>(argc, argv);
    // Destroyed after the returned application is constructed, so the environment is restored once
    // Qt has read it.
    const OffscreenPlatform platform;
    return std::make_unique<QApplication>(argc, argv);
}

}  // namespace

int runWidgets(int argc, char** argv, const WidgetsHooks& hooks) {
    // A run that shows no window needs no display at all, whatever the environment names.
    if (!hooks.offscreen && !displayOrSaySo(argc, argv))
        return 1;
    // Declared before the filter and the signal notifier, so it is destroyed after them.
    const auto made = makeApplication(argc, argv, hooks.offscreen);
    QApplication& application = *made;
    ending = Ending{&hooks};
    QuitRequests requests;
    application.installEventFilter(&requests);
    // A program that may refuse a quit arms the deadline only once it has accepted one.
    QuitSignals quitSignals(
        [] {
            // requestQuit has already stored the status when it returns true.
            if (requestQuit())
                armQuitDeadline(ending.status);
        },
        hooks.shouldTerminate ? QuitSignals::armedByProgram : QuitSignals::armedBySignal);
    if (!quitSignals.ok())
        return 1;

    bridgeMainLoop(true);
    // The zero timer fires inside exec, so a hook that calls quit really leaves the loop.
    if (hooks.didFinishLaunching)
        QTimer::singleShot(0, &application, hooks.didFinishLaunching);
    ending.looping = true;
    const int status = application.exec();
    ending.looping = false;
    if (hooks.willTerminate)
        hooks.willTerminate(ending.ending ? ending.status : status);
    bridgeMainLoop(false);
    application.removeEventFilter(&requests);
    // Read again after willTerminate, so a quit called during clean-up still changes the result.
    const int result = ending.ending ? ending.status : status;
    ending = Ending{};
    return result;
}

}  // namespace orvik::app
