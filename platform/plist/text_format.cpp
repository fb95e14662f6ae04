// The old-style text form. Strings are escaped byte by byte: bytes of UTF-8 text pass as they are,
// quotes, backslashes and control characters are escaped, so the reader gives back the same bytes.
#include "platform/bytes/hex_digits.h"
#include "platform/plist/formats.h"
#include "platform/plist/plist.h"

#include <cstdio>

namespace orvik::plist {
namespace {

// Writes text so that readQuoted gives the same bytes back: the quote and backslash would end or
// bend the string if written raw, and the control characters get an escape that readQuoted knows.
void writeQuoted(std::string& out, std::string_view text) {
    out += '"';
    // Taken as unsigned, because a signed char would make the bytes of UTF-8 text from 0x80 up
    // negative, and the test below 0x20 would then escape them.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char escaped[8];
                    // Three digits even for small codes, because readQuoted takes up to three:
                    // byte 1 followed by the character 7 becomes \0017, which reads back as those
                    // two. With \17 it would read back as the single byte 15.
                    std::snprintf(escaped, sizeof escaped, "\\%03o", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

void writeValue(std::string& out, const Value& value, int indent);

void newline(std::string& out, int indent) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent) * 4, ' ');
}

// Appends one value and calls itself for the members of arrays and dictionaries. indent is the
// level of the line the value begins on; members go one level deeper and the closing bracket
// returns to indent.
void writeValue(std::string& out, const Value& value, int indent) {
    const auto& storage = value.storage();
    if (auto s = std::get_if<std::string>(&storage)) {
        writeQuoted(out, *s);
    } else if (auto i = std::get_if<std::int64_t>(&storage)) {
        writeQuoted(out, std::to_string(*i));
    } else if (auto d = std::get_if<double>(&storage)) {
        char text[40];
        // 17 significant digits are enough to tell any two doubles apart, so the text still names
        // the exact value; 0.1 comes out as 0.10000000000000001.
        std::snprintf(text, sizeof text, "%.17g", *d);
        writeQuoted(out, text);
    } else if (auto b = std::get_if<bool>(&storage)) {
        writeQuoted(out, *b ? "YES" : "NO");
    } else if (auto date = std::get_if<Date>(&storage)) {
        writeQuoted(out, format::dateToText(*date));
    } else if (auto data = std::get_if<Data>(&storage)) {
        static const char digits[] = "0123456789abcdef";
        out += '<';
        for (std::uint8_t byte : *data) {
            // High half first, two digits for a byte, so 10 becomes 0a. readData pairs digits in
            // the same order and refuses an odd count.
            out += digits[byte >> 4];
            out += digits[byte & 0xf];
        }
        out += '>';
    } else if (auto array = std::get_if<Array>(&storage)) {
        out += '(';
        for (std::size_t n = 0; n < array->size(); ++n) {
            newline(out, indent + 1);
            writeValue(out, (*array)[n], indent + 1);
            // The comma goes between elements, none after the last. Empty arrays skip both line
            // breaks and come out as ().
            if (n + 1 < array->size())
                out += ',';
        }
        if (!array->empty())
            newline(out, indent);
        out += ')';
    } else if (auto dictionary = std::get_if<Dictionary>(&storage)) {
        out += '{';
        for (const auto& [key, entry] : *dictionary) {
            newline(out, indent + 1);
            writeQuoted(out, key);
            out += " = ";
            writeValue(out, entry, indent + 1);
            // The semicolon follows the last entry too, as readDictionary asks for one after each
            // value.
            out += ';';
        }
        if (!dictionary->empty())
            newline(out, indent);
        out += '}';
    }
}

// A recursive-descent reader with one cursor, at_, shared by its methods. Those that read a
// bracketed or quoted form start with at_ on the opening character and leave it just past the
// closing one. An empty optional means failure with the reason already in error_, so callers
// simply pass it up.
class TextReader {
public:
    explicit TextReader(std::string_view text) : text_(text) {}

