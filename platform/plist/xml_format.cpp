/*
 * Reads and writes the XML form of a property list. To read, readXml runs libxml2's streaming
 * parser, whose callbacks in SaxRead hand element starts, text and element ends to Builder; that
 * keeps the open containers on a stack and turns leaf text into typed values. A refusal by the
 * builder stops the parser and becomes the error. To write, writeXml lets Writer walk the value
 * recursively, escaping text and noting the first part that would not read back. Both directions
 * share kMaxDepth, and numbers and base64 are written in forms the readers here accept.
 */
#include "platform/plist/formats.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

namespace orvik::plist::format {

namespace {

// ---- reading ---------------------------------------------------------------------------------

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Moves the ends of the view and copies nothing, so the result lives no longer than the caller's
// text.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// Decimal or 0x-hexadecimal, with a sign; anything that does not fit a signed 64-bit integer fails.
std::optional<std::int64_t> integerFromText(std::string_view text) {
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // More than two characters are asked for, so a bare 0x stays decimal, where the x is left over
    // and the text fails.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // Read without a sign, so that the size of the smallest integer, 2^63, fits. from_chars takes
    // no sign for an unsigned type, so a second one, as in --5, fails.
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    // from_chars stops at the first character it cannot use and still reports success; comparing
    // the end is what refuses 12abc.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > kMax + 1)
            return std::nullopt;
        // 2^63 has no positive signed counterpart to negate, so the minimum is named directly.
        // Smaller sizes are converted first and negated after.
        return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > kMax)
        return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::optional<double> realFromText(std::string_view text) {
    text = trimmed(text);
    // from_chars takes a leading minus but no plus. Dropping the plus also lets the +infinity that
    // realText writes read back.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// What each byte is in base64 text: its digit, or one of these.
constexpr std::int8_t kNotBase64 = -1, kBase64Space = -2, kBase64Padding = -3;
// Built at compile time with an entry for each of the 256 byte values, so an index made from an
// unsigned char stays in range. Digit values are 0 to 63 and the marks are negative, which lets
// one sign test tell them apart.
constexpr std::array<std::int8_t, 256> kBase64Digits = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(kNotBase64);
    for (int i = 0; i < 26; ++i) {
        table['A' + i] = static_cast<std::int8_t>(i);
        table['a' + i] = static_cast<std::int8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i)
        table['0' + i] = static_cast<std::int8_t>(52 + i);
    table['+'] = 62;
    table['/'] = 63;
    table['='] = kBase64Padding;
    for (const char c : {' ', '\t', '\n', '\r'})
        table[static_cast<unsigned char>(c)] = kBase64Space;
    return table;
}();

// Whitespace may stand anywhere; padding only at the end; any other character fails.
std::optional<Data> dataFromBase64(std::string_view text) {
    Data out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int held = 0, quads = 0, padding = 0;
    for (const char c : text) {
        const int digit = kBase64Digits[static_cast<unsigned char>(c)];
        if (digit == kBase64Space)
            continue;
        if (digit == kBase64Padding) {
            ++padding;
            ++quads;
            continue;
        }
        // Marks for space and padding were handled above, so a negative digit here is a foreign
        // character. A digit after padding is refused too.
        if (digit < 0 || padding > 0)
            return std::nullopt;
        ++quads;
        // bits keeps the held bits not yet given out. For TQ== the digits 19 and 16 make 19*64+16
        // = 1232 with 12 bits held; the top eight give 1232>>4 = 77, the letter M, and the four
        // bits left are zero.
        bits = (bits << 6) | static_cast<std::uint32_t>(digit);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> held));
            bits &= (1u << held) - 1;
        }
    }
    // Padding counts towards the groups of four characters. Leftover bits must be zero, so that
    // one piece of data has a single spelling: TR== would also give 77 but leaves a 1 and is
    // refused. Empty text passes as empty data.
    if (quads % 4 != 0 || padding > 2 || (padding > 0 && held == 0) || bits != 0)
        return std::nullopt;
    return out;
}

// The elements a list is made of, told once at their start so nothing after compares names again.
enum class Element : std::uint8_t { key, string, integer, real, date, data, yes, no, array, dict, plist, unknown };

// The most frequent first.
constexpr std::pair<std::string_view, Element> kElements[] = {
    {"key", Element::key},   {"string", Element::string}, {"integer", Element::integer}, {"dict", Element::dict},
    {"real", Element::real}, {"true", Element::yes},      {"false", Element::no},        {"date", Element::date},
    {"data", Element::data}, {"array", Element::array},   {"plist", Element::plist},
};

