#pragma once
// The update controllers' way into the DECT update engine: making a front initialises the engine with
// this front as the receiver of its statuses and opens the base by vendor id, product id and LocationID;
// its methods start one engine target, boot the base normally, close it and ask for a BlueCore chip.
//
// The engine does not hold the front itself but a handle that the front clears when it goes, so a status
// that arrives afterwards finds nobody and is dropped. Ownership: the delegate is not owned, and must not
// end a front from inside a status call (statuses are delivered under the fronts' lock). Threads:
// statuses reach the delegate on the engine's threads; SitelBootNormal and isBluetoothPresent block for
// the engine's exchanges, so callers run them on a worker.
//   QXFwuSitelInterface front(vendorId, productId, locationId, &controller);
//   front.SitelUpdate(3, "/path/base.hex");  // statuses follow on the delegate

#include "fwu_manager/QXFwuDelegates.h"

#include <atomic>
#include <cstdint>
#include <string>

class QXFwuSitelInterface {
public:
    QXFwuSitelInterface(std::int32_t vendorId, std::int32_t productId, std::uint64_t locationId,
                        QXFwuSitelLibDelegate* delegate);
    ~QXFwuSitelInterface();
    QXFwuSitelInterface(const QXFwuSitelInterface&) = delete;
    QXFwuSitelInterface& operator=(const QXFwuSitelInterface&) = delete;

    // The path goes to the engine whole: one longer than the engine takes is reported as a bad file.
    void SitelUpdate(std::uint8_t target, const std::string& path);
    void SitelBootNormal();
    void SitelClose();
    // Whether a BlueCore chip answers behind the base (engine target 2) or in the docked headset (13).
    bool isBluetoothPresent(std::uint8_t target);

    QXFwuSitelLibDelegate* qxFwuSitelLibDelegate() const { return delegate_.load(); }
    void setQxFwuSitelLibDelegate(QXFwuSitelLibDelegate* delegate) { delegate_.store(delegate); }

    // The context the engine calls back with: this front's handle.
    void* engineContext() const { return handle_; }

private:
    void* handle_;
    std::atomic<QXFwuSitelLibDelegate*> delegate_;
};

extern "C" {
// The engine's status callback: the status and value (widened with their sign) go to the delegate of
// the front whose handle the context is; without a front or a delegate the status is dropped.
void SitelFwuStatus(void* context, int status, int value);
}
