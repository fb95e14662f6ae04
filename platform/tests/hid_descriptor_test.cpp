// Report descriptors of realistic devices parsed into elements, and reports read and built from them.

#include "platform/hid/report_codec.h"
#include "platform/hid/report_descriptor.h"
#include "platform/hid/simulated/virtual_headset.h"
#include "platform/tests/support/generic_descriptors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace orvik::hid;
using orvik::testing::bootKeyboard;
using orvik::testing::speakerphone;

namespace {

const Element* find(const ReportDescriptor& d, ElementType type, std::uint16_t page, std::uint16_t usage) {
    for (const Element& e : d.elements())
        if (e.type == type && e.usagePage == page && e.usage == usage)
            return &e;
    return nullptr;
}

ReportDescriptor parsed(const std::vector<std::uint8_t>& bytes) {
    std::string error;
    auto d = ReportDescriptor::parse(bytes, &error);
    EXPECT_TRUE(d) << error;
    return d ? *d : ReportDescriptor{};
}

}  // namespace

TEST(HidDescriptor, TelephonyHeadsetWithQxpAndFirmwareArrays) {
    for (std::uint16_t page : {std::uint16_t(0x0B), std::uint16_t(0xFF30)}) {
        SCOPED_TRACE(page);
        const auto d = parsed(headsetReportDescriptor(page));
        EXPECT_TRUE(d.usesReportIds());

        // One-bit telephony inputs are buttons; flash and redial are relative, the hook switch absolute.
        for (std::uint16_t usage : {0x20, 0x2F, 0x97, 0x21, 0x24}) {
            const Element* e = find(d, ElementType::inputButton, page, usage);
            ASSERT_TRUE(e) << usage;
            EXPECT_EQ(e->reportId, 1);
            EXPECT_EQ(e->reportSize, 1u);
            EXPECT_EQ(e->reportCount, 1u);
            EXPECT_EQ(e->relative, usage == 0x21 || usage == 0x24);
        }
        // LEDs and the ringer are one-bit outputs.
        for (auto [p, usage] : {std::pair{0x08, 0x17}, {0x08, 0x09}, {0x08, 0x18}, {0x08, 0x20}, {0x0B, 0x9E}}) {
            const Element* e = find(d, ElementType::output, std::uint16_t(p), std::uint16_t(usage));
            ASSERT_TRUE(e) << usage;
            EXPECT_EQ(e->reportSize, 1u);
            EXPECT_EQ(e->reportCount, 1u);
        }
        const Element* feature = find(d, ElementType::feature, 0xFF30, 0xFFFF);
        ASSERT_TRUE(feature);
        EXPECT_EQ(feature->reportId, 2);

        // The QXP pair: one 63-byte element each way, misc on input.
        const Element* in = find(d, ElementType::inputMisc, 0xFF00, 0x01);
        const Element* out = find(d, ElementType::output, 0xFF00, 0x01);
        ASSERT_TRUE(in && out);
        for (const Element* e : {in, out}) {
            EXPECT_EQ(e->reportId, 3);
            EXPECT_EQ(e->reportSize, 8u);
            EXPECT_EQ(e->reportCount, 63u);
            EXPECT_EQ(e->byteLength(), 63u);
            EXPECT_EQ(e->logicalMaximum, 255);
        }
        EXPECT_EQ(
            std::count_if(d.elements().begin(), d.elements().end(),
                          [](const Element& e) { return e.usagePage == 0xFF00 && e.type != ElementType::collection; }),
            2);
        EXPECT_EQ(d.reportLength(ReportType::input, 3), 64u);
        EXPECT_EQ(d.reportLength(ReportType::output, 1), 2u);
        EXPECT_EQ(d.reportLength(ReportType::output, 4), 64u);
        EXPECT_EQ(d.reportLength(ReportType::input, 5), 64u);
        EXPECT_EQ(d.reportLength(ReportType::input, 9), 0u);

        // Collections come first and hold their elements.
        const Element& top = d.elements().front();
        EXPECT_EQ(top.type, ElementType::collection);
        EXPECT_EQ(top.collectionType, CollectionType::application);
        EXPECT_EQ(top.usagePage, 0x0B);
        EXPECT_EQ(top.usage, 0x05);
        EXPECT_EQ(find(d, ElementType::inputButton, page, 0x20)->parentCookie, top.cookie);
    }
}

