/*
 * Walks the bytes of a HID report descriptor item by item and turns them into elements plus a
 * running bit count for each report. Global items change state that persists, local items gather
 * usages for the next main item, and a main item consumes both: a field item appends elements and
 * advances its report's bit offset, a collection item opens or closes a level of nesting. The
 * parser writes straight into the ReportDescriptor it is given, and parse() hands that object out
 * only when the whole run succeeds. Length and id queries then read just the accumulated bit
 * counts.
 */
#include "platform/hid/report_descriptor.h"

#include "platform/bytes/byte_reader.h"

#include <algorithm>
#include <array>

namespace orvik::hid {

namespace {

// Bounds that keep a hostile descriptor from costing unbounded memory; real devices stay far below.
constexpr std::size_t maxReportBytes = 16384;  // the kernel's largest HID report buffer
// Counted in bits, 131072 of them; it caps one Report Size and also, in field(), the running total
// of a report.
constexpr std::uint32_t maxReportSize = maxReportBytes * 8;
constexpr std::uint32_t maxReportCount = maxReportBytes * 8;
constexpr std::size_t maxUsages = 4096;  // local usages before one main item
constexpr std::size_t maxElements = 65536;
constexpr std::size_t maxStackDepth = 32;  // push and collection nesting

// The values are bits 2 and 3 of an item's prefix byte, so the cast in run() has a name for each
// of the four.
enum class ItemType : std::uint8_t { main = 0, global = 1, local = 2, reserved = 3 };

// Outlasts main items; push and pop save and restore it whole, report id included.
struct Globals {
    std::uint16_t usagePage = 0;
    std::int32_t logicalMinimum = 0;
    std::int32_t logicalMaximum = 0;
    std::uint32_t logicalMaximumRaw = 0;  // as written, for the unsigned reading
    std::size_t logicalMaximumSize = 0;
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint8_t reportId = 0;
};

// A usage with its page: 32-bit ones carry their own page; shorter ones take the page in force where they
// are declared, and a Usage Page declared after the last of them, before the main item, re-pages them.
struct LocalUsage {
    std::uint32_t value;  // page << 16 | usage
    bool extended;
};

}  // namespace

// One instance parses one descriptor, since nothing resets the globals or the stacks between runs.
// The bytes are not owned and must outlive the run.
class DescriptorParser {
public:
    explicit DescriptorParser(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // On failure out may already hold elements and bit counts, so the caller has to discard it.
    bool run(ReportDescriptor& out, std::string& error) {
        out_ = &out;
        if (bytes_.empty())
            return fail(error, "empty report descriptor");
        ByteReader reader(bytes_);
        while (!reader.atEnd()) {
            const std::size_t at = reader.position();
            const std::uint8_t prefix = *reader.u8();
            if (prefix == 0xFE) {  // long item: skipped, its length checked
                const auto size = reader.u8();
                // The data length comes first, then one tag byte, then the data, hence the extra
                // 1: a length of 3 skips 4 bytes.
                if (!size || !reader.skip(1 + std::size_t{*size}))
                    return fail(error, "truncated long item at offset " + std::to_string(at));
                continue;
            }
            // The two low bits give the data length, with 3 meaning four bytes. Prefix 0x26 has
            // size 2, type global and tag 2, a logical maximum.
            const std::size_t size = std::array<std::size_t, 4>{0, 1, 2, 4}[prefix & 3];
            const auto item = reader.bytes(size);
            if (!item)
                return fail(error, "truncated item at offset " + std::to_string(at));
            std::uint32_t data = 0;
            for (std::size_t i = 0; i < size; ++i)
                data |= std::uint32_t((*item)[i]) << (8 * i);
            // Sign-extended from the item's own width: the single byte 0x81 is -127, while the two
            // bytes 81 00 are 129.
            const std::int32_t signedData = size == 0   ? 0
                                            : size == 1 ? std::int32_t(std::int8_t(data))
                                            : size == 2 ? std::int32_t(std::int16_t(data))
                                                        : std::int32_t(data);
            const auto type = ItemType((prefix >> 2) & 3);
            const std::uint8_t tag = prefix >> 4;
            bool ok = true;
            switch (type) {
                case ItemType::main:
                    ok = mainItem(tag, data, error);
                    break;
                case ItemType::global:
                    ok = globalItem(tag, data, signedData, size, error);
                    break;
                case ItemType::local:
                    ok = localItem(tag, data, size, error);
                    break;
                case ItemType::reserved:
                    break;
            }
            if (!ok)
                return false;
        }
        if (!collections_.empty())
            return fail(error, "collection not closed");
        return true;
    }

private:
    static bool fail(std::string& error, std::string message) {
        error = std::move(message);
        return false;
    }

    bool globalItem(std::uint8_t tag, std::uint32_t data, std::int32_t signedData, std::size_t size,
                    std::string& error) {
        switch (tag) {
            case 0:
                globals_.usagePage = std::uint16_t(data);
                break;
            case 1:
                globals_.logicalMinimum = signedData;
                break;
            case 2:
                globals_.logicalMaximum = signedData;
                globals_.logicalMaximumRaw = data;
                globals_.logicalMaximumSize = size;
                break;
            case 7:
                if (data > maxReportSize)
                    return fail(error, "report size too large");
                globals_.reportSize = data;
                break;
            case 8:
                if (data == 0 || data > 255)
                    return fail(error, "invalid report id " + std::to_string(data));
                globals_.reportId = std::uint8_t(data);
                // One Report ID item anywhere makes reportLength() count an id byte for every
                // report of the descriptor.
                out_->usesReportIds_ = true;
                break;
            case 9:
                if (data > maxReportCount)
                    return fail(error, "report count too large");
                globals_.reportCount = data;
                break;
            case 10:
                if (stack_.size() >= maxStackDepth)
                    return fail(error, "push too deep");
                stack_.push_back(globals_);
                break;
            case 11:
                if (stack_.empty())
                    return fail(error, "pop without push");
                globals_ = stack_.back();
                stack_.pop_back();
                break;
            default:
                break;  // physical extent, units: not needed
        }
        return true;
    }

    bool localItem(std::uint8_t tag, std::uint32_t data, std::size_t size, std::string& error) {
        // Four-byte usages bring their page in the upper half. Under page 1 the short usage 0x30
        // is stored as 0x00010030.
        const bool extended = size == 4;
        if (!extended)
            data = std::uint32_t(globals_.usagePage) << 16 | (data & 0xFFFF);
        switch (tag) {
            case 0:
                if (usages_.size() >= maxUsages)
                    return fail(error, "too many usages");
                usages_.push_back({data, extended});
                break;
            case 1:
                usageMinimum_ = LocalUsage{data, extended};
                break;
            case 2:
                usageMaximum_ = LocalUsage{data, extended};
                break;
            default:
                break;  // designators, strings, delimiters
        }
        // Minimum and maximum may come in either order. The range is expanded as soon as both are
        // known, which keeps it in declaration order among the single usages around it.
        if (usageMinimum_ && usageMaximum_) {
            const std::uint32_t low = std::min(usageMinimum_->value & 0xFFFF, usageMaximum_->value & 0xFFFF);
            const std::uint32_t high = std::max(usageMinimum_->value & 0xFFFF, usageMaximum_->value & 0xFFFF);
            // Checked before the loop, because a single range can span 65536 usages.
            if (usages_.size() + (high - low + 1) > maxUsages)
                return fail(error, "usage range too large");
            // The page and the extended flag of the minimum hold for the whole range; the maximum
            // gives only its low 16 bits.
            const std::uint32_t page = usageMinimum_->value & 0xFFFF0000;
            for (std::uint32_t u = low; u <= high; ++u)
                usages_.push_back({page | u, usageMinimum_->extended});
            // Without this the next local item would expand the same range again.
            usageMinimum_.reset();
            usageMaximum_.reset();
        }
        return true;
    }

    static std::pair<std::uint16_t, std::uint16_t> resolve(const LocalUsage& usage) {
        return {std::uint16_t(usage.value >> 16), std::uint16_t(usage.value)};
    }

    // At the main item, as the kernel does: a Usage Page declared after the last short usages gives them its
    // page, back to the first usage that already has it. Usages declared after a page change keep that
    // page, and those declared before it keep theirs.
    void applyLastUsagePage() {
        const std::uint32_t page = std::uint32_t(globals_.usagePage) << 16;
        // With page 7, usage 4, page 9, usage 1, the newest usage already has page 9, so the walk
        // stops and usage 4 keeps page 7. With page 7, usage 4, page 9 and no further usage, usage
        // 4 moves to page 9.
        for (auto usage = usages_.rbegin(); usage != usages_.rend(); ++usage) {
            if (usage->extended)
                continue;
            if ((usage->value & 0xFFFF0000) == page)
                break;
            usage->value = page | (usage->value & 0xFFFF);
        }
    }

    // Decided when a field is built, not when the item is read, because the minimum may be
    // declared after the maximum. The bytes FF FF give 65535 with minimum 0 but stay -1 with
    // minimum -1. Fewer than four bytes always fit the signed result.
    std::int32_t logicalMaximum() const {
        // A maximum such as 255 written in one byte reads as -1 when signed; with a non-negative minimum
        // it is meant unsigned.
        if (globals_.logicalMinimum >= 0 && globals_.logicalMaximum < 0 && globals_.logicalMaximumSize < 4)
            return std::int32_t(globals_.logicalMaximumRaw);
        return globals_.logicalMaximum;
    }

    // The cookie is the element's index in elements_, and parentCookie the index of the innermost
    // open collection, or UINT32_MAX at top level.
    bool add(Element element, std::string& error) {
        if (out_->elements_.size() >= maxElements)
            return fail(error, "too many elements");
        element.cookie = std::uint32_t(out_->elements_.size());
        element.parentCookie = collections_.empty() ? UINT32_MAX : collections_.back();
        out_->elements_.push_back(element);
        return true;
    }

    bool mainItem(std::uint8_t tag, std::uint32_t data, std::string& error) {
        // Has to precede the switch, as collections and fields both read usages_.
        applyLastUsagePage();
        bool ok = true;
        switch (tag) {
            case 8:
                ok = field(ReportType::input, data, error);
                break;
            case 9:
                ok = field(ReportType::output, data, error);
                break;
            case 11:
                ok = field(ReportType::feature, data, error);
                break;
            case 10: {  // collection
                if (collections_.size() >= maxStackDepth)
                    return fail(error, "collections nested too deep");
                Element element;
                element.type = ElementType::collection;
                if (!usages_.empty())
                    std::tie(element.usagePage, element.usage) = resolve(usages_.front());
                else
                    element.usagePage = globals_.usagePage;
                element.collectionType = CollectionType(data & 0xFF);
                element.reportId = globals_.reportId;
                if (!add(element, error))
                    return false;
                // Pushed only after add(), so that the new collection's parent is the one around
                // it and not itself.
                collections_.push_back(out_->elements_.back().cookie);
                break;
            }
            case 12:
                if (collections_.empty())
                    return fail(error, "end of collection without collection");
                collections_.pop_back();
                break;
            default:
                break;
        }
        // Local items serve one main item only, so they are dropped here for unknown tags and
        // collection ends too.
        usages_.clear();
        usageMinimum_.reset();
        usageMaximum_.reset();
        return ok;
    }

    // Reserves the item's bits first and makes elements second. Padding and unnamed fields must
    // still move the offset: after five 1-bit fields and 3 bits of padding, the next field starts
    // at bit 8.
    bool field(ReportType reportType, std::uint32_t flags, std::string& error) {
        const bool constant = flags & 0x01;
        const bool variable = flags & 0x02;
        const bool relative = flags & 0x04;
        // Both factors can reach 131072, whose product does not fit 32 bits.
        const std::uint64_t bits = std::uint64_t(globals_.reportSize) * globals_.reportCount;
        // Each pair of type and report id has its own offset, which leaves out the id byte. The
        // reference into reports_ stays valid below because add() grows only elements_.
        std::uint32_t& offset = reportBits(reportType, globals_.reportId);
        if (offset + bits > maxReportSize)
            return fail(error, "report too long");
        const std::uint32_t base = offset;
        offset += std::uint32_t(bits);
        if (constant || bits == 0 || usages_.empty())
            return true;  // padding, or fields no usage names

        Element element;
        element.type = reportType == ReportType::output    ? ElementType::output
                       : reportType == ReportType::feature ? ElementType::feature
                                                           : ElementType::inputMisc;
        element.reportId = globals_.reportId;
        element.relative = relative;
        element.logicalMinimum = globals_.logicalMinimum;
        element.logicalMaximum = logicalMaximum();

        if (!variable) {  // selector array: one element per usage it can hold
            for (std::size_t i = 0; i < usages_.size(); ++i) {
                Element usage = element;
                std::tie(usage.usagePage, usage.usage) = resolve(usages_[i]);
                if (reportType == ReportType::input)
                    usage.type = ElementType::inputButton;
                // The element's own value is one bit, held or not, whatever the width of a slot;
                // the selector fields describe the array itself and are the same for all its
                // usages but for selectorValue.
                usage.reportSize = 1;
                usage.reportCount = 1;
                usage.bitOffset = base;
                usage.selector = true;
                usage.selectorBits = globals_.reportSize;
                usage.selectorCount = globals_.reportCount;
                // The first usage stands for the logical minimum and the rest count up: with
                // minimum 1, a slot holding 3 names the third usage. Widened because a minimum
                // near the 32-bit limit plus the index would overflow.
                usage.selectorValue = std::int64_t(globals_.logicalMinimum) + std::int64_t(i);
                if (!add(usage, error))
                    return false;
            }
            return true;
        }

        // Usages beyond the report count get no element. With two usages and a count of 4, the
        // first takes one field and the second three.
        const std::size_t fields = std::min<std::size_t>(usages_.size(), globals_.reportCount);
        for (std::size_t i = 0; i < fields; ++i) {
            Element one = element;
            std::tie(one.usagePage, one.usage) = resolve(usages_[i]);
            one.reportSize = globals_.reportSize;
            // The last usage takes every remaining field.
            one.reportCount = i + 1 < fields ? 1 : globals_.reportCount - std::uint32_t(i);
            // With base 8 and 16-bit fields, the second element starts at bit 24.
            one.bitOffset = base + std::uint32_t(i) * globals_.reportSize;
            if (reportType == ReportType::input && one.reportSize == 1)
                one.type = ElementType::inputButton;
            if (!add(one, error))
                return false;
        }
        return true;
    }

    // Creates the counter at 0 on first use. That may reallocate reports_, so a reference must not
    // be kept across another call.
    std::uint32_t& reportBits(ReportType type, std::uint8_t id) {
        for (auto& report : out_->reports_)
            if (report.type == type && report.id == id)
                return report.bits;
        out_->reports_.push_back({type, id, 0});
        return out_->reports_.back().bits;
    }

    std::span<const std::uint8_t> bytes_;
    ReportDescriptor* out_ = nullptr;
    Globals globals_;
    std::vector<Globals> stack_;
    // Cookies of the open collections, outermost first.
    std::vector<std::uint32_t> collections_;
    // Declaration order matters: it decides which field or selector value each usage names.
    std::vector<LocalUsage> usages_;
    std::optional<LocalUsage> usageMinimum_;
    std::optional<LocalUsage> usageMaximum_;
};

// The error text is written only on failure, and only if the caller passed a place for it.
std::optional<ReportDescriptor> ReportDescriptor::parse(std::span<const std::uint8_t> bytes, std::string* error) {
    ReportDescriptor descriptor;
    std::string reason;
    if (!DescriptorParser(bytes).run(descriptor, reason)) {
        if (error)
            *error = reason;
        return std::nullopt;
    }
    return descriptor;
}

// Rounds up to whole bytes: 12 bits take 2 bytes, or 3 with the id byte. An entry without bits,
// left by an empty field item, counts as undeclared.
std::size_t ReportDescriptor::reportLength(ReportType type, std::uint8_t reportId) const {
    for (const auto& report : reports_)
        if (report.type == type && report.id == reportId && report.bits > 0)
            return (report.bits + 7) / 8 + (usesReportIds_ ? 1 : 0);
    return 0;
}

// Ids come in the order the descriptor first uses them; without Report ID items the only one is 0.
std::vector<std::uint8_t> ReportDescriptor::reportIds(ReportType type) const {
    std::vector<std::uint8_t> ids;
    for (const auto& report : reports_)
        if (report.type == type && report.bits > 0)
            ids.push_back(report.id);
    return ids;
}

}  // namespace orvik::hid