// Names are compared exactly, upper and lower case included; those not in the table become unknown
// and are refused by Builder::start.
Element elementNamed(std::string_view name) {
    for (const auto& [text, element] : kElements) {
        if (name == text)
            return element;
    }
    return Element::unknown;
}

std::string_view elementName(Element element) {
    for (const auto& [text, known] : kElements) {
        if (known == element)
            return text;
    }
    return "?";
}

// A string takes the text over; other leaves only read it, so its buffer serves the next leaf.
std::optional<Value> leafValue(Element element, std::string& text) {
    // The break cases fall through to the empty result, which Builder::end reports as a malformed
    // value. A key does not come this way, because end takes it first.
    switch (element) {
        case Element::string:
            return Value(std::move(text));
        case Element::integer:
            if (auto i = integerFromText(text))
                return Value(*i);
            break;
        case Element::real:
            if (auto d = realFromText(text))
                return Value(*d);
            break;
        case Element::date:
            if (auto date = dateFromText(trimmed(text)))
                return Value(*date);
            break;
        case Element::data:
            if (auto data = dataFromBase64(text))
                return Value(std::move(*data));
            break;
        case Element::yes:
        case Element::no:
            // The element's name is the value, so white space is the most it may hold:
            // <true>no</true> is refused.
            if (trimmed(text).empty())
                return Value(element == Element::yes);
            break;
        default:
            break;
    }
    return std::nullopt;
}

bool isLeaf(Element element) {
    // Relies on the order of the enumerators: the ones that hold text stand before array. A new
    // leaf type has to go in front of no or this test misses it.
    return element <= Element::no;
}

// One open array or dictionary. The flag says which of the two containers is filled. key holds a
// dictionary key still waiting for its value: end sets it at </key>, and place uses it up.
struct Frame {
    bool dictionary = false;
    Array array;
    Dictionary entries;
    std::optional<std::string> key;
};

// Longest text one value may have: libxml2's own cap on a text node without XML_PARSE_HUGE.
constexpr std::size_t kMaxTextLength = XML_MAX_TEXT_LENGTH;

// Builds the value from the parser's stream of elements and text, keeping open containers on a stack of its own.
class Builder {
public:
    std::string error;
    std::optional<Value> root;

    Builder() { stack_.reserve(16); }

    // Decides at the opening tag whether the element may stand here, so a misplaced one is refused
    // before its content is read.
    bool start(std::string_view name, bool empty) {
        if (leaf_)
            return fail("element <" + std::string(name) + "> inside <" + std::string(elementName(leafElement_)) + ">");
        const Element element = elementNamed(name);
        // The plist wrapper is optional and accepted once, as the outermost element. A nested one
        // fails this test and ends as an unknown element below.
        if (element == Element::plist && !inPlist_ && stack_.empty() && !root) {
            inPlist_ = !empty;
            return true;
        }
        if (element == Element::key) {
            // A key needs an open dictionary with no key waiting, so two keys in a row are
            // refused.
            if (stack_.empty() || !stack_.back().dictionary || stack_.back().key)
                return fail("<key> outside a dictionary's key place");
        } else if (!mayPlace()) {
            return false;
        }
        if (element == Element::array || element == Element::dict) {
            // stack_ holds the containers already open, so 128 may be open at once and the next is
            // refused, the same limit the writer keeps.
            if (stack_.size() >= kMaxDepth)
                return fail("nested deeper than " + std::to_string(kMaxDepth) + " levels");
            stack_.push_back(Frame{element == Element::dict, {}, {}, {}});
            return empty ? end(name) : true;
        }
        if (!isLeaf(element))
            return fail("unknown element <" + std::string(name) + ">");
        leaf_ = true;
        leafElement_ = element;
        // end may have moved the last string out of this buffer, which leaves its content
        // unspecified, so it is cleared before text is added.
        text_.clear();
        return empty ? end(name) : true;
    }

    bool text(std::string_view chars) {
        if (leaf_) {
            // The parser may deliver one value's text in several pieces, so the limit is checked
            // against the running total.
            if (text_.size() + chars.size() > kMaxTextLength)
                return fail("a value's text is longer than " + std::to_string(kMaxTextLength) + " bytes");
            text_ += chars;
            return true;
        }
        // Indentation between elements arrives here as well and is dropped; other characters
        // outside a leaf are an error.
        return trimmed(chars).empty() ? true : fail("text outside a value");
    }

