#pragma once
// The trace file of a program: one dated line per event, filtered by severity.
// Class operations only; nothing here throws and failures only lose the line (the reason is said once on
// standard error). The file is kept open between lines and opened again when it is removed or replaced; only
// a regular file is written (a FIFO or a device in its place is refused without waiting).

#include "platform/plist/plist.h"

#include <QByteArrayView>
#include <QString>
#include <string_view>

class QXTrace {
public:
    QXTrace() = delete;

    // Appends "\n<date>  <category> <severity> <text>" when tracing is on and the
    // severity number is not above the configured one. The text is written as it is.
    static void writeLine(const QString& text, int category, int severity);
    static void writeLine(std::string_view text, int category, int severity);
    static void writeLine(const char* text, int category, int severity);
    // Bytes a peer sent, made safe to trace: printable UTF-8 stays; a backslash, control characters (line
    // ends and NULs among them) and bytes that are no UTF-8 become "\\", "\n", "\r", "\t" or "\xNN", so
    // no peer can end a trace line early, write a line that looks like the program's own, or cut it off.
    static QString peerText(QByteArrayView bytes);

    static void setTraceOn(bool on);
    static bool isTraceOn();
    static void setLogSeverity(int severity);
    static int logSeverity();
    // Creates the missing folders above the file and remembers the path.
    static void setTraceFilePath(const QString& path);
    static QString traceFilePath();

    // "QXPLOG" 0 ... "INFO" 6, compared exactly; an absent (null) or unknown name gives 6.
    static int stringToSeverity(const QString& name);
    static QString SeverityToString(int severity);
    static QString categoryToString(int category);

    // Start-up configuration from a program's Info.plist: "Trace Enable Status",
    // "Log Severity" and "Trace File Location" (relative to the home folder).
    static void configureFromInfo(const orvik::plist::Value& info);
};
