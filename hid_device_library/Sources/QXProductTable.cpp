/*
 * Answers product questions by searching the header's constant id lists, and converts between
 * numeric product ids and their text form. The functions that take text parse it first, and text
 * that does not parse gets the same answer as an id that no list holds. No state is kept between
 * calls.
 */
#include "QXProductTable.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace QXProductTable {

namespace {

bool listed(std::span<const std::uint16_t> ids, std::uint16_t productId) {
    return std::find(ids.begin(), ids.end(), productId) != ids.end();
}

}  // namespace

std::uint8_t QXProductTable_AddressForProductId(std::uint16_t productId) {
    if (listed(k_address4ProductIds, productId))
        return 4;
    if (listed(k_address8ProductIds, productId))
        return 8;
    return 1;
}

std::uint8_t QXProductTable_AddressForProductIdText(const std::string& productId) {
    std::uint16_t id = 0;
    return QXProductTable_ParseProductIdText(productId, id) ? QXProductTable_AddressForProductId(id) : 1;
}

bool QXProductTable_AsksHeadsetType(std::uint16_t productId) {
    return listed(k_headsetTypeProductIds, productId);
}

bool QXProductTable_MatchesByProductIdAlone(const std::string& productId) {
    std::uint16_t id = 0;
    return QXProductTable_ParseProductIdText(productId, id) && listed(k_matchByProductIdAlone, id);
}

std::string QXProductTable_ProductIdText(std::uint16_t productId) {
    char text[8];
    // Four hexadecimal digits cover all 16 bits, so the text is six characters and fits the buffer
    // with its terminator: 0x0B20 gives "QX0B20".
    std::snprintf(text, sizeof text, "QX%04X", static_cast<unsigned>(productId));
    return text;
}

bool QXProductTable_ParseProductIdText(const std::string& text, std::uint16_t& productId) {
    // The prefix must be upper case, while the digits may be in either case. productId is left
    // untouched when the text is refused.
    if (text.size() != 6 || text[0] != 'Q' || text[1] != 'X')
        return false;
    unsigned value = 0;
    for (std::size_t i = 2; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isxdigit(c))
            return false;
        value = value * 16 + static_cast<unsigned>(std::isdigit(c) ? c - '0' : std::toupper(c) - 'A' + 10);
    }
    productId = static_cast<std::uint16_t>(value);
    return true;
}

// The 64-bit argument is compared without being cut to 16 bits, so 0x10B21 does not match 0x0B21.
bool QXProductTable_IsBootLoaderFamilyDfuProductId(std::int64_t productId) {
    for (const auto& product : k_bootLoaderProducts)
        if (product.productId == productId)
            return true;
    for (const auto& product : k_sitelRecoveryProducts)
        if (product.recoveryProductId == productId)
            return true;
    return false;
}

}  // namespace QXProductTable
