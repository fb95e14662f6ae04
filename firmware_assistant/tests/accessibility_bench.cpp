// FirmwareAssistant's window on the update bench, for a user who reaches it through assistive technology:
// the program's own chain and message boxes on a real display, a Solenne 20 plugged with firmware 1.2.3,
// its firmware information on the local update server, and two files in the folder the caller names for
// the user to choose: "solenne-2.1.0.dfu" (a good file for the Solenne) and "broken.zip" (a package
// without its "info.xml"). The window waits for the user; the bench's clock runs on while it does, at a
// few times real time, and the Solenne plays its part in the update. The program passes when the window
// was closed with status 0 and the Solenne holds the chosen file's image, not the fetched one.
//
// Not a test of its own: accessibility_scenario.py starts it inside at_session.sh and is the user.
//
//     ORVIK_FIRMWARE_FOLDER=<folder> firmware_assistant_accessibility_bench
#include "firmware_assistant/tests/program_chain.h"

#include <QTest>

#include <cstdlib>

namespace {

using namespace program_chain;

using AccessibilityBench = ProgramChain;

TEST_F(AccessibilityBench, TheUserUpdatesTheSolenneFromAChosenFile) {
    const char* folder = std::getenv("ORVIK_FIRMWARE_FOLDER");
    ASSERT_TRUE(folder && *folder) << "ORVIK_FIRMWARE_FOLDER names no folder for the user's files";
    QXFwuAlertPresenter::install(nullptr);  // message boxes, as the user meets them

    std::vector<std::uint8_t> fetched, chosen;
    offer(csrFile("fetched.dfu", 0x21, 4000, fetched), "2.0.0");
    const std::filesystem::path userFolder(folder);
    std::filesystem::copy_file(csrFile("chosen.dfu", 0x6B, 5000, chosen), userFolder / "solenne-2.1.0.dfu");
    ASSERT_TRUE(package_testing::writeZip(userFolder / "broken.zip", {{"readme.txt", "no firmware here"}}));

    plugSolenne("1.2.3");
    launch({});
    ASSERT_TRUE(controller->window());

    // The user's pace, not the clock's: events are taken as they come between steps of the clock.
    auto play = solenneSwitch();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (quits.empty() && !stuck && std::chrono::steady_clock::now() < deadline) {
        QTest::qWait(5);
        clock.advance(kStep);
        settle();
        play();
    }
    ASSERT_FALSE(stuck) << "the bench's loops never settled";
    ASSERT_EQ(quits, std::vector<int>{0}) << "the window was not finished within 240 s";
    expectSolenneHolds(chosen);
}

}  // namespace
