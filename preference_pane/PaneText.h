#pragma once
// The pane's words: localized texts by key from the pane bundle's "Localizable.strings", then the table it
// shares with the menu bar item (the key itself when neither has it), the softphone status lines and the product ids
// the pane treats apart. Class-free functions; any thread; nothing throws.
//
//     label->setText(pane::localized("Check for updates"));

#include <QString>
#include <QStringList>

namespace pane {

inline constexpr char kPaneProgram[] = "Orvik Lumadesk";
inline constexpr char kDeviceService[] = "OrvikDeviceService";
inline constexpr int kPrefCategory = 18;
inline constexpr int kSheetCategory = 27;

QString localized(const QString& key);

// The softphone's name as the lists show it: a CounterPath softphone other than Bria or X-Lite without
// the leading "CounterPath ".
QString shownSoftphoneName(const QString& name);
// Whether a CounterPath name keeps its prefix ("Bria", "X-Lite") or is shortened.
bool isShortenedCounterPathName(const QString& name);
// The status line under a softphone's name (already localized); none (a null string) for the empty name.
QString softphoneStatusText(const QString& name, int state);
// The base name of the softphone's picture, with "_inactive" (state 7) or "_warning" (not ready).
QString softphoneImageName(const QString& name, int state);

bool isCorvane(const QString& productId);
bool isBrandor(const QString& productId);
inline bool isAdapter(const QString& productId) {
    return isCorvane(productId) || isBrandor(productId);
}
// Products whose picture depends on how the headset is worn.
bool isHeadsetFamily(const QString& productId);

}  // namespace pane
