/*
 * Keeps a process-wide table from interface names to the functions that build their views. Makers
 * must be registered before a view is loaded; loading calls the maker with the owner and hands
 * back its widget. The variant that quits adds an alert and a request to exit when no view
 * results.
 */
#include "firmware_assistant/QXFwuUIController/QXFwuInterfaceFiles.h"

#include "firmware_assistant/QXFwuUIController/QXFwuAlertPresenter.h"

#include <QCoreApplication>
#include <QHash>

namespace QXFwuInterfaceFiles {
namespace {

// Built on first use, so a registration made during static initialisation already finds the table.
QHash<QString, Maker>& interfaces() {
    static QHash<QString, Maker> table;
    return table;
}

}  // namespace

void registerInterface(const QString& name, Maker maker) {
    // A second registration under the same name replaces the first.
    interfaces().insert(name, std::move(maker));
}

void unregisterInterface(const QString& name) {
    interfaces().remove(name);
}

bool isRegistered(const QString& name) {
    return interfaces().contains(name);
}

QWidget* load(const QString& name, QObject* owner) {
    const auto found = interfaces().constFind(name);
    // An empty maker counts as missing here, although isRegistered still answers true for it.
    if (found == interfaces().constEnd() || !*found)
        return nullptr;
    return (*found)(owner);
}

QWidget* loadNibNamedOrQuit(const QString& name, QObject* owner) {
    if (auto* view = load(name, owner))
        return view;
    QXFwuAlert alert;
    alert.style = QXFwuAlert::Style::critical;
    alert.message = "Missing Resource";
    alert.informative = QString("Couldn't load the window %1.").arg(name) +
                        "\n\nThis can happen when the program is updated or replaced while it runs.";
    alert.buttons = {"OK"};
    QXFwuAlertPresenter::current().present(alert, nullptr);
    // The loop may not run yet (the window is loaded at launch): quit as soon as it does, and say so now.
    QCoreApplication::exit(1);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    // The exit takes effect only back in the event loop, so callers must cope with nullptr until
    // then.
    return nullptr;
}

}  // namespace QXFwuInterfaceFiles
