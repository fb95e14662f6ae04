#include "status_menu/QXHyperlinkLabel.h"

#include "Common/QXTrace.h"
#include "platform/desktop/desktop.h"

#include <QUrl>

QLabel* qxHyperlinkLabel(const QString& text, const QString& url, QWidget* parent) {
    auto* link = new QLabel(parent);
    link->setTextFormat(Qt::RichText);
    link->setText(QStringLiteral("<a href=\"%1\" style=\"color:blue; text-decoration:underline\">%2</a>")
                      .arg(url.toHtmlEscaped(), text.toHtmlEscaped()));
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    link->setOpenExternalLinks(false);
    link->setToolTip(url.toHtmlEscaped());
    QObject::connect(link, &QLabel::linkActivated, link, [url](const QString&) {
        std::string why;
        if (!orvik::desktop::openUrl(QUrl(url), &why))
            QXTrace::writeLine(QStringLiteral("Release notes not opened: %1").arg(QString::fromStdString(why)), 19, 2);
    });
    return link;
}
