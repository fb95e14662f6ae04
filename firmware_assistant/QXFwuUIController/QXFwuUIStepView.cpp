#include "firmware_assistant/QXFwuUIController/QXFwuUIStepView.h"

#include "firmware_assistant/QXFwuUIController/QXFwuImages.h"

#include <QPainter>
#include <QtGlobal>
#include <algorithm>

namespace {

// The top margin above the first step, also taken out of the room the steps share.
constexpr double kTopMargin = 25.0;

std::shared_ptr<const QXFwuTextAttributes> textAttributes(bool bold, QColor foreground) {
    QXFwuTextAttributes attributes;
    attributes.font = QFont();
    attributes.font.setPointSizeF(13);
    attributes.font.setBold(bold);
    attributes.foreground = foreground;
    return std::make_shared<const QXFwuTextAttributes>(attributes);
}

}  // namespace

QXFwuUIStepView::QXFwuUIStepView(QWidget* parent) : QWidget(parent) {
    prevStepImg_ = QXFwuImages::named("GrayDot");
    currStepImg_ = QXFwuImages::named("BlueDot");
    nextStepImg_ = QXFwuImages::named("DisabledGrayDot");
    setFocusPolicy(Qt::NoFocus);
    cell_.setVerticalTextOffset(2.0);
    prevStepTextAttrs_ = textAttributes(true, Qt::black);
    currStepTextAttrs_ = prevStepTextAttrs_;
    nextStepTextAttrs_ = textAttributes(false, Qt::darkGray);
}

void QXFwuUIStepView::setSteps(const QStringList& steps) {
    steps_ = steps;
    currentStep_ = steps_.isEmpty() ? QString() : steps_.first();
    if (!steps_.isEmpty())
        calculateSizes();
    update();
}

void QXFwuUIStepView::clearSteps() {
    steps_.clear();
    currentStep_.clear();
}

std::int32_t QXFwuUIStepView::selectStep(const QString& name) {
    if (!steps_.contains(name)) {
        qWarning("ERROR (%s:%d): bad step: %s", "-[QXFwuUIStepView selectStep:]", __LINE__, qUtf8Printable(name));
        return kBadStep;
    }
    currentStep_ = name;
    return 0;
}

void QXFwuUIStepView::calculateSizes() {
    cell_.setImage(prevStepImg_);
    cell_.setStringValue("FOO");
    cellHeight_ = cell_.cellSize().height();
    const double n = steps_.size();
    const double available = (height() - n * cellHeight_ - kTopMargin) / n;
    calculatedSpacing_ = std::max(cellHeight_, std::min(desiredSpacing_, available));
}

std::vector<QXFwuUIStepView::StepState> QXFwuUIStepView::stepStates() const {
    std::vector<StepState> states;
    auto state = StepState::done;
    for (const auto& step : steps_) {
        if (state == StepState::current)
            state = StepState::coming;
        else if (state == StepState::done && step == currentStep_)
            state = StepState::current;
        states.push_back(state);
    }
    return states;
}

QXFwuFrame QXFwuUIStepView::stepFrame(int index) const {
    return {0, height() - cellHeight_ - kTopMargin - index * calculatedSpacing_, double(width()), double(height())};
}

void QXFwuUIStepView::paintEvent(QPaintEvent*) {
    if (steps_.isEmpty())
        return;
    QPainter painter(this);
    const auto states = stepStates();
    for (int i = 0; i < steps_.size(); ++i) {
        switch (states[i]) {
            case StepState::done:
                cell_.setImage(prevStepImg_);
                cell_.setStringAttributes(prevStepTextAttrs_);
                break;
            case StepState::current:
                cell_.setImage(currStepImg_);
                cell_.setStringAttributes(currStepTextAttrs_);
                break;
            case StepState::coming:
                cell_.setImage(nextStepImg_);
                cell_.setStringAttributes(nextStepTextAttrs_);
                break;
        }
        cell_.setStringValue(steps_[i]);
        cell_.drawWithFrame(painter, stepFrame(i), height());
    }
}
