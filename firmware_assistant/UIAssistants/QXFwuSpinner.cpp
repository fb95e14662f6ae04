/*
 * Draws a ring of fading spokes and moves the darkest one a step on with each tick of an 80 ms
 * main-loop timer. The timer's existence is the running state: a second start keeps the one
 * already there, and stopping drops it and repaints, which leaves the widget blank.
 */
#include "firmware_assistant/UIAssistants/QXFwuSpinner.h"

#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <chrono>

namespace {
constexpr int kSpokes = 12;
}

QXFwuSpinner::QXFwuSpinner(QWidget* parent) : QWidget(parent) {}

QXFwuSpinner::~QXFwuSpinner() {
    stopAnimation();
}

void QXFwuSpinner::startAnimation() {
    if (timer_)
        return;
    QPointer<QXFwuSpinner> self(this);
    timer_ = orvik::time::MainLoopTimer::start(std::chrono::milliseconds(80), true, [self] {
        if (!self)
            return;
        self->step_ = (self->step_ + 1) % kSpokes;
        self->update();
    });
    update();
}

void QXFwuSpinner::stopAnimation() {
    if (!timer_)
        return;
    timer_->invalidate();
    timer_.reset();
    update();
}

void QXFwuSpinner::paintEvent(QPaintEvent*) {
    if (!timer_)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    QPen pen(palette().color(QPalette::WindowText));
    pen.setWidthF(std::max(1.5, side / 12));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < kSpokes; ++i) {
        QColor colour = pen.color();
        // Adding kSpokes keeps the remainder from going negative: step 2 and spoke 5 give 9, so
        // the alpha is 1 - 0.8 * 9 / 12 = 0.4.
        const int age = (step_ - i + kSpokes) % kSpokes;  // the newest spoke is darkest
        colour.setAlphaF(1.0 - 0.8 * age / kSpokes);
        pen.setColor(colour);
        painter.setPen(pen);
        painter.drawLine(QPointF(0, side * 0.22), QPointF(0, side * 0.45));
        painter.rotate(360.0 / kSpokes);
    }
}
