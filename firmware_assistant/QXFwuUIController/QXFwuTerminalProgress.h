#pragma once
// What a command-line run shows its caller while it runs: one line per phase of the update, the share
// written while it writes, and a last line that says how it ended. Lines go to one file descriptor
// (standard error), each as "orvik-firmware: <text>". On a terminal the share is rewritten in place on its
// own line; anywhere else (a pipe, a log file) it comes as plain lines at most once a second of
// orvik::time's clock, so logs of scripted runs stay short.
//
// The update manager's reports name their phase (switch, download, manifest) and, for the devices that
// tell the host, the step within it by operation: an erase (5), a write (6; 7 and 9 for block writes, 8
// for a DfuSe device that erases each page as it writes it), a verification (11) and the restart (13).
// A report of any other operation goes on with the step last named, or is a write where none was named,
// so a device only shows the steps it really goes through. The figure shown while writing is the write's
// own: a device whose reports carry the whole update's share (a DECT base, whose erase and verification
// take their parts of it; each part of a device of several parts) tells its step's own figure just
// before the report of the same moment.
//
// Main thread only; the object does not own the descriptor. A failed write is dropped: the run goes on
// whether or not anybody reads.
//
//     QXFwuTerminalProgress progress(STDERR_FILENO);
//     progress.report(QXFwu::QXFwuReconfigure, 1, 0); progress.report(QXFwu::QXFwuDownload, 6, 42.5);
//     progress.finish("orvik-firmware: Solenne 20 updated from 1.2 to 2.0");

#include "platform/time/clock.h"

#include <QString>
#include <optional>

class QXFwuTerminalProgress {
public:
    static constexpr const char* kPrefix = "orvik-firmware: ";

    explicit QXFwuTerminalProgress(int fd);

    // One report of the update manager, with the update's share done so far (0-100).
    void report(int fwuState, int fwuOperation, double percent);
    // How far the device's current step is (0-100), shown for the next report if it has this operation.
    void stepProgress(int fwuOperation, double percent);
    // A new phase starts; the same phase again says nothing.
    void phase(const QString& text);
    // The share written so far, 0-100, shown as a whole percentage after what the device does ("writing").
    void writing(double percent, const QString& what = QStringLiteral("writing"));
    // The run's last line, whole (it carries its own prefix).
    void finish(const QString& wholeLine);

    // Whether the device has begun erasing or writing: a failure before it leaves the old firmware in place.
    bool hasChangedTheDevice() const { return changedTheDevice_; }

private:
    enum class Step { none, erasing, writing, dfuSeWriting, verifying };
    struct StepFigure {
        int operation;
        double percent;
    };

    void line(const QString& text);
    void write(const QString& text);

    int fd_;
    bool terminal_;
    bool midLine_ = false;  // a percentage is on screen without its line end
    bool changedTheDevice_ = false;
    Step step_ = Step::none;
    std::optional<StepFigure> stepFigure_;
    QString phase_;
    std::optional<int> lastPercent_;
    std::optional<orvik::time::TimePoint> lastPlainLine_;
};
