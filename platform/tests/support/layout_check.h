#pragma once
// The screenshot programs' check of a window's layout, on the state they photograph: every visible label and
// button gets the room its text needs (its size hint, or its height for its width where it wraps), no two
// visible siblings overlap, no two texts are drawn over each other wherever their widgets sit, and no visible
// widget lies outside its window. The programs run it at the default font and with the application font
// scaled (ORVIK_FONT_SCALE, 1.25 and 1.5), so text that only fits the default font is caught too.
//
// Each state's check also holds the window to accessibility_check.h: every control named, every control a
// user acts on reached by Tab; and with ORVIK_PAUSE_ON_STATES=1 each state then waits for a walker that
// meets the window through AT-SPI (state_pause.h).
//
// Widgets Qt lays out inside a composite widget (a combo box's, a tab bar's or a scroll bar's parts) are its
// own business and not walked; widgets inside a scrolled view are checked for fit but may lie outside the
// view. A widget drawn over others on purpose (a busy overlay) carries the property "orvikOverlay".
//
//     int main(int argc, char** argv) {
//         QApplication application(argc, argv);
//         orvik::testing::applyFontScale();
//         orvik::testing::LayoutFaults layout;
//         ...  layout.check(window, "state-name");   (after each picture)
//         return layout.report(argv[0]) ? 0 : 1;
//
// Header only, main thread (widgets).

#include "platform/tests/support/accessibility_check.h"
#include "platform/tests/support/state_pause.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QRect>
#include <QScrollBar>
#include <QSizeGrip>
#include <QStringList>
#include <QTabBar>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace orvik::testing {

// Scales the application font by ORVIK_FONT_SCALE when it is set; the scale in use (1 without it).
inline double applyFontScale() {
    const char* text = std::getenv("ORVIK_FONT_SCALE");
    const double scale = text ? std::atof(text) : 1.0;
    if (scale > 0 && scale != 1.0) {
        QFont font = QApplication::font();
        font.setPointSizeF(font.pointSizeF() * scale);
        QApplication::setFont(font);
    }
    return scale > 0 ? scale : 1.0;
}

namespace detail {

inline QString describe(const QWidget* widget) {
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        text = label->text();
    else if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        text = button->text();
    const QString name = widget->objectName().isEmpty() ? QString() : QStringLiteral(" ") + widget->objectName();
    return QStringLiteral("%1%2%3").arg(QString::fromLatin1(widget->metaObject()->className()), name,
                                        text.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(text.left(40)));
}

// Composite widgets whose parts Qt places itself.
inline bool placesItsOwnParts(const QWidget* widget) {
    return qobject_cast<const QComboBox*>(widget) || qobject_cast<const QTabBar*>(widget) ||
           qobject_cast<const QScrollBar*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QMenuBar*>(widget) || qobject_cast<const QProgressBar*>(widget);
}

// The part of a scrolled view whose children may be scrolled out of sight.
inline bool isScrolledViewport(const QWidget* widget) {
    const auto* area =
        widget->parentWidget() ? qobject_cast<const QAbstractScrollArea*>(widget->parentWidget()) : nullptr;
    return area && area->viewport() == widget;
}

// Drawn over others on purpose: marked so, or a window's resize grip in its corner.
inline bool isOverlay(const QWidget* widget) {
    return widget->property("orvikOverlay").toBool() || qobject_cast<const QSizeGrip*>(widget);
}

// A widget's text needs: its size hint, its height for its width where the text wraps.
inline QString textFault(const QWidget* widget) {
    const QSize size = widget->size();
    QSize needed;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        if (label->text().isEmpty())
            return {};
        needed = label->sizeHint();
        if (label->wordWrap() || label->hasHeightForWidth())
            needed = QSize(0, label->heightForWidth(size.width()));
        else if (label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text()))
            needed.setWidth(label->minimumSizeHint().width());
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        // A button of an icon alone has no text to cut.
        if (button->text().isEmpty())
            return {};
        needed = button->sizeHint();
    } else {
        return {};
    }
    // A pixel of rounding either way is no cut.
    if (needed.width() <= size.width() + 1 && needed.height() <= size.height() + 1)
        return {};
    return QStringLiteral("%1 is %2x%3 but needs %4x%5")
        .arg(describe(widget))
        .arg(size.width())
        .arg(size.height())
        .arg(needed.width())
        .arg(needed.height());
}

