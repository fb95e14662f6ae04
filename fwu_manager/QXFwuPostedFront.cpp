/*
 * Carries engine statuses to the main loop and drops those of a closed front. The relay's shared
 * flag is tested when a posted status runs, not when it is sent. A process-wide counter tells the
 * newest front from older ones.
 */
#include "fwu_manager/QXFwuPostedFront.h"

#include "platform/main_loop/main_loop.h"
#include "platform/workers/worker_pool.h"

namespace {
// The engine has one open base per process: only the newest front may close it.
std::atomic<std::uint64_t> newestFront{0};
}  // namespace

std::shared_ptr<QXFwuPostedFront> QXFwuPostedFront::open(std::int32_t vendorId, std::int32_t productId,
                                                         std::uint64_t locationId, Sink sink) {
    std::shared_ptr<QXFwuPostedFront> posted(new QXFwuPostedFront());
    posted->relay_.sink = std::move(sink);
    posted->number_ = ++newestFront;
    // Built last: it is given the relay's address, so the sink must already be in place when a
    // status arrives.
    posted->front_ = std::make_unique<QXFwuSitelInterface>(vendorId, productId, locationId, &posted->relay_);
    return posted;
}

QXFwuPostedFront::~QXFwuPostedFront() {
    relay_.open->store(false);
    // If front 2 opens before front 1 is dropped, 2 differs from 1, SitelClose is skipped and
    // front 2 keeps the base.
    if (front_ && newestFront.load() == number_)
        front_->SitelClose();
    front_.reset();  // after this no status reaches the relay
}

void QXFwuPostedFront::bootNormalOn(orvik::WorkerPool& pool, const std::shared_ptr<QXFwuPostedFront>& front,
                                    std::function<void()> sent) {
    pool.submit([front, sent = std::move(sent)] {
        front->front().SitelBootNormal();
        // Not tied to the open flag, so `sent` runs even if the front has closed meanwhile.
        if (sent)
            orvik::postToMainLoop(sent);
    });
}

void QXFwuPostedFront::Relay::QXFwuProgress(void*, std::uint64_t status, std::uint64_t value) {
    // Copies of the flag and sink let the closure outlive the relay.
    orvik::postToMainLoop([open = open, sink = sink, status, value] {
        if (open->load())
            sink(static_cast<int>(status), value);
    });
}
