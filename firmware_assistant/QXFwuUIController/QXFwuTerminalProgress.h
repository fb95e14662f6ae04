#pragma once
// What a command-line run shows its caller while it runs: one line per phase of the update, the share
// written while it writes, and a last line that says how it ended. Lines go to one file descriptor
// (standard error), each as "orvik-firmware: <text>". On a terminal the share is rewritten in place on its
// own line; anywhere else (a pipe, a log file) it comes as plain lines at most once a second of
// orvik::time's clock, so logs of scripted runs stay short.
//
// Main thread only; the object does not own the descriptor. A failed write is dropped: the run goes on
// whether or not anybody reads.
//
//     QXFwuTerminalProgress progress(STDERR_FILENO);
//     progress.phase("switching the device to its update mode"); progress.writing(42.5);
//     progress.finish("orvik-firmware: Solenne 20 updated from 1.2 to 2.0");

#include "platform/time/clock.h"

#include <QString>
#include <optional>

class QXFwuTerminalProgress {
public:
    static constexpr const char* kPrefix = "orvik-firmware: ";

    explicit QXFwuTerminalProgress(int fd);

    // A new phase starts; the same phase again says nothing.
    void phase(const QString& text);
    // The share written so far, 0-100, shown as a whole percentage after "writing".
    void writing(double percent);
    // The run's last line, whole (it carries its own prefix).
    void finish(const QString& wholeLine);

    // Whether writing to the device has begun: a failure before it leaves the old firmware in place.
    bool hasWritten() const { return lastPercent_.has_value(); }

private:
    void line(const QString& text);
    void write(const QString& text);

    int fd_;
    bool terminal_;
    bool midLine_ = false;  // a percentage is on screen without its line end
    QString phase_;
    std::optional<int> lastPercent_;
    std::optional<orvik::time::TimePoint> lastPlainLine_;
};