// Where a widget's text is drawn, in the window's coordinates and cut to what its parents show: a label's text
// as its alignment places it, a button's whole face. Empty for a widget without text.
inline QRect textRect(const QWidget* window, const QWidget* widget) {
    QRect local;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        if (label->text().isEmpty())
            return {};
        const QRect room =
            label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
        if (label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text()))
            local = room;
        else
            local = label->fontMetrics().boundingRect(
                room, int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0), label->text());
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        if (button->text().isEmpty())
            return {};
        local = button->rect();
    } else {
        return {};
    }
    QRect shown(widget->mapTo(window, local.topLeft()), local.size());
    for (const QWidget* up = widget; up && up != window; up = up->parentWidget())
        shown &= QRect(up->mapTo(window, QPoint(0, 0)), up->size());
    return shown;
}

struct PlacedText {
    const QWidget* widget;
    QRect rect;
};

// Visible once the window shows: a window photographed without being shown counts too.
inline QList<QWidget*> visibleChildren(const QWidget* widget) {
    QList<QWidget*> children;
    for (QWidget* child : widget->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (!child->isWindow() && child->isVisibleTo(widget))
            children.push_back(child);
    return children;
}

inline void walk(const QWidget* window, const QWidget* widget, bool scrolled, QStringList& faults,
                 QList<PlacedText>& texts) {
    if (QString fault = textFault(widget); !fault.isEmpty())
        faults << fault;
    if (!isOverlay(widget))
        if (const QRect rect = textRect(window, widget); !rect.isEmpty())
            texts.push_back({widget, rect});
    if (!scrolled && !isOverlay(widget)) {
        const QRect inWindow(widget->mapTo(window, QPoint(0, 0)), widget->size());
        if (!window->rect().contains(inWindow))
            faults << QStringLiteral("%1 lies outside its window").arg(describe(widget));
    }
    if (placesItsOwnParts(widget))
        return;
    const auto children = visibleChildren(widget);
    const bool viewport = isScrolledViewport(widget);
    for (int i = 0; i < children.size(); ++i) {
        for (int j = i + 1; j < children.size() && !viewport; ++j) {
            if (isOverlay(children[i]) || isOverlay(children[j]))
                continue;
            if (children[i]->geometry().intersects(children[j]->geometry()))
                faults << QStringLiteral("%1 overlaps %2").arg(describe(children[i]), describe(children[j]));
        }
        walk(window, children[i], scrolled || viewport, faults, texts);
    }
}

// Two texts drawn over each other, whichever widgets hold them (a text inside a widget is its own business).
inline void findOverlappingTexts(const QList<PlacedText>& texts, QStringList& faults) {
    for (int i = 0; i < texts.size(); ++i)
        for (int j = i + 1; j < texts.size(); ++j) {
            const PlacedText& a = texts[i];
            const PlacedText& b = texts[j];
            if (a.widget->isAncestorOf(b.widget) || b.widget->isAncestorOf(a.widget))
                continue;
            if (a.rect.intersects(b.rect))
                faults << QStringLiteral("%1 is drawn over %2").arg(describe(a.widget), describe(b.widget));
        }
}

}  // namespace detail

// What does not fit in the window as it shows now (call it after the picture is taken: grabbing lays a
// window out that was never shown), each fault prefixed with `state`.
inline QStringList layoutFaults(const QWidget* window, const QString& state) {
    QStringList faults;
    if (!window)
        return faults;
    QApplication::processEvents();
    QList<detail::PlacedText> texts;
    detail::walk(window, window, false, faults, texts);
    detail::findOverlappingTexts(texts, faults);
    for (QString& fault : faults)
        fault.prepend(state + QStringLiteral(": "));
    return faults;
}

// The faults of every state a program photographs.
class LayoutFaults {
public:
    // The layout, and the window as a screen reader and a keyboard user meet it (accessibility_check.h).
    void check(const QWidget* window, const QString& state) {
        faults_ << layoutFaults(window, state) << accessibilityFaults(window, state);
        pauseOnState(const_cast<QWidget*>(window), state);
    }
    // A fault the program finds by a check of its own, reported with the others.
    void add(const QString& state, const QString& fault) { faults_ << state + QStringLiteral(": ") + fault; }
    // Prints each fault on standard error; true when there was none.
    bool report(const char* program) const {
        for (const QString& fault : faults_)
            std::fprintf(stderr, "%s: layout: %s\n", program, qPrintable(fault));
        return faults_.isEmpty();
    }

private:
    QStringList faults_;
};

}  // namespace orvik::testing
