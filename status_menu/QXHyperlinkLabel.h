#pragma once
// A release-notes style link: blue, underlined text that opens its URL in the desktop's browser when
// clicked, when Return is pressed on it after Tab reached it, or when a screen reader asks for its press
// action (it speaks as a link named by its text, with its address as description). Only http and https
// open; a failure is traced. The URL never becomes markup. Shared by the update sheets and
// FirmwareAssistant; GUI thread only; the parent owns the label.
//
//     auto* link = qxHyperlinkLabel(localized("Release notes"), url, view);

#include <QLabel>
#include <QString>

QLabel* qxHyperlinkLabel(const QString& text, const QString& url, QWidget* parent);
