#pragma once
// A release-notes style link: blue, underlined text that opens its URL in the desktop's browser when
// clicked (http and https only; a failure is traced). The URL never becomes markup. Shared by the update
// sheets and FirmwareAssistant; GUI thread only; the parent owns the label.
//
//     auto* link = qxHyperlinkLabel(localized("Release notes"), url, view);

#include <QLabel>
#include <QString>

QLabel* qxHyperlinkLabel(const QString& text, const QString& url, QWidget* parent);
