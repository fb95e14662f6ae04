#pragma once
// The updater's interface files by name: each window or assistant view built from a Designer form registers
// a maker under its name, and the views are made through here, so a missing one is found at run time, as
// an interface file that cannot be loaded is. Main thread only.
//
//     QXFwuInterfaceFiles::registerInterface("FirmwareAssistant", makeMainWindow);
//     QWidget* window = QXFwuInterfaceFiles::loadNibNamedOrQuit("FirmwareAssistant", controller);

#include <QObject>
#include <QString>
#include <QWidget>
#include <functional>

namespace QXFwuInterfaceFiles {

// Builds the view of the interface for its owner (the owner keeps the outlets it needs).
using Maker = std::function<QWidget*(QObject* owner)>;

void registerInterface(const QString& name, Maker maker);
void unregisterInterface(const QString& name);
bool isRegistered(const QString& name);

// The interface's view, or nullptr when no interface of that name exists.
QWidget* load(const QString& name, QObject* owner);

// The view; when there is none, the application comes to the front, the critical alert "Missing Resource"
// ("Couldn't load the window <name>." and why that can happen) is shown, and the application quits with
// exit status 1 once it is answered. Then nullptr.
QWidget* loadNibNamedOrQuit(const QString& name, QObject* owner);

}  // namespace QXFwuInterfaceFiles
