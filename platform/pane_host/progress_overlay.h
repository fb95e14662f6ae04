#pragma once
// A busy overlay that covers its parent widget, dims it and shows a spinner. While shown, the controls it
// covers are disabled (a screen reader says so, and neither click, key nor Tab reaches them) and it eats
// every click on them. A control left usable (a sheet's Close, a child of the parent) stays undimmed,
// clickable and takes the keyboard, so a user can leave from the keyboard while the overlay shows; with none
// left usable, the overlay takes the keyboard itself and eats every key. Hidden, it enables what it disabled
// and hands the keyboard back to the control that had it, or to none when that one is gone.
// It follows the parent's size. Owned by its parent (Qt parent); main thread.
//
//     overlay = new orvik::ProgressOverlay(sheet); overlay->leaveUsable(close);
//     overlay->showOverlay(); ... overlay->hideOverlay();

#include <QPointer>
#include <QWidget>

#include <vector>

class QTimer;

namespace orvik {

class ProgressOverlay : public QWidget {
    Q_OBJECT
public:
    explicit ProgressOverlay(QWidget* parent);
    // A child of the parent that stays usable while the overlay shows.
    void leaveUsable(QWidget* control);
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
    void cover();
    QWidget* firstUsable() const;

    QTimer* spin_;
    int angle_ = 0;
    QPointer<QWidget> focusBefore_;
    std::vector<QPointer<QWidget>> usable_;
    std::vector<QPointer<QWidget>> disabled_;
};

}  // namespace orvik
