#pragma once
// A stand-in program that writes each argument it was started with, ended by a NUL byte (arguments may hold line
// breaks), to a record file, for the programs the menu bar item starts (xdg-open, FirmwareAssistant, the pane host).
// The record appears whole (written aside, then renamed), so a test waits for it and reads it at once.

#include "platform/tests/support/private_bus.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace status_menu_testing {

class RecordingProgram {
public:
    RecordingProgram(const std::filesystem::path& folder, const std::string& name)
        : record_(folder / (name + ".record")) {
        std::filesystem::create_directories(folder);
        const auto script = folder / name;
        std::ofstream(script) << "#!/bin/sh\n: > '" << record_.string()
                              << ".part'\nfor a in \"$@\"; do printf '%s\\0' \"$a\" >> '" << record_.string()
                              << ".part'; done\nmv '" << record_.string() << ".part' '" << record_.string() << "'\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }

    // The arguments of the first start; none within the time: an empty list.
    QStringList arguments(std::chrono::milliseconds wait = std::chrono::seconds(5)) const {
        orvik::testing::waitUntil([&] { return std::filesystem::exists(record_); }, wait);
        std::ifstream in(record_);
        QStringList lines;
        for (std::string line; std::getline(in, line, '\0');)
            lines << QString::fromStdString(line);
        return lines;
    }
    bool started() const { return std::filesystem::exists(record_); }
    void forget() const { std::filesystem::remove(record_); }

private:
    std::filesystem::path record_;
};

}  // namespace status_menu_testing
