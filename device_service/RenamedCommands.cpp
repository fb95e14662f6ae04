/*
 * Replaces the suite's old command names in desktop entries by the new ones. withRenamedCommands
 * does the text work line by line: programOf takes the program out of a value, renamed looks up
 * its file name, and the new name goes back into the same folder. mendRenamedCommands applies that
 * to a folder's files, while retireFormerLoginItem applies it to one entry, passes the result
 * through withTryExec and writes the new file before it removes the old one. Nothing is kept
 * between calls.
 */
#include "RenamedCommands.h"

#include "DeviceHubTrace.h"

#include "platform/files/atomic_file.h"
#include "platform/paths/programs.h"

#include <system_error>

namespace fs = std::filesystem;

namespace {

// The program of an Exec value, as written (quoted or bare), and where it ends.
struct Program {
    std::string path;
    // An offset into the value as written. It can differ from the length of path, which has lost
    // its quotes and backslashes.
    std::size_t end = 0;
    bool quoted = false;
};

// A bare program ends at the first space or at the end of the value: "DeviceHub --quiet" gives the
// path DeviceHub and end 9, so the arguments keep their leading space. An empty value gives an
// empty path and end 0.
Program programOf(std::string_view value) {
    Program program;
    if (!value.empty() && value.front() == '"') {
        program.quoted = true;
        std::size_t i = 1;
        for (; i < value.size() && value[i] != '"'; ++i) {
            // The character after a backslash is taken literally, so an escaped quote does not end
            // the program. A backslash at the very end of the value is kept as it is.
            if (value[i] == '\\' && i + 1 < value.size())
                ++i;
            program.path += value[i];
        }
        // One past the closing quote; without a closing quote the program takes the rest of the
        // value.
        program.end = i < value.size() ? i + 1 : i;
        return program;
    }
    program.end = value.find(' ');
    if (program.end == std::string_view::npos)
        program.end = value.size();
    program.path = std::string(value.substr(0, program.end));
    return program;
}

// A path quoted as an Exec value quotes it: the characters the desktop-entry format reserves inside
// quotes take a backslash.
std::string quoted(const std::string& path) {
    std::string out = "\"";
    for (const char c : path) {
        // The reverse of the unescaping in programOf: a$b in a path is written a\$b.
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

// The new command for an old one; none when the name is no old command of the suite.
std::optional<std::string> renamed(const std::string& name) {
    // A program whose two names are equal is passed over, otherwise its entries would count as
    // changed on every run.
    for (const auto& program : orvik::paths::suitePrograms())
        if (name == program.bundle && program.bundle != program.command)
            return std::string(program.command);
    return std::nullopt;
}

}  // namespace

// Group headers play no part here, so matching lines in every group are mended.
std::optional<std::string> withRenamedCommands(std::string_view entry) {
    std::string out;
    bool changed = false;
    while (!entry.empty()) {
        const auto end = entry.find('\n');
        std::string_view line = entry.substr(0, end);
        entry = end == std::string_view::npos ? std::string_view() : entry.substr(end + 1);
        // Keeps a text without a final line break that way.
        const bool lastLine = end == std::string_view::npos;
        std::string mended(line);
        for (const std::string_view key : {"Exec=", "TryExec="}) {
            if (line.substr(0, key.size()) != key)
                continue;
            const std::string_view value = line.substr(key.size());
            const Program program = programOf(value);
            const fs::path path(program.path);
            // Only the file name is compared. With DeviceHub now orvik-devicehub, Exec="/opt/My
            // Apps/DeviceHub" %U becomes Exec="/opt/My Apps/orvik-devicehub" %U; all that follows
            // the program is copied from its end on.
            if (const auto command = renamed(path.filename().string())) {
                const std::string newPath =
                    path.has_parent_path() ? (path.parent_path() / *command).string() : *command;
                // A quoted program stays quoted: its folder may hold spaces.
                mended = std::string(key) + (program.quoted ? quoted(newPath) : newPath) +
                         std::string(value.substr(program.end));
                changed = true;
            }
        }
        out += mended;
        if (!lastLine)
            out += '\n';
    }
    if (!changed)
        return std::nullopt;
    return out;
}

int mendRenamedCommands(const fs::path& folder) {
    int mendedFiles = 0;
    std::error_code ec;
    // A folder that cannot be opened sets ec, and the result is 0. The file check in the loop uses
    // the same ec, but increment sets it anew, so one entry that cannot be examined does not end
    // the walk.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".desktop" || !it->is_regular_file(ec))
            continue;
        const auto text = orvik::files::readAll(it->path());
        if (!text)
            continue;
        const auto mended = withRenamedCommands(*text);
        if (!mended)
            continue;
        std::string error;
        const QString name = QString::fromStdString(it->path().string());
        if (orvik::files::writeAtomically(it->path(), *mended, &error)) {
            ++mendedFiles;
            hubTrace(kAppServiceCategory, 6, QStringLiteral("mended the renamed command in %1\n").arg(name));
        } else {
            hubTrace(kAppServiceCategory, 3,
                     QStringLiteral("cannot mend %1: %2\n").arg(name, QString::fromStdString(error)));
        }
    }
    return mendedFiles;
}

std::string withTryExec(std::string_view entry, std::string_view command) {
    constexpr std::string_view group = "[Desktop Entry]\n";
    const auto at = entry.find(group);
    // A TryExec at the start of a line counts in whichever group it stands. With one present, or
    // with no group header to insert after, the text comes back unchanged.
    if (at == std::string_view::npos || entry.starts_with("TryExec=") ||
        entry.find("\nTryExec=") != std::string_view::npos)
        return std::string(entry);
    // Right after the header the new line is sure to belong to this group; at the end of the text
    // it could fall into a later one.
    const auto split = at + group.size();
    return std::string(entry.substr(0, split)) + "TryExec=" + std::string(command) + "\n" +
           std::string(entry.substr(split));
}

bool retireFormerLoginItem(const fs::path& autostart) {
    const fs::path former = autostart / "DeviceHub.desktop";
    const fs::path current = autostart / (std::string(orvik::paths::commandOf("DeviceHub")) + ".desktop");
    std::error_code ec;
    if (!fs::is_regular_file(former, ec))
        return false;
    const QString name = QString::fromStdString(former.string());
    std::string error;
    // An entry that already has the new name is not overwritten. This also completes an earlier
    // call that wrote the new file but could not remove the old: only the removal is left.
    if (!fs::exists(current, ec)) {
        const auto text = orvik::files::readAll(former, &error, 64 * 1024);
        if (!text) {
            hubTrace(kAppServiceCategory, 3,
                     QStringLiteral("cannot read %1: %2\n").arg(name, QString::fromStdString(error)));
            return false;
        }
        const std::string renamedText = withRenamedCommands(*text).value_or(*text);
        // Until this has succeeded the old file is the user's only copy, so a failure returns
        // before the removal.
        if (!orvik::files::writeAtomically(current, withTryExec(renamedText, orvik::paths::commandOf("DeviceHub")),
                                           &error)) {
            hubTrace(kAppServiceCategory, 3,
                     QStringLiteral("cannot move %1: %2\n").arg(name, QString::fromStdString(error)));
            return false;
        }
    }
    if (!fs::remove(former, ec)) {
        hubTrace(kAppServiceCategory, 3,
                 QStringLiteral("cannot remove %1: %2\n").arg(name, QString::fromStdString(ec.message())));
        return false;
    }
    hubTrace(
        kAppServiceCategory, 6,
        QStringLiteral("the former login item %1 is now %2\n").arg(name, QString::fromStdString(current.string())));
    return true;
}
