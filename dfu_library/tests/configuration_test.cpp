// Firmware-update configuration from the program's bundle and machine files, and archive unpacking.

#include "dfu_library/QXFwuConfiguration.h"
#include "platform/bundle/bundle.h"
#include "platform/tests/support/temp_dir.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using orvik::plist::Array;
using orvik::plist::Dictionary;

// Gives each test a scratch folder of its own and a bundle folder holding neither plist. The
// functions under test are static and read the program's real bundle folder, so what a test writes
// there, the machine file paths it sets and the processor name it causes to be cached would
// outlive it: TearDown takes them back. Two processes that share one bundle folder would overwrite
// each other's plists.
class ConfigurationTest : public ::testing::Test {
protected:
    fs::path bundle = orvik::Bundle::main().folder();
    orvik::testing::TempDir scratchDir;
    // Members are initialised in the order they are declared, so this must stay below scratchDir.
    fs::path scratch = scratchDir.path();

    void SetUp() override {
        fs::create_directories(bundle);
        // fs::remove answers false for an absent file instead of throwing, so a first run in a
        // fresh folder passes here too.
        fs::remove(bundle / "Info.plist");
        fs::remove(bundle / "DeviceSettings.plist");
    }
    void TearDown() override {
        fs::remove(bundle / "Info.plist");
        fs::remove(bundle / "DeviceSettings.plist");
        // Static state: without these two calls, later tests in the same process would inherit
        // paths into this test's scratch folder and the name it cached.
        QXFwuConfiguration::setMachineFiles({}, {});
        QXFwuConfiguration::resetProcessorNameCache();
    }
    // ASSERT_TRUE leaves only this helper: a failed write marks the test as failed, but the test
    // body runs on.
    void writeInfo(Dictionary info) { ASSERT_TRUE(orvik::plist::writeFile(bundle / "Info.plist", info)); }
    void writeText(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

    // One archive member. A symlink target takes precedence over a hardlink target, and content is
    // meant for regular files: a link's header is written without a size.
    struct Entry {
        std::string path;
        std::string content;
        std::string symlink;
        std::string hardlink;
    };
    // Writes the members in the order given, with names unchanged and duplicates kept, so a test
    // can craft ".." paths or put a file after the link it passes through. Each call writes the
    // same archive.zip, so finish with one archive before building the next.
    fs::path zip(const std::vector<Entry>& entries) {
        auto path = scratch / "archive.zip";
        archive* a = archive_write_new();
        archive_write_set_format_zip(a);
        archive_write_open_filename(a, path.c_str());
        for (const auto& e : entries) {
            archive_entry* entry = archive_entry_new();
            archive_entry_set_pathname(entry, e.path.c_str());
            if (!e.symlink.empty()) {
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, e.symlink.c_str());
            } else if (!e.hardlink.empty()) {
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, e.hardlink.c_str());
            } else {
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_size(entry, la_int64_t(e.content.size()));
            }
            archive_entry_set_perm(entry, 0644);
            archive_write_header(a, entry);
            if (!e.content.empty())
                archive_write_data(a, e.content.data(), e.content.size());
            archive_entry_free(entry);
        }
        // Closing writes the zip's central directory at the end of the file; before that the
        // archive is incomplete.
        archive_write_close(a);
        archive_write_free(a);
        return path;
    }
};

TEST_F(ConfigurationTest, ConfigValuesComeFromTheFirstElementOfFwuConfiguration) {
    EXPECT_FALSE(QXFwuConfiguration::getConfigValueForKey(std::string("USB_PRODUCT_ID")));
    EXPECT_FALSE(QXFwuConfiguration::getConfigValueForKey(std::nullopt));
    EXPECT_FALSE(QXFwuConfiguration::isManualSwitchNeeded());
    EXPECT_FALSE(QXFwuConfiguration::getFennickServerKeyValue());

    // "Other" stands in the second element only, so the failed lookup below shows that named keys
    // are sought in the first. A nullopt key answers the whole list instead, both elements
    // included.
    Array list{Dictionary{{"USB_PRODUCT_ID", Array{"QX1234", "QX0E11"}}}, Dictionary{{"Other", "x"}}};
    writeInfo({{"Fwu Configuration", list}, {"useFennickServer", true}});
    EXPECT_EQ(QXFwuConfiguration::getConfigValueForKey(std::nullopt), orvik::plist::Value(list));
    EXPECT_FALSE(QXFwuConfiguration::getConfigValueForKey(std::string("Other")));
    EXPECT_TRUE(QXFwuConfiguration::isManualSwitchNeeded());
    EXPECT_TRUE(QXFwuConfiguration::getFennickServerKeyValue());

    // This rewrite must show at the next call, so the functions cannot keep the earlier file's
    // contents. The product differs from the one above in letter case only.
    writeInfo({{"Fwu Configuration", Array{Dictionary{{"USB_PRODUCT_ID", Array{"QX1234", "qx0e11"}}}}}});
    EXPECT_FALSE(QXFwuConfiguration::isManualSwitchNeeded());  // exact text comparison
}

