/*
 * Paints the switch and describes it to screen readers. Constructing the first switch installs an
 * accessibility factory for the whole process; when Qt later needs an interface for a switch,
 * describeSwitch supplies a SwitchInterface, whose toggle action ends in the widget's own click().
 * The checked flag of QAbstractButton is the one state that painting and the interface both read,
 * so the picture and the spoken state agree.
 */
#include "platform/pane_host/on_off_switch.h"

#include <QAccessibleWidget>
#include <QPainter>
#include <QPalette>

namespace orvik {
namespace {

// Qt's own button interface turns a checkable button by toggle(), which emits no clicked(): a switch
// turned by a screen reader would show on while its action never ran. Turned here, it is clicked as by
// the mouse or the space key.
class SwitchInterface : public QAccessibleWidget {
public:
    explicit SwitchInterface(OnOffSwitch* widget) : QAccessibleWidget(widget, QAccessible::CheckBox) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = control()->isChecked();
        return state;
    }
    QStringList actionNames() const override { return {toggleAction()}; }
    void doAction(const QString& action) override {
        if (action == toggleAction() && control()->isEnabled())
            control()->click();
    }

private:
    OnOffSwitch* control() const { return static_cast<OnOffSwitch*>(widget()); }
};

// Qt asks with each class name up an object's inheritance chain, so a subclass of the switch is
// matched too once the walk reaches this name. Null leaves the object to the other factories.
QAccessibleInterface* describeSwitch(const QString& className, QObject* object) {
    if (className == QLatin1String(OnOffSwitch::staticMetaObject.className()) && qobject_cast<OnOffSwitch*>(object))
        return new SwitchInterface(static_cast<OnOffSwitch*>(object));
    return nullptr;
}

}  // namespace

OnOffSwitch::OnOffSwitch(QWidget* parent) : QAbstractButton(parent) {
    // The static local runs its initialiser once per process, so further switches do not install
    // the factory again.
    static const bool described = [] {
        QAccessible::installFactory(describeSwitch);
        return true;
    }();
    (void)described;
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

QSize OnOffSwitch::sizeHint() const {
    return {50, 24};
}

void OnOffSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    QColor on = palette().color(QPalette::Highlight);
    QColor off = palette().color(QPalette::Mid);
    if (!isEnabled()) {
        on.setAlpha(100);
        off.setAlpha(100);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? on : off);
    painter.drawRoundedRect(track, radius, radius);
    // At the 50 by 24 size hint the track is 48 by 22 starting at (1, 1), so the knob is 18 wide
    // and keeps a gap of 2 all round. Off it sits at x = 3, on at 49 - 18 - 2 = 29.
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - knob - 2 : track.left() + 2;
    painter.setBrush(palette().color(QPalette::Base));
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

}  // namespace orvik
