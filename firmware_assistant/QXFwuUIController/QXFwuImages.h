#pragma once
// The updater's own pictures (the step dots and the logo): PNG resources of FirmwareAssistant's bundle
// folder, found by name ("BlueDot" is BlueDot.png). A picture's size in points is its size in pixels.
// Main thread (QImage loading is reentrant, but the views that use them are not). A missing or unreadable
// picture is a null image; the views then draw no picture and keep their text.
//
//     cell.setImage(QXFwuImages::named("GrayDot"));

#include <QImage>
#include <QString>

namespace QXFwuImages {

QImage named(const QString& name);

}  // namespace QXFwuImages
