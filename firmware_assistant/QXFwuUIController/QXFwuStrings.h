#pragma once
// The updater's shown texts by key, from the string table of FirmwareAssistant's bundle; a key missing
// from the table shows itself. Reads the table on each call (texts are asked for when a view changes,
// not while drawing). Any thread.
//
//     button->setText(fwuLocalized("Continue"));

#include <QString>

QString fwuLocalized(const char* key);