TEST_F(ConfigurationTest, SupportedDevicesCompareAsIntegers) {
    EXPECT_FALSE(QXFwuConfiguration::isSupportedDevice(std::int64_t(2817), true));  // no resource
    // One list mixes an integer and a text entry, and the queries cross them: text "2817" must
    // match the integer, and integer 2818 the text.
    Dictionary settings{{"SupportedFirmwarePids", Array{std::int64_t(2817), "2818"}},
                        {"SupportedNormalPids", Array{std::int64_t(100)}}};
    ASSERT_TRUE(orvik::plist::writeFile(bundle / "DeviceSettings.plist", settings));
    EXPECT_TRUE(QXFwuConfiguration::isSupportedDevice(std::string("2817"), true));
    EXPECT_TRUE(QXFwuConfiguration::isSupportedDevice(std::int64_t(2818), true));
    EXPECT_FALSE(QXFwuConfiguration::isSupportedDevice(std::int64_t(100), true));  // only the other list
    EXPECT_TRUE(QXFwuConfiguration::isSupportedDevice(std::int64_t(100), false));
    // 0x64 is 100, which this list holds; the refusal shows that hexadecimal text is not
    // converted.
    EXPECT_FALSE(QXFwuConfiguration::isSupportedDevice(std::string("0x64"), false));
    // Unparsable XML counts like an absent file: 2817, accepted above, is now refused.
    writeText(bundle / "DeviceSettings.plist", "<plist><dict><key>");
    EXPECT_FALSE(QXFwuConfiguration::isSupportedDevice(std::int64_t(2817), true));
}

TEST_F(ConfigurationTest, MachineModelAndProcessorName) {
    // Neither file exists yet, which gives each query its own fallback text.
    QXFwuConfiguration::setMachineFiles(scratch / "product_name", scratch / "cpuinfo");
    EXPECT_EQ(QXFwuConfiguration::getMachineModel(), "Nil");
    writeText(scratch / "product_name", "Latitude 7420\n");
    EXPECT_EQ(QXFwuConfiguration::getMachineModel(), "Latitude 7420");

    // This failure must not be cached, or the lookup after the file is written would still answer
    // "UNKNOWN".
    EXPECT_EQ(QXFwuConfiguration::getProcessorName(), "UNKNOWN");
    // The reader has to pass the "processor" line to find the name, and cuts its 200 characters to
    // 127.
    writeText(scratch / "cpuinfo", "processor\t: 0\nmodel name\t: " + std::string(200, 'X') + "\n");
    EXPECT_EQ(QXFwuConfiguration::getProcessorName(), std::string(127, 'X'));
    writeText(scratch / "cpuinfo", "model name\t: Other\n");
    EXPECT_EQ(QXFwuConfiguration::getProcessorName(), std::string(127, 'X'));  // cached after a success
}

TEST_F(ConfigurationTest, UnzipReplacesTheFolder) {
    auto folder = scratch / "out";
    fs::create_directories(folder / "old");
    // The archive has no "old" member, so only clearing the folder can make this file go;
    // unpacking over it would leave it.
    writeText(folder / "old" / "stale.txt", "stale");
    // No member stands for the "firmware" directory itself: unpacking has to create the parents of
    // a file.
    auto archive = zip({{"firmware/image.dfu", "DATA", "", ""}, {"readme.txt", "hello", "", ""}});
    EXPECT_TRUE(QXFwuConfiguration::unzipFile(archive, folder));
    EXPECT_FALSE(fs::exists(folder / "old"));
    std::ifstream in(folder / "firmware" / "image.dfu");
    std::string content;
    in >> content;
    EXPECT_EQ(content, "DATA");
}

