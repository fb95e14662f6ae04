#pragma once
// A file that lines are appended to, such as a trace or a usage log, kept open between lines.
//
// Each line goes out in one write(2) on a descriptor opened with O_APPEND, so a line is on disk whole or
// not at all when the program dies, and the lines of two writers never mix. A write cut short (a full disk,
// a file size limit) is taken back: the file is cut to where the line began, so the next line that fits
// starts on a line of its own. Before each line the path is
// looked at once (stat): a file that was removed or replaced (rotated) is opened again, so the line goes
// to the file now at the path. Only a regular file is written: the path is opened non-blocking and its
// kind checked on the descriptor, so a FIFO, a device (a link to /dev/zero or /dev/full), a socket or a
// folder in its place is refused without waiting, and refused again at every line until it is replaced.
//
// The size cap is the caller's: OverCap::empty empties a file that holds more than the cap before the
// line (a trace keeps its most recent part), OverCap::refuse drops the line and keeps the file as it is.
//
// Failure: append() returns false with the reason in *error and the line is lost; nothing throws.
// Threads: one object is not for two threads at once; the caller holds its own lock.
//
//     files::AppendFile trace;
//     trace.setPath(home / ".local/state/orvik/SkypeBridge.log");
//     std::string error;
//     if (!trace.append("\n2026-01-01 10:00:00  Skype INFO ready", 0x9FFFFF, files::OverCap::empty, &error)) ...

#include "platform/files/atomic_file.h"

#include <sys/types.h>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvik::files {

enum class OverCap { empty, refuse };

class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // The file lines go to from now on; the one held is closed. An empty path writes nothing. A file
    // made by the first line gets the mode given.
    void setPath(std::filesystem::path path, mode_t newFileMode = 0644);
    const std::filesystem::path& path() const { return path_; }

    // Appends the bytes in one write, within the cap (a file that holds more than capBytes is over it).
    bool append(std::string_view bytes, std::size_t capBytes = kNoSizeCap, OverCap rule = OverCap::refuse,
                std::string* error = nullptr);

    void close();

private:
    bool open(std::string* error);
    // After a write cut short: removes the part written; what went wrong when it could not.
    std::string takeBack(ssize_t written);

    std::filesystem::path path_;
    mode_t newFileMode_ = 0644;
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace orvik::files
