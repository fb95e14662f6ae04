// An S-record file read a piece at a time, the piece as small as a byte: the file gives the result and the
// records its whole text gives, wherever its pieces end (a line, a CR LF pair or a character cut in two).
// The first byte sets the piece size; the rest is the file.
#include "fwu_manager/QXFwuConextantController/QXFwuSRecordParser.h"
#include "platform/tests/support/fuzz_scratch_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool sameRecords(const QXFwuSRecordParser& a, const QXFwuSRecordParser& b) {
    const auto& left = a.parsedDataArr();
    const auto& right = b.parsedDataArr();
    if (left.size() != right.size())
        return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (left[i].flags != right[i].flags || left[i].addrMSB != right[i].addrMSB ||
            left[i].addrLSB != right[i].addrLSB || left[i].length() != right[i].length() ||
            !std::equal(left[i].data.begin(), left[i].data.begin() + left[i].length(), right[i].data.begin()))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::size_t pieceBytes = 1 + data[0] % 64;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string& path = orvik::testing::fuzzScratchFile("srecord_file_fuzz", text);

    QXFwuSRecordParser inPieces;
    QXFwuSRecordParser whole;
    const int pieceResult = inPieces.parseFile(path, pieceBytes);
    const int wholeResult = whole.parseText(text);
    if (pieceResult != wholeResult || !sameRecords(inPieces, whole))
        std::abort();
    return 0;
}
