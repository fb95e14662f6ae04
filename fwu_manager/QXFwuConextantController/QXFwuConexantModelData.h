#pragma once
// One S3 record ready to be written to a Conexant chip: the write report's command byte, the low 16 bits
// of the record's address and its data bytes. A plain value; copy or move it freely: the bytes stay alive
// while any record refers to them.
//
//   QXFwuConexantModelData record;
//   record.data = std::vector<std::uint8_t>{0xAA, 0xBB};  // a copy of its own

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The data bytes of one record, read-only: a run inside a store the parser fills for all the records of
// a file (so parsing allocates per store, not per record), or a copy of their own when set from a vector.
class QXFwuConexantRecordBytes {
public:
    using value_type = std::uint8_t;
    using const_iterator = const std::uint8_t*;
    using iterator = const_iterator;

    QXFwuConexantRecordBytes() = default;
    QXFwuConexantRecordBytes(const std::vector<std::uint8_t>& bytes);  // NOLINT: a vector is a record's bytes
    // `first` points at `size` bytes inside `store`, which keeps them.
    QXFwuConexantRecordBytes(std::shared_ptr<const std::uint8_t[]> store, const std::uint8_t* first, std::size_t size)
        : first_(std::move(store), first), size_(static_cast<std::uint32_t>(size)) {}

    const std::uint8_t* data() const { return first_.get(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const_iterator begin() const { return first_.get(); }
    const_iterator end() const { return first_.get() + size_; }
    std::uint8_t operator[](std::size_t index) const { return first_[index]; }

    friend bool operator==(const QXFwuConexantRecordBytes& a, const std::vector<std::uint8_t>& b);

private:
    // Points at the first byte and owns the store (an aliasing pointer): a file's millions of records
    // each take as little room as their bytes are given.
    std::shared_ptr<const std::uint8_t[]> first_;
    std::uint32_t size_ = 0;
};

struct QXFwuConexantModelData {
    // Command byte that begins the write report.
    static constexpr std::uint8_t kWriteFlags = 0x60;

    // First, so the bytes below take the room its alignment leaves at its end: a record is 24 bytes, not
    // 32, and a 64 MiB image's two million records hold 16 MiB less.
    [[no_unique_address]] QXFwuConexantRecordBytes data;
    std::uint8_t flags = kWriteFlags;
    std::uint8_t addrMSB = 0;
    std::uint8_t addrLSB = 0;

    // The number of data bytes (at most 250: an S3 count of 255 less the address and checksum).
    std::uint8_t length() const { return static_cast<std::uint8_t>(data.size()); }
    std::uint32_t address() const { return (std::uint32_t{addrMSB} << 8) | addrLSB; }
};