TEST(HidDescriptor, SpeakerphoneWithoutReportIdsKeypadArrayAndSignedVolume) {
    const auto d = parsed(speakerphone);
    EXPECT_FALSE(d.usesReportIds());
    EXPECT_EQ(d.reportLength(ReportType::input, 0), 3u);
    EXPECT_EQ(d.reportLength(ReportType::output, 0), 1u);
    EXPECT_TRUE(find(d, ElementType::inputButton, 0x0B, 0xB5));  // one element per keypad usage
    const Element* volume = find(d, ElementType::inputMisc, 0x0C, 0xE0);
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->logicalMinimum, -10);
    EXPECT_TRUE(volume->relative);

    // hook on, mute step, keypad "3" (index 3) and "7" in the two slots, volume -2.
    const std::vector<std::uint8_t> report = {0x05, 0x73, 0xFE};
    std::vector<Value> values;
    ASSERT_EQ(decodeReport(d, ReportType::input, report, values), Result::success);
    auto valueOf = [&](std::uint16_t page, std::uint16_t usage) {
        for (const auto& v : values)
            if (v.element.usagePage == page && v.element.usage == usage)
                return v.integer;
        ADD_FAILURE() << "no value for " << usage;
        return std::int64_t(-99);
    };
    EXPECT_EQ(valueOf(0x0B, 0x20), 1);
    EXPECT_EQ(valueOf(0x0B, 0x21), 0);
    EXPECT_EQ(valueOf(0x0B, 0x2F), 1);
    EXPECT_EQ(valueOf(0x0B, 0xB3), 1);
    EXPECT_EQ(valueOf(0x0B, 0xB7), 1);
    EXPECT_EQ(valueOf(0x0B, 0xB4), 0);
    EXPECT_EQ(valueOf(0x0C, 0xE0), -2);
}

TEST(HidDescriptor, PushPopUsageRangesAndExtendedUsages) {
    const std::vector<std::uint8_t> bytes = {
        0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,  // vendor collection
        0x75, 0x08, 0x95, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
        0xA4,  // push
        0x05, 0x0B, 0x75, 0x01, 0x95, 0x03, 0x25, 0x01, 0x19,
        0x20, 0x29, 0x22, 0x81, 0x02,  // telephony 0x20..0x22, one bit each
        0x95, 0x05, 0x81, 0x03,
        0xB4,                                // pop: back to vendor page, size 8
        0x0B, 0x17, 0x00, 0x08, 0x00,        // extended usage LED 0x17
        0x91, 0x02, 0x09, 0x02, 0x81, 0x02,  // vendor usage 2, size 8 again
        0xC0,
    };
    const auto d = parsed(bytes);
    for (std::uint16_t usage : {0x20, 0x21, 0x22})
        EXPECT_TRUE(find(d, ElementType::inputButton, 0x0B, usage)) << usage;
    const Element* led = find(d, ElementType::output, 0x08, 0x17);
    ASSERT_TRUE(led);
    EXPECT_EQ(led->reportSize, 8u);
    const Element* vendor = find(d, ElementType::inputMisc, 0xFF00, 0x02);
    ASSERT_TRUE(vendor);
    EXPECT_EQ(vendor->bitOffset, 8u);
    EXPECT_EQ(d.reportLength(ReportType::input, 0), 2u);
}

