#pragma once
// Report descriptors of generic devices, byte for byte as they describe themselves, for the HID tests of
// every layer: the boot keyboard that every USB keyboard offers (HID 1.11, Appendix B.1), the same with its
// key array's Usage Page after the usages, and a speakerphone with a keypad array.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace orvik::testing {

// Modifier bits, a reserved byte, LEDs out, and six key slots of an array whose Usage Minimum is 0
// ("no event"): an empty slot is 0.
inline const std::vector<std::uint8_t> bootKeyboard = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01,              // Generic Desktop, Keyboard, Application
    0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7,              //   Key Codes, modifiers 0xE0..0xE7
    0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08,  //   logical 0..1, size 1, count 8
    0x81, 0x02,                                      //   Input (Var)
    0x95, 0x01, 0x75, 0x08, 0x81, 0x01,              //   reserved byte: Input (Const)
    0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01,  //   five LEDs,
    0x29, 0x05, 0x91, 0x02,                          //   Output (Var)
    0x95, 0x01, 0x75, 0x03, 0x91, 0x01,              //   padding: Output (Const)
    0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65,  //   six slots of 8 bits, logical 0..101
    0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00,  //   keys 0..101: Input (Array)
    0xC0,
};

// The boot keyboard with "Usage Minimum, Usage Maximum, Usage Page" for its key array: the page in force at
// the main item names the keys all the same.
inline std::vector<std::uint8_t> bootKeyboardWithPageAfterUsages() {
    std::vector<std::uint8_t> d = bootKeyboard;
    const std::vector<std::uint8_t> pageThenUsages = {0x05, 0x07, 0x19, 0x00, 0x29, 0x65};
    const std::vector<std::uint8_t> usagesThenPage = {0x19, 0x00, 0x29, 0x65, 0x05, 0x07};
    std::copy(usagesThenPage.begin(), usagesThenPage.end(),
              std::search(d.begin(), d.end(), pageThenUsages.begin(), pageThenUsages.end()));
    return d;
}

// A USB speakerphone: standard telephony page without report ids, a keypad selector array of two 4-bit slots
// whose empty value (12) lies past the logical range, and a volume on the consumer page.
inline const std::vector<std::uint8_t> speakerphone = {
    0x05, 0x0B, 0x09, 0x01, 0xA1, 0x01,              // Telephony, Phone, Application
    0x15, 0x00, 0x25, 0x01, 0x75, 0x01,              //   logical 0..1, size 1
    0x09, 0x20, 0x09, 0x21, 0x95, 0x02, 0x81, 0x02,  // hook switch, flash: Input (Var, Abs)
    0x09, 0x2F, 0x95, 0x01, 0x81, 0x06,              //   phone mute: Input (Var, Rel)
    0x95, 0x05, 0x81, 0x01,                          //   5 bits padding
    0x19, 0xB0, 0x29, 0xBB, 0x15, 0x00, 0x25, 0x0B,  // keypad 0xB0..0xBB, logical 0..11
    0x75, 0x04, 0x95, 0x02, 0x81, 0x00,              //   size 4, count 2: Input (Array)
    0x05, 0x0C, 0x09, 0xE0, 0x15, 0xF6, 0x25, 0x0A, 0x75, 0x08, 0x95, 0x01, 0x81, 0x06,  // volume -10..10, Rel
    0x05, 0x08, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x02, 0x09, 0x17, 0x09, 0x09, 0x91, 0x02,  // LEDs out
    0x95, 0x06, 0x91, 0x01,                                                                          //   6 bits padding
    0xC0,
};

}  // namespace orvik::testing
