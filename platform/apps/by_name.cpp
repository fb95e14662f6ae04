#include "platform/apps/by_name.h"

#include <QDir>
#include <QStandardPaths>

namespace orvik::apps {

std::optional<Application> findByName(std::string_view name) {
    if (name.empty())
        return std::nullopt;
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
        const QStringList files = QDir(folder).entryList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name);
        for (const QString& file : files) {
            // The entry that takes effect for this id: an earlier folder's, or none when it is hidden.
            const auto entry = desktopEntryFor(file.chopped(8).toStdString());
            if (!entry)
                continue;
            auto application = load(*entry);
            if (application && application->name == name)
                return application;
        }
    }
    return std::nullopt;
}

}  // namespace orvik::apps
