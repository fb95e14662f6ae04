/*
 * Decodes a binary property list into a Value, treating every offset, size and count in the bytes
 * as possibly wrong. readBinary first has Objects read the trailer, which sets the limits for
 * later reads, and then build walks the object graph from the top object. For each object, header
 * decodes the marker, and leaf turns anything but a container into a value. Containers wait on an
 * explicit stack until their entries are complete, so nesting does not use the call stack.
 * Malformed input throws Failure, which readBinary turns into an error text.
 */
#include "platform/plist/formats.h"

#include <cstring>
#include <limits>

namespace orvik::plist::format {

namespace {

// bplist00: an 8-byte header, the objects, a table of object offsets, and a 32-byte trailer
// (offset size, reference size, object count, top object, offset-table offset; big-endian).
constexpr std::size_t kHeader = 8;
constexpr std::size_t kTrailer = 32;

// Thrown from any depth of the decoding and caught in readBinary, so it does not reach callers.
struct Failure {
    std::string why;
};

// Bounds-checked access to the raw bytes. trailer() must succeed before offset() is used, as the
// table position and the sizes come from it. The bytes are only viewed and must outlive this
// object.
class Objects {
public:
    explicit Objects(std::string_view bytes) : bytes_(bytes) {}

    std::string trailer() {
        // The smallest size let through is 41 bytes: the header, the trailer and one byte between
        // them.
        if (bytes_.size() < kHeader + kTrailer + 1 || bytes_.substr(0, 8) != "bplist00")
            return "not a binary property list";
        const std::size_t at = bytes_.size() - kTrailer;
        offsetSize_ = byte(at + 6);
        refSize_ = byte(at + 7);
        count_ = number(at + 8, 8);
        top_ = number(at + 16, 8);
        tableAt_ = number(at + 24, 8);
        // Set only after the trailer's fields are read, because from here on span() refuses
        // anything at or beyond this point.
        end_ = at;
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
            return "bad offset or reference size";
        // Capping the count by the file size also bounds the per-object table that build allocates
        // from it.
        if (count_ == 0 || count_ > bytes_.size() || top_ >= count_)
            return "bad object count or top object";
        // Dividing the room instead of multiplying the count keeps a huge count from wrapping
        // around. With the trailer at 100, the table at 90 and 2-byte offsets, at most 5 objects
        // fit.
        if (tableAt_ < kHeader || tableAt_ > end_ || (end_ - tableAt_) / offsetSize_ < count_)
            return "offset table outside the file";
        return {};
    }

    std::uint64_t top() const { return top_; }
    std::uint64_t count() const { return count_; }
    std::size_t refSize() const { return refSize_; }

    // Where object `index` starts, checked to lie among the objects.
    std::size_t offset(std::uint64_t index) const {
        if (index >= count_)
            throw Failure{"reference to a missing object"};
        // The sum cannot overflow, since trailer() has shown that the whole table lies before the
        // trailer.
        const std::uint64_t at = number(tableAt_ + index * offsetSize_, offsetSize_);
        if (at < kHeader || at >= tableAt_)
            throw Failure{"object offset outside the objects"};
        return at;
    }

    std::uint8_t byte(std::size_t at) const { return static_cast<std::uint8_t>(span(at, 1)[0]); }

    // Big-endian, so the bytes 01 02 give 258. Sizes stay at 8 or below in every caller; a longer
    // run would push its leading bytes out of the result.
    std::uint64_t number(std::size_t at, std::size_t size) const {
        std::string_view b = span(at, size);
        std::uint64_t out = 0;
        for (char c : b)
            out = (out << 8) | static_cast<std::uint8_t>(c);
        return out;
    }

