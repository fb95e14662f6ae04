#include "platform/files/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

namespace orvik::files {

namespace {

constexpr mode_t kNewFileMode = 0644;

bool fail(std::string* error, const std::string& what) {
    if (error)
        *error = what + ": " + std::strerror(errno);
    return false;
}

std::string temporaryPrefix(const std::filesystem::path& path) {
    // Appended piece by piece: GCC 12 warns (-Wrestrict, wrongly) on a literal + a temporary string.
    std::string prefix = ".";
    prefix += path.filename().string();
    prefix += ".tmp-";
    return prefix;
}

// Removes the temporaries of this file whose writer is gone: left by a crash between creating and renaming.
void removeStaleTemporaries(const std::filesystem::path& path) {
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const auto prefix = temporaryPrefix(path);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const auto name = entry.path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        // "<pid>-XXXXXX"
        const char* first = name.data() + prefix.size();
        const char* last = name.data() + name.size();
        pid_t writer = 0;
        const auto [end, parsed] = std::from_chars(first, last, writer);
        if (parsed != std::errc() || writer <= 0 || last - end != 7 || *end != '-')
            continue;
        if (writer == ::getpid() || ::kill(writer, 0) == 0 || errno != ESRCH)
            continue;
        std::filesystem::remove(entry.path(), ec);
    }
}

// Creates "<prefix>XXXXXX" with six random letters and digits, as mkostemp does, but with the mode given
// less the umask (mkostemp's 0600 ignores the umask). `prefix` becomes the name made; -1 with errno on
// failure.
int createTemporary(std::string& prefix, mode_t mode) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::size_t stem = prefix.size();
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return -1;
        prefix.resize(stem);
        for (const unsigned char byte : random)
            prefix += kLetters[byte % (sizeof kLetters - 1)];
        const int fd = ::open(prefix.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// The rename is durable only once the folder's entry is on disk too.
bool syncFolder(const std::filesystem::path& path, std::string* error) {
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail(error, "cannot open the folder of " + path.string());
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync a folder
    if (!synced)
        fail(error, "cannot sync the folder of " + path.string());
    ::close(fd);
    return synced;
}

}  // namespace

bool writeAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* error) {
    std::error_code ec;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), ec);
    removeStaleTemporaries(path);

    // Only a regular file's mode is kept: through a link to /dev/zero it would be the device's 0666.
    struct stat existing {};
    const bool keepMode = ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);

    std::string temp = (path.parent_path() / (temporaryPrefix(path) + std::to_string(::getpid()) + "-")).string();
    // A file that keeps its mode is written closed to others until that mode is given: it may be 0600.
    const int fd = createTemporary(temp, keepMode ? 0600 : kNewFileMode);
    if (fd < 0)
        return fail(error, "cannot create a temporary file for " + path.string());
    auto abandon = [&](const std::string& what) {
        fail(error, what);
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    };
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return abandon("cannot write " + temp);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if ((keepMode && ::fchmod(fd, existing.st_mode & 07777) != 0) || ::fsync(fd) != 0)
        return abandon("cannot finish " + temp);
    ::close(fd);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        fail(error, "cannot replace " + path.string());
        ::unlink(temp.c_str());
        return false;
    }
    return syncFolder(path, error);
}

bool seedCopy(const std::filesystem::path& seed, const std::filesystem::path& copy, std::string* error,
              std::size_t maxBytes) {
    std::error_code ec;
    if (std::filesystem::exists(copy, ec))
        return true;
    const auto bytes = readAll(seed, error, maxBytes);
    return bytes && writeAtomically(copy, *bytes, error);
}

std::optional<std::filesystem::path> keepAside(const std::filesystem::path& path, std::string* error) {
    const std::string base = path.string() + ".unreadable";
    for (int n = 1; n <= 99; ++n) {
        const std::string aside = n == 1 ? base : base + "." + std::to_string(n);
        // Never over an earlier file kept aside: that one holds what a former start could not read.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
            return aside;
        if (errno == EINVAL || errno == ENOSYS) {  // a file system that cannot refuse to replace
            struct stat taken {};
            if (::lstat(aside.c_str(), &taken) == 0)
                continue;
            if (::rename(path.c_str(), aside.c_str()) == 0)
                return aside;
        }
        if (errno != EEXIST) {
            fail(error, "cannot keep " + path.string() + " aside as " + aside);
            return std::nullopt;
        }
    }
    errno = EEXIST;
    fail(error, "cannot keep " + path.string() + " aside: " + base + " and its numbered names are taken");
    return std::nullopt;
}

std::string_view kindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

