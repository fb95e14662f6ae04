/*
 * Gathers headset keypad digits in a string the caller owns, changing it on key release only, and
 * pauses playing media players if a preference allows it.
 */
#include "QXCallManagerCommon.h"

#include "QXCallManagerTrace.h"
#include "QXUtilities.h"

#include "platform/media/media_players.h"

#include <QStringList>

namespace QXCallManagerCommon {

void phoneKeyNumber(QString& typed, char key, bool pressed) {
    if (pressed)
        return;
    typed.append(QLatin1Char(key));
    callManagerTrace(QStringLiteral("fromHeadsetPhoneKeyNumber: %1").arg(QLatin1Char(key)));
}

void phoneKeyClear(QString& typed, bool pressed) {
    // Traced on press and release alike, whereas a digit is traced on release only.
    callManagerTrace(QStringLiteral("fromHeadsetPhoneKeyClear"));
    if (!pressed && !typed.isEmpty())
        typed = QString::fromLatin1("", 0);
}

void pauseiTune() {
    // An exact match: "true" or "1" pauses nothing.
    if (QXUtilities::getValueFromUserDefaultForKey(QStringLiteral("pauseITune")).toString() != QLatin1String("TRUE"))
        return;
    orvik::media::pausePlayingPlayers([](const QStringList& paused) {
        if (!paused.isEmpty())
            callManagerTrace(QStringLiteral(" ITune Paused successfully "));
    });
}

}  // namespace QXCallManagerCommon
