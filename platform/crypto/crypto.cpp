/*
 * Wraps libcrypto calls so that callers deal in QByteArray values, with the library writing
 * straight into buffers sized beforehand. randomUInt32() is built on randomBytes() and passes its
 * failure on.
 */
#include "platform/crypto/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <climits>
#include <cstring>

namespace orvik::crypto {

std::optional<QByteArray> randomBytes(qsizetype count) {
    // RAND_bytes takes an int, so a larger count is refused rather than cut by the cast below. A
    // count of 0 gives an empty array, not a failure.
    if (count < 0 || count > INT_MAX)
        return std::nullopt;
    QByteArray bytes(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
        return std::nullopt;
    return bytes;
}

std::optional<std::uint32_t> randomUInt32() {
    const auto bytes = randomBytes(sizeof(std::uint32_t));
    if (!bytes)
        return std::nullopt;
    std::uint32_t value = 0;
    std::memcpy(&value, bytes->constData(), sizeof value);
    return value;
}

QByteArray sha1(const QByteArray& bytes) {
    QByteArray digest(SHA_DIGEST_LENGTH, Qt::Uninitialized);
    SHA1(reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<size_t>(bytes.size()),
         reinterpret_cast<unsigned char*>(digest.data()));
    return digest;
}

QByteArray base64(const QByteArray& bytes) {
    // EVP_EncodeBlock writes one line without breaks, padded, and a terminating zero; it takes an int
    // length, so longer inputs go through in whole 3-byte groups.
    constexpr qsizetype kPiece = (INT_MAX / 4 / 3) * 3;
    QByteArray text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    // kPiece is a multiple of 3, so "=" can appear only at the end of the last piece and the
    // pieces join into one valid text.
    for (qsizetype at = 0; at < bytes.size(); at += kPiece) {
        const qsizetype length = std::min(kPiece, bytes.size() - at);
        // Four characters for each started group of 3 bytes, plus the terminating zero: 4 bytes
        // need 8 + 1. The count returned leaves that zero out, so it is not appended.
        QByteArray piece((length + 2) / 3 * 4 + 1, Qt::Uninitialized);
        const int written =
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(piece.data()),
                            reinterpret_cast<const unsigned char*>(bytes.constData() + at), static_cast<int>(length));
        text.append(piece.constData(), written);
    }
    return text;
}

}  // namespace orvik::crypto