    // Closes what start opened: a leaf is turned into its value, a container is taken off the
    // stack and placed in the one around it. The parser pairs the tags, so stack_.back() is the
    // container that ends.
    bool end(std::string_view name) {
        if (leaf_) {
            leaf_ = false;
            if (leafElement_ == Element::key) {
                stack_.back().key = std::move(text_);
                return true;
            }
            auto value = leafValue(leafElement_, text_);
            return value ? place(std::move(*value))
                         : fail("malformed <" + std::string(elementName(leafElement_)) + "> value");
        }
        if (name == "plist") {
            inPlist_ = false;
            return true;
        }
        // Moved out and popped before place runs, so that place sees the parent as the top of the
        // stack.
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        if (frame.key)
            return fail("dictionary key \"" + *frame.key + "\" has no value");
        return place(frame.dictionary ? Value(std::move(frame.entries)) : Value(std::move(frame.array)));
    }

    // To be asked once the parser is done. It catches a document without a value, such as an empty
    // plist element, which trips no other check.
    bool finish() {
        if (!error.empty())
            return false;
        if (!root || !stack_.empty() || leaf_)
            return fail("no complete value");
        return true;
    }

private:
    bool fail(std::string why) {
        // The first reason stays. The false it returns travels up to SaxRead::stop, which ends the
        // parse.
        if (error.empty())
            error = std::move(why);
        return false;
    }

    // Asked at the start of an element, before its content is read; place relies on the answer and
    // does not check again.
    bool mayPlace() {
        if (stack_.empty())
            return root ? fail("more than one top-level value") : true;
        if (stack_.back().dictionary && !stack_.back().key)
            return fail("dictionary value without a key");
        return true;
    }

    // Needs mayPlace to have agreed, since the waiting key of a dictionary is used here without a
    // test. With an empty stack the value becomes the root.
    bool place(Value&& value) {
        if (stack_.empty()) {
            root = std::move(value);
            return true;
        }
        Frame& top = stack_.back();
        if (top.dictionary) {
            // Lists are written with their keys in order, so the end is the place to look first; a key
            // out of order (or given again, the last one standing) is looked up as usual.
            top.entries.insert_or_assign(top.entries.end(), std::move(*top.key), std::move(value));
            top.key.reset();
        } else {
            top.array.push_back(std::move(value));
        }
        return true;
    }

    std::vector<Frame> stack_;
    bool inPlist_ = false;
    bool leaf_ = false;
    Element leafElement_ = Element::unknown;
    std::string text_;
};

std::string_view view(const xmlChar* s) {
    // libxml2 hands out null for an absent name, and a string_view must not be built from a null
    // pointer.
    return s ? reinterpret_cast<const char*>(s) : "";
}

// The parser calls back with its context; the read's state rides in the context's private pointer, so
// libxml2's own handlers for the document type and entity declarations still get the context they need.
struct SaxRead {
    Builder builder;
    std::string parserError;
    bool stopped = false;  // the builder refused, or an entity reference came: the parser is stopped

    // The read of a callback's context; none for a context libxml2 made without it (it then hears nothing).
    static SaxRead* of(void* context) {
        auto* parser = static_cast<xmlParserCtxtPtr>(context);
        return parser ? static_cast<SaxRead*>(parser->_private) : nullptr;
    }
    // Turns a refusal into the end of the parse. The flag is needed besides xmlStopParser: the
    // callbacks test it, so the builder hears nothing more, and readXml uses it to choose which
    // error to report.
    static void stop(void* context, SaxRead& read, bool ok) {
        if (!ok) {
            read.stopped = true;
            xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
        }
    }

    static void startElement(void* context, const xmlChar* localName, const xmlChar*, const xmlChar*, int,
                             const xmlChar**, int, int, const xmlChar**) {
        if (auto* read = of(context); read && !read->stopped)
            stop(context, *read, read->builder.start(view(localName), false));
    }
    static void endElement(void* context, const xmlChar* localName, const xmlChar*, const xmlChar*) {
        if (auto* read = of(context); read && !read->stopped)
            stop(context, *read, read->builder.end(view(localName)));
    }
    static void characters(void* context, const xmlChar* chars, int length) {
        if (auto* read = of(context); read && !read->stopped)
            stop(context, *read,
                 read->builder.text(
                     std::string_view(reinterpret_cast<const char*>(chars), static_cast<std::size_t>(length))));
    }
    static void reference(void* context, const xmlChar*) {
        if (auto* read = of(context); read && !read->stopped) {
            // Written straight into the builder's error, because readXml reports that text when
            // the read was stopped.
            read->builder.error = "entity references are not read";
            stop(context, *read, false);
        }
    }
    static void structuredError(void* context, xmlErrorPtr error) {
        auto* read = of(context);
        // Warnings are below XML_ERR_ERROR and are passed over, as they do not make the document
        // fail.
        if (!read || !error || error->level < XML_ERR_ERROR || !error->message)
            return;
        auto& message = read->parserError;
        // One fault often brings others after it, so the first message is kept, less the line
        // break libxml2 puts at its end.
        if (message.empty()) {
            message = error->message;
            while (!message.empty() && isSpace(message.back()))
                message.pop_back();
        }
    }
};

