// The crypto wrappers against published vectors, and the trusted certificates an installation names.

#include "platform/crypto/crypto.h"
#include "platform/paths/paths.h"
#include "platform/plist/plist.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/temp_dir.h"
#include "platform/trust/trusted_certificates.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QSslConfiguration>

namespace {

TEST(Crypto, Sha1AndBase64MatchTheirStandards) {
    // FIPS 180 and RFC 4648 test vectors.
    EXPECT_EQ(orvik::crypto::sha1("abc").toHex(), QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d"));
    // Empty input has a digest of its own and is not an error.
    EXPECT_EQ(orvik::crypto::sha1("").toHex(), QByteArray("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
    // The lengths cover each padding: one byte over a multiple of three ends in "==", two bytes
    // over in "=", and an exact multiple in none.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, encoded] : vectors)
        EXPECT_EQ(orvik::crypto::base64(plain), QByteArray(encoded)) << plain;
    // 300 bytes encode to 400 characters, enough for an encoder that wraps its lines to show a
    // newline. Three bytes of 0xFB encode to "+/v7", so the round trip also covers the two
    // characters in which the URL alphabet differs.
    const QByteArray long_(300, '\xFB');
    EXPECT_FALSE(orvik::crypto::base64(long_).contains('\n'));
    EXPECT_EQ(QByteArray::fromBase64(orvik::crypto::base64(long_)), long_);
}

// Two equal runs of 16 random bytes are too unlikely to make this test flaky. A size of 0 succeeds
// with an empty array, while a negative size gives no value.
TEST(Crypto, RandomBytesHaveTheSizeAskedAndDiffer) {
    const auto a = orvik::crypto::randomBytes(16);
    const auto b = orvik::crypto::randomBytes(16);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 16);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(orvik::crypto::randomBytes(0), QByteArray());
    EXPECT_FALSE(orvik::crypto::randomBytes(-1));
    EXPECT_TRUE(orvik::crypto::randomUInt32());
}

// Gives each test a fresh certificate authority and a settings folder of its own. A test writes
// the TrustedCertificates setting with setSetting, asks for the certificates, and looks for the
// extra authority among them.
class TrustedCertificates : public ::testing::Test {
protected:
    void SetUp() override {
        QProcess openssl;
        // Makes a self-signed certificate with the openssl command, which must be in PATH. -nodes
        // leaves the key without a passphrase, so the command does not stop to ask for one.
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
                       "1", "-subj", "/CN=Orvik Extra CA", "-keyout",
                       QString::fromStdString((folder / "ca.key").string()), "-out", ca});
        ASSERT_TRUE(openssl.waitForFinished(60000));
        // Finishing is not succeeding: openssl can end in time with an error and leave no usable
        // certificate.
        ASSERT_EQ(openssl.exitCode(), 0);
    }
    // Takes a value of whatever type, so that tests can also write settings of the wrong kind. A
    // failed ASSERT here ends only this helper, and the test that called it goes on.
    void setSetting(const orvik::plist::Value& value) {
        ASSERT_TRUE(
            orvik::plist::writeFile(orvik::paths::systemPreferences() / "com.orvik.suite.plist",
                                    orvik::plist::Value(orvik::plist::Dictionary{{"TrustedCertificates", value}})));
    }
    bool includesExtraCa(const QList<QSslCertificate>& certificates) {
        for (const QSslCertificate& certificate : certificates) {
            if (certificate.subjectInfo(QSslCertificate::CommonName).contains(QStringLiteral("Orvik Extra CA")))
                return true;
        }
        return false;
    }

    // The folder has to be declared first: the two members below are built from its path, and
    // members are initialised in the order of their declaration.
    orvik::testing::TempDir folder;
    orvik::testing::ScopedEnv systemSettings{"ORVIK_SYSCONF_DIR", folder.path().string()};
    QString ca = QString::fromStdString((folder / "ca.pem").string());
};

TEST_F(TrustedCertificates, SystemStoreAloneWithoutTheSetting) {
    QStringList problems;
    const auto certificates = orvik::trust::trustedCertificates(&problems);
    EXPECT_EQ(certificates.size(), QSslConfiguration::systemCaCertificates().size());
    EXPECT_TRUE(problems.isEmpty());
}

TEST_F(TrustedCertificates, TheStoreIsBuiltOnceUntilTheSettingChanges) {
    setSetting(ca.toStdString());
    const auto first = orvik::trust::trustedCertificates();
    // The counter may already have been raised by earlier tests in the process, so only its
    // difference from this point is compared.
    const auto built = orvik::trust::storesBuilt();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(orvik::trust::trustedCertificates(), first);
    EXPECT_EQ(orvik::trust::storesBuilt(), built);

    // The same file, now in an array beside an integer, is a changed setting: one new store is
    // built, and the integer is its one problem.
    setSetting(orvik::plist::Array{ca.toStdString(), std::int64_t{5}});
    QStringList problems;
    EXPECT_TRUE(includesExtraCa(orvik::trust::trustedCertificates(&problems)));
    EXPECT_EQ(orvik::trust::storesBuilt(), built + 1);
    EXPECT_EQ(problems.size(), 1) << "the same store tells its problems again";
    problems.clear();
    // This call builds nothing, as the counter below shows, yet it must still report the problem,
    // so the problems have to be kept with the store.
    orvik::trust::trustedCertificates(&problems);
    EXPECT_EQ(problems.size(), 1);
    EXPECT_EQ(orvik::trust::storesBuilt(), built + 1);
}

TEST_F(TrustedCertificates, NamedFilesAreAddedAndBadEntriesReported) {
    setSetting(ca.toStdString());
    EXPECT_TRUE(includesExtraCa(orvik::trust::trustedCertificates()));

    // One good entry and two bad ones, an integer and a missing file: the bad ones give a problem
    // each and do not keep the good one out.
    setSetting(orvik::plist::Array{ca.toStdString(), std::int64_t{5}, (folder / "missing.pem").string()});
    QStringList problems;
    EXPECT_TRUE(includesExtraCa(orvik::trust::trustedCertificates(&problems)));
    EXPECT_EQ(problems.size(), 2) << problems.join(u'\n').toStdString();

    // A setting that is neither a text nor an array is one problem as a whole, and the authority
    // added by the setting before must be gone.
    setSetting(std::int64_t{1});
    problems.clear();
    EXPECT_FALSE(includesExtraCa(orvik::trust::trustedCertificates(&problems)));
    EXPECT_EQ(problems.size(), 1);
}

}  // namespace
