#pragma once
// Files the suite rewrites are replaced whole: a temporary file beside the target, then rename.
//
// A reader sees the old contents or the new, never a mix, and after a crash the file is one of the two.
// The replacement keeps an existing regular file's permission bits; a new file, or one that replaces
// anything else (a link to a device, a FIFO), gets 0644 less the process's umask. The temporary is a
// hidden file ".<name>.tmp-<pid>-XXXXXX" in the same folder; temporaries a crashed writer left behind
// (their process gone) are removed by the next write of the same file. Failures give the reason in *error.
//
// readAll reads a regular file whole (a folder reads as nothing). Anything else (a device such as
// /dev/zero, a FIFO, a socket) is refused unread, as is a file of more than maxBytes, so no reader can
// hang on a file that never ends or fill memory with one that is far too big. readAllBytes is the same
// read for big files, into a buffer that is not zero-filled first.
//
//     std::string error;
//     if (!files::writeAtomically(path, bytes, &error)) trace(error);
//     auto settings = files::readAll(path, &error, 1024 * 1024);
//     if (!files::seedCopy(shipped, usersCopy, &error, 1024 * 1024)) trace(error);

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::files {

// What tells one version of a file from another without reading it: a rewrite replaces the file (a new
// inode), and its times are to the nanosecond, so an edit in place shows too. A link is followed; two
// absent files are the same version.
struct FileVersion {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds
    std::int64_t changed = 0;
    bool operator==(const FileVersion&) const = default;
};
FileVersion versionOf(const std::filesystem::path& path);

inline constexpr std::size_t kNoSizeCap = std::numeric_limits<std::size_t>::max();

bool writeAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* error = nullptr);
std::optional<std::string> readAll(const std::filesystem::path& path, std::string* error = nullptr,
                                   std::size_t maxBytes = kNoSizeCap);

// A user's own copy of a shipped file, made once: while `copy` does not exist it is made a whole copy of
// `seed` (read as readAll reads it, at most maxBytes; written as writeAtomically writes), so a full disk
// leaves no copy rather than one cut short that would pass for the user's at every later start. A copy
// that exists is the user's and is left as it is. False, with the reason, when there is no copy and
// none could be made.
bool seedCopy(const std::filesystem::path& seed, const std::filesystem::path& copy, std::string* error = nullptr,
              std::size_t maxBytes = kNoSizeCap);

// Moves what stands at `path` (a file, a link, a FIFO, a folder) to "<path>.unreadable", or to
// "<path>.unreadable.2" and on when that name is taken, before a new file is written in its place: what
// cannot be read now may still hold the user's values. Moved, not copied, so it is kept whole even on a
// full disk and even when it is closed to us. Where it went, or nothing with the reason.
std::optional<std::filesystem::path> keepAside(const std::filesystem::path& path, std::string* error = nullptr);

// What a path that is not a regular file is, for the reason a read or a write refuses it: "a folder",
// "a FIFO", "a character device"...
std::string_view kindOf(mode_t mode);

// A file's bytes in a buffer nothing writes before the read does: a reader of firmware images that run to
// many megabytes neither zero-fills them first nor copies them after.
class FileBytes {
public:
    const char* data() const { return bytes_.get(); }
    char* data() { return bytes_.get(); }
    std::size_t size() const { return size_; }
    std::string_view view() const { return {bytes_.get(), size_}; }
    // Keeps the bytes held; room added is left unwritten for the caller to fill.
    void resize(std::size_t size);

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// A file read a piece at a time with readAll's checks and refusals, for readers that take a firmware image
// as it comes rather than holding it whole: open() refuses what readAll refuses (a folder opens as an empty
// file), and read() fails once the file has grown past the cap. Failures give the reason in *error; a
// failed read closes the file. Move-only; one thread at a time.
//     auto file = files::FileInPieces::open(path, &error, cap);
//     while (file && (n = file->read(buffer, sizeof buffer, &error)) && *n > 0) take(buffer, *n);
class FileInPieces {
public:
    static std::optional<FileInPieces> open(const std::filesystem::path& path, std::string* error = nullptr,
                                            std::size_t maxBytes = kNoSizeCap);
    FileInPieces(FileInPieces&& other) noexcept;
    FileInPieces& operator=(FileInPieces&& other) noexcept;
    ~FileInPieces();

    // The size the file had when opened (0 for a folder): a hint, as a file may grow or shrink meanwhile.
    std::size_t size() const { return size_; }
    // Up to `room` more bytes into `into`: how many, 0 at the end; none on a failure.
    std::optional<std::size_t> read(char* into, std::size_t room, std::string* error = nullptr);

private:
    FileInPieces() = default;
    void close();
    std::nullopt_t refuse(std::string* error, const std::string& why);

    std::string path_;
    int fd_ = -1;
    std::size_t size_ = 0;
    std::size_t maxBytes_ = kNoSizeCap;
    std::size_t read_ = 0;
};

// readAll, with the same checks and refusals, into a FileBytes.
std::optional<FileBytes> readAllBytes(const std::filesystem::path& path, std::string* error = nullptr,
                                      std::size_t maxBytes = kNoSizeCap);

}  // namespace orvik::files
