#pragma once
// Which picture shows a device: the resource name of the image for a product id ("QX%04X", upper-case
// hexadecimal), for a device list (user kind 0) or an update view (user kind 1). Turning the name into
// a picture (a png, or an enciphered "enc" resource) is the caller's business.
// Class operations over a fixed table; no state, any thread; none for a user kind without pictures.
//
//     auto name = ImageUtility::getDeviceImageNameForProdId(device.productID, ImageUtility::kUpdateView);

#include <QString>
#include <cstdint>
#include <optional>

class ImageUtility {
public:
    static constexpr std::int32_t kDeviceList = 0;
    static constexpr std::int32_t kUpdateView = 1;
    // Headset types: 1 convertible, 2 duo, any other value mono; -1 unknown.
    static constexpr std::int32_t kConvertible = 1;
    static constexpr std::int32_t kDuo = 2;

    // Update views get every product's own picture ("DefaultFWUDevice" when it has none); device lists
    // get "DefaultDevice" for a product without a picture or one whose picture lists may not show.
    static std::optional<QString> getDeviceImageNameForProdId(const QString& productId, std::int32_t user);
    // For the two families whose picture depends on how the headset is worn, that picture whatever the
    // user kind; any other product gets the default picture of the user kind, without the table. None for
    // headset type -1, a null product id or user kind -1.
    static std::optional<QString> getDeviceImageNameForProdId(const QString& productId, std::int32_t headsetType,
                                                              std::int32_t user);
};
