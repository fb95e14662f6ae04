// The device service's answers built from device bytes, fed arbitrary bytes: a panic-trace value's error
// codes, a device's list of softphones, a walk of paired-device records, and a Bluetooth search result. The input's
// first byte splits the rest into record and name answers (a zero length ends the walk as a missing answer).
#include "QXHeadSetProvider.h"
#include "c_object.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    (void)QXHeadSetProvider::getdeviceErrorCode(bytes);
    (void)QXHeadSetProvider::availableSoftphones(bytes);

    std::vector<std::optional<QXHeadSetProvider::DbRecord>> answers;
    std::size_t at = size ? 1 : 0;
    const std::size_t chunk = size ? data[0] % 24 : 0;
    while (at < size && answers.size() < 8) {
        if (chunk == 0) {
            answers.push_back(std::nullopt);
            break;
        }
        const std::size_t end = std::min(size, at + chunk);
        QXHeadSetProvider::DbRecord record;
        record.record.assign(data + at, data + end);
        record.name.assign(data + end, data + std::min(size, end + chunk));
        answers.push_back(record);
        at = end + chunk;
    }
    (void)QXHeadSetProvider::dbRecordsFromAnswers(answers);

    static QXHeadSetProvider provider(std::nullopt, {});
    c_object value;
    value.c_object_SetArrayValue(data, size);
    QXHeadSetProvider::deviceEvent(nullptr, k_buttonBluetoothSearchResult, false, &provider, value);
    return 0;
}
