/*
 * Gives a record its own copy of a vector's bytes, and compares record bytes with a vector by
 * length and content.
 */
#include "fwu_manager/QXFwuConextantController/QXFwuConexantModelData.h"

#include <algorithm>

QXFwuConexantRecordBytes::QXFwuConexantRecordBytes(const std::vector<std::uint8_t>& bytes)
    : size_(static_cast<std::uint32_t>(bytes.size())) {
    if (bytes.empty())
        return;
    // Left uninitialised because the copy below fills every byte.
    auto copy = std::make_shared_for_overwrite<std::uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), copy.get());
    first_ = std::move(copy);
}

static_assert(sizeof(QXFwuConexantModelData) <= 24, "a record takes the room of its byte pointer and count");

bool operator==(const QXFwuConexantRecordBytes& a, const std::vector<std::uint8_t>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}
