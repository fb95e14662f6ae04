#include "platform/app/widgets/widgets_application.h"

#include "platform/app/application.h"
#include "platform/app/quit_signals.h"
#include "platform/desktop/desktop.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <filesystem>

namespace orvik::app {

namespace {

struct Ending {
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
        if (window != closing && window->isVisible() && !window->parentWidget() &&
            !(window->windowType() == Qt::Popup || window->windowType() == Qt::ToolTip))
            return false;
    }
    return true;
}

class QuitRequests : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Quit && watched == qApp) {
            requestQuit();
            return true;
        }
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
    if (ending.looping)
        QCoreApplication::exit(status);
}

bool displayOrSaySo(int argc, char** argv) {
    if (desktop::hasDisplay())
        return true;
    std::fprintf(stderr, "%s: no display to show the window on (DISPLAY, WAYLAND_DISPLAY): exiting\n",
                 argc > 0 ? std::filesystem::path(argv[0]).filename().c_str() : "program");
    return false;
}

int runWidgets(int argc, char** argv, const WidgetsHooks& hooks) {
    if (!hooks.offscreenWithoutDisplay && !displayOrSaySo(argc, argv))
        return 1;
    if (!desktop::hasDisplay())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ending = Ending{&hooks};
    QuitRequests requests;
    application.installEventFilter(&requests);
    // A program that may refuse a quit arms the deadline only once it has accepted one.
    QuitSignals quitSignals(
        [] {
            if (requestQuit())
                armQuitDeadline(ending.status);
        },
        hooks.shouldTerminate ? QuitSignals::armedByProgram : QuitSignals::armedBySignal);
    if (!quitSignals.ok())
        return 1;

    bridgeMainLoop(true);
    if (hooks.didFinishLaunching)
        QTimer::singleShot(0, &application, hooks.didFinishLaunching);
    ending.looping = true;
    const int status = application.exec();
    ending.looping = false;
    if (hooks.willTerminate)
        hooks.willTerminate(ending.ending ? ending.status : status);
    bridgeMainLoop(false);
    application.removeEventFilter(&requests);
    const int result = ending.ending ? ending.status : status;
    ending = Ending{};
    return result;
}

}  // namespace orvik::app
