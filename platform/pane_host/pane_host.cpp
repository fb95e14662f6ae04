/*
 * Runs one pane from loading to unloading. The pointer pane_ doubles as the open flag: open() sets
 * it once the library yields a pane, and close() clears it. The window's close event, terminate()
 * and the destructor all lead to close(), which does nothing when no pane is open, so closed() is
 * emitted once per opened pane.
 */
#include "platform/pane_host/pane_host.h"

#include "platform/pane_host/pane_bundle.h"
#include "platform/paths/paths.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QTimer>

namespace orvik {

PaneHost::PaneHost() : window_(std::make_unique<QMainWindow>()) {
    window_->setWindowTitle(QStringLiteral("Orvik Lumadesk"));
    window_->installEventFilter(this);
}

PaneHost::~PaneHost() {
    close();
}

bool PaneHost::open(const std::filesystem::path& folder, std::string* error) {
    if (pane_) {
        if (error)
            *error = "a pane is open already";
        return false;
    }
    const auto library = pane::libraryOf(folder, error);
    if (!library)
        return false;
    loader_.setFileName(QString::fromStdString(library->string()));
    QObject* instance = loader_.instance();
    auto* pane = qobject_cast<PanePlugin*>(instance);
    if (!pane) {
        if (error)
            *error = "the pane's library " + library->string() +
                     " does not load as a pane: " + loader_.errorString().toStdString();
        // Releases a library that loaded but offers no PanePlugin; pane_ is still null, so open()
        // may be tried again.
        loader_.unload();
        return false;
    }
    pane_ = pane;
    pane_->setHost(this);
    pane_->awakeFromNib();
    pane_->mainViewDidLoad();
    if (QWidget* view = pane_->mainView()) {
        window_->setCentralWidget(view);
        // Grows the view's size to the minimum in each direction: a 700 by 400 view gives a 700 by
        // 500 window.
        window_->resize(view->size().expandedTo(QSize(668, 500)));
    }
    pane_->willSelect();
    return true;
}

void PaneHost::close() {
    if (!pane_)
        return;
    PanePlugin* pane = pane_;
    // Cleared before the pane's code runs, so a close() called from within willUnselect returns at
    // once.
    pane_ = nullptr;
    pane->willUnselect();
    // The main view belongs to the library's code: it goes before the library does.
    delete window_->takeCentralWidget();
    loader_.unload();
    window_->hide();
    emit closed();
}

void PaneHost::raiseWindow() {
    window_->show();
    window_->setWindowState((window_->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window_->raise();
    window_->activateWindow();
}

void PaneHost::terminate() {
    // The pane may call this from its own code, and closing right here would unload the library
    // under the running function. The zero timer waits for the event loop; the explicit quit also
    // covers a host with no pane open, where close() emits nothing.
    QTimer::singleShot(0, this, [this] {
        close();
        QCoreApplication::quit();
    });
}

// The close event is passed on after the pane has ended, so the window still closes in Qt's usual
// way.
bool PaneHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_.get() && event->type() == QEvent::Close)
        close();
    return QObject::eventFilter(watched, event);
}

std::filesystem::path defaultPaneFolder() {
    return paths::bundle("Orvik Lumadesk");
}

}  // namespace orvik
