/*
 * Turns a DfuSe interface's layout string into a linked list of segments with start, end, page
 * size and access bits, and looks addresses up in it. parseMemoryLayout() strips quotes, reads the
 * name, then loops over the banks with scanBank() and over the groups of a bank with scanGroup(),
 * both moving one Scanner. An accepted group goes to the tail through addMemSegment(). A running
 * address ties the groups together: within a bank, a segment starts right after the one before it.
 * A refusal frees what was built so far, so the result is a complete list or null.
 */
#include "dfu_library/QXDfuSeMemLayout.h"

#include "dfu_library/QXFwuLog.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

namespace {

using QXFwuLog::Level;

void logLine(Level level, const std::string& text) {
    QXFwuLog::write(QXFwuLog::controllerComponent, level, text);
}

// A cursor over the layout text that reads the way the C library's scanf conversions do (leading
// white space before numbers, literals matched exactly), but saturates instead of overflowing.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}
    std::size_t position() const { return at_; }
    void moveTo(std::size_t at) { at_ = at; }
    bool atEnd() const { return at_ >= text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[at_]; }

    bool literal(std::string_view word) {
        // At the end of the text substr() gives an empty view, so the word does not match. The
        // cursor must stay within the text, since substr() throws for a start past the end.
        if (text_.substr(at_, word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }
    std::optional<char> character() {
        if (atEnd())
            return std::nullopt;
        return text_[at_++];
    }
    // %d, kept in 64 bits and saturated.
    std::optional<std::int64_t> decimal() {
        skipSpace();
        std::size_t p = at_;
        bool negative = false;
        if (p < text_.size() && (text_[p] == '+' || text_[p] == '-'))
            negative = text_[p++] == '-';
        const std::size_t digits = p;
        std::int64_t v = 0;
        // Once v passes the limit it becomes INT64_MAX and stays there while further digits are
        // consumed, so a huge number is still read to its end and negating it below cannot
        // overflow.
        for (; p < text_.size() && std::isdigit(static_cast<unsigned char>(text_[p])); ++p)
            v = v > (INT64_MAX - 9) / 10 ? INT64_MAX : v * 10 + (text_[p] - '0');
        // A lone sign is no number. The cursor then stays before the sign, but leading blanks are
        // already skipped, so a caller that must not move on failure needs a copy of the scanner.
        if (p == digits)
            return std::nullopt;
        at_ = p;
        return negative ? -v : v;
    }
    // %x, kept in 64 bits and saturated.
    std::optional<std::uint64_t> hexadecimal() {
        skipSpace();
        std::size_t p = at_;
        std::uint64_t v = 0;
        const std::size_t digits = p;
        for (; p < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[p])); ++p) {
            const char c = text_[p];
            const unsigned d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
            v = v > (UINT64_MAX >> 4) ? UINT64_MAX : (v << 4) | d;
        }
        if (p == digits)
            return std::nullopt;
        at_ = p;
        return v;
    }
    // %[^stop]: at least one character.
    std::optional<std::string> until(std::string_view stop) {
        std::size_t p = at_;
        while (p < text_.size() && stop.find(text_[p]) == std::string_view::npos)
            ++p;
        if (p == at_)
            return std::nullopt;
        std::string out(text_.substr(at_, p - at_));
        at_ = p;
        return out;
    }

private:
    void skipSpace() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_])))
            ++at_;
    }
    std::string_view text_;
    std::size_t at_ = 0;
};

struct Group {
    int fields = 0;
    std::int64_t pages = 0;
    std::int64_t size = 0;
    char multiplier = 0;
    std::string type;
};

// "%d*%d%c%[^,/\]": the number of fields read; the cursor moves past them only with 3 or more.
Group scanGroup(Scanner& s) {
    Group g;
    // All reading happens on a copy that is stored back at the end. For "04*016Kg,01*064Kg" the
    // result is pages 4, size 16, multiplier K and type g, with s left at the comma.
    Scanner probe = s;
    auto pages = probe.decimal();
    if (!pages)
        return g;
    g.pages = *pages;
    g.fields = 1;
    if (!probe.literal("*"))
        return g;
    auto size = probe.decimal();
    if (!size)
        return g;
    g.size = *size;
    g.fields = 2;
    auto multiplier = probe.character();
    if (!multiplier)
        return g;
    g.multiplier = *multiplier;
    g.fields = 3;
    if (auto type = probe.until(",/\\")) {
        g.type = *type;
        g.fields = 4;
    }
    s = probe;
    return g;
}

