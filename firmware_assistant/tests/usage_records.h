#pragma once
// The usage records FirmwareAssistant has written so far, for tests: every line of every file in the
// analytics folder beside its work folder (none when it wrote nothing). Main thread, between steps.
//   for (const QString& line : usageRecordLines()) if (line.contains("Device.")) ...

#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"

#include <QFile>
#include <QStringList>

#include <filesystem>

inline QStringList usageRecordLines() {
    QStringList lines;
    const auto folder = QXFwuUIController::firmwareWorkFolder().parent_path() / "analytics";
    if (!std::filesystem::exists(folder))
        return lines;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        QFile file(QString::fromStdString(entry.path().string()));
        file.open(QIODevice::ReadOnly);
        lines << QString::fromUtf8(file.readAll()).split('\n');
    }
    return lines;
}
