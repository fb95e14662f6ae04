#pragma once
// A tray's StatusNotifierWatcher for tests, on the test's private session bus and a connection of its own:
// it owns "org.kde.StatusNotifierWatcher" while it lives (so destroying one and making another is a panel
// that restarts), answers org.kde.StatusNotifierWatcher at "/StatusNotifierWatcher" (RegisterStatusNotifierItem,
// RegisterStatusNotifierHost, the properties RegisteredStatusNotifierItems, IsStatusNotifierHostRegistered and
// ProtocolVersion, the signal StatusNotifierItemRegistered), and reads a registered item's menu as a tray's
// host does: the item's "Menu" property, then com.canonical.dbusmenu's GetLayout of the whole menu.
//
// Main thread of a test that runs the Qt loop (waitUntil); nothing here waits.
//
//     StatusNotifierWatcher watcher;
//     ASSERT_TRUE(waitUntil([&] { return !watcher.items().isEmpty(); }));
//     watcher.readMenu(watcher.items().front());
//     ASSERT_TRUE(waitUntil([&] { return watcher.menuLabels().has_value(); }));

#include <QDBusConnection>
#include <QStringList>
#include <memory>
#include <optional>

namespace orvik::testing {

class StatusNotifierWatcher {
public:
    StatusNotifierWatcher();
    ~StatusNotifierWatcher();
    StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
    StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

    // The name is ours and the object answers.
    bool ready() const { return ready_; }
    // The items registered with this watcher, as "<bus name><object path>".
    QStringList items() const;
    // Reads the menu of the item (one of items()); menuLabels() holds the labels of its entries, depth first,
    // once the answers are in, and an empty optional until then or when the item did not answer.
    void readMenu(const QString& item);
    std::optional<QStringList> menuLabels() const;

    class Object;

private:
    QString connectionName_;
    std::unique_ptr<Object> object_;
    bool ready_ = false;
};

}  // namespace orvik::testing
