/*
 * Exercises files::readAllBytes on a regular file, a FIFO, a file over the caller's limit and a
 * /proc file, checking both the bytes returned and the reason given for a refusal.
 */
#include "platform/files/atomic_file.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <regex>
#include <sstream>

namespace {

using namespace orvik;

TEST(FileBytes, ReadsAsReadAllDoesAndRefusesTheSame) {
    orvik::testing::TempDir dir;
    const std::string image(3 << 20, 'S');
    ASSERT_TRUE(files::writeAtomically(dir / "image", image));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const auto read = files::readAllBytes(dir / "image");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->view(), image);
    std::string error;
    EXPECT_FALSE(files::readAllBytes(dir / "fifo", &error));
    EXPECT_NE(error.find("it is a FIFO"), std::string::npos) << error;
    // The limit is one byte short of the file, 3145727 against 3145728, so even the smallest
    // excess must be refused.
    EXPECT_FALSE(files::readAllBytes(dir / "image", &error, image.size() - 1));
    EXPECT_NE(error.find("more than the"), std::string::npos) << error;
}

// /proc's files report no size: the buffer grows as the read goes on and keeps what came before.
TEST(FileBytes, AFileWithoutASizeGrowsTheBufferAndKeepsItsStart) {
    const auto read = files::readAllBytes("/proc/self/smaps");
    ASSERT_TRUE(read);
    ASSERT_GT(read->size(), 4096u);
    std::istringstream lines{std::string(read->view())};
    // A line must match whole, as a mapping's address range or a "Name:" field: "Rss: 4 kB"
    // passes, while a tail such as " 4 kB", left by lost bytes, does not.
    const std::regex known("[0-9a-f]+-[0-9a-f]+ .*|[A-Za-z_]+:.*");
    std::string line;
    while (std::getline(lines, line))
        ASSERT_TRUE(std::regex_match(line, known)) << line;
}

}  // namespace