TEST(HidDescriptor, AUsageTakesThePageInForceWhereItIsDeclared) {
    const std::vector<std::uint8_t> bytes = {
        0x05, 0x0B, 0x09, 0x05, 0xA1, 0x01,  // Telephony, headset, Application
        0x15, 0x00, 0x25, 0x01, 0x75, 0x01,  //   logical 0..1, size 1
        0x09, 0x20, 0x09, 0x21,              //   hook switch, flash (telephony)
        0x05, 0x08, 0x09, 0x17, 0x09, 0x09,  //   LED page: off-hook, mute
        0x95, 0x04, 0x81, 0x02,              //   four bits: Input (Var)
        0x09, 0x30, 0x09, 0x31,              //   two usages, and only then their page
        0x05, 0x01, 0x95, 0x02, 0x81, 0x02,  //   Generic Desktop: two bits, Input (Var)
        0x95, 0x02, 0x81, 0x01,              //   padding
        0xC0,
    };
    const auto d = parsed(bytes);
    EXPECT_TRUE(find(d, ElementType::inputButton, 0x0B, 0x20));
    EXPECT_TRUE(find(d, ElementType::inputButton, 0x0B, 0x21));
    EXPECT_TRUE(find(d, ElementType::inputButton, 0x08, 0x17));
    EXPECT_TRUE(find(d, ElementType::inputButton, 0x08, 0x09));
    EXPECT_FALSE(find(d, ElementType::inputButton, 0x08, 0x20)) << "declared before the LED page";
    EXPECT_TRUE(find(d, ElementType::inputButton, 0x01, 0x30)) << "a page after all its usages completes them";
    EXPECT_TRUE(find(d, ElementType::inputButton, 0x01, 0x31));
}

TEST(HidDescriptor, MalformedDescriptorsFailWithAReason) {
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases = {
        {"empty", {}},
        {"truncated item", {0x05, 0x0B, 0x26, 0xFF}},
        {"truncated long item", {0xFE, 0x10, 0x00, 0x01}},
        {"unclosed collection", {0x05, 0x0B, 0x09, 0x05, 0xA1, 0x01}},
        {"end without collection", {0xC0}},
        {"pop without push", {0xB4}},
        {"report id 0", {0x85, 0x00}},
        {"huge report", {0x75, 0xFF, 0x96, 0xFF, 0x7F, 0x09, 0x01, 0x81, 0x02}},
        {"huge usage range", {0x1A, 0x00, 0x00, 0x2A, 0xFF, 0xFF}},
    };
    for (const auto& [name, bytes] : cases) {
        std::string error;
        EXPECT_FALSE(ReportDescriptor::parse(bytes, &error)) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
}

TEST(HidDescriptor, EveryTruncationOrCorruptionOfARealDescriptorIsHandled) {
    // Sanitizers watch for reads outside the given bytes; each variant must parse or fail cleanly.
    const auto full = headsetReportDescriptor();
    for (std::size_t length = 0; length < full.size(); ++length) {
        std::vector<std::uint8_t> cut(full.begin(), full.begin() + std::ptrdiff_t(length));
        auto d = ReportDescriptor::parse(cut);
        if (d) {
            std::vector<Value> values;
            std::vector<std::uint8_t> report(3, 0x03);
            decodeReport(*d, ReportType::input, report, values);
        }
    }
    for (std::size_t at = 0; at < full.size(); ++at) {
        auto flipped = full;
        flipped[at] ^= 0xA5;
        if (auto d = ReportDescriptor::parse(flipped)) {
            for (std::uint8_t id : d->reportIds(ReportType::input)) {
                std::vector<std::uint8_t> report(d->reportLength(ReportType::input, id), 0xFF);
                report[0] = id;
                std::vector<Value> values;
                EXPECT_EQ(decodeReport(*d, ReportType::input, report, values), Result::success);
            }
        }
    }
}

TEST(HidCodec, ReportsRoundTripThroughElementValues) {
    const auto d = parsed(headsetReportDescriptor(0x0B));
    std::vector<std::vector<std::uint8_t>> cache(d.elements().size());
    for (const Element& e : d.elements())
        cache[e.cookie].assign(e.byteLength(), 0);
    auto source = [&](const Element& e) { return &cache[e.cookie]; };

    // Output report 1: the ringer on, the off-hook LED on, the mute LED off.
    cache[find(d, ElementType::output, 0x0B, 0x9E)->cookie] = {1};
    cache[find(d, ElementType::output, 0x08, 0x17)->cookie] = {1};
    std::vector<std::uint8_t> report;
    ASSERT_EQ(encodeReport(d, ReportType::output, 1, source, report), Result::success);
    EXPECT_EQ(report, (std::vector<std::uint8_t>{0x01, 0x11}));
    std::vector<Value> values;
    ASSERT_EQ(decodeReport(d, ReportType::output, report, values), Result::success);
    for (const Value& v : values)
        EXPECT_EQ(v.bytes, cache[v.element.cookie]) << v.element.usage;

    // A QXP packet shorter than the element is zero-padded; the report carries its id.
    const Element* out = find(d, ElementType::output, 0xFF00, 0x01);
    cache[out->cookie] = {0x01, 0x00, 0x07, 0x46, 0x02, 0x02};
    ASSERT_EQ(encodeReport(d, ReportType::output, 3, source, report), Result::success);
    ASSERT_EQ(report.size(), 64u);
    EXPECT_EQ(report[0], 3);
    EXPECT_EQ(report[4], 0x46);
    EXPECT_TRUE(std::all_of(report.begin() + 7, report.end(), [](std::uint8_t b) { return b == 0; }));

    // Input report 3 read back: 63 bytes, whatever the packet's own length byte says.
    report[0] = 3;
    ASSERT_EQ(decodeReport(d, ReportType::input, report, values), Result::success);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].bytes.size(), 63u);
    EXPECT_EQ(values[0].bytes[3], 0x46);
}

