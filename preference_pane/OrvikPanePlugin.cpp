// The shared library's entry: the host makes the pane's controller through QPluginLoader.

#include "preference_pane/Orvik.h"

class OrvikLumadeskPane : public Orvik {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID OrvikPanePlugin_iid)
    Q_INTERFACES(orvik::PanePlugin)
};

#include "OrvikPanePlugin.moc"
