/*
 * Turns a product id into the resource name of its picture by searching two constant tables. The
 * overload without a headset type uses the flat product table and falls back to the default
 * picture of the user kind. The overload with one searches only the families and builds the name
 * from the family's image and suffixes. Neither consults the other's table, so a product added to
 * one stays unknown to the other.
 */
#include "status_menu/ImageUtility.h"

#include <array>
#include <string_view>

namespace {

struct Row {
    std::string_view productId;
    std::string_view image;
    bool listed;  // whether a device list may show the picture; update-mode ids show the default there
};

// Our configuration's products (see the HID library's product table and the DFU library's ids).
constexpr std::array kImages{
    Row{"QX0000", "DefaultDevice", true}, Row{"FWU0000", "DefaultFWUDevice", false},
    Row{"QX0A10", "Solenne20", true},     Row{"QX0A11", "Solenne20", false},
    Row{"QX0A12", "Solenne20", true},     Row{"QX0A13", "Solenne20", true},
    Row{"QX0B20", "Taldor50", true},      Row{"QX0B21", "Taldor50", false},
    Row{"QX0C30", "Veyra40", true},       Row{"QX0D40", "Corvane", true},
    Row{"QX0D41", "Corvane", false},      Row{"QX0D50", "Brandor", true},
    Row{"QX0D51", "Brandor", false},      Row{"QX0E01", "Varnok", false},
    Row{"QX0E02", "Varnok", false},       Row{"QX0E03", "Varnok", false},
    Row{"QX0F10", "Tessaline", true},     Row{"QX0F11", "Tessaline", true},
    Row{"QX0F21", "Tessaline", false},
};

// The families whose picture depends on how the headset is worn; the one id with a bad USB part shows
// its pictures with "_BadUsb".
struct Family {
    // Unused slots hold an empty view, as in the Tessaline entry with its three ids, and the
    // lookup skips them.
    std::array<std::string_view, 4> productIds;
    std::string_view image;
    // Empty for a family without such an id. It then matches nothing, because empty ids are
    // skipped before the comparison.
    std::string_view badUsbProductId;
};
constexpr std::array kFamilies{
    Family{{"QX0A10", "QX0A11", "QX0A12", "QX0A13"}, "Solenne20", "QX0A13"},
    Family{{"QX0F10", "QX0F11", "QX0F21", {}}, "Tessaline", {}},
};

// The match is exact and case-sensitive, so "qx0a10" finds nothing. The pointer refers to the
// constant table and stays valid.
const Row* find(const QString& productId) {
    for (const auto& row : kImages)
        if (productId == QLatin1String(row.productId.data(), static_cast<qsizetype>(row.productId.size())))
            return &row;
    return nullptr;
}

QString text(std::string_view s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

// For example, QX0A11 gives "Solenne20" in an update view but "DefaultDevice" in a device list,
// because its row is not listed.
std::optional<QString> ImageUtility::getDeviceImageNameForProdId(const QString& productId, std::int32_t user) {
    const Row* row = find(productId);
    if (user == kUpdateView)
        return row ? text(row->image) : QStringLiteral("DefaultFWUDevice");
    if (user == kDeviceList)
        return row && row->listed ? text(row->image) : QStringLiteral("DefaultDevice");
    return std::nullopt;
}

std::optional<QString> ImageUtility::getDeviceImageNameForProdId(const QString& productId, std::int32_t headsetType,
                                                                 std::int32_t user) {
    // Only user kind -1 is refused here. With an unknown kind such as 7, a family product still
    // gets its picture, while any other product ends at the last return with none.
    if (headsetType == -1 || productId.isNull() || user == -1)
        return std::nullopt;
    for (const auto& family : kFamilies) {
        for (auto id : family.productIds) {
            if (id.empty() || productId != text(id))
                continue;
            // QX0A13 with headset type 2 becomes "Solenne20_Duo_BadUsb"; QX0A10 with type 0
            // becomes "Solenne20_Mono".
            QString name = text(family.image) + (headsetType == kConvertible ? QStringLiteral("_Convert")
                                                 : headsetType == kDuo       ? QStringLiteral("_Duo")
                                                                             : QStringLiteral("_Mono"));
            if (id == family.badUsbProductId)
                name += QStringLiteral("_BadUsb");
            return name;
        }
    }
    if (user == kUpdateView)
        return QStringLiteral("DefaultFWUDevice");
    if (user == kDeviceList)
        return QStringLiteral("DefaultDevice");
    return std::nullopt;
}
