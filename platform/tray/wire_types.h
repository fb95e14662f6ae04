#pragma once
// The values of the tray protocols as they travel on the bus: the exported menu's layout, item properties
// and events (com.canonical.dbusmenu), and the item's pictures and tooltip (org.kde.StatusNotifierItem).
// Plain values; registerTrayWireTypes() makes them known to QtDBus once per process (any thread, before
// the first use).
//
//     registerTrayWireTypes();
//     reply << QVariant::fromValue(MenuLayout{0, {}, children});

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusVariant>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace orvik::tray {

// "(ia{sv}av)": an entry, its properties and its children, each child a variant holding the same.
struct MenuLayout {
    int id = 0;
    QVariantMap properties;
    QList<MenuLayout> children;
};

// "(ia{sv})": an entry's properties.
struct MenuItemProperties {
    int id = 0;
    QVariantMap properties;
};

// "(isvu)": what the tray tells of an entry ("clicked", "hovered", "opened", "closed").
struct MenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};

// "(iiay)": a picture, ARGB32 in network byte order.
struct IconPixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;
};

// "(sa(iiay)ss)": icon name, pictures, title and text.
struct ToolTip {
    QString iconName;
    QList<IconPixmap> icon;
    QString title;
    QString text;
};

void registerTrayWireTypes();

QDBusArgument& operator<<(QDBusArgument& argument, const MenuLayout& layout);
const QDBusArgument& operator>>(const QDBusArgument& argument, MenuLayout& layout);
QDBusArgument& operator<<(QDBusArgument& argument, const MenuItemProperties& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, MenuItemProperties& item);
QDBusArgument& operator<<(QDBusArgument& argument, const MenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& argument, MenuEvent& event);
QDBusArgument& operator<<(QDBusArgument& argument, const IconPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& argument, IconPixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& argument, const ToolTip& tip);
const QDBusArgument& operator>>(const QDBusArgument& argument, ToolTip& tip);

}  // namespace orvik::tray

Q_DECLARE_METATYPE(orvik::tray::MenuLayout)
Q_DECLARE_METATYPE(orvik::tray::MenuItemProperties)
Q_DECLARE_METATYPE(orvik::tray::MenuEvent)
Q_DECLARE_METATYPE(orvik::tray::IconPixmap)
Q_DECLARE_METATYPE(orvik::tray::ToolTip)