// A one-bit button ahead of byte-sized fields puts them off the byte grid, as devices that leave out padding
// do; a 9-bit field fills a byte and one bit more. Each is read and written bit by bit, none a byte too soon.
TEST(HidCodec, FieldsOffTheByteGridAreReadAndWrittenBitExactly) {
    const auto d = parsed({
        0x05, 0x09, 0xA1, 0x01, 0x09, 0x01, 0x15, 0x00, 0x25, 0x01,  // Buttons, Application: button 1,
        0x75, 0x01, 0x95, 0x01, 0x81, 0x02,                          //   1 bit at bit 0
        0x06, 0x00, 0xFF, 0x26, 0xFF, 0x00, 0x75, 0x08,              // Vendor page, logical 0..255, size 8:
        0x09, 0x01, 0x81, 0x02, 0x09, 0x02, 0x81, 0x02,              //   usage 1 at bit 1, usage 2 at bit 9
        0x75, 0x07, 0x81, 0x01,                                      //   padding to bit 24
        0x26, 0xFF, 0x01, 0x75, 0x09, 0x09, 0x03, 0x81, 0x02,        //   logical 0..511, usage 3: 9 bits at bit 24
        0x75, 0x07, 0x81, 0x01, 0xC0,                                //   padding
    });
    const Element* button = find(d, ElementType::inputButton, 0x09, 0x01);
    const Element* first = find(d, ElementType::inputMisc, 0xFF00, 0x01);
    const Element* second = find(d, ElementType::inputMisc, 0xFF00, 0x02);
    const Element* wide = find(d, ElementType::inputMisc, 0xFF00, 0x03);
    ASSERT_TRUE(button && first && second && wide);
    std::map<std::uint32_t, std::vector<std::uint8_t>> fields = {
        {button->cookie, {0x01}}, {first->cookie, {0xA5}}, {second->cookie, {0x3C}}, {wide->cookie, {0xF0, 0x01}}};
    // bit 0: 1; bits 1-8: 0xA5; bits 9-16: 0x3C; bits 24-32: 0x1F0.
    const std::vector<std::uint8_t> expected = {0x4B, 0x79, 0x00, 0xF0, 0x01};

    std::vector<std::uint8_t> report;
    ASSERT_EQ(encodeReport(
                  d, ReportType::input, 0,
                  [&](const Element& e) { return fields.contains(e.cookie) ? &fields.at(e.cookie) : nullptr; }, report),
              Result::success);
    EXPECT_EQ(report, expected);
    // Bits past a field's size are cut: the 9-bit field's are not written into the padding after it.
    fields[wide->cookie] = {0xF0, 0xFF};
    ASSERT_EQ(encodeReport(
                  d, ReportType::input, 0,
                  [&](const Element& e) { return fields.contains(e.cookie) ? &fields.at(e.cookie) : nullptr; }, report),
              Result::success);
    EXPECT_EQ(report, expected);
    fields[wide->cookie] = {0xF0, 0x01};

    std::vector<Value> values;
    ASSERT_EQ(decodeReport(d, ReportType::input, expected, values), Result::success);
    for (const Value& v : values) {
        if (fields.contains(v.element.cookie)) {
            EXPECT_EQ(v.bytes, fields.at(v.element.cookie)) << v.element.usage;
        }
    }
    const auto wideValue =
        std::find_if(values.begin(), values.end(), [&](const Value& v) { return v.element.cookie == wide->cookie; });
    ASSERT_NE(wideValue, values.end());
    EXPECT_EQ(wideValue->integer, 0x1F0);
}

