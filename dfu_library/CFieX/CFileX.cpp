/*
 * Gives one set of file operations two backings: a C stream and a growable block of memory. The
 * stream version keeps its stream in a holder that contains null while no file is open, and the
 * operations that need a stream throw when they find none. Open must therefore succeed first
 * there, while a memory file works without it and creates its image when first needed. In both,
 * reads and writes share a single position, which Seek sets and each transfer advances.
 */
#include "dfu_library/CFieX/CFileX.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

CFileX::CFileX() {
    common_impl_ = new CStringX();
}

CFileX::~CFileX() {
    CFileX::Close();
}

CStringX CFileX::GetFilePath() const {
    return *common_impl_;
}

void CFileX::SetFilePath(const wchar_t* path) {
    *common_impl_ = path;
}

bool CFileX::Open(const wchar_t* path, std::uint32_t flags) {
    SetFilePath(path);
    if (!specific_impl_)
        specific_impl_ = new std::FILE*(nullptr);
    // Write wins over read: modeRead | modeWrite (3) gives "r+b". With neither bit, as with
    // modeCreate alone (4), Open fails before the current stream is closed, though the stored path
    // has already changed.
    const char* mode = (flags & modeWrite) ? "r+b" : (flags & modeRead) ? "rb" : nullptr;
    if (!mode)
        return false;
    Close();
    const Utf8 file(path);
    if (flags & modeCreate) {
        // "r+b" cannot create a file, so creation is a step of its own: "wb" empties an existing
        // file, "ab" leaves its content alone. The open below decides the result.
        std::FILE* created = std::fopen(file, (flags & modeNoTruncate) ? "ab" : "wb");
        if (created)
            std::fclose(created);
    }
    std::FILE* stream = std::fopen(file, mode);
    if (!stream) {
        std::printf("Oh dear, something went wrong with read()! %s\n", std::strerror(errno));
        return false;
    }
    *specific_impl_ = stream;
    return true;
}

void CFileX::Close() {
    if (specific_impl_ && *specific_impl_) {
        std::fclose(*specific_impl_);
        *specific_impl_ = nullptr;
    }
}

namespace {
std::FILE* streamOf(const SmartPtr<std::FILE*>& holder) {
    return holder ? *holder : nullptr;
}
}  // namespace

void CFileX::SetLength(std::uint64_t length) {
    std::FILE* f = streamOf(specific_impl_);
    // The flush comes first so that bytes still in the stream's buffer are not written after the
    // cut.
    if (!f || std::fflush(f) != 0 || ::ftruncate(::fileno(f), off_t(length)) != 0)
        throw CExceptionX(L"Chsize Error");
}

std::uint64_t CFileX::GetLength() const {
    std::FILE* f = streamOf(specific_impl_);
    const long here = f ? std::ftell(f) : -1;
    if (here < 0)
        throw CExceptionX(L"Tell Error");
    // The length is found by moving to the end and asking for the position; the old position is
    // then put back, so callers see no movement.
    if (std::fseek(f, 0, SEEK_END) != 0)
        throw CExceptionX(L"Seek Error");
    const long length = std::ftell(f);
    if (length < 0)
        throw CExceptionX(L"Tell Error");
    if (std::fseek(f, here, SEEK_SET) != 0)
        throw CExceptionX(L"Seek Error");
    return std::uint64_t(length);
}

void CFileX::Write(const void* data, std::uint32_t count) {
    if (count == 0)
        return;
    std::FILE* f = streamOf(specific_impl_);
    auto bytes = static_cast<const std::uint8_t*>(data);
    std::uint32_t done = 0;
    // Resumes after a partial write. No progress, a null stream or null data all leave done below
    // count, which the check after the loop turns into an exception.
    while (f && data && done < count) {
        const std::size_t n = std::fwrite(bytes + done, 1, count - done, f);
        if (n == 0)
            break;
        done += std::uint32_t(n);
    }
    // A write the stream only buffered may still fail on its way to the file (a full disk): it is pushed out
    // here, where the failure can be told, rather than at a close nothing checks.
    if (done < count || std::fflush(f) != 0)
        throw CExceptionX(L"Write Error");
}

