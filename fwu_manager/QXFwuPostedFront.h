#pragma once
// A DECT engine front whose statuses reach their controller on the main loop, in the order the engine
// sent them. A status posted by a front that has since gone (closed at the end of a target or a run) is
// dropped when it comes up, so a new front never hears an old one's statuses.
//
// Ownership: shared; a worker running SitelBootNormal keeps the front open until it returns. Threads:
// make and drop it on the main loop; the sink runs there. Failure: none of its own; the engine reports.
//   front = QXFwuPostedFront::open(vendorId, productId, locationId, [weak](int s, std::uint64_t v) { ... });

#include "fwu_manager/QXFwuSitelInterface.h"

#include <atomic>
#include <functional>
#include <memory>

namespace orvik {
class WorkerPool;
}

class QXFwuPostedFront {
public:
    using Sink = std::function<void(int status, std::uint64_t value)>;

    static std::shared_ptr<QXFwuPostedFront> open(std::int32_t vendorId, std::int32_t productId,
                                                  std::uint64_t locationId, Sink sink);
    ~QXFwuPostedFront();

    QXFwuSitelInterface& front() { return *front_; }
    // The engine's blocking boot-normal exchange, on a worker of the pool; `sent`, when given, is posted to
    // the main loop once the request has gone to the base.
    static void bootNormalOn(orvik::WorkerPool& pool, const std::shared_ptr<QXFwuPostedFront>& front,
                             std::function<void()> sent = {});

private:
    struct Relay : QXFwuSitelLibDelegate {
        std::shared_ptr<std::atomic<bool>> open = std::make_shared<std::atomic<bool>>(true);
        Sink sink;
        void QXFwuProgress(void* context, std::uint64_t status, std::uint64_t value) override;
    };
    QXFwuPostedFront() = default;

    Relay relay_;
    std::uint64_t number_ = 0;
    std::unique_ptr<QXFwuSitelInterface> front_;
};
