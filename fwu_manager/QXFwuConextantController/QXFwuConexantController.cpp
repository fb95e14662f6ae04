/*
 * Checks and parses an S-record file on the calling thread, then writes it to the chip from a pool
 * worker. The download first reads two chip bytes that point to a descriptor, derives the
 * protected region from both reads, and then writes each record in pieces, reading back every
 * piece before the next goes out. Each chip access passes through withList, which gives up once
 * stop() has been called. Reports are posted to the main loop, and the delegate is looked up
 * there.
 */
#include "fwu_manager/QXFwuConextantController/QXFwuConexantController.h"

#include "fwu_manager/QXDeviceList.h"
#include "fwu_manager/QXFwuCodes.h"
#include "fwu_manager/QXFwuConextantController/QXFwuConexantWritePlan.h"
#include "platform/logging/logging.h"
#include "platform/main_loop/main_loop.h"
#include "platform/workers/worker_pool.h"

#include <unistd.h>

namespace {

const std::string kComponent = "FWU.Conexant";
void logLine(orvik::logging::Level level, const std::string& text) {
    orvik::logging::log(kComponent, level, text);
}
void logLine(const std::string& text) {
    logLine(orvik::logging::Level::info, text);
}

}  // namespace

QXFwuConexantController::QXFwuConexantController(QXDeviceList& deviceList, QXFwuConexantDelegate* delegate)
    : QXFwuConexantController(deviceList, delegate, orvik::WorkerPool::shared()) {}

QXFwuConexantController::QXFwuConexantController(QXDeviceList& deviceList, QXFwuConexantDelegate* delegate,
                                                 orvik::WorkerPool& pool)
    : deviceList_(deviceList), delegate_(delegate), pool_(pool) {}

void QXFwuConexantController::stop() {
    // The flag first, so the download ends at its next access even if it takes the lock again before us.
    stopped_.store(true);
    // Reports load the delegate when the main loop runs them, so those already queued find null
    // here and are dropped.
    delegate_.store(nullptr);
    // Taking the lock waits out an access in progress; a later one sees the flag.
    std::lock_guard wait(listMutex_);
}

// Runs one access to the list with the lock held throughout. Once stopped it returns an empty
// value instead: no reply for a read, 0 for a write.
template <class Access>
auto QXFwuConexantController::withList(Access access) -> decltype(access(std::declval<QXDeviceList&>())) {
    std::lock_guard lock(listMutex_);
    // Tested under the lock: if it were tested before, stop() could return between the test and
    // the access.
    if (stopped_.load())
        return {};
    return access(deviceList_);
}

int QXFwuConexantController::startConexantDownload(const std::optional<std::string>& path, std::optional<int> productId,
                                                   std::uint64_t locationId) {
    if (!path || !productId || locationId == 0) {
        logLine("startConexantDownload :Invalid Arguments");
        return QXFwu::kResultInvalidArguments;
    }
    logLine("startConexantDownload: started with parameter path: " + *path + ", productId " +
            std::to_string(*productId) + ",locationid :" + std::to_string(locationId));
    // An unreadable file is refused as it is: the updater never changes a file's permissions.
    if (::access(path->c_str(), R_OK) != 0) {
        logLine("startConexantDownload : file is not readable");
        return QXFwu::kResultInvalidFirmware;
    }
    auto parser = std::make_shared<QXFwuSRecordParser>();
    parser_ = parser;
    if (!QXFwuSRecordParser::isSRecordFile(*path)) {
        logLine("isSRecordFile : is not a S record File");
        return QXFwu::kResultInvalidFirmware;
    }
    // Parsing finishes before the worker starts, so a bad file shows in the return value and
    // causes no callback.
    if (const int parsed = parser->parseFile(*path); parsed != 0) {
        logLine("parseFile failed with error " + std::to_string(parsed));
        return QXFwu::kResultInvalidFirmware;
    }
    // The captured pointer keeps the controller alive until the worker ends, so the object must
    // already be held by a shared_ptr.
    pool_.submit(
        [self = shared_from_this(), productId, locationId] { self->downloadDataToDevice(productId, locationId); });
    return QXFwu::kResultSuccess;
}

std::optional<std::vector<std::uint8_t>> QXFwuConexantController::readChip(std::uint16_t address, std::uint8_t n,
                                                                           std::uint64_t locationId) {
    // The n zero bytes only give the span its length; nothing is written, as just the read request
    // is sent.
    const QXFwuConexantWrite where{address, std::vector<std::uint8_t>(n)};
    const auto request = where.readRequest();
    return withList(
        [&](QXDeviceList& list) { return list.readFirmwareData(request.data(), request.size(), locationId); });
}

