/*
 * Builds the page as one string of roff man macros, each step appending to the text before it. A
 * section's body is cut into lines by linesOf, which entriesOf tries to read as a list; appendBody
 * then writes tagged paragraphs or, when that fails, a filled one. Text from the usage passes
 * through escaped() before a macro or font change is put around it, so markup added here is not
 * itself escaped. The views taken along the way point into the caller's usage and heading, which
 * must outlive the call.
 */
#include "platform/app/manual_page.h"

namespace orvik::app {

namespace {

// Text as roff reads it literally: backslashes escaped, hyphens as hyphens, and a line never starting with
// a control character.
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    // Only the first character of the whole text is checked, so callers pass one output line at a
    // time. The zero-width \& turns ".log" into "\&.log", which roff prints instead of running as
    // a macro.
    if (!out.empty() && (out.front() == '.' || out.front() == '\''))
        out.insert(0, "\\&");
    return out;
}

std::string bold(std::string_view text) {
    return "\\fB" + escaped(text) + "\\fR";
}

std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        // A final newline adds no empty line: "a\nb\n" gives "a" and "b", while "a\n\nb" keeps the
        // blank one between them.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    // Without this return, a text of spaces alone would reach substr with npos as its start, which
    // throws.
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// An entry "<term>  <text>" of a list, with the lines that go on with it.
struct Entry {
    std::string_view term;
    // Owned, unlike the term, because continuation lines are joined onto it.
    std::string text;
};

// The section's entries; none when a line of it is no entry (the section is prose).
std::optional<std::vector<Entry>> entriesOf(std::string_view section) {
    std::vector<Entry> entries;
    for (const auto line : linesOf(section)) {
        if (line.empty())
            continue;
        // An indented line continues the entry above; with no entry above it, the whole section
        // counts as prose.
        if (line.front() == ' ') {
            if (entries.empty())
                return std::nullopt;
            entries.back().text += " " + std::string(trimmed(line));
            continue;
        }
        // The first double space ends the term, so single spaces may stand inside it: "HOME,
        // XDG_DATA_HOME  the folders" splits after XDG_DATA_HOME. One unindented line without such
        // a gap makes the whole section prose.
        const auto gap = line.find("  ");
        if (gap == std::string_view::npos)
            return std::nullopt;
        entries.push_back({line.substr(0, gap), std::string(trimmed(line.substr(gap)))});
    }
    return entries;
}

// Prose as one filled paragraph, a list as tagged paragraphs.
void appendBody(std::string& out, std::string_view section) {
    if (const auto entries = entriesOf(section)) {
        // .TP takes the next line as the tag and what follows as its indented text, so term and
        // text need a line each.
        for (const auto& entry : *entries)
            out += ".TP\n" + bold(entry.term) + "\n" + escaped(entry.text) + "\n";
        return;
    }
    out += ".PP\n";
    for (const auto line : linesOf(section))
        if (!trimmed(line).empty())
            out += escaped(trimmed(line)) + "\n";
}

void appendSection(std::string& out, std::string_view title, std::string_view section) {
    if (section.empty())
        return;
    out += ".SH \"" + std::string(title) + "\"\n";
    appendBody(out, section);
}

// "-h, --help": each name bold, the comma plain.
std::string optionNames(std::string_view names) {
    std::string out;
    while (!names.empty()) {
        // For "-h, --help" the comma is at 2; dropping 4 characters leaves "--help", whose search
        // finds nothing and ends the loop after it is added.
        const auto comma = names.find(", ");
        out += bold(names.substr(0, comma));
        if (comma == std::string_view::npos)
            break;
        out += ", ";
        names.remove_prefix(comma + 2);
    }
    return out;
}

}  // namespace

std::string manualPage(const PageHeading& heading, const Usage& usage) {
    std::string title;
    for (const char c : heading.command)
        title += char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    std::string out = ".TH \"" + escaped(title) + "\" 1 \"" + std::string(heading.date) + "\" \"Orvik " +
                      std::string(heading.version) + "\" \"User Commands\"\n";
    out += ".SH NAME\n" + escaped(heading.command) + " \\- " + escaped(heading.summary) + "\n";

    out += ".SH SYNOPSIS\n";
    const auto forms = linesOf(usage.synopsis);
    bool first = true;
    // An empty synopsis becomes one empty form, so the command's name alone is still shown.
    for (const auto form : forms.empty() ? std::vector<std::string_view>{""} : forms) {
        if (!first)
            out += ".br\n";
        out += bold(heading.command) + (form.empty() ? "" : " " + escaped(form)) + "\n";
        first = false;
    }

    if (!usage.description.empty() || !usage.arguments.empty()) {
        out += ".SH DESCRIPTION\n";
        // Description and arguments are formatted separately, so that prose in one does not stop
        // the other from becoming a list.
        if (!usage.description.empty())
            appendBody(out, usage.description);
        if (!usage.arguments.empty())
            appendBody(out, usage.arguments);
    }

    out += ".SH OPTIONS\n";
    for (const auto& option : usage.options)
        out += ".TP\n" + optionNames(option.name) + "\n" + escaped(option.text) + "\n";
    for (const auto& option : commonOptions())
        out += ".TP\n" + optionNames(option.name) + "\n" + escaped(option.text) + "\n";

    appendSection(out, "EXIT STATUS", usage.exitStatus);
    appendSection(out, "ENVIRONMENT", usage.environment);
    appendSection(out, "FILES", usage.files);
    appendSection(out, "SESSION BUS", usage.bus);
    if (!heading.seeAlso.empty()) {
        out += ".SH \"SEE ALSO\"\n";
        // .BR sets its arguments alternately bold and roman and joins them without a space: the
        // name is bold, "(1)," plain.
        for (std::size_t i = 0; i < heading.seeAlso.size(); ++i)
            out += ".BR " + escaped(heading.seeAlso[i]) + " (1)" + (i + 1 < heading.seeAlso.size() ? "," : "") + "\n";
    }
    return out;
}

}  // namespace orvik::app
