#pragma once
// The updater's spinning progress indicator: twelve spokes, one highlighted, moving on a main-loop timer
// while the spinner runs; nothing is drawn while it stands. Main thread only; owned by its parent.
//
//     auto* spinner = new QXFwuSpinner(view); spinner->startAnimation();

#include "platform/time/main_loop_timer.h"

#include <QWidget>

#include <memory>

class QXFwuSpinner : public QWidget {
    Q_OBJECT
public:
    explicit QXFwuSpinner(QWidget* parent = nullptr);
    ~QXFwuSpinner() override;

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return timer_ != nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<orvik::time::MainLoopTimer> timer_;
    int step_ = 0;
};