    ReadResult read() {
        ReadResult result;
        // False here means the text ended before a value began, as with input of white space
        // alone. readValue looks at text_[at_] unchecked, so this test must come first.
        if (!skipSpace())
            return fail("empty text");
        auto value = readValue(0);
        if (!value)
            return fail(error_);
        // One value is the whole text: after skipping space, anything left is refused, such as the
        // second word in "a b".
        if (skipSpace())
            return fail("text after the value at offset " + std::to_string(at_));
        result.value = std::move(*value);
        return result;
    }

private:
    ReadResult fail(std::string why) {
        ReadResult result;
        result.error = "text property list: " + (why.empty() ? error_ : why);
        return result;
    }

    std::optional<Value> error(std::string why) {
        // The first error stays, since it is noted where reading stopped; a later one would hide
        // that place. The empty result lets readers of a Value fail with a single return.
        if (error_.empty())
            error_ = why + " at offset " + std::to_string(at_);
        return std::nullopt;
    }

    // Skips white space and comments; false at the end of the text.
    bool skipSpace() {
        while (at_ < text_.size()) {
            char c = text_[at_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++at_;
            } else if (text_.substr(at_, 2) == "//") {
                auto end = text_.find('\n', at_);
                at_ = end == std::string_view::npos ? text_.size() : end + 1;
            } else if (text_.substr(at_, 2) == "/*") {
                auto end = text_.find("*/", at_ + 2);
                if (end == std::string_view::npos) {
                    at_ = text_.size();
                    // Lets expectMore name the open comment as the cause instead of the container
                    // around it.
                    unclosedComment_ = true;
                } else {
                    at_ = end + 2;
                }
            } else {
                return true;
            }
        }
        return false;
    }

    static bool isWordCharacter(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
               c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
    }

    std::optional<std::string> readString() {
        if (at_ < text_.size() && text_[at_] == '"')
            return readQuoted();
        std::size_t start = at_;
        while (at_ < text_.size() && isWordCharacter(text_[at_]))
            ++at_;
        // An unquoted word needs at least one character; an empty string has to be written as "".
        // Stray punctuation such as a comma ends up here as well.
        if (at_ == start) {
            error("expected a string");
            return std::nullopt;
        }
        return std::string(text_.substr(start, at_ - start));
    }

    std::optional<std::string> readQuoted() {
        ++at_;  // the opening quote
        std::string out;
        while (at_ < text_.size()) {
            char c = text_[at_++];
            if (c == '"')
                return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the last character has nothing to escape, so it leaves the loop and
            // counts as an unterminated string.
            if (at_ >= text_.size())
                break;
            char e = text_[at_++];
            switch (e) {
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 'a':
                    out += '\a';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'v':
                    out += '\v';
                    break;
                case 'U': {
                    unsigned code = 0;
                    int n = 0;
                    // Takes one to four digits and stops at the first character that is not
                    // hexadecimal: \U41z gives code 0x41, the letter A, and then z.
                    for (; n < 4 && at_ < text_.size() && orvik::bytes::hexValue(text_[at_]) >= 0; ++n)
                        code = code * 16 + static_cast<unsigned>(orvik::bytes::hexValue(text_[at_++]));
                    if (n == 0) {
                        error("\\U without hexadecimal digits");
                        return std::nullopt;
                    }
                    appendUtf8(out, code);
                    break;
                }
                default:
                    if (e >= '0' && e <= '7') {
                        unsigned code = static_cast<unsigned>(e - '0');
                        // Up to two more octal digits follow the first: \101 goes 1, then 1*8+0 =
                        // 8, then 8*8+1 = 65, the letter A.
                        for (int n = 1; n < 3 && at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '7'; ++n)
                            code = code * 8 + static_cast<unsigned>(text_[at_++] - '0');
                        // Three octal digits reach 511, and the cast to char would silently drop
                        // the top bit: \400 is 256 and would turn into a zero byte.
                        if (code > 0xff) {
                            error("octal escape past one byte");
                            return std::nullopt;
                        }
                        out += static_cast<char>(code);
                    } else {
                        out += e;  // \" \\ and any other character stand for themselves
                    }
            }
        }
        error("unterminated string");
        return std::nullopt;
    }

