// A user's desktop entry, as DeviceHub reads it to mend the suite's old command names: whatever the file
// holds, the mend keeps every line it does not change, and a mended entry is mended no further.
#include "RenamedCommands.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view entry(reinterpret_cast<const char*>(data), size);
    if (const auto mended = withRenamedCommands(entry); mended && withRenamedCommands(*mended))
        std::abort();
    return 0;
}
