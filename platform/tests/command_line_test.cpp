// The command line every program answers first, and the table of the suite's command names.

#include "platform/app/command_line.h"
#include "platform/paths/programs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

constexpr orvik::app::Option kOptions[] = {{"--demo", "a demo"}};
constexpr orvik::app::Usage kUsage{
    .synopsis = "[--demo]\nCommandLine <id> [<file>]",
    .description = "A program.",
    .options = kOptions,
    .environment = "ORVIK_X  something",
    .bus = "serves \"Something\"",
};

std::optional<int> answer(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "program");
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    return orvik::app::answerCommandLine(static_cast<int>(argv.size()), argv.data(), kUsage);
}

}  // namespace

TEST(CommandLine, OptionsAreAnsweredUpToTheProgramsOwnArguments) {
    const std::pair<std::vector<std::string>, std::optional<int>> cases[] = {
        {{}, std::nullopt},
        {{"--help"}, 0},
        {{"--version"}, 0},
        {{"--demo", "--help"}, 0},
        {{"--demo"}, std::nullopt},
        {{"--nonsense"}, 2},
        {{"-x"}, 2},
        {{"--demo=1"}, 2},
        {{"--demo", "--nonsense"}, 2},
        // What follows the first argument that is no option is the program's own.
        {{"CommandLine", "2577", "-firmware.dfu"}, std::nullopt},
        {{"RunningFromZqs", "--help"}, std::nullopt},
        {{"orvikfwu://update?LocIdKey=1&ProdIdKey=2"}, std::nullopt},
        {{"--", "--help"}, std::nullopt},
        {{"-"}, std::nullopt},
    };
    for (const auto& [arguments, status] : cases) {
        std::string shown;
        for (const auto& argument : arguments)
            shown += argument + " ";
        EXPECT_EQ(answer(arguments), status) << shown;
    }
}

TEST(CommandLine, TheUsageHasEveryFormAndSection) {
    EXPECT_EQ(orvik::app::usageText("orvik-x", kUsage),
              "Usage: orvik-x [--demo]\n"
              "  or:  orvik-x CommandLine <id> [<file>]\n"
              "A program.\n"
              "\nOptions:\n"
              "  --demo      a demo\n"
              "  --help      print this usage and exit\n"
              "  --version   print the program's version and exit\n"
              "\nEnvironment:\n  ORVIK_X  something\n"
              "\nSession bus:\n  serves \"Something\"\n");
}

TEST(CommandLine, EveryCommandOfTheSuiteFollowsTheRuleAndFindsItsBundle) {
    ASSERT_FALSE(orvik::paths::suitePrograms().empty());
    for (const auto& program : orvik::paths::suitePrograms()) {
        const std::string command(program.command);
        EXPECT_LE(command.size(), 15u) << command;
        EXPECT_EQ(command.rfind("orvik-", 0), 0u) << command;
        EXPECT_EQ(command.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string::npos) << command;
        EXPECT_EQ(orvik::paths::bundleOf(command), program.bundle);
        EXPECT_EQ(orvik::paths::commandOf(program.bundle), command);
    }
    EXPECT_EQ(orvik::paths::commandOf("Orvik menu bar item"), "orvik-menu");
    EXPECT_EQ(orvik::paths::bundleOf("a_test_program"), "a_test_program");
}
