// Lines appended to a file kept open: a removed or rotated file is followed, a write cut short leaves no
// part of its line, the cap either empties the file or keeps it as it is, and a path that is no regular
// file is refused by its kind.

#include "platform/files/append_file.h"
#include "platform/tests/support/full_disk.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace orvik;
using orvik::testing::TempDir;

namespace {

std::string contents(const std::filesystem::path& path) {
    return files::readAll(path).value_or("<unread>");
}

}  // namespace

TEST(AppendFile, LinesFollowTheFileAtThePathWhenItIsRemovedOrRotated) {
    TempDir dir;
    files::AppendFile file;
    file.setPath(dir / "trace.log");
    ASSERT_TRUE(file.append("one\n"));
    ASSERT_TRUE(file.append("two\n"));
    EXPECT_EQ(contents(dir / "trace.log"), "one\ntwo\n");

    std::filesystem::rename(dir / "trace.log", dir / "trace.log.1");  // rotated
    ASSERT_TRUE(file.append("three\n"));
    std::filesystem::remove(dir / "trace.log");
    ASSERT_TRUE(file.append("four\n"));
    EXPECT_EQ(contents(dir / "trace.log.1"), "one\ntwo\n");
    EXPECT_EQ(contents(dir / "trace.log"), "four\n");

    // The logrotate way: renamed, then an empty file made at the path before the next line comes.
    std::filesystem::rename(dir / "trace.log", dir / "trace.log.2");
    ASSERT_TRUE(files::writeAtomically(dir / "trace.log", ""));
    ASSERT_TRUE(file.append("five\n"));
    EXPECT_EQ(contents(dir / "trace.log.2"), "four\n");
    EXPECT_EQ(contents(dir / "trace.log"), "five\n");

    std::string error;
    file.setPath({});
    EXPECT_FALSE(file.append("nowhere\n", files::kNoSizeCap, files::OverCap::refuse, &error));
    EXPECT_NE(error.find("no file is set"), std::string::npos) << error;
}

TEST(AppendFile, OverTheCapTheFileIsEmptiedOrKeptAsItIs) {
    TempDir dir;
    files::AppendFile file;
    file.setPath(dir / "log");
    ASSERT_TRUE(file.append("12345"));
    ASSERT_TRUE(file.append("6", 5, files::OverCap::empty));  // 5 bytes are not over a cap of 5
    EXPECT_EQ(contents(dir / "log"), "123456");
    ASSERT_TRUE(file.append("7", 5, files::OverCap::empty));
    EXPECT_EQ(contents(dir / "log"), "7");

    ASSERT_TRUE(file.append("89"));
    std::string error;
    EXPECT_FALSE(file.append("0", 2, files::OverCap::refuse, &error));
    EXPECT_EQ(contents(dir / "log"), "789");
    EXPECT_NE(error.find("its 3 bytes are more than the 2 allowed"), std::string::npos) << error;
}

// A file size limit makes write(2) stop part way, as a full disk does: the part is taken back, so the file
// ends at its last whole line and the next line that fits starts a line of its own.
TEST(AppendFile, AWriteCutShortLeavesNoPartOfTheLine) {
    // What the file holds before: a line, or nothing (the cut line is its first).
    for (const std::string before : {"first line\n", ""}) {
        SCOPED_TRACE(before);
        TempDir dir;
        files::AppendFile file;
        file.setPath(dir / "trace.log");
        ASSERT_TRUE(file.append(before));

        std::string error;
        bool longLine = true, shortLine = false;
        std::string afterLong;
        {
            orvik::testing::FullDisk full(40);
            longLine = file.append(std::string(84, 'x') + "\n", files::kNoSizeCap, files::OverCap::refuse, &error);
            afterLong = contents(dir / "trace.log");
            shortLine = file.append("two\n");
        }
        EXPECT_FALSE(longLine);
        EXPECT_TRUE(error.ends_with(": cannot write: " + std::to_string(40 - before.size()) + " of 85 bytes written"))
            << error;
        EXPECT_EQ(afterLong, before);
        EXPECT_TRUE(shortLine);
        EXPECT_EQ(contents(dir / "trace.log"), before + "two\n");
    }
}

// A device in the file's place (a link to /dev/null) is refused by its kind, and nothing goes to it.
TEST(AppendFile, ADeviceInTheFilesPlaceIsRefusedByItsKind) {
    TempDir dir;
    std::filesystem::create_symlink("/dev/null", dir / "trace.log");
    files::AppendFile file;
    file.setPath(dir / "trace.log");
    std::string error;
    EXPECT_FALSE(file.append("line\n", files::kNoSizeCap, files::OverCap::refuse, &error));
    EXPECT_NE(error.find("not written: it is a character device"), std::string::npos) << error;
}
