#pragma once
// The updater's fonts follow the desktop's: a size is given against the 13 points of the desktop's own text,
// so a user's larger font makes every text of the updater larger by as much. GUI thread only (it reads the
// application font); never fails.
//
//     title->setFont(qxFwuFont(17, true));

#include <QApplication>
#include <QFont>

inline QFont qxFwuFont(double points, bool bold = false) {
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * points / 13.0);
    font.setBold(bold);
    return font;
}

// Every step's title: five thirds of the desktop's text at any size of it (15 points over the 9 of a desktop
// without a font of its own), so that a larger desktop font leaves the title as far above the text as before.
inline QFont qxFwuTitleFont() {
    return qxFwuFont(13.0 * 5 / 3, true);
}