TEST_F(ConfigurationTest, UnzipRefusesEntriesLeavingTheFolder) {
    auto folder = scratch / "out";
    // Followed literally, "inner/../../up.txt" goes one level down and two up, ending beside the
    // folder at scratch/up.txt. The target of "inner/sibling" counts from the link's own
    // directory, giving inner/ok.txt, which stays inside.
    auto archive = zip({{"../escaped.txt", "x", "", ""},
                        {"/tmp/absolute-escape.txt", "x", "", ""},
                        {"inner/../../up.txt", "x", "", ""},
                        {"link", "", "../../outside", ""},
                        {"abslink", "", "/etc/passwd", ""},
                        {"inner/ok.txt", "fine", "", ""},
                        {"inner/sibling", "", "ok.txt", ""}});
    // One refused entry makes the answer false but does not stop the work: inner/ok.txt comes
    // after all the refused ones and is still unpacked.
    EXPECT_FALSE(QXFwuConfiguration::unzipFile(archive, folder));
    EXPECT_FALSE(fs::exists(scratch / "escaped.txt"));
    EXPECT_FALSE(fs::exists(scratch / "up.txt"));
    // This path lies outside the scratch folder, so a file left there by something else also fails
    // the test.
    EXPECT_FALSE(fs::exists("/tmp/absolute-escape.txt"));
    EXPECT_FALSE(fs::is_symlink(folder / "link"));
    EXPECT_FALSE(fs::is_symlink(folder / "abslink"));
    EXPECT_TRUE(fs::exists(folder / "inner" / "ok.txt"));
    EXPECT_TRUE(fs::is_symlink(folder / "inner" / "sibling"));  // a link inside the folder is kept
}

TEST_F(ConfigurationTest, UnzipWritesNothingThroughALinkItMade) {
    auto folder = scratch / "out";
    // The order matters: "sub" exists first, "dir" then links to it, and the payload's path runs
    // through that link, so following it would create sub/payload.txt. The last member reuses the
    // link's own name for a regular file.
    auto archive = zip({{"sub/keep.txt", "keep", "", ""},
                        {"dir", "", "sub", ""},
                        {"dir/payload.txt", "through the link", "", ""},
                        {"dir", "replaced", "", ""}});
    EXPECT_FALSE(QXFwuConfiguration::unzipFile(archive, folder));
    EXPECT_FALSE(fs::exists(folder / "sub" / "payload.txt"));
    // Unlike passing the size cap, this failure keeps what was already unpacked.
    EXPECT_TRUE(fs::exists(folder / "sub" / "keep.txt"));
}

TEST_F(ConfigurationTest, UnzipStopsAtItsCapAndLeavesTheFolderEmpty) {
    auto folder = scratch / "out";
    // Zeros shrink to almost nothing in the archive: the cap counts what lands on disk.
    auto bomb = zip({{"info.xml", "<buildVector/>", "", ""}, {"a.bin", std::string(4 << 20, '\0'), "", ""}});
    EXPECT_LT(fs::file_size(bomb), 64u * 1024);
    EXPECT_FALSE(QXFwuConfiguration::unzipFile(bomb, folder, 1 << 20));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));

    // Each file fits under 1000 bytes but together they make 1200, so the cap applies to the sum.
    // A cap of exactly 1200 passes: the limit itself is allowed.
    auto several = zip({{"a.bin", std::string(600, 'a'), "", ""}, {"b.bin", std::string(600, 'b'), "", ""}});
    EXPECT_FALSE(QXFwuConfiguration::unzipFile(several, folder, 1000));
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_TRUE(QXFwuConfiguration::unzipFile(several, folder, 1200));
    EXPECT_EQ(fs::file_size(folder / "b.bin"), 600u);
}

TEST_F(ConfigurationTest, UnzipOfADamagedArchiveFails) {
    auto archive = zip({{"a.txt", std::string(5000, 'a'), "", ""}});
    // Halving the file cuts off its end, where a zip keeps its central directory.
    fs::resize_file(archive, fs::file_size(archive) / 2);
    EXPECT_FALSE(QXFwuConfiguration::unzipFile(archive, scratch / "out"));
    writeText(scratch / "garbage.zip", "this is not a zip archive");
    EXPECT_FALSE(QXFwuConfiguration::unzipFile(scratch / "garbage.zip", scratch / "out2"));
    // Each call gets an output folder of its own, so out3 can only have been made by this one,
    // whose archive does not exist.
    EXPECT_FALSE(QXFwuConfiguration::unzipFile(scratch / "missing.zip", scratch / "out3"));
    EXPECT_TRUE(fs::is_directory(scratch / "out3"));  // the folder is made fresh in any case
}

}  // namespace