TEST(HidCodec, EmptyArraySlotsHoldTheNullValueAndHeldUsagesReadOne) {
    // Each row: a descriptor with a selector array, the usages held, the report they encode to; the report
    // decodes back to exactly those usages held.
    const std::vector<std::uint8_t> oneLed = {
        0x05, 0x08, 0xA1, 0x01,                          // LEDs, Application
        0x09, 0x18, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01,  //   ring, logical 0..1, size 1,
        0x95, 0x01, 0x91, 0x00,                          //   count 1: Output (Array)
        0x75, 0x07, 0x91, 0x01, 0xC0,                    //   padding
    };
    const std::vector<std::uint8_t> belowZero = {
        0x05, 0x09, 0xA1, 0x01,                    // Buttons, Application
        0x19, 0x01, 0x29, 0x04,                    //   buttons 1..4
        0x15, 0xFF, 0x25, 0x02, 0x75, 0x04, 0x95,  //   logical -1..2, size 4,
        0x01, 0x81, 0x00,                          //   count 1: Input (Array)
        0x75, 0x04, 0x81, 0x01, 0xC0,              //   padding
    };
    const struct {
        const char* what;
        std::vector<std::uint8_t> descriptor;
        ReportType type;
        std::vector<std::uint16_t> held;
        std::vector<std::uint8_t> report;
    } rows[] = {
        // Both keypad slots hold 12, outside the keypad's logical 0..11.
        {"speakerphone keypad, no key", speakerphone, ReportType::input, {}, {0x00, 0xCC, 0x00}},
        {"speakerphone keypad, one key", speakerphone, ReportType::input, {0xB3}, {0x00, 0xC3, 0x00}},
        // -8, the null of a signed 4-bit field; button 1 is -1, all four bits set.
        {"buttons of a range below 0", belowZero, ReportType::input, {}, {0x08}},
        {"buttons of a range below 0, button 1", belowZero, ReportType::input, {0x01}, {0x0F}},
        // -4, button 1, is the three bits' lowest value: its sign is the top bit alone.
        {"buttons -4..-1 in three bits, button 1",
         {
             0x05, 0x09, 0xA1, 0x01, 0x19, 0x01, 0x29, 0x04,  // Buttons, Application, buttons 1..4
             0x15, 0xFC, 0x25, 0xFF, 0x75, 0x03, 0x95, 0x01,  //   logical -4..-1, size 3, count 1
             0x81, 0x00, 0x75, 0x05, 0x81, 0x01, 0xC0,        //   Input (Array), padding
         },
         ReportType::input,
         {0x01},
         {0x04}},
        // A one-bit field of logical -1..0: its one bit set is -1, button 1.
        {"buttons -1..0 in one bit, button 1",
         {
             0x05, 0x09, 0xA1, 0x01, 0x19, 0x01, 0x29, 0x02,  // Buttons, Application, buttons 1..2
             0x15, 0xFF, 0x25, 0x00, 0x75, 0x01, 0x95, 0x01,  //   logical -1..0, size 1, count 1
             0x81, 0x00, 0x75, 0x07, 0x81, 0x01, 0xC0,        //   Input (Array), padding
         },
         ReportType::input,
         {0x01},
         {0x01}},
        // A selector field wider than 63 bits (found by fuzzing): 4, the first value past 0..3, without overflow.
        {"a 72-bit selector field",
         {
             0x05, 0x09, 0xA1, 0x01, 0x19, 0x01, 0x29, 0x04,  // Buttons, Application, buttons 1..4
             0x15, 0x00, 0x25, 0x03, 0x75, 0x48, 0x95, 0x01,  //   logical 0..3, size 72, count 1
             0x81, 0x00, 0xC0,                                //   Input (Array)
         },
         ReportType::input,
         {},
         {0x04, 0, 0, 0, 0, 0, 0, 0, 0}},
        // The range fills the field: 1 names no usage and is the empty slot; 0 is the one usage.
        {"one usage, logical 0..1 in one bit, none held", oneLed, ReportType::output, {}, {0x01}},
        {"one usage, logical 0..1 in one bit, held", oneLed, ReportType::output, {0x18}, {0x00}},
        // Two usages in a range of four that fills two bits: 2, past the list, is the empty slot.
        {"two usages, logical 0..3 in two bits",
         {
             0x05, 0x09, 0xA1, 0x01, 0x19, 0x01, 0x29, 0x02,  // Buttons, Application, buttons 1..2
             0x15, 0x00, 0x25, 0x03, 0x75, 0x02, 0x95, 0x01,  //   logical 0..3, size 2, count 1
             0x81, 0x00, 0x75, 0x06, 0x81, 0x01, 0xC0,        //   Input (Array), padding
         },
         ReportType::input,
         {},
         {0x02}},
        // Buttons of logical 1..4: 0, below the range, is the empty slot, as devices send it.
        {"buttons 1..4 of logical 1..4, none held",
         {
             0x05, 0x09, 0xA1, 0x01, 0x19, 0x01, 0x29, 0x04,  // Buttons, Application, buttons 1..4
             0x15, 0x01, 0x25, 0x04, 0x75, 0x04, 0x95, 0x01,  //   logical 1..4, size 4, count 1
             0x81, 0x00, 0x75, 0x04, 0x81, 0x01, 0xC0,        //   Input (Array), padding
         },
         ReportType::input,
         {},
         {0x00}},
        // Fourteen buttons on -8..5 of a signed 4-bit field: only 6 and 7 name none, and 6 is the null; a 0
        // there would hold button 9.
        {"buttons -8..5 in four bits, none held",
         {
             0x05, 0x09, 0xA1, 0x01, 0x19, 0x01, 0x29, 0x0E,  // Buttons, Application, buttons 1..14
             0x15, 0xF8, 0x25, 0x05, 0x75, 0x04, 0x95, 0x01,  //   logical -8..5, size 4, count 1
             0x81, 0x00, 0x75, 0x04, 0x81, 0x01, 0xC0,        //   Input (Array), padding
         },
         ReportType::input,
         {},
         {0x06}},
        // Usage Minimum 0 ("no event"): an empty key slot is 0, as keyboards send it.
        {"boot keyboard, no key", bootKeyboard, ReportType::input, {}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"boot keyboard, a and left shift",
         bootKeyboard,
         ReportType::input,
         {0x04, 0xE1},
         {0x02, 0, 0x04, 0, 0, 0, 0, 0}},
    };
    for (const auto& row : rows) {
        const auto d = parsed(row.descriptor);
        std::vector<std::vector<std::uint8_t>> cache(d.elements().size());
        for (const Element& e : d.elements()) {
            cache[e.cookie].assign(e.byteLength(), 0);
            const bool held = std::find(row.held.begin(), row.held.end(), e.usage) != row.held.end();
            if (held && !cache[e.cookie].empty())
                cache[e.cookie][0] = 1;
        }
        std::vector<std::uint8_t> report;
        ASSERT_EQ(encodeReport(
                      d, row.type, 0, [&](const Element& e) { return &cache[e.cookie]; }, report),
                  Result::success)
            << row.what;
        EXPECT_EQ(report, row.report) << row.what;
        std::vector<Value> values;
        ASSERT_EQ(decodeReport(d, row.type, row.report, values), Result::success) << row.what;
        std::vector<std::uint16_t> held;
        for (const Value& v : values)
            if (v.integer != 0)
                held.push_back(v.element.usage);
        std::sort(held.begin(), held.end());
        EXPECT_EQ(held, row.held) << row.what;
    }

    // Keypad values beyond the logical range name no key; 0 is the first key.
    const auto keypad = parsed(speakerphone);
    const auto heldKeys = [&](const std::vector<std::uint8_t>& report) {
        std::vector<Value> values;
        EXPECT_EQ(decodeReport(keypad, ReportType::input, report, values), Result::success);
        std::vector<std::uint16_t> held;
        for (const Value& v : values)
            if (v.element.selector && v.integer != 0)
                held.push_back(v.element.usage);
        return held;
    };
    EXPECT_TRUE(heldKeys({0x00, 0xFD, 0x00}).empty());
    EXPECT_EQ(heldKeys({0x00, 0xF0, 0x00}), std::vector<std::uint16_t>{0xB0});

    // Two buttons held in an array of one slot: the first is sent, and the second writes nothing past the
    // array, here into the padding after it.
    const auto oneSlot = parsed({
        0x05, 0x09, 0xA1, 0x01, 0x19, 0x01, 0x29, 0x04,  // Buttons, Application, buttons 1..4
        0x15, 0x01, 0x25, 0x04, 0x75, 0x04, 0x95, 0x01,  //   logical 1..4, size 4, count 1
        0x81, 0x00, 0x75, 0x04, 0x81, 0x01, 0xC0,        //   Input (Array), padding
    });
    std::vector<std::vector<std::uint8_t>> bothHeld(oneSlot.elements().size());
    for (const Element& e : oneSlot.elements())
        bothHeld[e.cookie].assign(e.byteLength(), e.usage == 1 || e.usage == 2 ? 1 : 0);
    std::vector<std::uint8_t> report;
    ASSERT_EQ(encodeReport(
                  oneSlot, ReportType::input, 0, [&](const Element& e) { return &bothHeld[e.cookie]; }, report),
              Result::success);
    EXPECT_EQ(report, std::vector<std::uint8_t>{0x01});
}

