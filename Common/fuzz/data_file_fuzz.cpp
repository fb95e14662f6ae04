// An enciphered data file as the suite deciphers it (AES-256-CBC, zero IV, PKCS#7 padding checked).

#include "QXUtilities.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)QXUtilities::decryptData(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    return 0;
}
