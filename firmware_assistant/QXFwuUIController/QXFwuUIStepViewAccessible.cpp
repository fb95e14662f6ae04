/*
 * Gives a screen reader a tree for a painted widget: stepViewInterface() answers Qt's request for
 * a QXFwuUIStepView with a list object, and the list makes one item object per step on demand.
 * Items store just the list and their index and read name, state and geometry from the view at
 * each call. The list keeps the ids Qt gave its items, and the lookups rest on an id's position
 * being its step index.
 */
#include "firmware_assistant/QXFwuUIController/QXFwuUIStepViewAccessible.h"

#include "firmware_assistant/QXFwuUIController/QXFwuStrings.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIStepView.h"

#include <QAccessibleWidget>
#include <vector>

namespace {

class StepListAccessible;

// One step: its text is read from the view when asked, so it follows the marker without being told.
class StepItemAccessible : public QAccessibleInterface {
public:
    StepItemAccessible(StepListAccessible* list, int index) : list_(list), index_(index) {}

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text kind) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override;

private:
    StepListAccessible* list_;
    int index_;
};

// Owns the items through their ids and translates between step index, item and screen position.
// The Qt overrides are const, so the id store is mutable and fills while a reader merely looks.
class StepListAccessible : public QAccessibleWidget {
public:
    explicit StepListAccessible(QXFwuUIStepView* view) : QAccessibleWidget(view, QAccessible::List) {}
    ~StepListAccessible() override {
        // Items hold a raw pointer back to this list, so they must leave Qt's cache, which also
        // destroys them, before the list is gone.
        for (const QAccessible::Id id : items_)
            QAccessible::deleteAccessibleInterface(id);
    }

    QXFwuUIStepView* view() const { return static_cast<QXFwuUIStepView*>(widget()); }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && view()->accessibleName().isEmpty())
            return fwuLocalized("Steps");
        return QAccessibleWidget::text(kind);
    }
    // Nothing to choose in it: a screen reader reads it, a keyboard passes it by.
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        return state;
    }
    int childCount() const override { return int(view()->steps().size()); }
    // Fills the store up to the asked index: asking for step 2 first also makes 0 and 1, which
    // keeps position equal to step index. If the view later has fewer steps, the surplus items
    // stay registered but the range check hides them.
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount())
            return nullptr;
        // Made once per place and kept: a screen reader knows an item by the id it was first given.
        while (int(items_.size()) <= index)
            items_.push_back(QAccessible::registerAccessibleInterface(
                new StepItemAccessible(const_cast<StepListAccessible*>(this), int(items_.size()))));
        return QAccessible::accessibleInterface(items_[std::size_t(index)]);
    }
    int indexOfChild(const QAccessibleInterface* item) const override {
        for (int i = 0; i < childCount() && i < int(items_.size()); ++i)
            if (QAccessible::accessibleInterface(items_[std::size_t(i)]) == item)
                return i;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface* item = child(i); item->rect().contains(x, y))
                return item;
        return nullptr;
    }
    // The step's row in screen coordinates: drawn from the bottom up, so measured from the view's top.
    QRect itemRect(int index) const {
        // With a view 100 high, cells 20 high and a frame at y 60, top is 100 - 60 - 20 = 20 below
        // the upper edge. The row spans the view's whole width.
        const QXFwuUIStepView* shown = view();
        const QXFwuFrame frame = shown->stepFrame(index);
        const int top = int(shown->height() - frame.y - shown->cellHeight());
        const QRect row(0, top, shown->width(), int(shown->cellHeight()));
        return QRect(shown->mapToGlobal(row.topLeft()), row.size());
    }

private:
    mutable std::vector<QAccessible::Id> items_;
};

// A reader may keep an item after the steps have shrunk. The methods that index the step vectors
// test this first, or they would read past the end.
bool StepItemAccessible::isValid() const {
    return index_ < list_->childCount();
}

QWindow* StepItemAccessible::window() const {
    return list_->window();
}

QAccessibleInterface* StepItemAccessible::parent() const {
    return list_;
}

QString StepItemAccessible::text(QAccessible::Text kind) const {
    if (kind != QAccessible::Name || !isValid())
        return {};
    const QXFwuUIStepView* view = list_->view();
    const char* where = "to come";
    // The index was checked against steps(), so stepStates() must hold an entry for every step.
    switch (view->stepStates()[std::size_t(index_)]) {
        case QXFwuUIStepView::StepState::done:
            where = "done";
            break;
        case QXFwuUIStepView::StepState::current:
            where = "current";
            break;
        case QXFwuUIStepView::StepState::coming:
            break;
    }
    return QStringLiteral("%1, %2").arg(view->steps()[index_], fwuLocalized(where));
}

QRect StepItemAccessible::rect() const {
    return isValid() ? list_->itemRect(index_) : QRect();
}

QAccessible::State StepItemAccessible::state() const {
    QAccessible::State state;
    state.readOnly = true;
    // Validity comes first because the last branch indexes stepStates().
    if (!isValid() || list_->view()->isHidden())
        state.invisible = true;
    else if (list_->view()->stepStates()[std::size_t(index_)] == QXFwuUIStepView::StepState::current)
        state.selected = true;
    return state;
}

// Null tells Qt that this factory does not serve the class, so others can be tried. The name and
// widget tests are what make the cast below valid.
QAccessibleInterface* stepViewInterface(const QString& className, QObject* object) {
    if (className != QLatin1String("QXFwuUIStepView") || !object || !object->isWidgetType())
        return nullptr;
    return new StepListAccessible(static_cast<QXFwuUIStepView*>(object));
}

}  // namespace

void qxFwuInstallStepViewAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(stepViewInterface);
        return true;
    }();
    (void)installed;
}
