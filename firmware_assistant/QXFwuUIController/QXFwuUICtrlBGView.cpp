#include "firmware_assistant/QXFwuUIController/QXFwuUICtrlBGView.h"

#include "firmware_assistant/QXFwuUIController/QXFwuImages.h"

#include <QPainter>
#include <algorithm>

namespace {
// The logo's bottom edge sits this far below the top of the view whatever the frame's y says, and never
// closer than the margin to the view's bottom edge: a shorter window keeps the whole logo.
constexpr double kLogoDrop = 400.0;
constexpr double kLogoMargin = 10.0;
constexpr int kMinimumWidth = 200;
}  // namespace

QXFwuUICtrlBGView::QXFwuUICtrlBGView(QWidget* parent) : QWidget(parent) {}

void QXFwuUICtrlBGView::awakeFromNib() {
    image_ = QXFwuImages::named("OrvikLogo");
    opacity_ = 1.0;
    setImageFrame({15, double(height()), 150, 70});
}

QSize QXFwuUICtrlBGView::minimumSizeHint() const {
    return QWidget::minimumSizeHint().expandedTo({kMinimumWidth, 0});
}

QImage QXFwuUICtrlBGView::scaledToFrame(const QImage& image) const {
    if (image.isNull() || imageFrame_.width <= 0 || imageFrame_.height <= 0)
        return image;
    return image.scaled(int(imageFrame_.width), int(imageFrame_.height), Qt::IgnoreAspectRatio,
                        Qt::SmoothTransformation);
}

void QXFwuUICtrlBGView::setImage(const QImage& image) {
    if (image.cacheKey() == image_.cacheKey())
        return;
    image_ = scaledToFrame(image);
}

void QXFwuUICtrlBGView::setImageFrame(const QXFwuFrame& frame) {
    imageFrame_ = frame;
    image_ = scaledToFrame(image_);
}

QXFwuFrame QXFwuUICtrlBGView::drawnFrame() const {
    const double drop = std::min(kLogoDrop, height() - kLogoMargin);
    return {imageFrame_.x, height() - drop, double(image_.width()), double(image_.height())};
}

void QXFwuUICtrlBGView::paintEvent(QPaintEvent*) {
    if (image_.isNull())
        return;
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(opacity_);
    painter.drawImage(qtRect(drawnFrame(), height()), image_);
}
