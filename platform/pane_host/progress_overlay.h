#pragma once
// A busy overlay that covers its parent widget, dims it, shows a spinner and eats every mouse click and
// key press, so no control beneath it can be used until it is hidden. It follows the parent's size.
// Hidden, it hands the keyboard back to the control that had it, or to none when that one is gone.
// Owned by its parent (Qt parent); main thread.
//
//     overlay = new orvik::ProgressOverlay(sheet); overlay->showOverlay(); ... overlay->hideOverlay();

#include <QPointer>
#include <QWidget>

class QTimer;

namespace orvik {

class ProgressOverlay : public QWidget {
    Q_OBJECT
public:
    explicit ProgressOverlay(QWidget* parent);
    void showOverlay();
    void hideOverlay();
    bool isShown() const { return !isHidden(); }  // also while its window is not on screen

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool) override { return false; }

private:
    QTimer* spin_;
    int angle_ = 0;
    QPointer<QWidget> focusBefore_;
};

}  // namespace orvik
