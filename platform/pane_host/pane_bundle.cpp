/*
 * Turns a bundle folder into the path of the library to load, or into a reason for refusing it.
 * libraryOf reads the plist from disk, has libraryNamed judge its contents and then looks for the
 * file itself. libraryNamed touches no disk, so its rules can be tried on a plist built in memory.
 */
#include "platform/pane_host/pane_bundle.h"

#include <QString>
#include <system_error>

namespace orvik::pane {
namespace {

// The nullopt converts to the callers' optional result, so a refusal is one return statement;
// without an error string the reason is dropped.
std::nullopt_t fail(std::string* error, std::string reason) {
    if (error)
        *error = std::move(reason);
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> libraryNamed(const std::filesystem::path& folder, const plist::Value& info,
                                                  std::string* error) {
    const auto id = info.string("CFBundleIdentifier");
    if (!id || QString::fromStdString(*id).compare(QLatin1String(kPaneIdentifier), Qt::CaseInsensitive) != 0)
        return fail(error, "the pane at " + folder.string() + " is not " + kPaneIdentifier + " (identifier \"" +
                               id.value_or("") + "\")");
    const auto library = info.string("CFBundleExecutable");
    if (!library || library->empty())
        return fail(error, "the pane at " + folder.string() + " names no library");
    // The name comes from a file anyone may have edited: only a plain name inside the folder loads.
    if (library->find('/') != std::string::npos || library->find('\0') != std::string::npos || library->front() == '.')
        return fail(error, "the pane's library name \"" + *library + "\" is not a plain file name");
    // Joining an absolute name would replace the folder altogether; the slash check above rules
    // that out, and the leading-dot check stops "..".
    return folder / *library;
}

std::optional<std::filesystem::path> libraryOf(const std::filesystem::path& folder, std::string* error) {
    const auto read = plist::readFile(folder / "Info.plist");
    if (!read)
        return fail(error, "cannot read " + (folder / "Info.plist").string() + ": " + read.error);
    auto library = libraryNamed(folder, *read.value, error);
    if (!library)
        return library;
    // With an error code the lookup does not throw: a path that cannot be examined counts as
    // missing.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*library, ec))
        return fail(error, "the pane's library " + library->string() + " is missing");
    return library;
}

}  // namespace orvik::pane
