#pragma once
// The one cell that draws every step of the step indicator: a dot picture, 5 points of space, then the
// step's name in its text attributes. The cell keeps its sizes current after every change of picture,
// text or attributes, so drawing never measures.
// Value type owned by its step view; main thread (it measures with the application's fonts).
//
//     cell.setImage(dot); cell.setStringAttributes(bold); cell.setStringValue("Select Device");
//     cell.drawWithFrame(painter, frame, viewHeight);

#include "firmware_assistant/QXFwuUIController/QXFwuFrame.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <memory>

class QPainter;

// What a text is drawn with. Attributes are shared objects: the cell and the view compare them by identity.
struct QXFwuTextAttributes {
    QFont font;
    QColor foreground = Qt::black;
    QColor shadowColor = Qt::white;
    QPointF shadowOffset{0, -1};  // in view coordinates (y up): one point below the text
};

class QXFwuUStepCell {
public:
    QXFwuUStepCell() = default;

    // A different picture (not the same image object) is kept and the sizes recomputed.
    void setImage(const QImage& image);
    const QImage& image() const { return image_; }
    // The text, in the attributes the cell has now; later attribute changes reach it at the next text.
    void setStringValue(const QString& text);
    // Different attributes (not the same object) are kept and the sizes recomputed.
    void setStringAttributes(std::shared_ptr<const QXFwuTextAttributes> attributes);
    const std::shared_ptr<const QXFwuTextAttributes>& stringAttributes() const { return stringAttributes_; }
    double verticalTextOffset() const { return verticalTextOffset_; }
    void setVerticalTextOffset(double offset) { verticalTextOffset_ = offset; }

    // (image width + 5 + text width, the larger of text and image height)
    QSizeF cellSize() const { return cellSize_; }
    QSizeF textSize() const { return textSize_; }
    QSizeF imageSize() const { return imageSize_; }

    // Draws into a view of the given height; the frame's origin is its bottom-left corner.
    void drawWithFrame(QPainter& painter, const QXFwuFrame& frame, double viewHeight) const;

private:
    void calculateCellSize();

    QString text_;
    std::shared_ptr<const QXFwuTextAttributes> textAttributes_;  // those the text was set with
    QImage image_;
    QSizeF imageSize_{0, 0};
    QSizeF textSize_{0, 0};
    QSizeF cellSize_{0, 0};
    double verticalTextOffset_ = 0;
    std::shared_ptr<const QXFwuTextAttributes> stringAttributes_;
};
