// The tray icon's menu and item as a StatusNotifierItem tray reads them over the bus, and the item
// registering with each watcher that appears: the test's watcher stands for the panel.

#include "platform/tray/status_notifier_item.h"

#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/status_notifier_watcher.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QMenu>
#include <QPixmap>

namespace {

// QApplication holds a reference to argc and uses argv throughout its life, so neither may sit on
// a function's stack.
int argc = 1;
char name[] = "platform_tray_tests";
char* argv[] = {name, nullptr};
QApplication* makeApplication() {
    // Qt picks its platform plugin while QApplication is constructed, so this comes first; it
    // replaces a value from the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
}
// Initialised top to bottom within this source file: after argv, and before the private bus below.
QApplication* const application = makeApplication();
ORVIK_USE_PRIVATE_BUS();

using orvik::testing::waitUntil;
using orvik::tray::StatusNotifierItem;

// One call to the item's service, answered while the loop runs (the item lives on this thread).
QDBusMessage ask(const StatusNotifierItem& item, const char* path, const char* interface, const char* method,
                 const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(item.serviceName(), QString::fromLatin1(path),
                                                       QString::fromLatin1(interface), QString::fromLatin1(method));
    call.setArguments(arguments);
    // Asynchronous, because the item answers from this same thread: the wait keeps its event loop
    // turning until the reply is in.
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call);
    waitUntil([&] { return pending.isFinished(); });
    // If the wait gives up first, this is an invalid message with no arguments and an empty
    // signature.
    return pending.reply();
}

// A failed call ends as an invalid QVariant, as value(0) and the conversion tolerate a missing or
// foreign argument.
QVariant itemProperty(const StatusNotifierItem& item, const char* property) {
    const QDBusMessage reply = ask(item, orvik::tray::kItemPath, "org.freedesktop.DBus.Properties", "Get",
                                   {"org.kde.StatusNotifierItem", property});
    return reply.arguments().value(0).value<QDBusVariant>().variant();
}

struct Entry {
    int id = 0;
    QVariantMap properties;
};

// The menu's entries below the root, from the layout's bytes "(ia{sv}av)".
std::vector<Entry> entries(const StatusNotifierItem& item, uint* revision = nullptr) {
    // Parent 0 is the root, depth -1 asks for all levels, and the empty name list asks for all
    // properties.
    const QDBusMessage reply =
        ask(item, orvik::tray::kMenuPath, "com.canonical.dbusmenu", "GetLayout", {0, -1, QStringList()});
    std::vector<Entry> list;
    // An error or a reply of another shape gives an empty list and leaves *revision alone.
    if (reply.signature() != QLatin1String("u(ia{sv}av)"))
        return list;
    if (revision)
        *revision = reply.arguments().value(0).toUInt();
    // Const matters: on a non-const QDBusArgument, beginStructure() picks the overload that
    // writes.
    const QDBusArgument root = reply.arguments().value(1).value<QDBusArgument>();
    int id = 0;
    QVariantMap properties;
    root.beginStructure();
    root >> id >> properties;
    root.beginArray();
    while (!root.atEnd()) {
        QDBusVariant child;
        root >> child;
        const QDBusArgument entry = child.variant().value<QDBusArgument>();
        Entry read;
        entry.beginStructure();
        entry >> read.id >> read.properties;
        // The entry's own children stay unread, so submenus do not show up in the list.
        entry.endStructure();
        list.push_back(read);
    }
    root.endArray();
    root.endStructure();
    return list;
}

}  // namespace