int QXFwuConexantController::downloadDataToDevice(std::optional<int> productId, std::uint64_t locationId) {
    return download(parser_, productId, locationId);
}

// The worker drops this return value, so the posted completion is what tells the delegate. The
// argument check posts none, but startConexantDownload has already made the same check.
int QXFwuConexantController::download(const std::shared_ptr<QXFwuSRecordParser>& parser, std::optional<int> productId,
                                      std::uint64_t locationId) {
    using namespace QXFwu;
    if (!productId || locationId == 0) {
        logLine("downloadDataToDevice :Invalid Arguments");
        return kResultInvalidArguments;
    }
    if (!parser || parser->parsedDataArr().empty()) {
        logLine("parsedDataArr does not contain any elements");
        postCompleted(QXFwuDownload, kOpDownloadStarted, kResultTargetFailed);
        return kResultInvalidFirmware;
    }
    const auto pointer = readChip(QXFwuConexantWire::kDescriptorAddress, 2, locationId);
    if (!pointer) {
        logLine(orvik::logging::Level::error, "no reply to the protected-region pointer read");
        postCompleted(QXFwuDownload, kOpDownloadStarted, kResultFailed);
        return kResultFailed;
    }
    // Low byte first: a reply of 0x34, 0x12 gives address 0x1234.
    const std::uint16_t regionAddress = static_cast<std::uint16_t>(((*pointer)[1] << 8) | (*pointer)[0]);
    const auto descriptor = readChip(regionAddress, 2, locationId);
    if (!descriptor) {
        logLine(orvik::logging::Level::error, "no reply to the protected-region descriptor read");
        postCompleted(QXFwuDownload, kOpDownloadStarted, kResultFailed);
        return kResultFailed;
    }
    const auto region = conexantRegion((*pointer)[0], (*pointer)[1], (*descriptor)[0], (*descriptor)[1]);

    const auto& records = parser->parsedDataArr();
    const double total = static_cast<double>(records.size());
    for (std::size_t k = 0; k < records.size(); ++k) {
        const QXFwuConexantModelData& record = records[k];
        // Posted before the record is written, so with 4 records the first report is 1 of 4, and
        // the last, 4 of 4, precedes the final record's verification.
        postProgress(static_cast<double>(k + 1), total);
        if (record.data.empty()) {
            logLine("The record to be written is Nil");
            postCompleted(QXFwuDownload, kOpDownloadStarted, kResultTargetFailed);
            return kResultTargetFailed;
        }
        for (const QXFwuConexantWrite& write : conexantRecordWrites(record, region)) {
            const auto request = write.writeRequest(record.flags);
            // The result is not looked at, since the read-back below decides whether the write
            // took.
            withList(
                [&](QXDeviceList& list) { return list.writeFirmwareData(request.data(), request.size(), locationId); });
            const auto reply = readChip(write.address, static_cast<std::uint8_t>(write.bytes.size()), locationId);
            bool verified = reply.has_value();
            if (reply) {
                logLine("ChecksumPacket " + std::to_string(write.bytes.size() + 4));
                for (std::size_t i = 0; i < write.bytes.size(); ++i) {
                    if ((*reply)[i] != write.bytes[i]) {
                        logLine("data outDataPtr and outDataPacket did not match");
                        verified = false;
                    }
                }
            }
            // A missing reply fails like a differing byte. This also ends a stopped download: its
            // read yields nothing, and the completion posted here finds no delegate.
            if (!verified) {
                logLine(orvik::logging::Level::error, "ChecksumPacket does not match");
                postCompleted(QXFwuDownload, kOpDownloadStarted, kResultTargetFailed);
                return kResultTargetFailed;
            }
        }
    }
    logLine("Update Completed");
    postCompleted(QXFwuDownload, kOpWriting, kResultSuccess);
    postCompleted(QXFwuManifest, kOpWriting, kResultSuccess);
    return kResultSuccess;
}

void QXFwuConexantController::postProgress(double done, double total) {
    // Holding self keeps the controller alive until the main loop gets to the report, even if the
    // worker has finished by then.
    orvik::postToMainLoop([self = shared_from_this(), done, total] {
        if (QXFwuConexantDelegate* delegate = self->delegate_.load())
            delegate->QXFwuProgress(QXFwu::QXFwuDownload, QXFwu::kOpWriteProgress, QXFwu::kResultSuccess, done, total);
    });
}

void QXFwuConexantController::postCompleted(int phase, int operation, int result) {
    orvik::postToMainLoop([self = shared_from_this(), phase, operation, result] {
        if (QXFwuConexantDelegate* delegate = self->delegate_.load())
            delegate->QXFwuCompleted(phase, operation, result);
    });
}
