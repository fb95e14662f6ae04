/*
 * Shows a list of step names as a column of cells and tells finished, current and coming steps
 * apart by dot and text style. The only record of progress is the current step's name;
 * stepStates() works out the marks from it at each paint. One cell object serves both measuring
 * and drawing, so its picture, style and text must be set before each use. Height and pitch come
 * from calculateSizes(), which needs at least one step, and stepFrame() turns them into positions.
 */
#include "firmware_assistant/QXFwuUIController/QXFwuUIStepView.h"

#include "firmware_assistant/QXFwuUIController/QXFwuFonts.h"
#include "firmware_assistant/QXFwuUIController/QXFwuImages.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIStepViewAccessible.h"

#include <QAccessible>

#include <QFontMetricsF>
#include <QPainter>
#include <QtGlobal>
#include <algorithm>
#include <cmath>

namespace {

// The top margin above the first step, also taken out of the room the steps share.
constexpr double kTopMargin = 25.0;

// A screen reader hears the list anew: its items, and the text of each, as they are now.
void tellScreenReaders(QXFwuUIStepView* view) {
    // Spares building the events when no assistive tool is listening.
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent reordered(view, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&reordered);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
    // The names follow the reorder event, so that the children are announced from the list as it
    // now stands. A view without an accessible interface skips the loop.
    for (int i = 0; list && i < list->childCount(); ++i) {
        QAccessibleEvent renamed(list->child(i), QAccessible::NameChanged);
        QAccessible::updateAccessibility(&renamed);
    }
}

std::shared_ptr<const QXFwuTextAttributes> textAttributes(bool bold, QColor foreground) {
    QXFwuTextAttributes attributes;
    attributes.font = qxFwuFont(13, bold);
    attributes.foreground = foreground;
    return std::make_shared<const QXFwuTextAttributes>(attributes);
}

}  // namespace

QXFwuUIStepView::QXFwuUIStepView(QWidget* parent) : QWidget(parent) {
    qxFwuInstallStepViewAccessibility();
    prevStepImg_ = QXFwuImages::named("GrayDot");
    currStepImg_ = QXFwuImages::named("BlueDot");
    nextStepImg_ = QXFwuImages::named("DisabledGrayDot");
    setFocusPolicy(Qt::NoFocus);
    cell_.setVerticalTextOffset(2.0);
    prevStepTextAttrs_ = textAttributes(true, Qt::black);
    // Done and current steps share one style object and at first differ only by their dot. Setting
    // either style later swaps that pointer alone and leaves the other as it is.
    currStepTextAttrs_ = prevStepTextAttrs_;
    nextStepTextAttrs_ = textAttributes(false, Qt::darkGray);
}

void QXFwuUIStepView::setSteps(const QStringList& steps) {
    steps_ = steps;
    currentStep_ = steps_.isEmpty() ? QString() : steps_.first();
    // Skipped for an empty list because the sizes are divided by the number of steps.
    if (!steps_.isEmpty())
        calculateSizes();
    updateGeometry();  // the column widens to the longest name
    update();
    tellScreenReaders(this);
}

void QXFwuUIStepView::clearSteps() {
    steps_.clear();
    currentStep_.clear();
    tellScreenReaders(this);
}

std::int32_t QXFwuUIStepView::selectStep(const QString& name) {
    if (!steps_.contains(name)) {
        qWarning("ERROR (%s:%d): bad step: %s", "-[QXFwuUIStepView selectStep:]", __LINE__, qUtf8Printable(name));
        return kBadStep;
    }
    currentStep_ = name;
    tellScreenReaders(this);
    return 0;
}

void QXFwuUIStepView::calculateSizes() {
    // Measured in each style the steps are drawn in: the tallest sets the pitch's floor, so two names
    // never overlap whatever the font.
    cell_.setImage(prevStepImg_);
    // Started again from 0, or a switch to a smaller font could never lower the height.
    cellHeight_ = 0;
    for (const auto& attributes : {prevStepTextAttrs_, currStepTextAttrs_, nextStepTextAttrs_}) {
        cell_.setStringAttributes(attributes);
        cell_.setStringValue("FOO");
        cellHeight_ = std::max(cellHeight_, cell_.cellSize().height());
    }
    const double n = steps_.size();
    // The room left after the cells and the top margin, shared among the steps. With height 400, 4
    // steps and cells of 20 it is (400 - 80 - 25) / 4 = 73.75, capped to the desired 25. With
    // height 120 it is 3.75, and the pitch is raised to the cell height of 20, even if the last
    // steps then don't fit.
    const double available = (height() - n * cellHeight_ - kTopMargin) / n;
    calculatedSpacing_ = std::max(cellHeight_, std::min(desiredSpacing_, available));
}

void QXFwuUIStepView::resizeEvent(QResizeEvent*) {
    if (!steps_.isEmpty())
        calculateSizes();
}

QSize QXFwuUIStepView::minimumSizeHint() const {
    // The widest name in its widest style beside its dot, and every step at least a cell apart.
    QXFwuUStepCell measure;
    // A local cell keeps this const method from disturbing the one used for drawing.
    measure.setImage(prevStepImg_);
    double width = 0;
    for (const auto& attributes : {prevStepTextAttrs_, currStepTextAttrs_, nextStepTextAttrs_}) {
        measure.setStringAttributes(attributes);
        for (const auto& step : steps_) {
            measure.setStringValue(step);
            // With the room of a few characters more: painted glyphs of a hinted font run wider than measured.
            const double slack = attributes ? 3 * QFontMetricsF(attributes->font).averageCharWidth() : 0;
            width = std::max(width, measure.cellSize().width() + slack);
        }
    }
    // Rounded up, as a fraction cut off could clip the text. The height uses the last computed
    // cell height: 4 steps of 20 need 25 + 80 = 105, but before the first calculateSizes() only
    // the margin counts.
    return {int(std::ceil(width)) + 1, int(std::ceil(kTopMargin + steps_.size() * cellHeight_))};
}

QSize QXFwuUIStepView::sizeHint() const {
    return minimumSizeHint();
}

std::vector<QXFwuUIStepView::StepState> QXFwuUIStepView::stepStates() const {
    std::vector<StepState> states;
    auto state = StepState::done;
    for (const auto& step : steps_) {
        // Each step's state follows from the one before, so leaving "current" is tested first. For
        // A, B, C with B current the result is done, current, coming. If a name occurs twice, only
        // its first place becomes current.
        if (state == StepState::current)
            state = StepState::coming;
        else if (state == StepState::done && step == currentStep_)
            state = StepState::current;
        states.push_back(state);
    }
    return states;
}

QXFwuFrame QXFwuUIStepView::stepFrame(int index) const {
    // Measured from the bottom, so later steps have a smaller y: with height 400, cells of 20 and
    // a pitch of 25, step 0 lies at 355 and step 1 at 330. The frame's height is the view's, not
    // the cell's.
    return {0, height() - cellHeight_ - kTopMargin - index * calculatedSpacing_, double(width()), double(height())};
}

void QXFwuUIStepView::paintEvent(QPaintEvent*) {
    if (steps_.isEmpty())
        return;
    QPainter painter(this);
    const auto states = stepStates();
    for (int i = 0; i < steps_.size(); ++i) {
        // Picture and style are set for each step because the shared cell still holds those of the
        // step before.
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
