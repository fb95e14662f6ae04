/*
 * Replaces the contents of a QMenu with actions made from a StatusMenu. The columns are measured
 * over the whole model first, because each drawn row places its labels from those shared widths.
 * Then the old actions go, and each entry becomes a separator, a plain action or a widget action,
 * carrying its tag and model title for the handler. The menu owns the actions, and nothing else is
 * kept between calls.
 */
#include "status_menu/app/QXStatusMenuRenderer.h"

#include <QFontMetrics>
#include <QLabel>
#include <QWidgetAction>
#include <algorithm>

namespace {

// Qt reads a single '&' in an action's text as a shortcut mark, so "R&D" must be passed as "R&&D"
// to show as written.
QString menuText(const QString& title) {
    QString text = title;
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QLabel* viewLabel(QWidget* parent, const QRect& frame) {
    auto* label = new QLabel(parent);
    // Without this a QLabel guesses the format, and a device name containing tags could be drawn
    // as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(frame);
    label->setStyleSheet(QStringLiteral("color: gray; background: transparent"));
    return label;
}

constexpr int kNameX = 20;  // the room the menu keeps for its marks
constexpr int kGap = 8;
constexpr int kGaugeWidth = 30;
constexpr int kChargingWidth = 20;
constexpr int kRightMargin = 5;

}  // namespace

BatteryColumns measureBatteryColumns(const StatusMenu& model, const QFont& font) {
    const QFontMetrics metrics(font);
    // A glyph may reach past its advance (italics, overhangs): the wider of the two.
    const auto widthOf = [&](const QString& text) {
        return std::max(metrics.horizontalAdvance(text), metrics.boundingRect(text).width());
    };
    BatteryColumns columns;
    columns.height = std::max(20, metrics.height());
    for (const StatusMenuEntry& entry : model.entries) {
        if (!entry.battery)
            continue;
        // Gauge-less rows count here too, since their names share the column.
        columns.name = std::max(columns.name, widthOf(entry.battery->name));
        if (entry.battery->percent)
            columns.percent = std::max(columns.percent, widthOf(*entry.battery->percent));
        columns.charging = columns.charging || entry.battery->chargingColumn;
    }
    return columns;
}

// The widget is returned without a parent, so the caller must take ownership. The columns must
// come from a model that contains this view; otherwise its texts may be cut off or the charging
// picture may lack room.
QWidget* createBatteryView(const BatteryView& view, const BatteryColumns& columns, const QFont& font,
                           const PictureSource& pictures) {
    auto* widget = new QWidget;
    widget->setObjectName(QStringLiteral("batteryView"));
    widget->setFont(font);
    // With a name column of 100 and a percent column of 30, the percent starts at 128, the gauge
    // at 166 and the charging picture at 196, for a width of 221 if charging. With neither percent
    // nor charging, the gauge moves to 128 and the width is 163.
    const int percentX = kNameX + columns.name + kGap;
    const int gaugeX = columns.percent > 0 ? percentX + columns.percent + kGap : percentX;
    const int chargingX = gaugeX + kGaugeWidth;
    const int width = chargingX + (columns.charging ? kChargingWidth : 0) + kRightMargin;
    const int height = columns.height;
    // The widget has no layout to give it a size hint, so the minimum size is what makes the menu
    // reserve the row's full room.
    widget->setMinimumSize(width, height);
    widget->resize(width, height);
    auto* name = viewLabel(widget, QRect(kNameX, 0, columns.name, height));
    name->setObjectName(QStringLiteral("name"));
    name->setText(view.name);
    // Returns after the full size is set, so this row is as wide as the others.
    if (view.gaugeless)
        return widget;
    // Each picture named as the menu's text says it, so a screen reader reads what a sighted user sees.
    const auto picture = [&](const QString& file, const QRect& frame, const QString& object, const QString& spoken) {
        auto* label = new QLabel(widget);
        label->setObjectName(object);
        label->setGeometry(frame);
        label->setAlignment(Qt::AlignCenter);
        label->setPixmap(pictures(file));
        label->setAccessibleName(spoken);
    };
    if (view.charging)
        picture(QStringLiteral("Battery_charging"), QRect(chargingX, 0, kChargingWidth, height),
                QStringLiteral("charging"), QStringLiteral("Charging"));
    picture(QStringLiteral("Battery_%1").arg(view.gaugeIndex), QRect(gaugeX, 0, kGaugeWidth, height),
            QStringLiteral("gauge"),
            view.percent ? QStringLiteral("Battery %1").arg(*view.percent)
                         : QStringLiteral("Battery level %1 of 5").arg(view.gaugeIndex));
    if (view.percent) {
        auto* percent = viewLabel(widget, QRect(percentX, 0, columns.percent, height));
        percent->setObjectName(QStringLiteral("percent"));
        // Right-aligned so that "5%" and "100%" end at the same edge beside the gauge.
        percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        percent->setText(*view.percent);
    }
    return widget;
}

void renderStatusMenu(QMenu& menu, const StatusMenu& model, const PictureSource& pictures, MenuRendering rendering,
                      const MenuHandler& handler) {
    const BatteryColumns columns = measureBatteryColumns(model, menu.font());
    // actions() returns a list of its own, so removing from the menu doesn't disturb the loop.
    for (QAction* old : menu.actions()) {
        menu.removeAction(old);
        // Deletion waits for the event loop because a rebuild may be running inside the triggered
        // signal of one of these actions. An action with another parent is removed but left to its
        // owner.
        if (old->parent() == &menu)
            old->deleteLater();
    }
    for (const StatusMenuEntry& entry : model.entries) {
        if (entry.separator) {
            menu.addSeparator();
            continue;
        }
        QAction* action = nullptr;
        // Entries without a battery view become ordinary actions in the drawn rendering as well.
        if (entry.battery && rendering == MenuRendering::drawn) {
            auto* drawn = new QWidgetAction(&menu);
            // The widget action takes ownership of the view, which is deleted along with it.
            drawn->setDefaultWidget(createBatteryView(*entry.battery, columns, menu.font(), pictures));
            drawn->setText(menuText(entry.title));
            action = drawn;
        } else {
            action = new QAction(menuText(plainTitle(entry)), &menu);
            if (const auto picture = plainPicture(entry))
                action->setIcon(QIcon(pictures(*picture)));
        }
        action->setData(entry.tag);
        // The shown text may carry a percent or doubled '&'; the actions look items up by the plain title.
        action->setProperty(kItemTitleProperty, entry.title);
        // Comes after the battery picture is set, so on a plain item the problem mark replaces the
        // gauge.
        if (entry.problem) {
            action->setIcon(QIcon(pictures(QStringLiteral("SametimeError"))));
            action->setCheckable(true);
            action->setChecked(true);
        }
        // An item without action does nothing when chosen, and shows so.
        action->setEnabled(entry.action != StatusMenuAction::none);
        if (entry.action != StatusMenuAction::none) {
            // Copied because the entry belongs to the caller's model, which may be gone when the
            // item is chosen. The handler is copied into the connection too, so whatever it refers
            // to must outlive the menu's actions.
            const StatusMenuAction what = entry.action;
            QObject::connect(action, &QAction::triggered, &menu, [handler, what, action] {
                // Choosing a marked item must not take its mark away.
                if (action->isCheckable())
                    action->setChecked(true);
                handler(what, *action);
            });
        }
        menu.addAction(action);
    }
}
