#include "platform/files/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace orvik::files {

namespace {

bool fail(std::string* error, const std::filesystem::path& path, const std::string& why) {
    if (error)
        *error = path.string() + ": " + why;
    return false;
}

}  // namespace

AppendFile::~AppendFile() {
    close();
}

void AppendFile::setPath(std::filesystem::path path, mode_t newFileMode) {
    close();
    path_ = std::move(path);
    newFileMode_ = newFileMode;
}

void AppendFile::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool AppendFile::open(std::string* error) {
    // Non-blocking: opening a FIFO for writing would otherwise wait for a reader that may never come.
    const int fd =
        ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, newFileMode_);
    if (fd < 0)
        return fail(error, path_, std::string("cannot open: ") + std::strerror(errno));
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int reason = errno;
        ::close(fd);
        return fail(error, path_, std::string("cannot open: ") + std::strerror(reason));
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return fail(error, path_, "not written: it is " + std::string(kindOf(status.st_mode)));
    }
    fd_ = fd;
    device_ = status.st_dev;
    inode_ = status.st_ino;
    return true;
}

bool AppendFile::append(std::string_view bytes, std::size_t capBytes, OverCap rule, std::string* error) {
    if (path_.empty())
        return fail(error, path_, "no file is set");
    // One look at the path tells a removed or replaced file from the one held, and gives its size.
    struct stat status {};
    const bool held =
        fd_ >= 0 && ::stat(path_.c_str(), &status) == 0 && status.st_dev == device_ && status.st_ino == inode_;
    if (!held) {
        close();
        if (!open(error))
            return false;
        if (::fstat(fd_, &status) != 0)
            return fail(error, path_, std::string("cannot read its size: ") + std::strerror(errno));
    }
    if (static_cast<std::uint64_t>(status.st_size) > capBytes) {
        if (rule == OverCap::refuse)
            return fail(error, path_,
                        "not written: its " + std::to_string(status.st_size) + " bytes are more than the " +
                            std::to_string(capBytes) + " allowed");
        if (::ftruncate(fd_, 0) != 0)
            return fail(error, path_, std::string("cannot empty: ") + std::strerror(errno));
    }
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0)
        return fail(error, path_, std::string("cannot write: ") + std::strerror(errno));
    if (static_cast<std::size_t>(written) == bytes.size())
        return true;
    const std::string cut =
        "cannot write: " + std::to_string(written) + " of " + std::to_string(bytes.size()) + " bytes written";
    const std::string undone = takeBack(written);
    return fail(error, path_, undone.empty() ? cut : cut + ", " + undone);
}

std::string AppendFile::takeBack(ssize_t written) {
    // A full disk or a file size limit ended the write part way. With O_APPEND the offset is now the end of
    // the part written, so the line started `written` bytes before it; the file is cut back there unless
    // another writer has appended behind the part since (its line would go too).
    const off_t end = ::lseek(fd_, 0, SEEK_CUR);
    struct stat status {};
    if (end < 0 || ::fstat(fd_, &status) != 0)
        return std::string("the part is left: ") + std::strerror(errno);
    if (end < written)
        return "the part is left: the file ends before it";
    if (status.st_size != end)
        return "the part is left: another writer appended after it";
    if (::ftruncate(fd_, end - written) != 0)
        return std::string("the part is left: ") + std::strerror(errno);
    return {};
}

}  // namespace orvik::files
