// The command line every program answers first, and the table of the suite's command names.

#include "platform/app/command_line.h"
#include "platform/app/manual_page.h"
#include "platform/paths/programs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// A usage file as the programs write theirs.
constexpr std::string_view kUsageFile =
    "# A comment before the first section.\n"
    "[synopsis]\n"
    "[--demo]\n"
    "CommandLine <id> [<file>]\n"
    "[description]\n"
    "A program.\n"
    "[options]\n"
    "--demo  a demo\n"
    "[environment]\n"
    "ORVIK_X  something\n"
    "\n"
    "[bus]\n"
    "serves \"Something\"\n"
    "[exit status]\n"
    "0  done\n"
    "2  a bad command line, such as an\n"
    "   unknown option\n";

// Parsed once, before the tests run, and dereferenced unchecked, so kUsageFile has to stay text
// that parseUsage accepts.
const orvik::app::Usage kUsage = *orvik::app::parseUsage(kUsageFile);

// Gives the exit status the program should end with, or nullopt when it should go on with its own
// work. The arguments come by value because argv needs pointers to characters that can be changed.
std::optional<int> answer(std::vector<std::string> arguments) {
    // The program's name has to go in before the pointers are taken: inserting moves the strings,
    // and a short string keeps its characters inside itself, so earlier pointers would dangle.
    arguments.insert(arguments.begin(), "program");
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    return orvik::app::answerCommandLine(static_cast<int>(argv.size()), argv.data(), kUsage);
}

}  // namespace

// An option is known when the usage file lists it, as --demo is, or when it is one of the built-in
// help and version options. A known option lets the scan go on, so "--demo --help" gives 0 and
// "--demo --nonsense" gives 2. --demo takes no value, which makes "--demo=1" a bad command line.
TEST(CommandLine, OptionsAreAnsweredUpToTheProgramsOwnArguments) {
    const std::pair<std::vector<std::string>, std::optional<int>> cases[] = {
        {{}, std::nullopt},
        {{"--help"}, 0},
        {{"-h"}, 0},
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
    // The arguments are joined only for the failure message, since the rows carry no name.
    for (const auto& [arguments, status] : cases) {
        std::string shown;
        for (const auto& argument : arguments)
            shown += argument + " ";
        EXPECT_EQ(answer(arguments), status) << shown;
    }
}

// The first synopsis line follows "Usage:" and the next one "or:". The help and version options
// are added although the usage file does not list them, and the option texts line up three spaces
// after the longest name, "-h, --help": "--demo" is four characters shorter and gets seven spaces.
TEST(CommandLine, TheUsageHasEveryFormAndSection) {
    EXPECT_EQ(orvik::app::usageText("orvik-x", kUsage),
              "Usage: orvik-x [--demo]\n"
              "  or:  orvik-x CommandLine <id> [<file>]\n"
              "A program.\n"
              "\nOptions:\n"
              "  --demo       a demo\n"
              "  -h, --help   print this usage and exit\n"
              "  --version    print the program's version and exit\n"
              "\nEnvironment:\n  ORVIK_X  something\n"
              "\nSession bus:\n  serves \"Something\"\n"
              "\nExit status:\n  0  done\n  2  a bad command line, such as an\n     unknown option\n");
}

// The bracketed "[--demo]" passes as a synopsis form, while "[exit]" is taken for a section's name
// and refused. Spaces alone after an option do not count as its text, and the message quotes the
// line with them.
TEST(CommandLine, AUsageFileWithAnUnknownSectionOrABareOptionIsRefused) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"[synopsis]\n[--demo]\n[exit]\n0\n", "no section named 'exit'"},
        {"[options]\n--demo\n", "option line without its text: '--demo'"},
        {"[options]\n--demo   \n", "option line without its text: '--demo   '"},
        {"A program.\n[description]\nA program.\n", "text before the first section: 'A program.'"},
    };
    for (const auto& [text, reason] : cases) {
        std::string error;
        EXPECT_FALSE(orvik::app::parseUsage(text, &error)) << text;
        EXPECT_EQ(error, reason);
    }
}

// The page as man reads it: Debian's sections in their order, lists as tagged paragraphs, prose filled,
// hyphens and backslashes escaped, and the suite's other commands under SEE ALSO.
TEST(CommandLine, TheManualPageHasDebiansSectionsInOrder) {
    // Version and date are passed in, so the expected page stays the same whatever day the test
    // runs.
    const auto page = orvik::app::manualPage({.command = "orvik-x",
                                              .summary = "a program",
                                              .version = "1.2",
                                              .date = "2026-12-13",
                                              .seeAlso = {"orvik-menu", "orvik-skype"}},
                                             kUsage);
    // The exit status comes before the environment here, the reverse of the usage text. The
    // description that kUsageFile breaks over two lines is joined by one space, and the bus line,
    // which has no name and text set apart by two spaces, becomes a paragraph instead of a tagged
    // item.
    EXPECT_EQ(page,
              ".TH \"ORVIK\\-X\" 1 \"2026-12-13\" \"Orvik 1.2\" \"User Commands\"\n"
              ".SH NAME\norvik\\-x \\- a program\n"
              ".SH SYNOPSIS\n\\fBorvik\\-x\\fR [\\-\\-demo]\n.br\n\\fBorvik\\-x\\fR CommandLine <id> [<file>]\n"
              ".SH DESCRIPTION\n.PP\nA program.\n"
              ".SH OPTIONS\n"
              ".TP\n\\fB\\-\\-demo\\fR\na demo\n"
              ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nprint this usage and exit\n"
              ".TP\n\\fB\\-\\-version\\fR\nprint the program's version and exit\n"
              ".SH \"EXIT STATUS\"\n"
              ".TP\n\\fB0\\fR\ndone\n"
              ".TP\n\\fB2\\fR\na bad command line, such as an unknown option\n"
              ".SH \"ENVIRONMENT\"\n.TP\n\\fBORVIK_X\\fR\nsomething\n"
              ".SH \"SESSION BUS\"\n.PP\nserves \"Something\"\n"
              ".SH \"SEE ALSO\"\n.BR orvik\\-menu (1),\n.BR orvik\\-skype (1)\n");
}

TEST(CommandLine, EveryCommandOfTheSuiteFollowsTheRuleAndFindsItsBundle) {
    // An empty table would let the loop below pass without checking a single command.
    ASSERT_FALSE(orvik::paths::suitePrograms().empty());
    for (const auto& program : orvik::paths::suitePrograms()) {
        const std::string command(program.command);
        EXPECT_LE(command.size(), 15u) << command;
        // With a start of 0, rfind can match only at the beginning, so this is a test of the
        // prefix.
        EXPECT_EQ(command.rfind("orvik-", 0), 0u) << command;
        EXPECT_EQ(command.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string::npos) << command;
        // Looking up both ways also keeps commands and bundles unique: if two rows with different
        // bundles shared a command, bundleOf could give only one of them and the other row would
        // fail.
        EXPECT_EQ(orvik::paths::bundleOf(command), program.bundle);
        EXPECT_EQ(orvik::paths::commandOf(program.bundle), command);
    }
    EXPECT_EQ(orvik::paths::commandOf("Orvik menu bar item"), "orvik-menu");
    // A name that is not in the table comes back unchanged instead of failing.
    EXPECT_EQ(orvik::paths::bundleOf("a_test_program"), "a_test_program");
}
