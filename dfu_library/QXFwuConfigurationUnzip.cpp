// QXFwuConfiguration::unzipFile, apart from the configuration questions: a program that only asks them
// (DeviceHub) then does not load libarchive and its libraries at start.
#include "dfu_library/QXFwuConfiguration.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>

namespace {

// The entry's path inside the folder, or none when it would land outside it.
std::optional<std::filesystem::path> insideFolder(const std::filesystem::path& folder,
                                                  const std::filesystem::path& entry) {
    if (entry.empty() || entry.is_absolute() || entry.has_root_name())
        return std::nullopt;
    auto normal = entry.lexically_normal();
    if (normal.empty())
        return std::nullopt;
    for (const auto& part : normal)
        if (part == "..")
            return std::nullopt;
    return folder / normal;
}

bool linksDownward(const std::filesystem::path& target) {
    if (target.empty() || target.is_absolute() || target.has_root_name())
        return false;
    for (const auto& part : target)
        if (part == "..")
            return false;
    return true;
}

}  // namespace

bool QXFwuConfiguration::unzipFile(const std::filesystem::path& archivePath, const std::filesystem::path& folder,
                                   std::uint64_t maxBytes) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return false;
    archive* in = archive_read_new();
    archive_read_support_format_zip(in);
    if (archive_read_open_filename(in, archivePath.c_str(), 64 * 1024) != ARCHIVE_OK) {
        archive_read_free(in);
        return false;
    }
    archive* out = archive_write_disk_new();
    // Entries are written by their full path inside the folder, checked below. A link already on disk
    // is never followed by a later entry, so no entry reaches a place its own path does not name.
    archive_write_disk_set_options(
        out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    bool whole = true;
    bool oversize = false;
    std::uint64_t written = 0;
    archive_entry* entry = nullptr;
    int r;
    while (!oversize && ((r = archive_read_next_header(in, &entry)) == ARCHIVE_OK || r == ARCHIVE_WARN)) {
        const char* name = archive_entry_pathname(entry);
        auto target = name ? insideFolder(folder, name) : std::nullopt;
        bool safe = target.has_value();
        if (safe) {
            // A link may only point down into the folder: links through links then cannot climb out.
            if (const char* link = archive_entry_symlink(entry))
                safe = linksDownward(link);
            if (const char* hard = archive_entry_hardlink(entry)) {
                auto hardTarget = insideFolder(folder, hard);
                safe = hardTarget.has_value();
                if (safe)
                    archive_entry_set_hardlink(entry, hardTarget->c_str());
            }
        }
        if (!safe) {
            whole = false;
            archive_read_data_skip(in);
            continue;
        }
        // A size the entry claims is only a hint: the bytes are counted as they are written.
        if (archive_entry_size_is_set(entry) &&
            std::uint64_t(std::max<la_int64_t>(archive_entry_size(entry), 0)) > maxBytes - written) {
            oversize = true;
            break;
        }
        archive_entry_set_pathname(entry, target->c_str());
        archive_entry_set_perm(entry, archive_entry_filetype(entry) == AE_IFDIR ? 0755 : 0644);
        if (archive_write_header(out, entry) != ARCHIVE_OK) {
            whole = false;
            archive_read_data_skip(in);
            continue;
        }
        const void* block;
        size_t size;
        la_int64_t offset;
        std::uint64_t entryEnd = 0;
        int d;
        while ((d = archive_read_data_block(in, &block, &size, &offset)) == ARCHIVE_OK) {
            const std::uint64_t end = std::uint64_t(std::max<la_int64_t>(offset, 0)) + size;
            if (end > entryEnd) {
                if (end - entryEnd > maxBytes - written) {
                    oversize = true;
                    break;
                }
                written += end - entryEnd;
                entryEnd = end;
            }
            if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) {
                whole = false;
                break;
            }
        }
        if (d != ARCHIVE_EOF && d != ARCHIVE_OK)
            whole = false;
        if (archive_write_finish_entry(out) != ARCHIVE_OK)
            whole = false;
    }
    if (!oversize && r != ARCHIVE_EOF)
        whole = false;
    archive_write_close(out);
    archive_write_free(out);
    archive_read_close(in);
    archive_read_free(in);
    if (oversize) {
        std::filesystem::remove_all(folder, ec);
        std::filesystem::create_directories(folder, ec);
        return false;
    }
    return whole;
}
