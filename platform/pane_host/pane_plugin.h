#pragma once
// The contract between the settings window (the host) and a preference pane loaded from its bundle's
// shared library. The host makes the pane's object through QPluginLoader, hands it the host services,
// calls awakeFromNib and mainViewDidLoad once, willSelect before showing the pane and willUnselect when
// the window closes; then it unloads the library and quits.
// Ownership: the host owns the pane object (the plugin instance) and the window the main view sits in;
// the pane owns its main view until the host takes it with mainView(). Main thread only.
//
//     auto* pane = qobject_cast<orvik::PanePlugin*>(loader.instance());
//     pane->setHost(&services); pane->awakeFromNib(); pane->mainViewDidLoad();
//     window.setCentralWidget(pane->mainView());

#include <QObject>
#include <QtPlugin>

class QWidget;

namespace orvik {

// What the host offers the pane: the window its sheets and alerts open on, and the host's end.
class PaneHostServices {
public:
    virtual ~PaneHostServices() = default;
    virtual QWidget* sheetWindow() = 0;
    // Quits the host program after the current event.
    virtual void terminate() = 0;
};

class PanePlugin {
public:
    virtual ~PanePlugin() = default;
    virtual void setHost(PaneHostServices* host) = 0;
    virtual void awakeFromNib() = 0;
    virtual void mainViewDidLoad() = 0;
    virtual QWidget* mainView() = 0;
    virtual void willSelect() = 0;
    virtual void willUnselect() = 0;
};

}  // namespace orvik

#define OrvikPanePlugin_iid "com.orvik.PanePlugin/1.0"
Q_DECLARE_INTERFACE(orvik::PanePlugin, OrvikPanePlugin_iid)
