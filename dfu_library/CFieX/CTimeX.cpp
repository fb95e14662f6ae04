/*
 * Reads the system clock as a CTimeX in whole seconds.
 */
#include "dfu_library/CFieX/CTimeX.h"

#include <ctime>

CTimeX CTimeX::GetCurrentTime() {
    return CTimeX(std::int64_t(std::time(nullptr)));
}
