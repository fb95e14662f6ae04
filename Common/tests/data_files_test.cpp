/*
 * Checks the deciphering of data files and the small lookups for languages, regions and product
 * IDs in QXUtilities. The file tests encipher with the openssl command line tool and decipher with
 * QXUtilities::decryptFile, so the two sides check each other, and the tool has to be on the path.
 * A preference sandbox supplies the system settings folder from which the key is read; while it
 * has no setting, the built-in key applies. The lookup tests need no files and work on literal
 * lists.
 */
#include "Common/tests/preference_sandbox.h"
#include "QXFwuXmlModel.h"
#include "QXUtilities.h"
#include "orvik_build_config.h"
#include "platform/paths/paths.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <fstream>

namespace fs = std::filesystem;

namespace {

// The build configuration supplies this key. It has to equal the one built into the program, or
// each test that enciphers with it fails.
constexpr char kSuiteKey[] = ORVIK_DATA_FILE_KEY;

QString hex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex());
}

// Enciphers a file with the openssl tool: AES-256-CBC, zero IV, PKCS#7 unless told otherwise.
bool encipher(const fs::path& in, const fs::path& out, const QByteArray& key, bool pad = true) {
    // The tool takes key and IV as hex digits: 32 key bytes become 64 digits, and the IV's 16 zero
    // bytes are 32 zeros.
    QStringList arguments{"enc",  "-aes-256-cbc",
                          "-K",   hex(key),
                          "-iv",  QString(32, '0'),
                          "-in",  QString::fromStdString(in.string()),
                          "-out", QString::fromStdString(out.string())};
    // Without padding the tool accepts only input whose length is a multiple of 16.
    if (!pad)
        arguments << "-nopad";
    return QProcess::execute("openssl", arguments) == 0;
}

class DataFileTest : public ::testing::Test {
protected:
    // Writes in binary mode so that the contents reach the disk byte for byte. The temporary
    // stream closes at the end of the statement, before the file is used. An existing file of that
    // name is replaced.
    fs::path plainFile(const std::string& name, const std::string& contents) {
        const fs::path path = sandbox.dir() / name;
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }
    QString path(const std::string& name) const { return QString::fromStdString((sandbox.dir() / name).string()); }

    orvik::testing::PreferenceSandbox sandbox;  // an empty system settings folder: the built-in key
};

TEST_F(DataFileTest, DeciphersWhatOpensslEnciphered) {
    const std::string configuration = "<deviceConfiguration>\n" + std::string(1000, 'x') + "\n</deviceConfiguration>\n";
    // The three lengths cover the padding cases. 1046 bytes need 10 bytes of padding to reach
    // 1056; an empty file becomes one block of padding alone; and 16 bytes fill a block exactly,
    // so a whole second block of padding follows.
    for (const std::string& contents : {configuration, std::string(), std::string(16, 'a')}) {
        ASSERT_TRUE(encipher(plainFile("plain", contents), sandbox.dir() / "data.enc", kSuiteKey));
        const auto plain = QXUtilities::decryptFile(path("data.enc"));
        ASSERT_TRUE(plain.has_value()) << contents.size();
        EXPECT_EQ(plain->toStdString(), contents);
    }
}

