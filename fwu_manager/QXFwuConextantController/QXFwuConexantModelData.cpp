#include "fwu_manager/QXFwuConextantController/QXFwuConexantModelData.h"

#include <algorithm>

QXFwuConexantRecordBytes::QXFwuConexantRecordBytes(const std::vector<std::uint8_t>& bytes) : size_(bytes.size()) {
    if (bytes.empty())
        return;
    auto copy = std::make_shared_for_overwrite<std::uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), copy.get());
    first_ = copy.get();
    store_ = std::move(copy);
}

bool operator==(const QXFwuConexantRecordBytes& a, const std::vector<std::uint8_t>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}
