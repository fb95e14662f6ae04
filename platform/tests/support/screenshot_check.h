#pragma once
// The screenshot programs' one check of a picture: a widget that drew nothing grabs as one flat colour
// (or as no image at all), so a picture shows something when it holds more than one colour.
//
//     if (!image.save(path) || !orvik::testing::showsSomething(QImage(path))) return 1;

#include <QImage>
#include <QString>

#include <cstdio>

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

// Writes the picture to `path` when it shows something; else, or when it cannot be written, says which
// picture is missing on standard error and answers false.
inline bool savePicture(const QImage& image, const QString& path) {
    if (showsSomething(image) && image.save(path))
        return true;
    std::fprintf(stderr, "no picture at %s\n", qPrintable(path));
    return false;
}

}  // namespace orvik::testing
