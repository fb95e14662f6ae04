#pragma once
// The step indicator of the updater's window: every step of the chain of assistants from top to bottom,
// each with a dot, marked done, current or coming by dot picture and text style. The controller gives it
// the names (setSteps) and moves the marker (selectStep). Sizes are computed when the list changes or the
// view is resized, from the view's height at that time; drawing only places cells.
// A widget of the main window (its interface file creates it); main thread only.
//
//     stepView->setSteps({"Select Device", "Update"});
//     if (stepView->selectStep("Update") != 0) ...;   // -192: not a step, marker kept

#include "firmware_assistant/QXFwuUIController/QXFwuUStepCell.h"

#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <vector>

class QXFwuUIStepView : public QWidget {
    Q_OBJECT
public:
    static constexpr std::int32_t kBadStep = -192;
    enum class StepState { done, current, coming };

    explicit QXFwuUIStepView(QWidget* parent = nullptr);

    // The first name becomes the current step; a non-empty list sizes the steps anew.
    void setSteps(const QStringList& steps);
    void clearSteps();
    // 0 when the name is a step (it becomes current); otherwise kBadStep, a system-log line, marker kept.
    std::int32_t selectStep(const QString& name);
    const QString& currentStep() const { return currentStep_; }
    const QStringList& steps() const { return steps_; }

    double desiredSpacing() const { return desiredSpacing_; }
    double calculatedSpacing() const { return calculatedSpacing_; }
    double cellHeight() const { return cellHeight_; }
    double verticalTextOffset() const { return cell_.verticalTextOffset(); }
    void setVerticalTextOffset(double offset) { cell_.setVerticalTextOffset(offset); }

    const QImage& prevStepImg() const { return prevStepImg_; }
    const QImage& currStepImg() const { return currStepImg_; }
    const QImage& nextStepImg() const { return nextStepImg_; }
    void setPrevStepImg(const QImage& image) { prevStepImg_ = image; }
    void setCurrStepImg(const QImage& image) { currStepImg_ = image; }
    void setNextStepImg(const QImage& image) { nextStepImg_ = image; }
    using Attributes = std::shared_ptr<const QXFwuTextAttributes>;
    const Attributes& prevStepTextAttrs() const { return prevStepTextAttrs_; }
    const Attributes& currStepTextAttrs() const { return currStepTextAttrs_; }
    const Attributes& nextStepTextAttrs() const { return nextStepTextAttrs_; }
    void setPrevStepTextAttrs(Attributes attributes) { prevStepTextAttrs_ = std::move(attributes); }
    void setCurrStepTextAttrs(Attributes attributes) { currStepTextAttrs_ = std::move(attributes); }
    void setNextStepTextAttrs(Attributes attributes) { nextStepTextAttrs_ = std::move(attributes); }

    // How each step is drawn: done until the current step, coming after it; all done when the current
    // step is not in the list.
    std::vector<StepState> stepStates() const;
    // The frame of step i's cell (origin bottom left).
    QXFwuFrame stepFrame(int index) const;

    // As wide as the longest name needs: the window's step column gives it that room.
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void calculateSizes();

    QStringList steps_;
    QString currentStep_;
    QXFwuUStepCell cell_;
    double calculatedSpacing_ = 0;
    double cellHeight_ = 0;
    double desiredSpacing_ = 25.0;
    QImage prevStepImg_, currStepImg_, nextStepImg_;
    Attributes prevStepTextAttrs_, currStepTextAttrs_, nextStepTextAttrs_;
};