FileVersion versionOf(const std::filesystem::path& path) {
    FileVersion version;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return version;
    version.exists = true;
    version.device = status.st_dev;
    version.inode = status.st_ino;
    version.size = status.st_size;
    version.modified = std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
    version.changed = std::int64_t{status.st_ctim.tv_sec} * 1000000000 + status.st_ctim.tv_nsec;
    return version;
}

namespace {

// The one reader behind readAll and readAllBytes; Buffer grows by resize(n) and keeps what was read.
template <typename Buffer>
std::optional<Buffer> readRegularFile(const std::filesystem::path& path, std::string* error, std::size_t maxBytes) {
    auto file = FileInPieces::open(path, error, maxBytes);
    if (!file)
        return std::nullopt;
    Buffer bytes;
    // One read into a buffer of the file's size: firmware images run to many megabytes. A file that
    // grows meanwhile (or reports no size, as /proc does) is read on to its end, within the cap.
    std::size_t filled = 0;
    bytes.resize(std::min<std::size_t>(file->size() > 0 ? file->size() + 1 : 4096,
                                       maxBytes == kNoSizeCap ? kNoSizeCap : maxBytes + 1));
    for (;;) {
        if (filled == bytes.size())
            bytes.resize(std::min(bytes.size() * 2, maxBytes == kNoSizeCap ? kNoSizeCap : maxBytes + 1));
        const auto n = file->read(bytes.data() + filled, bytes.size() - filled, error);
        if (!n)
            return std::nullopt;
        if (*n == 0)
            break;
        filled += *n;
    }
    bytes.resize(filled);
    return bytes;
}

}  // namespace

std::optional<FileInPieces> FileInPieces::open(const std::filesystem::path& path, std::string* error,
                                               std::size_t maxBytes) {
    FileInPieces file;
    file.path_ = path.string();
    file.maxBytes_ = maxBytes;
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    file.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file.fd_ < 0)
        return file.refuse(error, std::string("cannot open: ") + std::strerror(errno));
    struct stat status {};
    if (::fstat(file.fd_, &status) != 0)
        return file.refuse(error, std::string("cannot read: ") + std::strerror(errno));
    if (S_ISDIR(status.st_mode)) {
        file.close();  // a folder reads as nothing, as a stream over it does
        return file;
    }
    // A device or a FIFO may never end (/dev/zero) or never answer: only files are read.
    if (!S_ISREG(status.st_mode))
        return file.refuse(error, "not read: it is " + std::string(kindOf(status.st_mode)));
    if (static_cast<std::uint64_t>(status.st_size) > maxBytes)
        return file.refuse(error, "not read: its " + std::to_string(status.st_size) + " bytes are more than the " +
                                      std::to_string(maxBytes) + " allowed");
    file.size_ = static_cast<std::size_t>(status.st_size);
    return file;
}

FileInPieces::FileInPieces(FileInPieces&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      maxBytes_(other.maxBytes_),
      read_(other.read_) {}

FileInPieces& FileInPieces::operator=(FileInPieces&& other) noexcept {
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        maxBytes_ = other.maxBytes_;
        read_ = other.read_;
    }
    return *this;
}

FileInPieces::~FileInPieces() {
    close();
}

void FileInPieces::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

std::nullopt_t FileInPieces::refuse(std::string* error, const std::string& why) {
    if (error)
        *error = path_ + ": " + why;
    close();
    return std::nullopt;
}

std::optional<std::size_t> FileInPieces::read(char* into, std::size_t room, std::string* error) {
    if (fd_ < 0 || room == 0)
        return std::size_t{0};
    for (;;) {
        const ssize_t n = ::read(fd_, into, room);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return refuse(error, std::string("cannot read: ") + std::strerror(errno));
        read_ += static_cast<std::size_t>(n);
        if (read_ > maxBytes_)
            return refuse(error, "not read: it grew past the " + std::to_string(maxBytes_) + " bytes allowed");
        if (n == 0)
            close();
        return static_cast<std::size_t>(n);
    }
}

void FileBytes::resize(std::size_t size) {
    if (size > capacity_) {
        auto grown = std::make_unique_for_overwrite<char[]>(size);
        std::copy_n(bytes_.get(), size_, grown.get());
        bytes_ = std::move(grown);
        capacity_ = size;
    }
    size_ = size;
}

std::optional<std::string> readAll(const std::filesystem::path& path, std::string* error, std::size_t maxBytes) {
    return readRegularFile<std::string>(path, error, maxBytes);
}

std::optional<FileBytes> readAllBytes(const std::filesystem::path& path, std::string* error, std::size_t maxBytes) {
    return readRegularFile<FileBytes>(path, error, maxBytes);
}

}  // namespace orvik::files
