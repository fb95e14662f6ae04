#include "platform/app/command_line.h"

#include "orvik_build_config.h"
#include "platform/bundle/bundle.h"
#include "platform/paths/paths.h"

#include <algorithm>
#include <cstdio>

namespace orvik::app {

namespace {

constexpr Option kCommonOptions[] = {
    {"--help", "print this usage and exit"},
    {"--version", "print the program's version and exit"},
};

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
        out += line.empty() ? "\n" : "  " + std::string(line) + "\n";
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
}

void appendOptions(std::string& out, std::span<const Option> own) {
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
    if (!version) {
        std::fprintf(stderr, "%s: no version in %s/Info.plist\n", command.c_str(), bundle.folder().c_str());
        version = ORVIK_VERSION;
    }
    std::printf("%s %s\n", command.c_str(), version->c_str());
}

}  // namespace

std::string usageText(std::string_view command, const Usage& usage) {
    std::string out;
    std::string_view forms = usage.synopsis;
    bool first = true;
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
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--")
            break;
        if (argument.size() < 2 || argument.front() != '-')
            break;  // the program's own arguments from here on
        if (argument == "--help") {
            std::fputs(usageText(command, usage).c_str(), stdout);
            std::fflush(stdout);
            return 0;
        }
        if (argument == "--version") {
            printVersion(command);
            std::fflush(stdout);
            return 0;
        }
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
