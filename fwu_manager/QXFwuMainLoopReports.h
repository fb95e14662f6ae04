#pragma once
// The DFU library's three update reports, taken from whatever thread sends them and handed to the
// controller on the main loop, in arrival order; none reaches a controller that has gone. The controller
// (Self: shared, enable_shared_from_this) gives startedRelay, progressRelay and completionRelay, which run
// on the main loop. Holds nothing; the controller's weak self decides whether a report still lands.
//
//     class QXFwuTandrilOfficeController : public QXFwuMainLoopReports<QXFwuTandrilOfficeController>, ... {
//         friend QXFwuMainLoopReports<QXFwuTandrilOfficeController>;
//         void startedRelay(int, int, int);  // and progressRelay, completionRelay
//     };

#include "dfu_library/QXFwuLibDelegates.h"
#include "platform/main_loop/main_loop.h"

#include <functional>
#include <utility>

// Runs `work` on the main loop while `owner` still lives.
template <class Owner>
void qxPostWhileAlive(std::weak_ptr<Owner> owner, std::function<void()> work) {
    orvik::postToMainLoop([owner = std::move(owner), work = std::move(work)] {
        if (auto alive = owner.lock())
            work();
    });
}

template <class Self>
class QXFwuMainLoopReports : public QXFwuCSRDelegate {
public:
    void QXFwuStarted(int fwuState, int fwuOperation, int fwuResult) override {
        post([self = me(), fwuState, fwuOperation, fwuResult] {
            self->startedRelay(fwuState, fwuOperation, fwuResult);
        });
    }
    void QXFwuProgress(int fwuState, int fwuOperation, int fwuResult, double fwuBytesDone,
                       double fwuBytesTotal) override {
        post([self = me(), fwuState, fwuOperation, fwuResult, fwuBytesDone, fwuBytesTotal] {
            self->progressRelay(fwuState, fwuOperation, fwuResult, fwuBytesDone, fwuBytesTotal);
        });
    }
    void QXFwuCompleted(int fwuState, int fwuOperation, int fwuResult) override {
        post([self = me(), fwuState, fwuOperation, fwuResult] {
            self->completionRelay(fwuState, fwuOperation, fwuResult);
        });
    }

private:
    Self* me() { return static_cast<Self*>(this); }
    void post(std::function<void()> work) { qxPostWhileAlive(me()->weak_from_this(), std::move(work)); }
};
