#pragma once
// Firmware packages as the maker ships them, for tests: a zip archive (written by libarchive) holding
// "info.xml" and the files it names.
#include <archive.h>
#include <archive_entry.h>

#include <QByteArray>
#include <filesystem>
#include <string>
#include <vector>

namespace package_testing {

// One member of a package; a non-empty `symlink` makes it a link to that target instead of a file.
struct ZipEntry {
    std::string path;
    QByteArray content = {};
    std::string symlink = {};
};

// Writes the archive at `path`; false when libarchive could not.
inline bool writeZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
    archive* a = archive_write_new();
    bool ok =
        archive_write_set_format_zip(a) == ARCHIVE_OK && archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
    for (const ZipEntry& e : entries) {
        if (!ok)
            break;
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_perm(entry, 0644);
        if (!e.symlink.empty()) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.symlink.c_str());
            ok = archive_write_header(a, entry) == ARCHIVE_OK;
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, e.content.size());
            ok = archive_write_header(a, entry) == ARCHIVE_OK &&
                 archive_write_data(a, e.content.constData(), size_t(e.content.size())) == e.content.size();
        }
        archive_entry_free(entry);
    }
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

// The descriptions ("info.xml") of the packages the virtual products take, as their maker ships them.
// The Serel 30's: its Conexant chip, 3.0.0, from the S-records of "chip.s3".
inline QByteArray serelPackageInfo() {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<buildVector version="3.0.0">
    <usbPid>0A30</usbPid>
    <files>
        <file name="chip.s3" content="firmware" target="headset" version="3.0.0"/>
    </files>
</buildVector>
)";
}
// The Taldor 50 base's, in its update mode (0B21): its DECT image, 5.1.0, in "base.hex".
inline QByteArray taldorBasePackageInfo() {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<buildVector version="5.1.0">
    <usbPid>0B21</usbPid>
    <files>
        <file name="base.hex" content="firmware" target="headset" subtarget="dect" version="5.1.0"/>
    </files>
</buildVector>
)";
}

}  // namespace package_testing
