#pragma once
// The screenshot programs' one check of a picture: a widget that drew nothing grabs as one flat colour
// (or as no image at all), so a picture shows something when it holds more than one colour.
//
//     if (!image.save(path) || !orvik::testing::showsSomething(QImage(path))) return 1;

#include <QImage>

namespace orvik::testing {

inline bool showsSomething(const QImage& image) {
    if (image.isNull())
        return false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

}  // namespace orvik::testing
