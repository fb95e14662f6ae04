#pragma once
// The background of the updater's window: the maker's logo at a fixed place, drawn with an adjustable
// opacity. Only the window's interface file creates it; awakeFromNib() sets it up once the file is loaded.
// A widget of the main window; main thread only.
//
//     background->awakeFromNib();   // logo 150 x 70, 15 from the left, bottom edge 400 below the top (or 10
//                                   // above the bottom in a shorter window)

#include "firmware_assistant/QXFwuUIController/QXFwuFrame.h"

#include <QImage>
#include <QWidget>

class QXFwuUICtrlBGView : public QWidget {
    Q_OBJECT
public:
    explicit QXFwuUICtrlBGView(QWidget* parent = nullptr);

    void awakeFromNib();

    const QImage& image() const { return image_; }
    // A different picture is kept, scaled to the image frame's size.
    void setImage(const QImage& image);
    const QXFwuFrame& imageFrame() const { return imageFrame_; }
    // Keeps the frame and scales the picture to its size; only its x places the picture.
    void setImageFrame(const QXFwuFrame& frame);
    double opacity() const { return opacity_; }
    void setOpacity(double opacity) { opacity_ = opacity; }

    // Where the picture is drawn (origin bottom left): bottom-left corner at (frame x, height - 400).
    QXFwuFrame drawnFrame() const;

    // The logo's room, or more where the step names need it: a fixed minimum would cut them off in a
    // window no wider than its content needs.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage scaledToFrame(const QImage& image) const;

    QImage image_;
    QXFwuFrame imageFrame_;
    double opacity_ = 1.0;
};
