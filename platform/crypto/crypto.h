#pragma once
// Secure random bytes, SHA-1 and Base64 on libcrypto, for the protocols that name them (the WebSocket
// opening handshake and frame masks, softphone transaction ids).
//
// Stateless functions, safe from any thread. The random source can fail (libcrypto not seeded): the
// caller then gets none and decides; the others cannot fail.
//
//     const auto key = orvik::crypto::randomBytes(16);
//     if (key) send(orvik::crypto::base64(*key));

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace orvik::crypto {

// `count` bytes from the system's secure random source; none when it cannot deliver them.
std::optional<QByteArray> randomBytes(qsizetype count);
std::optional<std::uint32_t> randomUInt32();

// The 20-byte SHA-1 digest of the bytes.
QByteArray sha1(const QByteArray& bytes);

// Standard Base64 (RFC 4648 alphabet, "=" padding) on one line, without line breaks.
QByteArray base64(const QByteArray& bytes);

}  // namespace orvik::crypto
