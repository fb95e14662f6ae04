// Deciphering of the suite's enciphered data files (device configuration, device images).

#include "QXUtilities.h"
#include "orvik_build_config.h"

#include "QXTrace.h"
#include "platform/files/atomic_file.h"
#include "platform/paths/paths.h"
#include "platform/plist/plist.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <limits>
#include <memory>

namespace {

constexpr int kPrefCategory = 18;
constexpr std::size_t kKeyLength = 32;
// The device configuration and the device pictures take tens of KiB; this is far above any of them.
constexpr std::size_t kMaxDataFileBytes = 16 * 1024 * 1024;

// The installation's key for data files: "DataFileKey" in the suite's system settings,
// the build's default when the installation does not set one. It is never written to a trace.
constexpr char kDefaultDataFileKey[] = ORVIK_DATA_FILE_KEY;
static_assert(sizeof kDefaultDataFileKey - 1 == kKeyLength);

void trace(const QString& text) {
    QXTrace::writeLine(text, kPrefCategory, 2);
}

std::optional<std::string> dataFileKey() {
    const auto settings = orvik::plist::readFile(orvik::paths::systemPreferences() / "com.orvik.suite.plist");
    std::optional<std::string> configured = settings ? settings.value->string("DataFileKey") : std::nullopt;
    if (!configured)
        return std::string(kDefaultDataFileKey);
    if (configured->size() != kKeyLength) {
        trace(QStringLiteral("The data-file key setting does not hold 32 bytes\n"));
        return std::nullopt;
    }
    return configured;
}

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

}  // namespace

std::optional<QByteArray> QXUtilities::decryptFile(const QString& path) {
    std::string error;
    auto bytes = orvik::files::readAll(path.toStdString(), &error, kMaxDataFileBytes);
    if (!bytes) {
        trace(QStringLiteral("No data is available for decryption: %1\n").arg(QString::fromStdString(error)));
        return std::nullopt;
    }
    return decryptData(QByteArray::fromStdString(*bytes));
}

std::optional<QByteArray> QXUtilities::decryptData(const QByteArray& enciphered) {
    const auto key = dataFileKey();
    if (!key)
        return std::nullopt;
    if (enciphered.size() > std::numeric_limits<int>::max() - EVP_MAX_BLOCK_LENGTH) {
        trace(QStringLiteral("Decryption of data is failed.\n"));
        return std::nullopt;
    }
    const unsigned char iv[16] = {};
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr,
                                       reinterpret_cast<const unsigned char*>(key->data()), iv) != 1) {
        trace(QStringLiteral("crpto reference is not created \n"));
        return std::nullopt;
    }
    // PKCS#7 padding is checked by the final step: a wrong key or damaged padding fails there.
    EVP_CIPHER_CTX_set_padding(context.get(), 1);

    QByteArray plain(enciphered.size() + EVP_MAX_BLOCK_LENGTH, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    int updated = 0;
    if (EVP_DecryptUpdate(context.get(), out, &updated, reinterpret_cast<const unsigned char*>(enciphered.constData()),
                          static_cast<int>(enciphered.size())) != 1) {
        ERR_clear_error();
        trace(QStringLiteral("Decryption of data is failed.\n"));
        return std::nullopt;
    }
    int finished = 0;
    if (EVP_DecryptFinal_ex(context.get(), out + updated, &finished) != 1) {
        const unsigned long status = ERR_get_error();
        ERR_clear_error();
        trace(QStringLiteral("Error in decryption : %1 ").arg(static_cast<int>(ERR_GET_REASON(status))));
        return std::nullopt;
    }
    plain.truncate(updated + finished);
    return plain;
}
