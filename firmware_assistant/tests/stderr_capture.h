#pragma once
// This process's standard error, taken into a file of its own while the object lives, so that a test reads
// the lines a command-line run prints for its caller. Main thread; one at a time; the old standard error
// comes back when the object goes.
//
//     StderrCapture captured;  ...run...  EXPECT_EQ(captured.linesStartingWith("FirmwareAssistant:"), ...);

#include <QFile>
#include <QString>
#include <QStringList>

#include <unistd.h>
#include <cstdio>

class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = file_ ? ::dup(STDERR_FILENO) : -1;
        if (saved_ >= 0)
            ::dup2(::fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
        if (file_)
            std::fclose(file_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Every line written so far that starts with the prefix (other components write their warnings here too).
    QStringList linesStartingWith(const QString& prefix) const {
        std::fflush(stderr);
        QFile text;
        QStringList lines;
        if (!file_ || !text.open(::dup(::fileno(file_)), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            return lines;
        text.seek(0);
        for (const QString& line : QString::fromUtf8(text.readAll()).split('\n'))
            if (line.startsWith(prefix))
                lines << line;
        return lines;
    }

private:
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};
