#pragma once
// Writes a Conexant chip from an S-record file through the device's firmware-data reports: checks and
// parses the file, reads the chip's protected-region descriptor, writes every record around the region,
// reads each write back to verify it, and reports progress and completion to its delegate.
//
// Ownership: made with std::make_shared; a running download keeps the controller and its parse alive. The
// device list and the delegate are not owned: whoever owns them calls stop() before either goes, since a download
// may still be running on its worker. The delegate is called on the main loop only (every report is posted there in
// order). Threads: start on the main thread; the download runs on a worker of the given pool. Failure: the
// start returns a result code; everything after it is told through the callbacks, exactly one completion per download:
// (4, 6, 0) then (5, 6, 0) on success, (4, 5, 3) or (4, 5, 1) on failure; none once stopped.
//   auto conexant = std::make_shared<QXFwuConexantController>(list, &controller);
//   conexant->startConexantDownload(path, productId, locationId);

#include "fwu_manager/QXFwuConextantController/QXFwuSRecordParser.h"
#include "fwu_manager/QXFwuDelegates.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QXDeviceList;
namespace orvik {
class WorkerPool;
}

class QXFwuConexantController : public std::enable_shared_from_this<QXFwuConexantController> {
public:
    QXFwuConexantController(QXDeviceList& deviceList, QXFwuConexantDelegate* delegate);
    QXFwuConexantController(QXDeviceList& deviceList, QXFwuConexantDelegate* delegate, orvik::WorkerPool& pool);

    // Ends a running download at its next access to the chip and waits for an access in flight (one report's
    // exchange, bounded by its time-out). Afterwards the download touches neither the list nor the delegate and
    // reports nothing more.
    void stop();

    // 0 started, 2 invalid arguments, 22 invalid firmware file (unreadable, not S-records, a bad line).
    int startConexantDownload(const std::optional<std::string>& path, std::optional<int> productId,
                              std::uint64_t locationId);
    // The download itself, on the calling thread: 0 done, 1 no reply to a descriptor read, 2 invalid
    // arguments, 3 write or verification failed, 22 nothing to write.
    int downloadDataToDevice(std::optional<int> productId, std::uint64_t locationId);

    std::shared_ptr<QXFwuSRecordParser> sRecordParser() const { return parser_; }
    void setSRecordParser(std::shared_ptr<QXFwuSRecordParser> parser) { parser_ = std::move(parser); }

private:
    int download(const std::shared_ptr<QXFwuSRecordParser>& parser, std::optional<int> productId,
                 std::uint64_t locationId);
    // Reads n bytes at an address; none when the chip does not answer.
    std::optional<std::vector<std::uint8_t>> readChip(std::uint16_t address, std::uint8_t n, std::uint64_t locationId);
    void postProgress(double done, double total);
    void postCompleted(int phase, int operation, int result);

    // Every use of the list by the download, under listMutex_ and only while not stopped.
    template <class Access>
    auto withList(Access access) -> decltype(access(std::declval<QXDeviceList&>()));

    QXDeviceList& deviceList_;
    std::mutex listMutex_;
    std::atomic<bool> stopped_{false};
    std::atomic<QXFwuConexantDelegate*> delegate_;
    orvik::WorkerPool& pool_;
    std::shared_ptr<QXFwuSRecordParser> parser_;
};
