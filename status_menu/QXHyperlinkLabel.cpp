#include "status_menu/QXHyperlinkLabel.h"

#include "Common/QXTrace.h"
#include "platform/desktop/desktop.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QTextDocument>
#include <QUrl>

namespace {

// Marks the labels made here, so the accessibility factory speaks for them and for no other label.
constexpr char kLinkProperty[] = "orvikHyperlinkUrl";

// Such a label as a screen reader meets it: a link whose press opens it, as a click does. Qt's own
// interface for labels is a plain text without actions, so a screen reader could not follow it.
class LinkAccessible : public QAccessibleWidget {
public:
    explicit LinkAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::Link) {}

    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString& action) override {
        if (action != pressAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        auto* label = static_cast<QLabel*>(widget());
        if (label->isEnabled())
            emit label->linkActivated(label->property(kLinkProperty).toString());
    }
    QStringList keyBindingsForAction(const QString& action) const override {
        if (action == pressAction())
            return {QStringLiteral("Return")};
        return QAccessibleWidget::keyBindingsForAction(action);
    }
};

// One Tab stop for the link, a focus frame while it has the keyboard, and Return, Enter or Space follow it
// as a click does (a label's own keyboard links take a second Tab to reach and leave Return to the dialog's
// default button before that).
class LinkLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) &&
            !(event->modifiers() & ~Qt::KeypadModifier)) {
            event->accept();
            emit linkActivated(property(kLinkProperty).toString());
            return;
        }
        QLabel::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent* event) override {
        QLabel::paintEvent(event);
        if (!hasFocus())
            return;
        QStylePainter painter(this);
        QStyleOptionFocusRect frame;
        frame.initFrom(this);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, frame);
    }
};

QAccessibleInterface* linkInterface(const QString& className, QObject* object) {
    if (className != QLatin1String("QLabel") || !object || !object->property(kLinkProperty).isValid())
        return nullptr;
    return new LinkAccessible(static_cast<QLabel*>(object));
}

}  // namespace

QLabel* qxHyperlinkLabel(const QString& text, const QString& url, QWidget* parent) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(linkInterface);
        return true;
    }();
    (void)factoryInstalled;
    auto* link = new LinkLabel(parent);
    // Set before anything asks for the label's accessible interface, which is made once and kept.
    link->setProperty(kLinkProperty, url);
    link->setTextFormat(Qt::RichText);
    link->setText(QStringLiteral("<a href=\"%1\" style=\"color:blue; text-decoration:underline\">%2</a>")
                      .arg(url.toHtmlEscaped(), text.toHtmlEscaped()));
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    link->setFocusPolicy(Qt::StrongFocus);
    link->setOpenExternalLinks(false);
    // A tip is drawn as markup only when it looks like markup, so an escaped address with '&' but no '<'
    // showed "&amp;": as a paragraph it always reads as the address itself.
    link->setToolTip(Qt::convertFromPlainText(url, Qt::WhiteSpaceNoWrap));
    link->setAccessibleName(text);
    link->setAccessibleDescription(url);
    QObject::connect(link, &QLabel::linkActivated, link, [url](const QString&) {
        std::string why;
        if (!orvik::desktop::openUrl(QUrl(url), &why))
            QXTrace::writeLine(QStringLiteral("Link not opened: %1").arg(QString::fromStdString(why)), 19, 2);
    });
    return link;
}