TEST(HidCodec, MalformedReportsAreRefused) {
    const auto d = parsed(headsetReportDescriptor());
    std::vector<Value> values;
    EXPECT_EQ(decodeReport(d, ReportType::input, std::vector<std::uint8_t>{}, values), Result::badArgument);
    EXPECT_EQ(decodeReport(d, ReportType::input, std::vector<std::uint8_t>{9, 0, 0}, values), Result::badArgument);
    EXPECT_EQ(decodeReport(d, ReportType::input, std::vector<std::uint8_t>(10, 3), values), Result::badArgument);
    std::vector<std::uint8_t> longer(80, 0);
    longer[0] = 3;
    EXPECT_EQ(decodeReport(d, ReportType::input, longer, values), Result::success);  // extra bytes ignored
    std::vector<std::uint8_t> report;
    EXPECT_EQ(encodeReport(d, ReportType::output, 7, nullptr, report), Result::badArgument);
}

TEST(HidCodec, ArraysDecodeEveryHeldUsageAndReportsBuiltFromTheValuesDecodeTheSame) {
    const std::vector<std::uint8_t> pageAfterUsages = orvik::testing::bootKeyboardWithPageAfterUsages();
    // The consumer-control interface of common keyboards and receivers: report 3, two 16-bit slots, logical
    // 1..652 with usages 1..652, so 0 is the empty slot.
    const std::vector<std::uint8_t> consumerControl = {
        0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x03, 0x75, 0x10, 0x95, 0x02, 0x15,
        0x01, 0x26, 0x8C, 0x02, 0x19, 0x01, 0x2A, 0x8C, 0x02, 0x81, 0x00, 0xC0,
    };
    // Found by fuzzing: two LEDs as an array of one-bit slots, logical 0..1, so every value names a usage.
    const std::vector<std::uint8_t> everyValueNamesAUsage = {
        0x05, 0x08, 0xA1, 0x01, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x02,  // LEDs, logical 0..1, 2 slots
        0x09, 0x17, 0x09, 0x09, 0x81, 0x00, 0x95, 0x06, 0x81, 0x01, 0xC0,        //   off-hook, mute: Input (Array)
    };
    // More usages than the logical range (0..1) has values: buttons 3..10 are never held, not even button 10,
    // whose value 9 a 3-bit slot would cut to 1.
    const std::vector<std::uint8_t> moreUsagesThanValues = {
        0x05, 0x09, 0xA1, 0x01, 0x19, 0x01, 0x29, 0x0A, 0x15, 0x00, 0x25, 0x01,  // buttons 1..10, logical 0..1
        0x75, 0x03, 0x95, 0x02, 0x81, 0x00, 0x75, 0x02, 0x95, 0x01, 0x81, 0x01,  //   two 3-bit slots, padding
        0xC0,
    };
    // A logical range wider than its 1-bit field: 5, past the usages, would read as 1 and select usage 2.
    const std::vector<std::uint8_t> rangeWiderThanField = {
        0x05, 0x09, 0xA1, 0x01, 0x19, 0x01, 0x29, 0x05, 0x15, 0x00, 0x25, 0x35,  // buttons 1..5, logical 0..53
        0x75, 0x01, 0x95, 0x05, 0x91, 0x00, 0x95, 0x03, 0x91, 0x01, 0xC0,        //   five 1-bit slots: Output
    };
    const struct {
        const char* what;
        const std::vector<std::uint8_t>& descriptor;
        ReportType type;
        std::vector<std::uint8_t> report;
        std::vector<std::uint16_t> held;
    } rows[] = {
        {"boot keyboard, left shift, a and q",
         bootKeyboard,
         ReportType::input,
         {0x02, 0, 0x04, 0x14, 0, 0, 0, 0},
         {0x04, 0x14, 0xE1}},
        {"the same, page after the usages",
         pageAfterUsages,
         ReportType::input,
         {0x02, 0, 0x14, 0x04, 0, 0, 0, 0},
         {0x04, 0x14, 0xE1}},
        {"boot keyboard, one key in two slots",
         bootKeyboard,
         ReportType::input,
         {0, 0, 0x04, 0x04, 0, 0, 0, 0},
         {0x04}},
        {"consumer control, volume up and next track",
         consumerControl,
         ReportType::input,
         {0x03, 0xE9, 0, 0xB5, 0},
         {0xB5, 0xE9}},
        {"consumer control, nothing", consumerControl, ReportType::input, {0x03, 0, 0, 0, 0}, {}},
        // The second slot's low bit is set: the first slot's value ends where its four bits do.
        {"speakerphone keypad, keys 3 and 5", speakerphone, ReportType::input, {0x00, 0x53, 0x00}, {0xB3, 0xB5}},
        {"every value names a usage, mute in both slots", everyValueNamesAUsage, ReportType::input, {0x03}, {0x09}},
        {"more usages than values", moreUsagesThanValues, ReportType::input, {0x08}, {0x01, 0x02}},
        {"more usages than values, out of range", moreUsagesThanValues, ReportType::input, {0x3F}, {}},
        {"range wider than the field", rangeWiderThanField, ReportType::output, {0x00}, {0x01}},
    };
    const auto heldIn = [](const std::vector<Value>& values) {
        std::vector<std::uint16_t> held;
        for (const Value& v : values)
            if (v.integer != 0)
                held.push_back(v.element.usage);
        std::sort(held.begin(), held.end());
        return held;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto d = parsed(row.descriptor);
        std::vector<Value> values;
        ASSERT_EQ(decodeReport(d, row.type, row.report, values), Result::success);
        EXPECT_EQ(heldIn(values), row.held);

        std::vector<std::vector<std::uint8_t>> byCookie(d.elements().size());
        for (const Value& v : values)
            byCookie[v.element.cookie] = v.bytes;
        std::vector<std::uint8_t> rebuilt;
        ASSERT_EQ(encodeReport(
                      d, row.type, d.usesReportIds() ? row.report[0] : 0,
                      [&](const Element& e) { return &byCookie[e.cookie]; }, rebuilt),
                  Result::success);
        std::vector<Value> again;
        ASSERT_EQ(decodeReport(d, row.type, rebuilt, again), Result::success);
        ASSERT_EQ(again.size(), values.size());
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(again[i].bytes, values[i].bytes) << "usage " << values[i].element.usage;
    }

    // A usage whose value its field cannot hold is never written: button 3's 2, cut to one bit, would be button 1.
    const auto d = parsed(rangeWiderThanField);
    const std::vector<std::uint8_t> on = {1};
    std::vector<std::uint8_t> report;
    ASSERT_EQ(encodeReport(
                  d, ReportType::output, 0,
                  [&](const Element& e) { return e.selector && (e.usage == 0x02 || e.usage == 0x03) ? &on : nullptr; },
                  report),
              Result::success);
    std::vector<Value> values;
    ASSERT_EQ(decodeReport(d, ReportType::output, report, values), Result::success);
    EXPECT_EQ(heldIn(values), std::vector<std::uint16_t>{0x02});
}
