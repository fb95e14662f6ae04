#pragma once
// Firmware packages as the maker ships them, for tests: a zip archive (written by libarchive) holding
// "info.xml" and the files it names.
#include <archive.h>
#include <archive_entry.h>

#include <QByteArray>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace package_testing {

// Writes the archive at `path`; false when libarchive could not.
inline bool writeZip(const std::filesystem::path& path, const std::vector<std::pair<std::string, QByteArray>>& files) {
    archive* a = archive_write_new();
    bool ok =
        archive_write_set_format_zip(a) == ARCHIVE_OK && archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
    for (const auto& [name, content] : files) {
        if (!ok)
            break;
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, content.size());
        ok = archive_write_header(a, entry) == ARCHIVE_OK &&
             archive_write_data(a, content.constData(), size_t(content.size())) == content.size();
        archive_entry_free(entry);
    }
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

}  // namespace package_testing
