#pragma once
// What a DFU run tells its delegate, as the download tests record it: one report per call, compared whole and
// printed in a failure's message. The recorder takes them from the run's threads while the test reads them.

#include "dfu_library/QXFwuLibDelegates.h"

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace dfu_test {

struct Report {
    char kind;  // 'S'tarted, 'P'rogress, 'C'ompleted
    int state, operation, result;
    double done = 0, total = 0;
    bool operator==(const Report&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Report& r) {
    return os << r.kind << "(" << r.state << "," << r.operation << "," << r.result << "," << r.done << "," << r.total
              << ")";
}

class ReportRecorder : public QXFwuCSRDelegate {
public:
    void QXFwuStarted(int s, int o, int r) override { add({'S', s, o, r}); }
    void QXFwuProgress(int s, int o, int r, double d, double t) override { add({'P', s, o, r, d, t}); }
    void QXFwuCompleted(int s, int o, int r) override { add({'C', s, o, r}); }
    void updateRawDeviceInfo(const std::string&, const std::string&, std::uint64_t, int state) override {
        std::lock_guard lock(mutex_);
        raw_.push_back(state);
    }
    // The states of the raw-device reports: 0 attached, 1 removed.
    std::vector<int> raw() const {
        std::lock_guard lock(mutex_);
        return raw_;
    }
    std::vector<Report> reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        reports_.clear();
    }

protected:
    void add(Report r) {
        std::lock_guard lock(mutex_);
        reports_.push_back(r);
    }
    mutable std::mutex mutex_;

private:
    std::vector<Report> reports_;
    std::vector<int> raw_;
};

}  // namespace dfu_test
