/*
 * Checks that loggers fetched by name write to one file, that the level holds back lines sent
 * through a logger and through the free log function, and that the file stays within its byte cap.
 * Both tests configure logging for a file in their own temporary folder, write, and call flush
 * before they read the text or the size from disk.
 */
#include "platform/logging/logging.h"
#include "platform/files/atomic_file.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

using namespace orvik;
using orvik::testing::TempDir;

TEST(Logging, NamedLoggersShareOneCappedFile) {
    TempDir dir;
    auto file = dir / "suite.log";
    logging::configure(file, 4096, logging::Level::info);
    auto usb = logging::get("usb");
    auto dfu = logging::get("dfu");
    usb->info("device arrived");
    dfu->debug("not written at info level");
    dfu->error("transfer failed");
    logging::flush();
    auto text = files::readAll(file).value_or("");
    EXPECT_NE(text.find("[usb] [info] device arrived"), std::string::npos) << text;
    EXPECT_NE(text.find("[dfu] [error] transfer failed"), std::string::npos);
    EXPECT_EQ(text.find("not written"), std::string::npos);

    // A line has at least 37 characters before any prefix, so 500 of them make over 18000 bytes,
    // more than four times the cap.
    for (int i = 0; i < 500; ++i)
        usb->warn("line {} of filler text to pass the cap", i);
    logging::flush();
    EXPECT_LE(std::filesystem::file_size(file), 4096u);
    // One entry in the folder means that keeping to the cap left no second log file beside the
    // first.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Logging, TraceAndOffLevelsAndALaterSizeCap) {
    TempDir dir;
    auto file = dir / "suite.log";
    logging::configure(file, 1 << 20, logging::Level::trace);
    logging::log("dfu", logging::Level::trace, "finest detail");
    logging::setLevel(logging::Level::off);
    logging::log("dfu", logging::Level::critical, "nothing passes");
    logging::flush();
    auto text = files::readAll(file).value_or("");
    EXPECT_NE(text.find("[dfu] [trace] finest detail"), std::string::npos) << text;
    EXPECT_EQ(text.find("nothing passes"), std::string::npos);

    logging::setLevel(logging::Level::info);
    // The cap shrinks while the file is already in use; 200 lines of 43 characters make 8600
    // bytes, well past 2048.
    logging::setMaxSize(2048);
    for (int i = 0; i < 200; ++i)
        logging::log("dfu", logging::Level::info, "line of filler text to pass the smaller cap");
    logging::flush();
    EXPECT_LE(std::filesystem::file_size(file), 2048u);
}
