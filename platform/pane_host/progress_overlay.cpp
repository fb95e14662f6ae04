#include "platform/pane_host/progress_overlay.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QTimer>

#include <algorithm>

namespace orvik {

ProgressOverlay::ProgressOverlay(QWidget* parent) : QWidget(parent), spin_(new QTimer(this)) {
    setAttribute(Qt::WA_NoSystemBackground);
    // Covers its parent on purpose while the pane is busy (layout checks let it overlap).
    setProperty("orvikOverlay", true);
    setFocusPolicy(Qt::StrongFocus);
    hide();
    parent->installEventFilter(this);
    spin_->setInterval(80);
    connect(spin_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void ProgressOverlay::leaveUsable(QWidget* control) {
    usable_.emplace_back(control);
    control->installEventFilter(this);
    // The keyboard stays with the controls left usable: the overlay itself would be a stop that says nothing.
    setFocusPolicy(Qt::NoFocus);
}

QWidget* ProgressOverlay::firstUsable() const {
    for (const QPointer<QWidget>& control : usable_)
        if (control && control->isVisibleTo(window()) && control->isEnabled())
            return control;
    return nullptr;
}

void ProgressOverlay::cover() {
    setGeometry(parentWidget()->rect());
    // The usable controls are cut out of the overlay: neither dimmed nor shielded from the mouse.
    QRegion shown(rect());
    for (const QPointer<QWidget>& control : usable_)
        if (control && !control->isHidden())
            shown -= control->geometry();
    if (shown == QRegion(rect()))
        clearMask();
    else
        setMask(shown);
}

void ProgressOverlay::showOverlay() {
    const bool wasShown = isShown();
    if (QWidget* focused = window()->focusWidget(); focused != this && !wasShown)
        focusBefore_ = focused;
    // Shown again, it disables only what came since: what it disabled is disabled already.
    for (QWidget* child : parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const bool leftUsable = std::find(usable_.begin(), usable_.end(), child) != usable_.end();
        if (child == this || leftUsable || child->isWindow() || !child->isEnabled())
            continue;
        child->setEnabled(false);
        disabled_.emplace_back(child);
    }
    cover();
    raise();
    show();
    if (QWidget* way = firstUsable(); way && focusPolicy() == Qt::NoFocus)
        way->setFocus();
    else
        setFocus();
    spin_->start();
}

void ProgressOverlay::hideOverlay() {
    spin_->stop();
    hide();
    for (const QPointer<QWidget>& child : disabled_)
        if (child)
            child->setEnabled(true);
    disabled_.clear();
    // The keyboard goes back only from where the overlay put it: moved on by the user, it stays. Qt moves the
    // keyboard on from a hidden control by focusNextPrevChild, which the overlay refuses: kept here, every
    // key would end in a hidden overlay.
    QWidget* focused = window()->focusWidget();
    if (focused != this && (focused == nullptr || focused != firstUsable()))
        return;
    if (focused == this)
        clearFocus();
    if (focusBefore_ && focusBefore_->isVisibleTo(window()) && focusBefore_->isEnabled())
        focusBefore_->setFocus();
}

bool ProgressOverlay::eventFilter(QObject* watched, QEvent* event) {
    const bool moved = event->type() == QEvent::Resize || event->type() == QEvent::Move ||
                       event->type() == QEvent::Show || event->type() == QEvent::Hide;
    if (moved && (watched == parentWidget() || std::find(usable_.begin(), usable_.end(), watched) != usable_.end()))
        cover();
    return QWidget::eventFilter(watched, event);
}

void ProgressOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(0, 0, 0, 110));
    const QPointF centre = QRectF(rect()).center();
    for (int i = 0; i < 12; ++i) {
        painter.save();
        painter.translate(centre);
        painter.rotate(angle_ + i * 30);
        QColor tick(255, 255, 255);
        tick.setAlphaF(0.15 + 0.85 * i / 11.0);
        painter.setPen(QPen(tick, 3, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, 10), QPointF(0, 18));
        painter.restore();
    }
}

// Every click and key that reaches the overlay ends here: the overlay is not dismissible.
void ProgressOverlay::mousePressEvent(QMouseEvent* event) {
    event->accept();
}
void ProgressOverlay::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}
void ProgressOverlay::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}
void ProgressOverlay::keyPressEvent(QKeyEvent* event) {
    event->accept();
}

}  // namespace orvik
