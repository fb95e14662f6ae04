#include "status_menu/app/QXStatusMenuRenderer.h"

#include <QLabel>
#include <QWidgetAction>

namespace {

QString menuText(const QString& title) {
    QString text = title;
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QLabel* viewLabel(QWidget* parent, const QRect& frame) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(frame);
    QFont font = label->font();
    font.setPointSizeF(13.5);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: gray; background: transparent"));
    return label;
}

}  // namespace

QWidget* createBatteryView(const BatteryView& view, const PictureSource& pictures) {
    auto* widget = new QWidget;
    widget->setObjectName(QStringLiteral("batteryView"));
    const int width = qRound(view.width);
    widget->setMinimumSize(width, 20);
    widget->resize(width, 20);
    auto* name = viewLabel(widget, QRect(20, 0, 180, 20));
    name->setObjectName(QStringLiteral("name"));
    name->setText(view.name);
    if (view.gaugeless)
        return widget;
    const auto picture = [&](const QString& file, const QRect& frame, const QString& object) {
        auto* label = new QLabel(widget);
        label->setObjectName(object);
        label->setGeometry(frame);
        label->setAlignment(Qt::AlignCenter);
        label->setPixmap(pictures(file));
    };
    if (view.charging)
        picture(QStringLiteral("Battery_charging"), QRect(width - 25, 0, 20, 20), QStringLiteral("charging"));
    const int gaugeX = qRound(view.gaugeX);
    picture(QStringLiteral("Battery_%1").arg(view.gaugeIndex), QRect(gaugeX, 0, 30, 20), QStringLiteral("gauge"));
    if (view.percent) {
        auto* percent = viewLabel(widget, QRect(gaugeX - 40, 0, 40, 20));
        percent->setObjectName(QStringLiteral("percent"));
        percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        percent->setText(*view.percent);
    }
    return widget;
}

void renderStatusMenu(QMenu& menu, const StatusMenu& model, const PictureSource& pictures, MenuRendering rendering,
                      const MenuHandler& handler) {
    for (QAction* old : menu.actions()) {
        menu.removeAction(old);
        if (old->parent() == &menu)
            old->deleteLater();
    }
    for (const StatusMenuEntry& entry : model.entries) {
        if (entry.separator) {
            menu.addSeparator();
            continue;
        }
        QAction* action = nullptr;
        if (entry.battery && rendering == MenuRendering::drawn) {
            auto* drawn = new QWidgetAction(&menu);
            drawn->setDefaultWidget(createBatteryView(*entry.battery, pictures));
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
        if (entry.problem) {
            action->setIcon(QIcon(pictures(QStringLiteral("SametimeError"))));
            action->setCheckable(true);
            action->setChecked(true);
        }
        // An item without action does nothing when chosen, and shows so.
        action->setEnabled(entry.action != StatusMenuAction::none);
        if (entry.action != StatusMenuAction::none) {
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
