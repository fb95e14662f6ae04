/*
 * Parses a program's usage text into views, lays it out for the terminal and answers the options
 * that end a program early. parseUsage walks the text line by line and fills a Usage through a
 * table of section names; usageText turns that into the help text. answerCommandLine uses the
 * result both to print help and to tell known options from unknown ones. The views point into the
 * parsed text, which must outlive the Usage.
 */
#include "platform/app/command_line.h"

#include "orvik_build_config.h"
#include "platform/bundle/bundle.h"
#include "platform/paths/paths.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

namespace orvik::app {

namespace {

constexpr Option kCommonOptions[] = {
    {"-h, --help", "print this usage and exit"},
    {"--version", "print the program's version and exit"},
};

// The usage fields by their section names in a usage file.
struct Section {
    std::string_view name;
    // A pointer to member lets the parser store any text section without a branch for each;
    // "options" is not in the table because it fills a list.
    std::string_view Usage::*field;
};
constexpr Section kSections[] = {
    {"synopsis", &Usage::synopsis},
    {"description", &Usage::description},
    {"arguments", &Usage::arguments},
    {"environment", &Usage::environment},
    {"files", &Usage::files},
    {"bus", &Usage::bus},
    {"exit status", &Usage::exitStatus},
};

// The lines of a section with its trailing empty lines dropped.
std::string_view trimmedEnd(std::string_view text) {
    while (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    return text;
}

// Returns false so that a caller can report and leave in one statement; a null error means the
// reason is not wanted.
bool fail(std::string* error, std::string reason) {
    if (error)
        *error = std::move(reason);
    return false;
}

// "--demo  what it does": the option and its text, split at the first run of two blanks or more.
bool addOption(Usage& usage, std::string_view line, std::string* error) {
    // In "--demo  what it does" the gap is at 6 and the text starts at 8. A single blank does not
    // split, so a name such as "-h, --help" may contain one.
    const auto gap = line.find("  ");
    const auto start = gap == std::string_view::npos ? gap : line.find_first_not_of(' ', gap);
    const auto text = start == std::string_view::npos ? std::string_view() : line.substr(start);
    if (line.empty() || line.front() != '-' || text.empty())
        return fail(error, "option line without its text: '" + std::string(line) + "'");
    usage.options.push_back({line.substr(0, gap), text});
    return true;
}

// Each line of `text` indented by two blanks; a section of its own under `title`.
void appendSection(std::string& out, std::string_view title, std::string_view text) {
    if (text.empty())
        return;
    out += "\n";
    out += title;
    out += ":\n";
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end);
        // Empty lines get no indent, which keeps trailing blanks out of the output.
        out += line.empty() ? "\n" : "  " + std::string(line) + "\n";
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
}

void appendOptions(std::string& out, const std::vector<Option>& own) {
    // Both lists are measured first so that their texts line up. With "-h, --help" (10) as the
    // longest name, "--version" (9) is followed by 4 blanks.
    std::size_t width = 0;
    for (const auto& option : kCommonOptions)
        width = std::max(width, option.name.size());
    for (const auto& option : own)
        width = std::max(width, option.name.size());
    out += "\nOptions:\n";
    const auto line = [&](const Option& option) {
        out += "  " + std::string(option.name) + std::string(width - option.name.size() + 3, ' ') +
               std::string(option.text) + "\n";
    };
    for (const auto& option : own)
        line(option);
    for (const auto& option : kCommonOptions)
        line(option);
}

void printVersion(const std::string& command) {
    const Bundle bundle = Bundle::main();
    auto version = bundle.infoString("CFBundleShortVersionString");
    // A bundle without a version still gets an answer: the complaint goes to standard error and
    // standard output keeps its one line.
    if (!version) {
        std::fprintf(stderr, "%s: no version in %s/Info.plist\n", command.c_str(), bundle.folder().c_str());
        version = ORVIK_VERSION;
    }
    std::printf("%s %s\n", command.c_str(), version->c_str());
}

}  // namespace

std::span<const Option> commonOptions() {
    return kCommonOptions;
}

std::optional<Usage> parseUsage(std::string_view text, std::string* error) {
    Usage usage;
    std::string_view Usage::*field = nullptr;
    bool inOptions = false;
    const char* sectionStart = nullptr;
    // The section read so far ends where the next one starts.
    const auto close = [&](const char* end) {
        // Does nothing before the first section or after [options], where field is null.
        if (field && sectionStart)
            usage.*field = trimmedEnd(std::string_view(sectionStart, std::size_t(end - sectionStart)));
    };
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = std::min(text.find('\n', at), text.size());
        const auto line = text.substr(at, end - at);
        const char* lineStart = text.data() + at;
        // After a last line without a newline this is one past the end of the text, which ends the
        // loop and is why sectionStart below is clamped.
        at = end + 1;
        // "[--demo]" is a synopsis, "[exit status]" a section.
        if (line.size() > 2 && line.front() == '[' && line.back() == ']' &&
            line.find_first_not_of("abcdefghijklmnopqrstuvwxyz ", 1) == line.size() - 1) {
            // Must come before field and sectionStart change, since it stores the section that
            // ends just above this header.
            close(lineStart);
            const auto name = line.substr(1, line.size() - 2);
            const auto* section = std::find_if(std::begin(kSections), std::end(kSections),
                                               [&](const Section& known) { return known.name == name; });
            inOptions = name == "options";
            if (section == std::end(kSections) && !inOptions) {
                fail(error, "no section named '" + std::string(name) + "'");
                return std::nullopt;
            }
            // A text section given twice keeps the later text, while options from repeated
            // sections add up.
            field = inOptions ? nullptr : section->field;
            sectionStart = text.data() + std::min(at, text.size());
            continue;
        }
        if (inOptions) {
            if (!line.empty() && !addOption(usage, line, error))
                return std::nullopt;
        } else if (!field && !line.empty() && line.front() != '#') {
            fail(error, "text before the first section: '" + std::string(line) + "'");
            return std::nullopt;
        }
    }
    // No header follows the last section, so the end of the text closes it.
    close(text.data() + text.size());
    return usage;
}

