/*
 * Finds the firmware address for a device in fixed tables and puts the test server in front of the
 * matching path. The tables are tried in order and the first match wins, so a firmware-mode id
 * beats a product id; the product type is asked for last.
 */
#include "firmware_assistant/UIAssistants/QXFwuTestServerTable.h"

namespace {

// Both bounds belong to the range, so {0x0D40, 0x0D41} covers two ids and a single id stands
// twice.
struct PidRow {
    int first;
    int last;
    const char* path;
};

constexpr PidRow kByFirmwareModePid[] = {
    {0x0A11, 0x0A11, "/firmware/solenne20.xml"},
    {0x0B21, 0x0B21, "/firmware/taldor50.xml"},
};

constexpr PidRow kByProductId[] = {
    {0x0D40, 0x0D41, "/firmware/corvane.xml"},
    {0x0D50, 0x0D51, "/firmware/brandor.xml"},
    {0x0A30, 0x0A30, "/firmware/serel30.xml"},
};

// The TandrilOffice base comes in two product types with firmware of their own.
constexpr PidRow kTypedProducts = {0x0B56, 0x0B57, nullptr};
constexpr std::pair<const char*, const char*> kByProductType[] = {
    {"014A", "/firmware/tandril-014A.xml"},
    {"014B", "/firmware/tandril-014B.xml"},
};

QString address(const char* path) {
    return QString::fromLatin1(kQXFwuTestServer) + QString::fromLatin1(path);
}

}  // namespace

std::optional<QString> qxFwuTestServerAddress(std::optional<int> firmwareModePid, int productId,
                                              const std::function<std::optional<QString>()>& productTypeId) {
    for (const PidRow& row : kByFirmwareModePid) {
        if (firmwareModePid && *firmwareModePid >= row.first && *firmwareModePid <= row.last)
            return address(row.path);
    }
    for (const PidRow& row : kByProductId) {
        if (productId >= row.first && productId <= row.last)
            return address(row.path);
    }
    // Id 0x0B57 with type "014B" ends at tandril-014B.xml; an empty callback, no type or an
    // unlisted one gives no address.
    if (productId >= kTypedProducts.first && productId <= kTypedProducts.last && productTypeId) {
        if (const auto type = productTypeId()) {
            for (const auto& [typeId, path] : kByProductType) {
                if (*type == QLatin1String(typeId))
                    return address(path);
            }
        }
    }
    return std::nullopt;
}
