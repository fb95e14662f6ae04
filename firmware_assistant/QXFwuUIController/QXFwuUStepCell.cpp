/*
 * Measures a picture and a text, then paints them side by side, each centred on the cell's height.
 * The setters for picture, text and attributes end in calculateCellSize(), and drawWithFrame()
 * places everything from the sizes stored there. Attributes have to be set before the text they
 * are meant for, since setStringValue() is what takes them over.
 */
#include "firmware_assistant/QXFwuUIController/QXFwuUStepCell.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>

void QXFwuUStepCell::setImage(const QImage& image) {
    // Copies of a QImage share a cache key until one is modified, so this test costs no pixel
    // comparison.
    if (image.cacheKey() == image_.cacheKey())
        return;
    image_ = image;
    calculateCellSize();
}

void QXFwuUStepCell::setStringValue(const QString& text) {
    text_ = text;
    textAttributes_ = stringAttributes_;
    calculateCellSize();
}

void QXFwuUStepCell::setStringAttributes(std::shared_ptr<const QXFwuTextAttributes> attributes) {
    if (attributes == stringAttributes_)
        return;
    stringAttributes_ = std::move(attributes);
    // The present text is still measured with the attributes it was set with, so its size stays as
    // it was.
    calculateCellSize();
}

void QXFwuUStepCell::calculateCellSize() {
    // A missing text or picture keeps the size it had, as the indicator measures with a sample first.
    if (!text_.isNull()) {
        const QFontMetricsF metrics(textAttributes_ ? textAttributes_->font : QFont());
        textSize_ = QSizeF(metrics.horizontalAdvance(text_), metrics.height());
    }
    if (!image_.isNull())
        imageSize_ = QSizeF(image_.width(), image_.height());
    // A 16 x 16 picture and a text of 80 x 14 give 16 + 5 + 80 = 101 by 16.
    cellSize_ = QSizeF(imageSize_.width() + 5 + textSize_.width(), std::max(textSize_.height(), imageSize_.height()));
}

void QXFwuUStepCell::drawWithFrame(QPainter& painter, const QXFwuFrame& frame, double viewHeight) const {
    const double h = cellSize_.height();
    painter.save();
    if (!image_.isNull()) {
        const QXFwuFrame imageFrame{frame.x, frame.y + (h - imageSize_.height()) / 2, imageSize_.width(),
                                    imageSize_.height()};
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setOpacity(1.0);
        painter.drawImage(qtRect(imageFrame, viewHeight), image_);
    }
    if (!text_.isEmpty()) {
        // Starts after the same 5 points that cellSize_ counts; a text 14 high in a cell 16 high
        // is raised by 1.
        const QXFwuFrame textFrame{frame.x + imageSize_.width() + 5,
                                   frame.y + (h - textSize_.height()) / 2 + verticalTextOffset_, textSize_.width(),
                                   textSize_.height()};
        const QXFwuTextAttributes plain;
        const auto& attributes = textAttributes_ ? *textAttributes_ : plain;
        painter.setFont(attributes.font);
        const auto shadowFrame =
            QXFwuFrame{textFrame.x + attributes.shadowOffset.x(), textFrame.y + attributes.shadowOffset.y(),
                       textFrame.width, textFrame.height};
        // Not clipped to the measured frame: the painted glyphs of a hinted font may run a little wider.
        const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip;
        // The shadow goes first so that the text covers it where they overlap.
        painter.setPen(attributes.shadowColor);
        painter.drawText(qtRect(shadowFrame, viewHeight), flags, text_);
        painter.setPen(attributes.foreground);
        painter.drawText(qtRect(textFrame, viewHeight), flags, text_);
    }
    painter.restore();
}