TEST_F(DataFileTest, WrongKeyDamagedPaddingOrLengthAreErrors) {
    const std::string contents = "device images and configuration";
    ASSERT_TRUE(
        encipher(plainFile("plain", contents), sandbox.dir() / "other-key.enc", "0123456789abcdef0123456789abcdef"));
    // A wrong key shows up only through the padding of the last block, since CBC itself carries no
    // check value.
    EXPECT_FALSE(QXUtilities::decryptFile(path("other-key.enc")).has_value());

    // Two blocks whose last byte claims 17 bytes of padding.
    ASSERT_TRUE(encipher(plainFile("unpadded", std::string(31, 'p') + '\x11'), sandbox.dir() / "bad-padding.enc",
                         kSuiteKey, /*pad=*/false));
    EXPECT_FALSE(QXUtilities::decryptFile(path("bad-padding.enc")).has_value());

    ASSERT_TRUE(encipher(plainFile("plain", contents), sandbox.dir() / "good.enc", kSuiteKey));
    std::string enciphered;
    {
        std::ifstream in(sandbox.dir() / "good.enc", std::ios::binary);
        enciphered.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The text has 31 bytes and its ciphertext 32. Cutting 5 leaves 27, which is not a whole
    // number of blocks.
    plainFile("truncated.enc", enciphered.substr(0, enciphered.size() - 5));
    EXPECT_FALSE(QXUtilities::decryptFile(path("truncated.enc")).has_value());
    EXPECT_FALSE(QXUtilities::decryptFile(path("absent.enc")).has_value());
}

TEST_F(DataFileTest, KeyComesFromTheInstallationsSetting) {
    const QByteArray installed = "ZYXWVUTSRQPONMLKJIHGFEDCBA987654";
    ASSERT_TRUE(encipher(plainFile("plain", "installed"), sandbox.dir() / "installed.enc", installed));
    // Before the setting exists the built-in key is tried, and it does not fit this file.
    EXPECT_FALSE(QXUtilities::decryptFile(path("installed.enc")).has_value());

    // The folder does not exist yet, as the fixture leaves the system settings empty.
    fs::create_directories(sandbox.systemFolder());
    orvik::plist::writeFile(sandbox.systemFolder() / "com.orvik.suite.plist",
                            orvik::plist::Value(orvik::plist::Dictionary{{"DataFileKey", installed.toStdString()}}));
    // The setting takes effect on the next call in the same process, so the key must not be held
    // over from the earlier one.
    EXPECT_EQ(QXUtilities::decryptFile(path("installed.enc")).value_or("none"), "installed");

    // A setting that is not a 32-byte key deciphers nothing rather than falling back.
    orvik::plist::writeFile(sandbox.systemFolder() / "com.orvik.suite.plist",
                            orvik::plist::Value(orvik::plist::Dictionary{{"DataFileKey", "short"}}));
    EXPECT_FALSE(QXUtilities::decryptFile(path("installed.enc")).has_value());
}

TEST(Lookups, LanguageTableAndLanguageNames) {
    struct Case {
        int index;
        int localeId;
    };
    // Indexes 0 to 9 have a locale of their own. Outside that range, here 10 and -1, the answer is
    // 1033, the same as for index 0.
    for (const Case& c : {Case{0, 1033},
                          {1, 1036},
                          {2, 1031},
                          {3, 2052},
                          {4, 1041},
                          {5, 1049},
                          {6, 1040},
                          {7, 1045},
                          {8, 1043},
                          {9, 3082},
                          {10, 1033},
                          {-1, 1033}}) {
        EXPECT_EQ(QXUtilities::mapFirmwareVersionToLanguageCode(c.index), c.localeId) << c.index;
    }

    // The ids are hexadecimal, one of them with a 0x prefix, while getLangName receives decimal
    // locale ids: 1036 is 0x40C and must find French.
    const QList<QXXmlLanguageInfo> languages{
        {"", "409", "English", ""}, {"", "0x40C", "French", ""}, {"", "415", "Polish", ""}, {"", "407", "German", ""}};
    EXPECT_EQ(QXUtilities::getLangArrayforList(languages), QStringList({"English", "French", "Polish", "German"}));
    EXPECT_FALSE(QXUtilities::getLangArrayforList(std::nullopt).has_value());

    // The version-coded product takes its language from the version's last part (7: 1045, hex 415).
    EXPECT_EQ(QXUtilities::getLangName("1.2.7", "1033", languages, "QX0A5C"), "Polish");
    // A last part of 0 does not select the table's 1033. The passed locale 1036 decides instead,
    // which gives French.
    EXPECT_EQ(QXUtilities::getLangName("1.2.0", "1036", languages, "QX0A5C"), "French");
    // For another product the 7 in the version is ignored, and 1031, hex 407, finds German.
    EXPECT_EQ(QXUtilities::getLangName("1.2.7", "1031", languages, "QX0A41"), "German");
    // 2052 is hex 804, which the list lacks. The next two lines show that a null version or a
    // missing list also gives a null name.
    EXPECT_TRUE(QXUtilities::getLangName("1.2.7", "2052", languages, "QX0A41").isNull());
    EXPECT_TRUE(QXUtilities::getLangName(QString(), "1033", languages, "QX0A41").isNull());
    EXPECT_TRUE(QXUtilities::getLangName("1.0", "1033", std::nullopt, "QX0A41").isNull());

    // The id comes back as the list spells it, prefix included.
    EXPECT_EQ(QXUtilities::getLangIdForLang("French", languages), "0x40C");
    EXPECT_TRUE(QXUtilities::getLangIdForLang("Klingon", languages).isNull());
}

TEST(Lookups, RegionsAndProductIds) {
    const QList<QXXmlBuildVectorRegionInfo> regions{{"Europe", "1", "eu.bin", "1.0", {}},
                                                    {"North America", "2", "na.bin", "1.0", {}}};
    EXPECT_EQ(QXUtilities::getRegionArrayforList(regions), QStringList({"Europe", "North America"}));
    EXPECT_EQ(QXUtilities::getRegionFromVersion("2", regions).value_or(QXXmlBuildVectorRegionInfo{}).regionName,
              "North America");
    // Region ids are compared as text, so 02 does not match 2.
    EXPECT_FALSE(QXUtilities::getRegionFromVersion("02", regions).has_value());
    EXPECT_FALSE(QXUtilities::getRegionFromVersion(QString(), regions).has_value());

    struct Conversion {
        const char* text;
        const char* decimal;
    };
    // The digits after QX are read as hexadecimal in either case: 0A5C is 10 * 256 + 92 = 2652.
    // Text without a usable number gives 0.
    for (const Conversion& c :
         {Conversion{"QX00FF", "255"}, {"QX0A5C", "2652"}, {"qx0a5c", "2652"}, {"", "0"}, {"none", "0"}}) {
        EXPECT_EQ(QXUtilities::getProductID(QString::fromLatin1(c.text)), c.decimal) << c.text;
    }

    // Both results lie 0x10 above the input, 0A31 giving 0A41. The lower-case spelling is not
    // accepted here, unlike in getProductID.
    EXPECT_EQ(QXUtilities::getHSProductID("0A31"), "QX0A41");
    EXPECT_EQ(QXUtilities::getHSProductID("0A72"), "QX0A82");
    EXPECT_TRUE(QXUtilities::getHSProductID("0a31").isNull());

    const int first = 0x0AD0;
    // Walks from one ID below the range to one above its last member, 2767 to 2784. Accepted are
    // 2768 to 2781 and 2783; the gap at 2782 must be refused.
    for (int id = first - 1; id <= first + 16; ++id) {
        const bool expected = (id >= first && id <= first + 13) || id == first + 15;
        EXPECT_EQ(QXUtilities::isSorrelinPlusDevice(QString::number(id)), expected) << id;
    }
}

}  // namespace

TEST_F(DataFileTest, BuildEnciphersTheDeviceConfigurationForPrograms) {
    // The build lays the enciphered configuration into the shared resource folder; programs read it there.
    const auto enciphered = orvik::paths::resources() / "DeviceParameters";
    const auto plain = fs::path(ORVIK_SOURCE_DIR) / "hid_device_library" / "Resources" / "DeviceParameters.xml";
    // The fixture's system settings are empty, so this works only if the build enciphered with the
    // built-in key.
    const auto deciphered = QXUtilities::decryptFile(QString::fromStdString(enciphered.string()));
    ASSERT_TRUE(deciphered.has_value()) << enciphered;
    std::ifstream source(plain, std::ios::binary);
    // The extra parentheses around the first iterator stop the line from being read as a function
    // declaration.
    const std::string expected((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
    // A source file that could not be opened would read as empty, so this check keeps the
    // comparison meaningful.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(deciphered->toStdString(), expected);
}
