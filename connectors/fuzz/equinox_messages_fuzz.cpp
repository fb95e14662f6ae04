// The bytes the Equinox SDK socket delivers: the first byte picks the read size, the rest is split into
// reads of that size and fed to the framer; every text goes through the reply parser and the call
// object's fields.
#include "equinox_framing.h"
#include "equinox_messages.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t chunk = 1 + data[0] % 64;
    equinox::Framer framer;
    for (std::size_t at = 1; at < size; at += chunk) {
        const auto length = static_cast<qsizetype>(std::min(chunk, size - at));
        const auto result = framer.feed(QByteArray(reinterpret_cast<const char*>(data + at), length));
        for (const QByteArray& text : result.texts) {
            const equinox::Message message = equinox::parseMessage(text);
            if (message.call) {
                (void)equinox::callIdOf(*message.call);
                (void)equinox::isMuted(*message.call);
            }
            if (message.calls) {
                for (const QVariant& call : *message.calls)
                    (void)equinox::callIdOf(call.toMap());
            }
        }
        if (result.overflow)
            break;
    }
    return 0;
}
