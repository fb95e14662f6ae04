#pragma once
// The reports of a DFU library controller's download runs to its delegate (QXFwuCSRDelegate): Started,
// Progress and Completed (state, operation, result) as the run gives them, and whether a run is going:
// it goes from begin() to its final Completed, one with a non-zero result or (5, 12, 0), or to end(), after
// which nothing more of it is reported.
//
// Ownership: does not own the delegate. Threads: any; the delegate and the run's flag are atomic, so a
// transfer thread reports while the main loop starts runs and asks. Nothing fails.
//   reports.begin(); reports.started(4, 5, 0); ... reports.completed(5, 12, 0);  // isRunning() is false

#include "dfu_library/QXFwuLibDelegates.h"

#include <atomic>

class QXFwuRunReports {
public:
    explicit QXFwuRunReports(QXFwuCSRDelegate* delegate = nullptr) : delegate_(delegate) {}

    QXFwuCSRDelegate* delegate() const { return delegate_.load(); }
    void setDelegate(QXFwuCSRDelegate* delegate) { delegate_.store(delegate); }
    bool isRunning() const { return running_.load(); }
    void begin() {
        muted_ = false;
        running_ = true;
    }
    void end() {
        muted_ = true;
        running_ = false;
    }

    void started(int state, int operation, int result) {
        if (auto* d = listener())
            d->QXFwuStarted(state, operation, result);
    }
    void progress(int state, int operation, int result, double done, double total) {
        if (auto* d = listener())
            d->QXFwuProgress(state, operation, result, done, total);
    }
    void completed(int state, int operation, int result) {
        if (result != 0 || (state == 5 && operation == 12))
            running_ = false;
        if (auto* d = listener())
            d->QXFwuCompleted(state, operation, result);
    }

private:
    QXFwuCSRDelegate* listener() const { return muted_ ? nullptr : delegate(); }

    std::atomic<QXFwuCSRDelegate*> delegate_;
    std::atomic<bool> running_{false};
    std::atomic<bool> muted_{false};
};
