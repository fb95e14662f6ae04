// The texts a caller hands FirmwareAssistant at launch: a URL of our scheme with the suite's dictionary in
// its query, or the dictionary's text form, and what the launch reads out of either.
#include "firmware_assistant/QXFwuLaunchArguments.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto query = readUrlQuery(QString(kFwuUrlScheme) + "://update?" + text);
    readSuiteDictionary(query);
    if (const auto dictionary = readSuiteDictionaryText(text))
        readSuiteDictionary(*dictionary);
    return 0;
}
