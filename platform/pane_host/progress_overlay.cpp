#include "platform/pane_host/progress_overlay.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace orvik {

ProgressOverlay::ProgressOverlay(QWidget* parent, const QString& busyWith) : QWidget(parent), spin_(new QTimer(this)) {
    setAttribute(Qt::WA_NoSystemBackground);
    // It holds the keyboard while shown: a screen reader says what the wait is for.
    setAccessibleName(busyWith);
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

void ProgressOverlay::showOverlay() {
    const bool wasShown = isShown();
    if (QWidget* focused = window()->focusWidget(); focused != this && !wasShown)
        focusBefore_ = focused;
    // Shown again, it disables only what came since: what it disabled is disabled already.
    for (QWidget* child : parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child == this || child->isWindow() || !child->isEnabled())
            continue;
        child->setEnabled(false);
        disabled_.emplace_back(child);
    }
    setGeometry(parentWidget()->rect());
    raise();
    show();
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
    if (window()->focusWidget() != this)
        return;
    clearFocus();
    if (focusBefore_ && focusBefore_->isVisibleTo(window()) && focusBefore_->isEnabled())
        focusBefore_->setFocus();
}

bool ProgressOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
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