// "/0x%x/": the bank's start address, when it fits 32 bits.
std::optional<std::uint32_t> scanBank(Scanner& s) {
    Scanner probe = s;
    if (!probe.literal("/0x"))
        return std::nullopt;
    auto address = probe.hexadecimal();
    if (!address || *address > 0xFFFFFFFFull || !probe.literal("/"))
        return std::nullopt;
    s = probe;
    return std::uint32_t(*address);
}

}  // namespace

QXDfuSeMemSegment* QXDfuSeMemLayout::parseMemoryLayout(const char* text) {
    if (!text) {
        logLine(Level::info, "parseMemoryLayout : altStrDesc is NULL\n");
        return nullptr;
    }
    std::string layout(text);
    if (!layout.empty() && layout.front() == '"')
        layout.erase(0, 1);
    if (!layout.empty() && layout.back() == '"')
        layout.pop_back();
    logLine(Level::info, "parseMemoryLayout : altStrDesc =" + layout + "\n");

    // The scanner only views layout, so the quotes have to go first and layout must stay unchanged
    // from here on.
    Scanner s(layout);
    std::optional<std::string> name;
    if (s.literal("@"))
        name = s.until("/");
    if (!name) {
        logLine(Level::critical, "parseMemoryLayout : Error: Could not read name, sscanf returned\n");
        return nullptr;
    }
    logLine(Level::info, "DfuSe interface name: " + *name + "\n");

    // The layout decides where the walk erases and writes: one group that cannot be read exactly (a type
    // outside a to g, a multiplier other than B, K, M or a blank, a size of nothing, text left over)
    // refuses the whole layout rather than leaving the segments read before it.
    QXDfuSeMemSegment* list = nullptr;
    // Captures list by reference because it is still null here and grows later; the head at the
    // time of the refusal is what gets freed.
    const auto refuse = [&list](const std::string& line) -> QXDfuSeMemSegment* {
        logLine(Level::critical, line);
        QXDfuSeMemLayout::freeMemSegmentList(list);
        return nullptr;
    };
    const auto validType = [](char c) { return c >= 'a' && c <= 'g'; };
    int counter = 0;
    bool anyBank = false;
    while (auto bank = scanBank(s)) {
        anyBank = true;
        std::uint64_t address = *bank;
        for (;;) {
            const Group g = scanGroup(s);
            if (g.fields < 3)
                return refuse(QXFwuLog::format("parseMemoryLayout : Could not read segment %i\n", counter + 1));
            ++counter;
            char type = 0;
            if (g.fields == 4) {
                if (g.type.size() != 1 || !validType(g.type[0]))
                    return refuse(
                        QXFwuLog::format("parseMemoryLayout : Parsing type identifier %s, failed for segment %i\n",
                                         g.type.c_str(), counter));
                type = g.type[0];
            }
            // Kept small enough that the multiplication cannot overflow; the check below refuses it.
            const std::int64_t size = std::clamp<std::int64_t>(g.size, -1, std::int64_t(1) << 32);
            std::int64_t pageSize = size;
            switch (g.multiplier) {
                case 'B':
                case ' ':
                    break;
                case 'K':
                    pageSize = size * 1024;
                    break;
                case 'M':
                    pageSize = size * 1048576;
                    break;
                default:
                    // In "8*1g" the letter after the size is read as the multiplier and no type
                    // follows, so g becomes the type and the size counts bytes. With a separate
                    // type present, as in "8*1gg", the group is refused.
                    if (!validType(g.multiplier) || type)
                        return refuse(QXFwuLog::format("parseMemoryLayout : Non-valid multiplier '%c' for segment %i\n",
                                                       g.multiplier, counter));
                    logLine(Level::critical,
                            QXFwuLog::format("parseMemoryLayout : Non-valid multiplier '%c' interpreted as type "
                                             "identifier instead\n",
                                             g.multiplier));
                    type = g.multiplier;
            }
            if (!type)
                return refuse(QXFwuLog::format("parseMemoryLayout : No valid type for segment %d\n", counter));
            // Counts and sizes come from the device: a segment must have pages of a positive size that
            // fits the page-size field, and must not run past the 32-bit address space.
            const bool sane = g.pages > 0 && g.pages <= 0xFFFFFFFFll && g.size > 0 && pageSize <= INT32_MAX &&
                              address + std::uint64_t(g.pages) * std::uint64_t(pageSize) - 1 <= 0xFFFFFFFFull;
            // The tests run left to right: once pages and page size are known to be positive and
            // below 2^32 and 2^31, their unsigned product stays under 2^63 and the end check
            // cannot wrap.
            if (!sane)
                return refuse(QXFwuLog::format("parseMemoryLayout : Non-valid size for segment %d\n", counter));
            // With 04*016Kg at 0x08000000, pageSize is 16384 and length 65536, so the segment ends
            // at 0x0800FFFF and the next one starts at 0x08010000.
            const std::uint64_t length = std::uint64_t(g.pages) * std::uint64_t(pageSize);
            QXDfuSeMemSegment segment;
            segment.start = std::uint32_t(address);
            segment.end = std::uint32_t(address + length - 1);
            segment.pageSize = std::int32_t(pageSize);
            // The low three bits of the letters a to g are 1 to 7 and line up with the Type flags:
            // a gives 1 (readable), e gives 5 (readable and writeable), g gives 7 (all three).
            segment.memType = type & 7;
            if (addMemSegment(&list, segment) != 0)
                return refuse("parseMemoryLayout : Error: Cannot allocate memory\n");
            logLine(Level::info,
                    QXFwuLog::format("parseMemoryLayout : \nMemory segment at 0x%08x %3d x %4d =  %5d (%s%s%s)\n",
                                     segment.start, int(g.pages), segment.pageSize, int(length),
                                     (segment.memType & QXDfuSeMemSegment::readable) ? "r" : "",
                                     (segment.memType & QXDfuSeMemSegment::erasable) ? "e" : "",
                                     (segment.memType & QXDfuSeMemSegment::writeable) ? "w" : ""));
            // Kept in 64 bits: after a segment that ends at 0xFFFFFFFF this is 0x100000000, and a
            // further group is refused instead of wrapping round to address 0.
            address += length;
            if (!s.literal(","))
                break;
        }
    }
    // A name without any bank is refused here too. A bank needs at least one good group, so
    // success means a list that is not null.
    if (!anyBank || !s.atEnd())
        return refuse("parseMemoryLayout : Error: the layout does not end after its last segment\n");
    return list;
}

