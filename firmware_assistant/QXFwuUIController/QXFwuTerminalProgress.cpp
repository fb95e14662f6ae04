/*
 * Turns the updater's state, operation and percent reports into progress text on a file
 * descriptor. Named phases get a line of their own, printed once; percentages are redrawn in place
 * on a terminal and thinned out elsewhere. A figure given to stepProgress waits for the next
 * report, which uses it only if the operation matches. Output meets in finish, which first closes
 * a half-drawn line, so other text should go through it too.
 */
#include "firmware_assistant/QXFwuUIController/QXFwuTerminalProgress.h"
#include "fwu_manager/QXFwuCodes.h"

#include <errno.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

// Asked once: the descriptor's kind decides the style of output for the object's whole life.
QXFwuTerminalProgress::QXFwuTerminalProgress(int fd) : fd_(fd), terminal_(::isatty(fd) == 1) {}

void QXFwuTerminalProgress::stepProgress(int fwuOperation, double percent) {
    stepFigure_ = StepFigure{fwuOperation, percent};
}

void QXFwuTerminalProgress::report(int fwuState, int fwuOperation, double percent) {
    using namespace QXFwu;
    // A step's own figure goes with the one report it came before, never a later one.
    if (const auto step = std::exchange(stepFigure_, std::nullopt); step && step->operation == fwuOperation)
        percent = step->percent;
    // Reconfigure and manifest reports are settled before the download switch, so they leave step_
    // as it was.
    if (fwuState == QXFwuReconfigure) {
        phase("switching the device to its update mode");
        return;
    }
    if (fwuState == QXFwuManifest) {
        if (fwuOperation == kOpManifest)
            phase("verifying the firmware");
        else if (fwuOperation == kOpManifestReset)
            phase("restarting the device");
        return;
    }
    if (fwuState != QXFwuDownload)
        return;
    switch (fwuOperation) {
        case kOpDownloadStarted:
            step_ = Step::erasing;
            break;
        case kOpWriting:
        case kOpBlockTransfer:
        case kOpWriteProgress:
            step_ = Step::writing;
            break;
        case kOpDfuSeDownload:
            step_ = Step::dfuSeWriting;
            break;
        case kOpManifest:
            step_ = Step::verifying;
            break;
        case kOpReconfigureDone:
            // The device has just come up ready in its update mode: what it does next, its next report says.
            return;
        default:
            // Other operations keep the current step, so one arriving during the erase does not
            // start a percentage. Only when no step is known does it count as writing.
            if (step_ == Step::none)
                step_ = Step::writing;
    }
    switch (step_) {
        case Step::erasing:
            changedTheDevice_ = true;
            phase("erasing the device's firmware");
            return;
        case Step::verifying:
            phase("verifying the firmware");
            return;
        case Step::dfuSeWriting:
            writing(percent, "erasing and writing");
            return;
        default:
            writing(percent);
    }
}

void QXFwuTerminalProgress::phase(const QString& text) {
    // Repeated reports of the same phase print nothing.
    if (text == phase_)
        return;
    phase_ = text;
    lastPercent_.reset();
    line(text);
}

void QXFwuTerminalProgress::writing(double percent, const QString& what) {
    changedTheDevice_ = true;
    // Rounded down, so 99.9 shows as 99 and 100 appears only at the end. A move from 41.2 to 41.9
    // prints nothing new.
    const int whole = int(std::floor(std::clamp(percent, 0.0, 100.0)));
    const bool sameStep = phase_ == what;
    if (sameStep && lastPercent_ == whole)
        return;
    phase_ = what;
    const QString text = QString("%1 %2%").arg(what).arg(whole);
    if (terminal_) {
        lastPercent_ = whole;
        // Back to the line's start and the rest of it cleared: the new figure replaces the old.
        write("\r" + QString(kPrefix) + text + "\x1b[K");
        // The cursor now stands after the figure; finish reads this to start with a line break.
        midLine_ = true;
        return;
    }
    // A step's first figure always shows: it is the step's own line.
    const auto now = orvik::time::now();
    // Away from a terminal a step prints at most about one line a second. With 12% printed, 13%
    // arriving 0.4 s later is dropped and 14% at 1.1 s is shown; 100% is exempt so that the end is
    // not lost.
    if (sameStep && lastPlainLine_ && now - *lastPlainLine_ < std::chrono::seconds(1) && whole < 100)
        return;
    // Set only for a printed figure, so a dropped one can still appear when it is reported again
    // later.
    lastPercent_ = whole;
    lastPlainLine_ = now;
    line(text);
}

void QXFwuTerminalProgress::finish(const QString& wholeLine) {
    write(QString(midLine_ ? "\n" : "") + wholeLine + "\n");
    midLine_ = false;
}

void QXFwuTerminalProgress::line(const QString& text) {
    finish(kPrefix + text);
}

void QXFwuTerminalProgress::write(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd_, bytes.constData() + done, std::size_t(bytes.size() - done));
        // An interrupted write is retried and a short one continues from where it stopped. On any
        // other failure the rest of the text is dropped without telling the caller.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
    }
}