std::string usageText(std::string_view command, const Usage& usage) {
    std::string out;
    std::string_view forms = usage.synopsis;
    bool first = true;
    // The body runs once even for an empty synopsis, so a bare command still gets its "Usage:"
    // line; further forms start with "or:".
    do {
        const auto end = forms.find('\n');
        const auto form = forms.substr(0, end);
        out += first ? "Usage: " : "  or:  ";
        out.append(command);
        if (!form.empty())
            out.append(" ").append(form);
        out += '\n';
        first = false;
        forms = end == std::string_view::npos ? std::string_view() : forms.substr(end + 1);
    } while (!forms.empty());
    if (!usage.description.empty())
        out += std::string(usage.description) + "\n";
    appendSection(out, "Arguments", usage.arguments);
    appendOptions(out, usage.options);
    appendSection(out, "Environment", usage.environment);
    appendSection(out, "Files", usage.files);
    appendSection(out, "Session bus", usage.bus);
    appendSection(out, "Exit status", usage.exitStatus);
    return out;
}

std::optional<int> answerCommandLine(int argc, char** argv, const Usage& usage) {
    const std::string command = paths::executable().filename().string();
    // The first argument that settles the matter wins: "--demo --help" prints the usage when
    // --demo is known, "--bogus --help" returns 2, and "file --help" leaves both to the program.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--")
            break;
        // A lone "-" counts as an ordinary argument and ends the scan, as does an empty one.
        if (argument.size() < 2 || argument.front() != '-')
            break;  // the program's own arguments from here on
        if (argument == "--help" || argument == "-h") {
            std::fputs(usageText(command, usage).c_str(), stdout);
            std::fflush(stdout);
            return 0;
        }
        if (argument == "--version") {
            printVersion(command);
            std::fflush(stdout);
            return 0;
        }
        // The whole argument must equal the listed name, so "--demo=1" does not match "--demo". A
        // known option is only passed over here; acting on it is left to the program.
        const bool known = std::any_of(usage.options.begin(), usage.options.end(),
                                       [&](const Option& option) { return option.name == argument; });
        if (!known) {
            std::fprintf(stderr, "%s: unknown option '%s'\n%s", command.c_str(), argv[i],
                         usageText(command, usage).c_str());
            return 2;
        }
    }
    return std::nullopt;
}

}  // namespace orvik::app