TEST(TrayMenu, TheTrayReadsEveryEntryAndAClickRunsItsActionOnceTheHandlerHasAnswered) {
    QMenu menu;
    QPixmap red(4, 4);
    red.fill(Qt::red);
    menu.addAction(QIcon(red), "Solenne 20");
    menu.addSeparator();
    // In a QMenu title '&&' is a literal '&' and a single '&' marks the mnemonic; dbusmenu marks
    // it with '_' and doubles a literal one. So "Jerry_x" becomes "Jerry__x", and "&Help" becomes
    // "_Help".
    QAction* disabled = menu.addAction("Tom && Jerry_x");
    disabled->setEnabled(false);
    QAction* help = menu.addAction("&Help");
    QAction* hidden = menu.addAction("Hidden");
    hidden->setVisible(false);
    StatusNotifierItem item("orvik-test", &menu);
    ASSERT_TRUE(item.exported()) << item.error();

    uint revision = 0;
    const auto shown = entries(item, &revision);
    // The hidden action counts too: it is sent with visible false. The loop and the indexes below
    // rely on these five, one row of expected for each entry in menu order.
    ASSERT_EQ(shown.size(), 5u);
    const struct {
        const char* what;
        const char* property;
        QVariant value;
    } expected[] = {
        {"a title", "label", "Solenne 20"},
        {"a separator", "type", "separator"},
        {"'&' and '_' of the title as the tray shows them", "label", "Tom & Jerry__x"},
        {"a mnemonic", "label", "_Help"},
        {"a hidden entry", "visible", false},
    };
    for (std::size_t i = 0; i < shown.size(); ++i)
        EXPECT_EQ(shown[i].properties.value(expected[i].property), expected[i].value) << expected[i].what;
    EXPECT_EQ(shown[2].properties.value("enabled"), false);
    EXPECT_FALSE(shown[0].properties.value("icon-data").toByteArray().isEmpty()) << "the picture travels as PNG";
    EXPECT_FALSE(shown[1].properties.contains("label"));

    int helped = 0, tried = 0;
    QObject::connect(help, &QAction::triggered, [&] { ++helped; });
    QObject::connect(disabled, &QAction::triggered, [&] { ++tried; });
    // 0u and not 0: the timestamp is unsigned, and an int would change the call's signature from
    // isvu to isvi.
    ask(item, orvik::tray::kMenuPath, "com.canonical.dbusmenu", "Event",
        {shown[3].id, "clicked", QVariant::fromValue(QDBusVariant(0)), 0u});
    EXPECT_TRUE(waitUntil([&] { return helped == 1; }));
    ask(item, orvik::tray::kMenuPath, "com.canonical.dbusmenu", "Event",
        {shown[2].id, "clicked", QVariant::fromValue(QDBusVariant(0)), 0u});
    // A condition that stays false runs the loop for the full 100 ms, so a late trigger would
    // still be counted.
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(tried, 0) << "a disabled entry does nothing";

    // A rebuilt menu is announced once, with a new revision the tray reads it by.
    menu.clear();
    // clear() deleted the actions the menu owned, so help, disabled and hidden must not be used
    // from here on.
    menu.addAction("Open Orvik");
    uint later = 0;
    // Polled, since the old layout may still be served for a while; later comes from the same
    // reply as the matching entry.
    ASSERT_TRUE(waitUntil([&] {
        const auto now = entries(item, &later);
        return now.size() == 1 && now[0].properties.value("label") == "Open Orvik";
    }));
    EXPECT_GT(later, revision);
}

TEST(TrayItem, ItRegistersWithEachWatcherThatComesAndShowsItsIconAndMenu) {
    QMenu menu;
    menu.addAction("Solenne 20");
    StatusNotifierItem item("orvik-test", &menu);
    ASSERT_TRUE(item.exported()) << item.error();
    QImage pixel(1, 1, QImage::Format_ARGB32);
    pixel.setPixel(0, 0, qRgba(0x11, 0x22, 0x33, 0xff));
    item.setIcon(QIcon(QPixmap::fromImage(pixel)));
    item.setToolTip("Orvik Lumadesk");
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(item.registered()) << "no panel yet";

    for (const char* panel : {"a panel that starts later", "the panel restarted"}) {
        orvik::testing::StatusNotifierWatcher watcher;
        ASSERT_TRUE(watcher.ready());
        // registered() alone could still be true from the previous round's watcher; the new
        // watcher's own list proves the new registration.
        ASSERT_TRUE(waitUntil([&] { return !watcher.items().isEmpty() && item.registered(); })) << panel;
        EXPECT_EQ(watcher.items().join(","), item.serviceName() + "/StatusNotifierItem") << panel;
        watcher.readMenu(watcher.items().front());
        ASSERT_TRUE(waitUntil([&] { return watcher.menuLabels().has_value(); })) << panel;
        EXPECT_EQ(*watcher.menuLabels(), QStringList{"Solenne 20"}) << panel;
    }
    EXPECT_TRUE(waitUntil([&] { return !item.registered(); })) << "the panel is gone";

    EXPECT_EQ(itemProperty(item, "ItemIsMenu"), true);
    EXPECT_EQ(itemProperty(item, "Menu").value<QDBusObjectPath>().path(), orvik::tray::kMenuPath);
    EXPECT_EQ(itemProperty(item, "Title"), "Orvik Lumadesk");
    // The picture as the tray draws it: width, height and ARGB in network byte order.
    const QDBusArgument pixmaps = itemProperty(item, "IconPixmap").value<QDBusArgument>();
    int width = 0, height = 0;
    QByteArray argb;
    pixmaps.beginArray();
    // An empty array must stop the test before beginStructure(); just the first picture is read.
    ASSERT_FALSE(pixmaps.atEnd());
    pixmaps.beginStructure();
    pixmaps >> width >> height >> argb;
    pixmaps.endStructure();
    pixmaps.endArray();
    EXPECT_EQ(width, 1);
    EXPECT_EQ(height, 1);
    // Four different bytes show the order: the pixel 0xff112233 lies in a little-endian machine's
    // memory as 33 22 11 ff, and has to be swapped for the bus.
    EXPECT_EQ(argb.toHex(), "ff112233");
}