    // `size` bytes at `at`, all before the trailer once the trailer has been read.
    std::string_view span(std::size_t at, std::uint64_t size) const {
        const std::size_t limit = end_ ? end_ : bytes_.size();
        // Compared by subtraction because at + size could wrap for a size taken from the file. The
        // first test keeps the subtraction from going below zero.
        if (at > limit || size > limit - at)
            throw Failure{"object runs past its end"};
        return bytes_.substr(at, size);
    }

private:
    std::string_view bytes_;
    // While end_ is 0 the trailer has not been read, and span() allows the whole input.
    std::size_t offsetSize_ = 0, refSize_ = 0, end_ = 0;
    std::uint64_t count_ = 0, top_ = 0, tableAt_ = 0;
};

// An object's kind and where its contents begin, its length already read from the marker.
struct Header {
    std::uint8_t type = 0;
    std::uint8_t low = 0;
    std::uint64_t length = 0;
    std::size_t contents = 0;
};

Header header(const Objects& objects, std::size_t at) {
    Header h;
    const std::uint8_t marker = objects.byte(at);
    h.type = marker >> 4;
    h.low = marker & 0x0F;
    h.length = h.low;
    h.contents = at + 1;
    // Data, both string kinds, arrays and dictionaries. For these a low half of 0xF means that the
    // length follows as an integer object; for other types the low half is kept as it is.
    const bool counted = h.type == 0x4 || h.type == 0x5 || h.type == 0x6 || h.type == 0xA || h.type == 0xD;
    if (counted && h.low == 0x0F) {
        const std::uint8_t intMarker = objects.byte(at + 1);
        if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3)
            throw Failure{"bad length"};
        // The bytes 5F 10 14 are an ASCII string: the marker 10 announces a one-byte length, 0x14
        // gives 20 characters, and the contents start 3 bytes after the object.
        const std::size_t size = std::size_t{1} << (intMarker & 0x0F);
        h.length = objects.number(at + 2, size);
        h.contents = at + 2 + size;
    }
    return h;
}

// Reinterprets the bits, without converting the number. The 4-byte form must be narrowed first, so
// that its bits are read as a float and then widened.
double realOf(std::uint64_t bits, std::size_t size) {
    if (size == 4) {
        const auto narrow = static_cast<std::uint32_t>(bits);
        float f;
        std::memcpy(&f, &narrow, sizeof f);
        return f;
    }
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Surrogates are not checked here; utf16String joins or refuses them before calling.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string utf16String(const Objects& objects, const Header& h) {
    // The length counts 2-byte units, so it is checked before doubling; a wrapped product could
    // pass the span check.
    if (h.length > std::numeric_limits<std::uint64_t>::max() / 2)
        throw Failure{"object runs past its end"};
    const std::string_view units = objects.span(h.contents, h.length * 2);
    std::string out;
    for (std::size_t i = 0; i < units.size(); i += 2) {
        std::uint32_t unit = objects.number(h.contents + i, 2);
        if (unit == 0)
            throw Failure{"string holds a NUL character"};
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            throw Failure{"string holds a lone surrogate"};
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate at the very end gets 0 as its partner, which the next test refuses.
            const std::uint32_t second = i + 2 < units.size() ? objects.number(h.contents + i + 2, 2) : 0;
            if (second < 0xDC00 || second > 0xDFFF)
                throw Failure{"string holds a lone surrogate"};
            // D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i
            // skips the second half of the pair.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (second - 0xDC00);
            i += 2;
        }
        appendUtf8(out, unit);
    }
    return out;
}

// The value of an object that holds no references.
Value leaf(const Objects& objects, const Header& h) {
    switch (h.type) {
        case 0x0:
            if (h.low == 0x8 || h.low == 0x9)
                return Value(h.low == 0x9);
            throw Failure{"null and fill objects are not read"};
        case 0x1: {
            if (h.low > 4)
                throw Failure{"bad integer size"};
            if (h.low == 4) {
                // Sixteen bytes: how unsigned values above the signed range are written.
                const std::uint64_t high = objects.number(h.contents, 8);
                const std::uint64_t low = objects.number(h.contents + 8, 8);
                // The high half must merely repeat the sign of the low half. 2^63 has a high half
                // of 0 but the top bit of the low half set, so it is refused instead of turning
                // negative.
                const bool fits = low >> 63 ? high == ~std::uint64_t{0} : high == 0;
                if (!fits)
                    throw Failure{"integer beyond the signed 64-bit range"};
                return Value(static_cast<std::int64_t>(low));
            }
            // Shorter widths are not sign-extended: a single byte FF is 255, while eight bytes of
            // FF are -1.
            const std::size_t size = std::size_t{1} << h.low;
            return Value(static_cast<std::int64_t>(objects.number(h.contents, size)));
        }
        case 0x2: {
            if (h.low != 2 && h.low != 3)
                throw Failure{"bad real size"};
            const std::size_t size = std::size_t{1} << h.low;
            return Value(realOf(objects.number(h.contents, size), size));
        }
        case 0x3: {
            if (h.low != 3)
                throw Failure{"bad date"};
            auto date = dateFromReferenceSeconds(realOf(objects.number(h.contents, 8), 8));
            if (!date)
                throw Failure{"date outside the range a date can hold"};
            return Value(*date);
        }
        case 0x4: {
            const std::string_view bytes = objects.span(h.contents, h.length);
            return Value(Data(bytes.begin(), bytes.end()));
        }
        case 0x5: {
            const std::string_view chars = objects.span(h.contents, h.length);
            for (char c : chars) {
                if (c == '\0')
                    throw Failure{"string holds a NUL character"};
                if (static_cast<unsigned char>(c) >= 0x80)
                    throw Failure{"ASCII string holds a non-ASCII byte"};
            }
            return Value(std::string(chars));
        }
        case 0x6:
            return Value(utf16String(objects, h));
        case 0x8: {
            if (h.low > 7)
                throw Failure{"bad identifier size"};
            // The low half holds the byte count minus one. The identifier becomes a plain integer,
            // so the result no longer shows that it was one.
            return Value(static_cast<std::int64_t>(objects.number(h.contents, h.low + 1u)));
        }
        default:
            throw Failure{"unsupported object type"};
    }
}

std::string keyOf(const Objects& objects, std::size_t at) {
    const Header h = header(objects, at);
    if (h.type != 0x5 && h.type != 0x6)
        throw Failure{"dictionary key is not a string"};
    // The type check above ensures that leaf made a string, so the pointer is not null. The string
    // is moved out before the temporary Value is gone.
    return std::move(*leaf(objects, h).get<std::string>());
}

// A container still being filled. array or entries is used according to the header's type, and
// object is kept so that its open mark can be cleared on closing.
struct Frame {
    Header header;
    std::uint64_t object = 0;
    std::uint64_t next = 0;  // the next entry to read
    Array array;
    Dictionary entries;
    std::string key;  // of the entry being read, in a dictionary
};

Value build(const Objects& objects, std::size_t size) {
    // A shared object is read once per reference to it. A reference takes at least one byte, so
    // reading more objects than the list has bytes means it shares whole containers: refused,
    // as such a list can expand without bound.
    std::size_t budget = size;
    std::vector<bool> open(objects.count(), false);
    std::vector<Frame> stack;
    std::uint64_t object = objects.top();
    for (;;) {
        if (budget-- == 0)
            throw Failure{"shared containers expand past the list's size"};
        const Header h = header(objects, objects.offset(object));
        std::optional<Value> value;
        if (h.type == 0xA || h.type == 0xD) {
            // Marks cover only the containers on the current path, so two siblings may refer to
            // the same array, but an array cannot be reached from inside itself.
            if (open[object])
                throw Failure{"a container holds itself"};
            if (stack.size() >= kMaxDepth)
                throw Failure{"nested deeper than " + std::to_string(kMaxDepth) + " levels"};
            const std::uint64_t refs = h.type == 0xD ? 2 : 1;
            // A dictionary has two references per entry. The division keeps the product in the
            // next check from overflowing.
            if (h.length > std::numeric_limits<std::uint64_t>::max() / refs / objects.refSize())
                throw Failure{"object runs past its end"};
            // Called only for its bounds check, so an absurd length fails before any entry is
            // read.
            objects.span(h.contents, h.length * refs * objects.refSize());
            open[object] = true;
            stack.push_back(Frame{h, object, 0, {}, {}, {}});
        } else {
            value = leaf(objects, h);
        }
        // Place each finished value in its parent, closing every container that is now complete.
        for (;;) {
            // Without a value, a container was just pushed. An empty one is closed in this same
            // pass, as its next already equals its length.
            if (value) {
                if (stack.empty())
                    return std::move(*value);
                Frame& top = stack.back();
                // When a key is repeated, the later entry replaces the earlier one.
                if (top.header.type == 0xD)
                    top.entries.insert_or_assign(std::move(top.key), std::move(*value));
                else
                    top.array.push_back(std::move(*value));
                value.reset();
            }
            Frame& top = stack.back();
            if (top.next < top.header.length)
                break;
            // Mark and contents are taken before the pop, which destroys the frame. The finished
            // container then goes round the loop as a value for its own parent, or is returned if
            // none is left.
            open[top.object] = false;
            value = top.header.type == 0xD ? Value(std::move(top.entries)) : Value(std::move(top.array));
            stack.pop_back();
        }
        Frame& top = stack.back();
        const std::size_t ref = objects.refSize();
        // All key references come first, then all value references. With 3 entries and 1-byte
        // references, entry 1 has its key at contents + 1 and its value at contents + 4.
        if (top.header.type == 0xD) {
            top.key = keyOf(objects, objects.offset(objects.number(top.header.contents + top.next * ref, ref)));
            object = objects.number(top.header.contents + (top.header.length + top.next) * ref, ref);
        } else {
            object = objects.number(top.header.contents + top.next * ref, ref);
        }
        // Advanced before the child is read, so once that child is placed, next equal to length
        // means complete.
        ++top.next;
    }
}

}  // namespace

ReadResult readBinary(std::string_view bytes) {
    Objects objects(bytes);
    try {
        if (auto why = objects.trailer(); !why.empty())
            return {std::nullopt, "malformed binary property list: " + why};
        return {build(objects, bytes.size()), {}};
    } catch (const Failure& failure) {
        return {std::nullopt, "malformed binary property list: " + failure.why};
    }
}

}  // namespace orvik::plist::format
