#include "status_menu/ImageUtility.h"

#include <gtest/gtest.h>

TEST(ImageUtility, PictureNamesByProductHeadsetTypeAndUser) {
    const std::optional<QString> none;
    constexpr int kAny = -2;  // the first operation
    struct Case {
        QString productId;
        int headsetType;
        int user;
        std::optional<QString> expected;
    } cases[] = {
        // Listed product: its own picture for both kinds, none for another kind.
        {"QX0B20", kAny, 0, "Taldor50"},
        {"QX0B20", kAny, 1, "Taldor50"},
        {"QX0B20", kAny, 2, none},
        // Flagged "NO": the default in lists, its own picture in update views.
        {"QX0B21", kAny, 0, "DefaultDevice"},
        {"QX0B21", kAny, 1, "Taldor50"},
        // Unknown, lower case, decimal and the default keys themselves.
        {"QX9999", kAny, 0, "DefaultDevice"},
        {"QX9999", kAny, 1, "DefaultFWUDevice"},
        {"qx0b20", kAny, 0, "DefaultDevice"},
        {"QX2848", kAny, 1, "DefaultFWUDevice"},
        {"", kAny, 1, "DefaultFWUDevice"},
        {"FWU0000", kAny, 0, "DefaultDevice"},
        {"FWU0000", kAny, 1, "DefaultFWUDevice"},
        {"QX0000", kAny, 0, "DefaultDevice"},
        // Families by headset type, whatever the user kind; the bad-USB variant.
        {"QX0A10", 1, 0, "Solenne20_Convert"},
        {"QX0A10", 1, 1, "Solenne20_Convert"},
        {"QX0A11", 2, 2, "Solenne20_Duo"},
        {"QX0A12", 0, 0, "Solenne20_Mono"},
        {"QX0A12", 7, 1, "Solenne20_Mono"},
        {"QX0A13", 1, 0, "Solenne20_Convert_BadUsb"},
        {"QX0A13", 2, 1, "Solenne20_Duo_BadUsb"},
        {"QX0A13", 3, 1, "Solenne20_Mono_BadUsb"},
        {"QX0F21", 2, 1, "Tessaline_Duo"},
        {"QX0F10", 0, 0, "Tessaline_Mono"},
        // Outside the families the table is not consulted.
        {"QX0B20", 1, 0, "DefaultDevice"},
        {"QX0B20", 1, 1, "DefaultFWUDevice"},
        {"QX0B20", 1, 2, none},
        // Unknown headset type, user kind -1 or no product id: none.
        {"QX0A10", -1, 1, none},
        {"QX0B20", -1, 0, none},
        {"QX0A10", 1, -1, none},
        {QString(), 1, 1, none},
    };
    for (const auto& c : cases) {
        const auto name = c.headsetType == kAny
                              ? ImageUtility::getDeviceImageNameForProdId(c.productId, c.user)
                              : ImageUtility::getDeviceImageNameForProdId(c.productId, c.headsetType, c.user);
        EXPECT_EQ(name, c.expected) << c.productId.toStdString() << " headset " << c.headsetType << " user " << c.user;
    }
}