// Appends a copy at the tail, so the list keeps the order of the text. The copy's next is cleared,
// as the caller's segment may carry a link into another list. On -12 the list is unchanged.
int QXDfuSeMemLayout::addMemSegment(QXDfuSeMemSegment** list, QXDfuSeMemSegment segment) {
    auto* copy = new (std::nothrow) QXDfuSeMemSegment(segment);
    if (!copy)
        return -12;
    copy->next = nullptr;
    if (!*list) {
        *list = copy;
        return 0;
    }
    QXDfuSeMemSegment* last = *list;
    while (last->next)
        last = last->next;
    last->next = copy;
    return 0;
}

// Both ends of a segment count as inside. Parsing does not check banks for overlap, so where two
// segments share an address the earlier one in the list wins. The result points into the list and
// dies with it.
QXDfuSeMemSegment* QXDfuSeMemLayout::findMemSegment(QXDfuSeMemSegment* list, std::uint32_t address) {
    for (; list; list = list->next)
        if (list->start <= address && address <= list->end)
            return list;
    return nullptr;
}

void QXDfuSeMemLayout::freeMemSegmentList(QXDfuSeMemSegment* list) {
    while (list) {
        // next has to be read before its node is deleted. A null list is accepted and does
        // nothing.
        QXDfuSeMemSegment* next = list->next;
        delete list;
        list = next;
    }
}
