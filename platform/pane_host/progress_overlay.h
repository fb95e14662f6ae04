#pragma once
// A busy overlay that covers its parent widget, dims it and shows a spinner. While shown, every control it
// covers is disabled (a screen reader says so, and neither click, key nor Tab reaches it), and the overlay
// takes the keyboard and eats every key and click, named for a screen reader by what the parent is busy
// with. Hidden, it enables what it disabled and hands the keyboard back to the control that had it, or to
// none when that one is gone. It follows the parent's size. Owned by its parent (Qt parent); main thread.
//
//     overlay = new orvik::ProgressOverlay(sheet, tr("Searching"));
//     overlay->showOverlay(); ... overlay->hideOverlay();

#include <QPointer>
#include <QWidget>

#include <vector>

class QTimer;

namespace orvik {

class ProgressOverlay : public QWidget {
    Q_OBJECT
public:
    ProgressOverlay(QWidget* parent, const QString& busyWith);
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
    std::vector<QPointer<QWidget>> disabled_;
};

}  // namespace orvik
