#pragma once
// The updater's shown texts by key. Until the strings table of the bundle is read, a key shows itself,
// which is also what a key missing from the table shows. Any thread.
//
//     button->setText(fwuLocalized("Continue"));

#include <QString>

inline QString fwuLocalized(const char* key) { return QString::fromUtf8(key); }