// ---- writing ---------------------------------------------------------------------------------

// Why XML 1.0 cannot carry this text, or nothing: it must be UTF-8 of characters XML allows.
const char* unwritable(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                return "a control character";
            ++i;
            continue;
        }
        // The lead byte gives the length. Continuation bytes and 0xC0 and 0xC1, which could only
        // begin an overlong form, give 0 and are refused.
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (length == 0 || c > 0xF4 || i + length > text.size())
            return "text that is not UTF-8";
        // The mask leaves the payload of the lead byte: five bits for length 2, four for 3, three
        // for 4. For C3 A9 that is 3, and then 3*64+0x29 = 0xE9.
        std::uint32_t cp = c & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return "text that is not UTF-8";
            cp = (cp << 6) | (next & 0x3F);
        }
        // The smallest code that needs this many bytes. A lower one is an overlong form, as with
        // E0 80 80, which decodes to 0. The surrogates D800 to DFFF are not characters in UTF-8
        // either.
        const std::uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return "text that is not UTF-8";
        if (cp == 0xFFFE || cp == 0xFFFF)
            return "a character XML does not allow";
        i += length;
    }
    return nullptr;
}

// Builds the text and notes the first part of the value that would not read back as it is.
struct Writer {
    std::string out;
    std::string refusal;

    void escape(std::string_view text) {
        // A refusal does not end the writing; the text goes on being built, and the first reason
        // is kept for the caller.
        if (const char* why = unwritable(text); why && refusal.empty())
            refusal = std::string("a string or key holds ") + why;
        for (char c : text) {
            if (c == '&')
                out += "&amp;";
            else if (c == '<')
                out += "&lt;";
            else if (c == '>')
                out += "&gt;";
            else if (c == '\r')
                out += "&#13;";  // a raw one would come back as a line feed
            else
                out += c;
        }
    }

    void write(const Value& value, std::size_t depth);
};

// Three bytes make 24 bits and four digits. A short last group is filled with zero bits and
// padding: the single byte 77 gives 19 and 16, so TQ==. Those zero bits are what dataFromBase64
// demands.
std::string base64(const Data& data) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < data.size(); i += 3) {
        std::uint32_t group = std::uint32_t{data[i]} << 16;
        if (i + 1 < data.size())
            group |= std::uint32_t{data[i + 1]} << 8;
        if (i + 2 < data.size())
            group |= data[i + 2];
        out += kDigits[(group >> 18) & 63];
        out += kDigits[(group >> 12) & 63];
        out += i + 1 < data.size() ? kDigits[(group >> 6) & 63] : '=';
        out += i + 2 < data.size() ? kDigits[group & 63] : '=';
    }
    return out;
}

std::string realText(double d) {
    if (std::isnan(d))
        return "nan";
    if (std::isinf(d))
        return d > 0 ? "+infinity" : "-infinity";
    char text[64];
    // Without a precision, to_chars gives the shortest text that from_chars reads back as the same
    // double. That is at most 24 characters, well within the buffer. A whole number has no point,
    // 3.0 being "3", and the real element keeps its type.
    auto [end, error] = std::to_chars(text, text + sizeof text, d);
    return std::string(text, end);
}

