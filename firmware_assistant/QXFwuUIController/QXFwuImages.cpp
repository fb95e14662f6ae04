#include "firmware_assistant/QXFwuUIController/QXFwuImages.h"

#include "platform/paths/paths.h"

#include <QHash>

namespace QXFwuImages {

QImage named(const QString& name) {
    // One image object per name, so views that compare pictures by identity see the same picture as one.
    static QHash<QString, QImage> loaded;
    if (auto found = loaded.find(name); found != loaded.end())
        return *found;
    const auto file = orvik::paths::bundle("FirmwareAssistant") / (name.toStdString() + ".png");
    QImage image(QString::fromStdString(file.string()));
    loaded.insert(name, image);
    return image;
}

}  // namespace QXFwuImages
