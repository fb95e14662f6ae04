// Fuzzes the frame reader with server bytes, whole and split in two reads at the first byte's value.

#include "QXBriaWebSocketFrames.h"

#include <cstddef>
#include <cstdint>

namespace {

void readAll(QXBriaFrameReader& reader, const QByteArray& bytes, qsizetype& offset) {
    while (true) {
        const auto step = reader.next(bytes, offset);
        if (offset > bytes.size())
            __builtin_trap();
        if (step.kind == QXBriaFrameReader::Step::needMore || step.kind == QXBriaFrameReader::Step::peerClose ||
            step.kind == QXBriaFrameReader::Step::failure)
            return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QXBriaFrameReader whole;
    qsizetype offset = 0;
    readAll(whole, bytes, offset);

    // The same bytes arriving in two reads.
    const qsizetype split = bytes.isEmpty() ? 0 : static_cast<std::uint8_t>(bytes[0]) % (bytes.size() + 1);
    QXBriaFrameReader pieces;
    QByteArray buffer = bytes.left(split);
    offset = 0;
    readAll(pieces, buffer, offset);
    buffer.remove(0, offset);
    buffer += bytes.mid(split);
    offset = 0;
    readAll(pieces, buffer, offset);
    return 0;
}
