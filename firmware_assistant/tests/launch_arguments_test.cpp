/*
 * Checks how the program's start arguments become a launch mode, a dictionary and typed settings.
 * readLaunchArguments picks the mode and, for a suite launch, also delivers a dictionary read from
 * text or from a URL's query; readUrlQuery is tried alone on the query form; readSuiteDictionary
 * turns such a dictionary into numbers and flags. These tests are tables of inputs and share no
 * state. The last test instead runs the installed executable in a redirected home and looks at
 * what it leaves behind.
 */
#include "firmware_assistant/QXFwuLaunchArguments.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>

namespace {

using Mode = QXFwuLaunchMode;

TEST(LaunchArgumentsTest, TheFirstArgumentChoosesTheMode) {
    struct Case {
        QStringList arguments;
        Mode mode;
        bool fromCmd, fromSDK, forHeadset;
        std::optional<QString> dfuPid, file, headset;
    };
    // The second argument lands in cmdLineDfuPid whatever the mode: "YES" after an unknown switch,
    // a headset's name and the suite's text all do, so a filled field does not mean a command-line
    // launch. An unset optional here means the argument was absent, which differs from an empty
    // string.
    const Case cases[] = {
        {{}, Mode::interactive, false, false, false, {}, {}, {}},
        {{"-psn_0_12345"}, Mode::interactive, false, false, false, {}, {}, {}},
        {{"-NSDocumentRevisionsDebugMode", "YES"}, Mode::interactive, false, false, false, "YES", {}, {}},
        {{"CommandLine"}, Mode::commandLine, true, false, false, {}, {}, {}},
        {{"CommandLine", "45067", "/tmp/fw.dfu"}, Mode::commandLine, true, false, false, "45067", "/tmp/fw.dfu", {}},
        {{"UpdateForHeadset"}, Mode::headset, false, false, true, {}, {}, {}},
        {{"UpdateForHeadset", "Solenne 20"}, Mode::headset, false, false, true, "Solenne 20", {}, "Solenne 20"},
        {{"RunningFromZqs", "{ \"LocIdKey\" = \"1\"; }"},
         Mode::suite,
         false,
         true,
         false,
         "{ \"LocIdKey\" = \"1\"; }",
         {},
         {}},
    };
    for (const auto& test : cases) {
        const auto launch = readLaunchArguments(test.arguments);
        const auto what = test.arguments.join(' ').toStdString();
        EXPECT_EQ(launch.mode, test.mode) << what;
        EXPECT_EQ(launch.isRunningFromCmd, test.fromCmd) << what;
        EXPECT_EQ(launch.isRunningFromSDK, test.fromSDK) << what;
        EXPECT_EQ(launch.isUpdateForHS, test.forHeadset) << what;
        EXPECT_EQ(launch.cmdLineDfuPid, test.dfuPid) << what;
        EXPECT_EQ(launch.cmdLineDFUFilePath, test.file) << what;
        EXPECT_EQ(launch.headsetName, test.headset) << what;
    }
}

TEST(LaunchArgumentsTest, TheSuiteDictionaryComesAsTextOrAsAUrlQuery) {
    const auto fromText =
        readLaunchArguments({"RunningFromZqs", R"({ "LocIdKey" = "337641472"; "ProdIdKey" = "0x0A1B"; })"});
    ASSERT_TRUE(fromText.suiteDictionary);
    EXPECT_EQ(fromText.suiteDictionary->value("ProdIdKey"), "0x0A1B");

    // Text that is not a dictionary (or not one at all) gives none; the launch goes on without it.
    for (const char* bad : {"LocIdKey=1", "( \"a\" )", "{ \"a\" = \"1\"; \"a\" = \"2\"; }", ""})
        EXPECT_FALSE(readLaunchArguments({"RunningFromZqs", bad}).suiteDictionary) << bad;
    // The mode word alone, with no text after it, also gives no dictionary.
    EXPECT_FALSE(readLaunchArguments({"RunningFromZqs"}).suiteDictionary);

    // A URL is a single argument that both selects the suite mode and carries the dictionary.
    const auto fromUrl = readLaunchArguments({"orvikfwu://update?LocIdKey=337641472&ProdIdKey=0x0A1B"});
    EXPECT_EQ(fromUrl.mode, Mode::suite);
    EXPECT_TRUE(fromUrl.isRunningFromSDK);
    ASSERT_TRUE(fromUrl.suiteDictionary);
    EXPECT_EQ(fromUrl.suiteDictionary->size(), 2);
    // The scheme decides, not the query: the same key under https leaves the launch interactive.
    EXPECT_EQ(readLaunchArguments({"https://example.com/?LocIdKey=1"}).mode, Mode::interactive);
}

TEST(LaunchArgumentsTest, UrlQueryPairsAreDecodedAndMalformedPartsSkipped) {
    struct Case {
        QString url;
        QXFwuSuiteDictionary expected;
    };
    // A part counts only with exactly one "=": "a=b=c" and "novalue" are dropped, while "=empty"
    // keeps an empty key and "k=" an empty value. A broken escape (%zz, %4) or a byte that is not
    // UTF-8 (%ff) loses that pair alone. For a repeated key the last value wins, unlike the text
    // form, where a duplicate voids the whole dictionary.
    const Case cases[] = {
        {"orvikfwu://x?LocIdKey=1&ProdIdKey=2&a=b=c", {{"LocIdKey", "1"}, {"ProdIdKey", "2"}}},
        {"orvikfwu://x?downloadURLKey=https%3A%2F%2Fexample.com%2Ffw.zip",
         {{"downloadURLKey", "https://example.com/fw.zip"}}},
        {"orvikfwu://x?a=1&a=2", {{"a", "2"}}},
        {"orvikfwu://x?a=%zz&b=%4&c=%41", {{"c", "A"}}},
        {"orvikfwu://x?novalue&=empty&k=", {{"", "empty"}, {"k", ""}}},
        {"orvikfwu://x?bad=%ff", {}},
        {"orvikfwu://x", {}},
    };
    for (const auto& test : cases)
        EXPECT_EQ(readUrlQuery(test.url), test.expected) << test.url.toStdString();
}

TEST(LaunchArgumentsTest, SuiteSettingsReadLocationProductAndPackageChoices) {
    struct Case {
        QXFwuSuiteDictionary dictionary;
        // Unset when the text is not a plain unsigned decimal ("-5", "12ab"); the largest 64-bit
        // value still fits.
        std::optional<std::uint64_t> location;
        // Read as hexadecimal with or without "0x", so "A1B" is 0xA1B; unreadable or missing text
        // gives 0.
        std::uint32_t product;
        // True unless the download URL marks a zip: "zip" alone is enough, "ip" is not, and no URL
        // at all counts as a DFU file.
        bool dfuFile;
        // 1 for a language, 2 for a region, 4 for both. A DFU file stays at 0 even with a language
        // chosen, as the "ip" row shows.
        std::int32_t configType;
        // Set by the key's presence: an empty "manualPath" still gives true.
        bool manual;
    };
    const Case cases[] = {
        {{{"LocIdKey", "337641472"}, {"ProdIdKey", "0x0A1B"}, {"downloadURLKey", "https://h/fw.dfu"}},
         337641472,
         0x0A1B,
         true,
         0,
         false},
        {{{"LocIdKey", "-5"}, {"ProdIdKey", "A1B"}}, {}, 0xA1B, true, 0, false},
        {{{"LocIdKey", "12ab"}, {"ProdIdKey", "zz"}}, {}, 0, true, 0, false},
        {{{"LocIdKey", "18446744073709551615"}}, 18446744073709551615ull, 0, true, 0, false},
        {{{"downloadURLKey", "https://h/p.zip"}, {"selectedLangKey", "de"}, {"selectedRegionKey", "3"}},
         {},
         0,
         false,
         4,
         false},
        {{{"downloadURLKey", "https://h/p.zip"}, {"selectedRegionKey", "3"}}, {}, 0, false, 2, false},
        {{{"downloadURLKey", "zip"}, {"selectedLangKey", "de"}}, {}, 0, false, 1, false},
        {{{"downloadURLKey", "ip"}, {"selectedLangKey", "de"}}, {}, 0, true, 0, false},
        {{{"downloadURLKey", "/home/u/fw.dfu"}, {"manualPath", ""}}, {}, 0, true, 0, true},
    };
    for (const auto& test : cases) {
        const auto settings = readSuiteDictionary(test.dictionary);
        const auto what = test.dictionary.value("LocIdKey") + " " + test.dictionary.value("downloadURLKey");
        EXPECT_EQ(settings.locationID, test.location) << what.toStdString();
        EXPECT_EQ(settings.productID, test.product) << what.toStdString();
        EXPECT_EQ(settings.isDfuFile, test.dfuFile) << what.toStdString();
        EXPECT_EQ(settings.configType, test.configType) << what.toStdString();
        EXPECT_EQ(settings.manualPath, test.manual) << what.toStdString();
    }
}

// Asking the installed program its version must leave the user's folders as they were: no log, no state.
TEST(LaunchArgumentsTest, VersionIsAnsweredWithoutTouchingAFile) {
    orvik::testing::TempDir home;
    const QString root = QString::fromStdString(home.path().string());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", root);
    // These variables take precedence over HOME, so one inherited from the host would send files
    // outside the scratch folder, where the check below would not see them.
    for (const char* folder : {"XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        environment.insert(folder, root + "/" + folder);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(ORVIK_FIRMWARE_ASSISTANT, {"--version"});
    // False as well when the program could not be started.
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    EXPECT_TRUE(program.readAllStandardOutput().startsWith("orvik-firmware ")) << "it answered";
    // Directories are listed too, so even an empty folder created by the program fails the test.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path()))
        ADD_FAILURE() << "--version left " << entry.path();
}

}  // namespace