    // Codes come from at most four hexadecimal digits, so they end at 0xffff and three bytes are
    // enough. For 0xe9 the two-byte branch gives 0xc0|3 = 0xc3 and 0x80|0x29 = 0xa9.
    static void appendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xc0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3f));
        } else {
            out += static_cast<char>(0xe0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
        }
    }

    std::optional<Value> readData() {
        ++at_;  // '<'
        Data data;
        // The first digit of a pair waits here, with -1 for none. White space leaves it alone, so
        // a pair may be split: <0 a ff> gives the bytes 10 and 255.
        int high = -1;
        while (at_ < text_.size()) {
            char c = text_[at_++];
            if (c == '>') {
                if (high >= 0)
                    return error("odd number of hexadecimal digits in data");
                return Value(std::move(data));
            }
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
                continue;
            int digit = orvik::bytes::hexValue(c);
            if (digit < 0)
                return error("not a hexadecimal digit in data");
            if (high < 0) {
                high = digit;
            } else {
                data.push_back(static_cast<std::uint8_t>(high * 16 + digit));
                high = -1;
            }
        }
        return error("unterminated data");
    }

    // Must be called before looking at text_[at_] between tokens: true promises that at_ stands on
    // a character, false that the error is noted.
    bool expectMore(const char* what) {
        if (skipSpace())
            return true;
        error(unclosedComment_ ? std::string("unterminated comment") : std::string("text ends inside ") + what);
        return false;
    }

    // Needs at_ on a character. depth counts the containers already open around this value.
    std::optional<Value> readValue(std::size_t depth) {
        char c = text_[at_];
        if (c == '{' || c == '(') {
            // The check comes before the recursion, which bounds the stack used. The outermost
            // container arrives with depth 0, so 128 levels are read and the next is refused.
            if (depth >= format::kMaxDepth)
                return error("nesting deeper than " + std::to_string(format::kMaxDepth));
            return c == '{' ? readDictionary(depth + 1) : readArray(depth + 1);
        }
        if (c == '<')
            return readData();
        auto s = readString();
        if (!s)
            return std::nullopt;
        return Value(std::move(*s));
    }

    std::optional<Value> readArray(std::size_t depth) {
        ++at_;  // '('
        Array array;
        for (;;) {
            if (!expectMore("an array"))
                return std::nullopt;
            // Tested at the top of each round, so () is an empty array and a comma before the
            // bracket, as in (a, ), adds no element.
            if (text_[at_] == ')') {
                ++at_;
                return Value(std::move(array));
            }
            auto element = readValue(depth);
            if (!element)
                return std::nullopt;
            array.push_back(std::move(*element));
            if (!expectMore("an array"))
                return std::nullopt;
            if (text_[at_] == ',')
                ++at_;
            else if (text_[at_] != ')')
                return error("expected ',' or ')'");
        }
    }

    std::optional<Value> readDictionary(std::size_t depth) {
        ++at_;  // '{'
        Dictionary dictionary;
        for (;;) {
            if (!expectMore("a dictionary"))
                return std::nullopt;
            if (text_[at_] == '}') {
                ++at_;
                return Value(std::move(dictionary));
            }
            auto key = readString();
            if (!key)
                return std::nullopt;
            if (!expectMore("a dictionary"))
                return std::nullopt;
            if (text_[at_] != '=')
                return error("expected '=' after a key");
            ++at_;
            if (!expectMore("a dictionary"))
                return std::nullopt;
            auto entry = readValue(depth);
            if (!entry)
                return std::nullopt;
            if (!expectMore("a dictionary"))
                return std::nullopt;
            if (text_[at_] != ';')
                return error("expected ';' after a value");
            ++at_;
            // emplace leaves an existing entry as it is and reports false, so a repeated key fails
            // the read instead of one value quietly winning.
            if (!dictionary.emplace(std::move(*key), std::move(*entry)).second)
                return error("a key given twice");
        }
    }

    // A view, not a copy: the caller's text has to outlive the reader. What goes into the result
    // is copied out of it.
    std::string_view text_;
    std::size_t at_ = 0;
    std::string error_;
    bool unclosedComment_ = false;
};

}  // namespace

std::string toText(const Value& value) {
    std::string out;
    writeValue(out, value, 0);
    out += '\n';
    return out;
}

ReadResult parseText(std::string_view text) {
    return TextReader(text).read();
}

}  // namespace orvik::plist
