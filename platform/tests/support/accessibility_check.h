#pragma once
// The screenshot programs' check of a window as a screen reader and a keyboard user meet it, on each state
// they photograph: every showing control (button, check box, choice, link, text field, list, table, cell,
// page tab, menu item, slider, spin box) has a name that is a word, not a lone symbol such as "?" or "…",
// every showing picture a name or a description, and every enabled control a user acts on alone (a button,
// check box, choice, link, text field, slider, spin box, list or table) takes the keyboard focus from Tab.
// It reads the same accessible objects Qt's AT-SPI bridge hands a screen reader, so a control that loses
// its name fails here in every state that shows it. LayoutFaults (layout_check.h) runs it with its own
// checks.
//
//     const QStringList faults = orvik::testing::accessibilityFaults(window, "state-name");
//
// Header only, main thread (widgets).

#include <QAccessible>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace orvik::testing {

namespace detail {

// A name a screen reader can say: at least one letter or digit ("?" alone says nothing of what it does).
inline bool sayable(const QString& name) {
    for (const QChar c : name)
        if (c.isLetterOrNumber())
            return true;
    return false;
}

inline QString roleName(QAccessible::Role role) {
    switch (role) {
        case QAccessible::PushButton:
            return QStringLiteral("button");
        case QAccessible::CheckBox:
            return QStringLiteral("check box");
        case QAccessible::RadioButton:
            return QStringLiteral("radio button");
        case QAccessible::ComboBox:
            return QStringLiteral("choice");
        case QAccessible::Link:
            return QStringLiteral("link");
        case QAccessible::EditableText:
            return QStringLiteral("text field");
        case QAccessible::List:
            return QStringLiteral("list");
        case QAccessible::Table:
            return QStringLiteral("table");
        case QAccessible::Tree:
            return QStringLiteral("tree");
        case QAccessible::Cell:
            return QStringLiteral("cell");
        case QAccessible::PageTab:
            return QStringLiteral("page tab");
        case QAccessible::MenuItem:
            return QStringLiteral("menu item");
        case QAccessible::Slider:
            return QStringLiteral("slider");
        case QAccessible::SpinBox:
            return QStringLiteral("spin box");
        case QAccessible::Graphic:
            return QStringLiteral("picture");
        default:
            return {};
    }
}

// Roles a user acts on alone, each a Tab stop of its own (a cell, tab or menu item is reached by the arrow
// keys inside its table, tab bar or menu).
inline bool tabStop(QAccessible::Role role) {
    switch (role) {
        case QAccessible::PushButton:
        case QAccessible::CheckBox:
        case QAccessible::ComboBox:
        case QAccessible::Link:
        case QAccessible::EditableText:
        case QAccessible::List:
        case QAccessible::Table:
        case QAccessible::Tree:
        case QAccessible::Slider:
        case QAccessible::SpinBox:
            return true;
        default:
            return false;
    }
}

inline QString where(QAccessibleInterface* node) {
    QStringList path;
    for (QAccessibleInterface* at = node; at && path.size() < 6; at = at->parent()) {
        const QObject* object = at->object();
        QString part = object && !object->objectName().isEmpty() ? object->objectName()
                       : object ? QString::fromLatin1(object->metaObject()->className())
                                : QStringLiteral("item");
        path.prepend(part);
        if (object && object->isWidgetType() && static_cast<const QWidget*>(object)->isWindow())
            break;
    }
    return path.join(QLatin1Char('/'));
}

}  // namespace detail

inline QStringList accessibilityFaults(const QWidget* window, const QString& state) {
    QStringList faults;
    QAccessibleInterface* top = QAccessible::queryAccessibleInterface(const_cast<QWidget*>(window));
    if (!top)
        return faults;
    QSet<QAccessibleInterface*> seen;
    QList<QAccessibleInterface*> stack{top};
    while (!stack.isEmpty() && seen.size() < 5000) {
        QAccessibleInterface* node = stack.takeLast();
        if (!node || !node->isValid() || seen.contains(node))
            continue;
        seen.insert(node);
        const QAccessible::State is = node->state();
        if (is.invisible)
            continue;
        for (int i = node->childCount() - 1; i >= 0; --i)
            stack << node->child(i);
        const QAccessible::Role role = node->role();
        const QString kind = detail::roleName(role);
        if (kind.isEmpty())
            continue;
        const QString name = node->text(QAccessible::Name).trimmed();
        if (role == QAccessible::Graphic) {
            if (!detail::sayable(name) && !detail::sayable(node->text(QAccessible::Description)))
                faults << QStringLiteral("%1: a %2 without name or description at %3")
                              .arg(state, kind, detail::where(node));
            continue;
        }
        if (!detail::sayable(name))
            faults << QStringLiteral("%1: a %2 named \"%3\" at %4").arg(state, kind, name, detail::where(node));
        auto* widget = qobject_cast<QWidget*>(node->object());
        // A read-only list or table (the updater's steps) has nothing to choose: it is read, not a Tab stop.
        const bool readOnlyView = is.readOnly && (role == QAccessible::List || role == QAccessible::Table);
        if (!widget || !detail::tabStop(role) || readOnlyView || is.disabled || !widget->isEnabled())
            continue;
        const QWidget* focused = widget->focusProxy() ? widget->focusProxy() : widget;
        if (!(focused->focusPolicy() & Qt::TabFocus))
            faults << QStringLiteral("%1: the %2 \"%3\" at %4 is not reached by Tab")
                          .arg(state, kind, name, detail::where(node));
    }
    return faults;
}

}  // namespace orvik::testing
