#include "firmware_assistant/QXFwuUIController/QXFwuTerminalProgress.h"

#include <errno.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>

QXFwuTerminalProgress::QXFwuTerminalProgress(int fd) : fd_(fd), terminal_(::isatty(fd) == 1) {}

void QXFwuTerminalProgress::phase(const QString& text) {
    if (text == phase_)
        return;
    phase_ = text;
    line(text);
}

void QXFwuTerminalProgress::writing(double percent) {
    phase_ = "writing";
    const int whole = int(std::floor(std::clamp(percent, 0.0, 100.0)));
    if (lastPercent_ == whole)
        return;
    const QString text = QString("writing %1%").arg(whole);
    if (terminal_) {
        lastPercent_ = whole;
        // Back to the line's start and the rest of it cleared: the new figure replaces the old.
        write("\r" + QString(kPrefix) + text + "\x1b[K");
        midLine_ = true;
        return;
    }
    const auto now = orvik::time::now();
    if (lastPlainLine_ && now - *lastPlainLine_ < std::chrono::seconds(1) && whole < 100)
        return;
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
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
    }
}
