/*
 * Maps the configuration's protocol names to their numbers by exact, case-sensitive match, and
 * formats a product id as text.
 */
#include "QXFwuCodes.h"

#include <cstdio>

namespace QXFwu {

std::int32_t updateProtocolNumber(const std::string& name) {
    if (name == "CSR_DFU")
        return kProtocolCsrDfu;
    if (name == "ST_DFU")
        return kProtocolStDfu;
    if (name == "CSR_ST_DFU")
        return kProtocolCsrStDfu;
    if (name == "SITEL_HID")
        return kProtocolSitelHid;
    if (name == "CONEXANT")
        return kProtocolConexant;
    if (name == "CSR_DFU_STM_HID")
        return kProtocolCsrDfuStmHid;
    return kProtocolNone;
}

std::string normalModeProductIdText(std::uint32_t productID) {
    char text[16];
    // The mask keeps the low 16 bits, so 0x10A2B gives QX0A2B and the text is always six
    // characters.
    std::snprintf(text, sizeof text, "QX%04X", productID & 0xFFFFu);
    return text;
}

}  // namespace QXFwu