void Writer::write(const Value& value, std::size_t depth) {
    // One tab for each level. The text of a leaf gets no indentation or line break of its own,
    // because inside a string element either would become part of the value.
    const std::string pad(depth, '\t');
    const auto leaf = [&](std::string_view name, std::string_view text) {
        out += pad + "<" + std::string(name) + ">";
        escape(text);
        out += "</" + std::string(name) + ">\n";
    };
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                leaf("string", v);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                leaf("integer", std::to_string(v));
            } else if constexpr (std::is_same_v<T, double>) {
                leaf("real", realText(v));
            } else if constexpr (std::is_same_v<T, bool>) {
                out += pad + (v ? "<true/>\n" : "<false/>\n");
            } else if constexpr (std::is_same_v<T, Date>) {
                leaf("date", dateToText(v));
            } else if constexpr (std::is_same_v<T, Data>) {
                leaf("data", base64(v));
            } else {
                if (depth >= kMaxDepth) {
                    // Not descended into, so a value built deeper still cannot exhaust the stack.
                    if (refusal.empty())
                        refusal = "nested deeper than " + std::to_string(kMaxDepth) + " levels";
                    // Nothing is written for the container itself. depth is 0 at the top, so 128
                    // levels pass, as many as Builder opens.
                    return;
                }
                if constexpr (std::is_same_v<T, Array>) {
                    if (v.empty()) {
                        out += pad + "<array/>\n";
                        return;
                    }
                    out += pad + "<array>\n";
                    for (const auto& item : v)
                        write(item, depth + 1);
                    out += pad + "</array>\n";
                } else {
                    if (v.empty()) {
                        out += pad + "<dict/>\n";
                        return;
                    }
                    out += pad + "<dict>\n";
                    for (const auto& [key, item] : v) {
                        out += pad + "\t<key>";
                        // Keys are checked and escaped like strings, since they are free text too.
                        escape(key);
                        out += "</key>\n";
                        write(item, depth + 1);
                    }
                    out += pad + "</dict>\n";
                }
            }
        },
        value.storage());
}

}  // namespace

ReadResult readXml(std::string_view bytes) {
    // The parser takes its length as an int, and a larger size would be cut by the cast below.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return {std::nullopt, "property list too large"};
    // libxml2's streaming parser calls straight into the builder: no node is built for a value, so
    // reading costs little beyond the values themselves. No network, no external DTD, entities left
    // as references (and refused).
    xmlParserCtxtPtr parser = xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size()));
    if (!parser)
        return {std::nullopt, "malformed property list"};
    xmlCtxtUseOptions(parser, XML_PARSE_NONET);
    // libxml2's own handlers keep the document type and its entity declarations; the values go to ours.
    xmlSAXHandler* handler = parser->sax;
    // Fills the handler table with libxml2's SAX2 defaults, so it has to come before the
    // assignments that follow or it would overwrite them.
    xmlSAXVersion(handler, 2);
    handler->startElementNs = SaxRead::startElement;
    handler->endElementNs = SaxRead::endElement;
    handler->characters = SaxRead::characters;
    // White space the parser deems ignorable and CDATA sections go the same way as plain text, so
    // a string keeps its spaces and may be written as CDATA.
    handler->ignorableWhitespace = SaxRead::characters;
    handler->cdataBlock = SaxRead::characters;
    handler->reference = SaxRead::reference;
    // With no handler, comments vanish, and the text on both sides joins into one value: a<!-- x
    // -->b in a string gives ab.
    handler->comment = nullptr;
    handler->processingInstruction = nullptr;
    handler->serror = SaxRead::structuredError;
    handler->error = nullptr;
    handler->warning = nullptr;
    handler->fatalError = nullptr;
    SaxRead read;
    // The callbacks find their state through this pointer, so read must be in place before the
    // parse and outlive it.
    parser->_private = &read;
    const int status = xmlParseDocument(parser);
    const bool wellFormed = parser->wellFormed != 0;
    // xmlFreeParserCtxt does not free the document, so it is released here first. The outcome was
    // copied into wellFormed above because the context is gone afterwards.
    if (parser->myDoc)
        xmlFreeDoc(parser->myDoc);
    parser->myDoc = nullptr;
    xmlFreeParserCtxt(parser);
    // Looked at before the status: a stopped parse may count as failed for the parser too, and the
    // builder's reason is the one that explains it.
    if (read.stopped)
        return {std::nullopt, "malformed property list: " + read.builder.error};
    if (status != 0 || !wellFormed)
        return {std::nullopt, "malformed property list" + (read.parserError.empty() ? "" : ": " + read.parserError)};
    // Well-formed XML is not yet a property list; the builder must also have ended with one
    // complete value.
    if (!read.builder.finish())
        return {std::nullopt, "malformed property list: " + read.builder.error};
    return {std::move(read.builder.root), {}};
}

std::string writeXml(const Value& value, std::string* refusal) {
    Writer writer;
    writer.out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
    writer.write(value, 0);
    // The text is returned even when there is a refusal, so a caller that stores it has to pass
    // refusal and look at it first, as writeFile does.
    if (refusal)
        *refusal = std::move(writer.refusal);
    return writer.out + "</plist>\n";
}

}  // namespace orvik::plist::format
