#include "platform/pane_host/progress_overlay.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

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

void ProgressOverlay::showOverlay() {
    if (QWidget* focused = window()->focusWidget(); focused != this)
        focusBefore_ = focused;
    setGeometry(parentWidget()->rect());
    raise();
    show();
    setFocus();
    spin_->start();
}

void ProgressOverlay::hideOverlay() {
    spin_->stop();
    hide();
    // Qt moves the keyboard on from a hidden control by focusNextPrevChild, which the overlay refuses: kept
    // here, every key would end in a hidden overlay.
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

// Every click and key ends here: the overlay is not dismissible.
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
