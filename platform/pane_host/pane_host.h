#pragma once
// The settings window: one window that shows the preference pane of a bundle folder. Opening checks the
// folder's Info.plist (platform/pane_host/pane_bundle.h), loads the named library with QPluginLoader,
// starts the pane (awakeFromNib, mainViewDidLoad, willSelect) and shows its main view. Closing the
// window tells the pane willUnselect, unloads the library and quits the program; so does the pane's
// terminate. Main thread; one pane per host.
//
//     orvik::PaneHost host;
//     if (!host.open(folder, &why)) return fail(why);

#include "platform/pane_host/pane_plugin.h"

#include <QMainWindow>
#include <QPluginLoader>
#include <filesystem>
#include <memory>
#include <string>

namespace orvik {

class PaneHost : public QObject, public PaneHostServices {
    Q_OBJECT
public:
    PaneHost();
    ~PaneHost() override;

    bool open(const std::filesystem::path& folder, std::string* error = nullptr);
    // Ends the pane (willUnselect once) and unloads its library; the window closes.
    void close();
    QMainWindow* window() { return window_.get(); }
    PanePlugin* pane() const { return pane_; }
    // Brings the window to the front of the desktop.
    void raiseWindow();

    QWidget* sheetWindow() override { return window_.get(); }
    void terminate() override;

signals:
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<QMainWindow> window_;
    QPluginLoader loader_;
    PanePlugin* pane_ = nullptr;
};

// The installed pane's bundle folder, where the host looks when it is given none.
std::filesystem::path defaultPaneFolder();

}  // namespace orvik