std::uint32_t CFileX::Read(void* buffer, std::uint32_t count) {
    std::FILE* f = streamOf(specific_impl_);
    if (!f || (count && !buffer))
        throw CExceptionX(L"Read Error");
    auto bytes = static_cast<std::uint8_t*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        const std::size_t n = std::fread(bytes + done, 1, count - done, f);
        done += std::uint32_t(n);
        // fread gives 0 both at the end and on an error, and only ferror tells them apart. A count
        // lower than requested therefore means the file ended.
        if (n == 0) {
            if (std::ferror(f))
                throw CExceptionX(L"Read Error");
            break;
        }
    }
    return done;
}

void CFileX::Seek(std::int64_t offset, std::uint32_t origin) {
    std::FILE* f = streamOf(specific_impl_);
    const int whence = origin == end ? SEEK_END : SEEK_SET;
    // An unknown origin would have become SEEK_SET above; it is refused here before the stream
    // moves.
    if (!f || (origin != begin && origin != end) || std::fseek(f, long(offset), whence) != 0)
        throw CExceptionX(L"Seek Error");
}

std::uint64_t CFileX::GetPosition() const {
    std::FILE* f = streamOf(specific_impl_);
    const long here = f ? std::ftell(f) : -1;
    if (here < 0)
        throw CExceptionX(L"GetPosition Error");
    return std::uint64_t(here);
}

bool CFileX::GetStatus(const wchar_t* path, FileStatus& status) {
    struct stat st {};
    // On failure status is left untouched.
    if (!path || ::stat(Utf8(path), &st) != 0)
        return false;
    status.m_mtime = CTimeX(std::int64_t(st.st_mtime));
    status.m_size = std::int64_t(st.st_size);
    return true;
}

CMemFileX::Image& CMemFileX::image() {
    if (!image_)
        image_ = new Image();
    return *image_;
}

bool CMemFileX::Open(const wchar_t* path, std::uint32_t) {
    SetFilePath(path);
    return true;
}

void CMemFileX::SetLength(std::uint64_t length) {
    if (length > 0xFFFFFFFFull)
        throw CExceptionX(L"Chsize Error");
    auto& m = image();
    // Shrinking lowers only the length and keeps the storage; the position stays where it was in
    // either case.
    if (m.bytes.size() < length)
        m.bytes.resize(length);
    m.length = std::uint32_t(length);
}

std::uint64_t CMemFileX::GetLength() const {
    return image_ ? image_->length : 0;
}

std::uint64_t CMemFileX::GetPosition() const {
    return image_ && image_->position > 0 ? std::uint64_t(image_->position) : 0;
}

void CMemFileX::Write(const void* data, std::uint32_t count) {
    if (count == 0)
        return;
    auto& m = image();
    // Summed in 64 bits so the limit can be tested: position 0xFFFFFFF0 plus 0x20 bytes gives
    // 0x100000010 and is refused, not wrapped to 0x10.
    const std::uint64_t endOfWrite = std::uint64_t(m.position) + count;
    if (!data || m.position < 0 || endOfWrite > 0xFFFFFFFFull)
        throw CExceptionX(L"Write Error");
    if (m.length < endOfWrite)
        m.length = std::uint32_t(endOfWrite);
    if (m.bytes.size() < m.length)
        m.bytes.resize(std::max<std::size_t>(m.bytes.size() * 2, m.length));
    std::memcpy(m.bytes.data() + m.position, data, count);
    m.position = std::int64_t(endOfWrite);
}

std::uint32_t CMemFileX::Read(void* buffer, std::uint32_t count) {
    if (!image_)
        return 0;
    auto& m = *image_;
    // This also protects the unsigned subtraction below, which would wrap for a position past the
    // end.
    if (m.position < 0 || m.position >= std::int64_t(m.length))
        return 0;
    const std::uint32_t n = std::min<std::uint32_t>(count, m.length - std::uint32_t(m.position));
    if (n && !buffer)
        throw CExceptionX(L"Read Error");
    std::memcpy(buffer, m.bytes.data() + m.position, n);
    m.position += n;
    return n;
}

void CMemFileX::Seek(std::int64_t offset, std::uint32_t origin) {
    auto& m = image();
    if (origin == begin) {
        if (offset < 0)
            throw CExceptionX(L"Seek Error");
        // A position past the end is accepted: reads there return 0, and a write extends the
        // image.
        m.position = offset;
    } else if (origin == end) {
        m.position = std::int64_t(m.length) + offset;
    }
}
