// Fuzzes the reading of a server's handshake response: where the head ends and whether it accepts.

#include "QXBriaWebSocketHandshake.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray received(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto head = QXBriaWebSocketHandshake::findHead(received);
    if (head.status == QXBriaWebSocketHandshake::HeadStatus::complete) {
        QString reason;
        QXBriaWebSocketHandshake::accepts(received.left(head.length), QStringLiteral("dGhlIHNhbXBsZSBub25jZQ=="),
                                          &reason);
    }
    return 0;
}
