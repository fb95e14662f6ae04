#pragma once
// Splits a fuzz input into the blocks a download delivers: the first byte sets the block size
// (1 to 256 bytes), the rest is the document. Blocks thus cut through tags, texts and characters.

#include <QByteArray>
#include <QByteArrayList>

#include <cstddef>
#include <cstdint>

inline QByteArrayList deliveredBlocks(const std::uint8_t* data, std::size_t size) {
    QByteArrayList blocks;
    if (size == 0)
        return blocks;
    const std::size_t blockSize = std::size_t{data[0]} + 1;
    for (std::size_t at = 1; at < size; at += blockSize) {
        const std::size_t length = std::min(blockSize, size - at);
        blocks.append(QByteArray(reinterpret_cast<const char*>(data + at), static_cast<qsizetype>(length)));
    }
    return blocks;
}
