/*
 * Composes dated trace lines and appends them to one file shared by the threads of the process. A
 * line must first pass the on/off switch and the severity limit, both atomics, so a filtered line
 * takes no lock. It is then built in full and appended under fileMutex, which also guards the path
 * and the last failure told. Start-up configuration sets the limit and the path before it switches
 * tracing on, so the first line already meets both.
 */
#include "QXTrace.h"

#include "platform/files/append_file.h"
#include "platform/paths/paths.h"

#include <QByteArray>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

namespace {

// From this size on the file is emptied before the next line.
constexpr std::size_t kTooBigAbove = 0x9FFFFF;

std::atomic<bool> traceOn{false};
std::atomic<int> logSeverityLimit{0};
// Guards the file and keeps lines of two threads from interleaving.
std::mutex fileMutex;
QString logFileName;
// Kept open between lines: an open and a close per line cost more than the line itself.
orvik::files::AppendFile logFile;
// The reason the last line was lost, said once on standard error until it changes.
std::string toldFailure;

// The line break leads instead of trailing, so the file's last line stays unterminated until the
// next one comes. The text takes 21 characters of the 32. localtime_r fills a caller's buffer,
// which matters because threads get here without the lock.
QString datePrefix() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::size_t length = std::strftime(text, sizeof text, "\n%Y-%m-%d %H:%M:%S ", &local);
    return QString::fromLatin1(text, static_cast<qsizetype>(length));
}

// The caller holds fileMutex. Until a path is set, lines are dropped without a word.
void appendToFile(const QByteArray& line) {
    if (logFile.path().empty())
        return;
    std::string error;
    if (logFile.append(std::string_view(line.constData(), static_cast<std::size_t>(line.size())), kTooBigAbove,
                       orvik::files::OverCap::empty, &error)) {
        // Forgetting the reason after a success lets the same failure be told again if it comes
        // back.
        toldFailure.clear();
        return;
    }
    if (error != toldFailure) {
        toldFailure = error;
        std::fprintf(stderr, "Trace line lost: %s\n", error.c_str());
    }
}

}  // namespace

// Bytes 61 0A C3 A9 FF come out as a, \n spelled as two characters, é, then \xFF. A backslash is
// doubled so that a peer's literal "\n" cannot be taken for an escaped line end.
QString QXTrace::peerText(QByteArrayView bytes) {
    QByteArray out;
    out.reserve(bytes.size());
    const auto escape = [&](unsigned char byte) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    };
    for (qsizetype i = 0; i < bytes.size();) {
        // The cast matters where char is signed: 0xC3 would be negative there and pass for a
        // control character.
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            escape(byte);
        } else if (byte >= 0x80) {
            // A whole, well-formed UTF-8 sequence stays; any other byte is shown by its value.
            int continuation = 0;
            // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF begin no sequence; they leave continuation at 0
            // and are escaped.
            if (byte >= 0xC2 && byte <= 0xDF)
                continuation = 1;
            else if (byte >= 0xE0 && byte <= 0xEF)
                continuation = 2;
            else if (byte >= 0xF0 && byte <= 0xF4)
                continuation = 3;
            // The length test keeps the loop below from reading past the end: a 0xC3 as the last
            // byte is not whole.
            bool whole = continuation > 0 && i + continuation < bytes.size();
            for (int k = 1; whole && k <= continuation; ++k)
                whole = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
            // Only the lead byte is used up, and the bytes after it are judged afresh: E2 82 41
            // gives \xE2\x82A.
            if (!whole) {
                escape(byte);
                ++i;
                continue;
            }
            out.append(bytes.data() + i, continuation + 1);
            i += continuation + 1;
            continue;
        } else {
            out += static_cast<char>(byte);
        }
        ++i;
    }
    return QString::fromUtf8(out);
}

// A lower number is more severe: with the limit at 4, severity 4 is written and 5 is dropped.
// Relaxed loads are enough because the flags publish no other data; the path and file have their
// mutex.
void QXTrace::writeLine(const QString& text, int category, int severity) {
    if (!traceOn.load(std::memory_order_relaxed) || severity > logSeverityLimit.load(std::memory_order_relaxed))
        return;
    // The date already ends in a space, hence the two spaces before the category.
    const QString line =
        datePrefix() + ' ' + categoryToString(category) + ' ' + SeverityToString(severity) + ' ' + text;
    const QByteArray bytes = line.toUtf8();
    // Only the append is under the lock, so lines of two threads may land out of the order of
    // their times.
    std::lock_guard lock(fileMutex);
    appendToFile(bytes);
}

void QXTrace::writeLine(std::string_view text, int category, int severity) {
    // Spares the conversion from UTF-8 while tracing is off; the severity is tested by the QString
    // overload.
    if (!traceOn.load(std::memory_order_relaxed))
        return;
    writeLine(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), category, severity);
}

void QXTrace::writeLine(const char* text, int category, int severity) {
    // A string_view must not be built from a null pointer, so null is written as an empty text.
    writeLine(std::string_view(text ? text : ""), category, severity);
}

void QXTrace::setTraceOn(bool on) {
    traceOn = on;
}
bool QXTrace::isTraceOn() {
    return traceOn;
}
void QXTrace::setLogSeverity(int severity) {
    logSeverityLimit = severity;
}
int QXTrace::logSeverity() {
    return logSeverityLimit;
}

void QXTrace::setTraceFilePath(const QString& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const QByteArray local = path.toLocal8Bit();
    if (!local.isEmpty() && !fs::exists(fs::path(local.toStdString()), ec)) {
        // The folders between the root and the file name; a path of fewer than three parts has none.
        const QStringList parts = path.split('/');
        // "/a/b/c.log" splits into "", "a", "b" and "c.log"; the loop takes the middle two and
        // gives "/a/b".
        if (parts.size() >= 3) {
            QString folder;
            for (qsizetype i = 1; i < parts.size() - 1; ++i)
                folder += '/' + parts[i];
            const fs::path dir(folder.toLocal8Bit().toStdString());
            if (!fs::exists(dir, ec))
                fs::create_directories(dir, ec);
        }
    }
    // The disk work above is done without the lock, so it holds up no writer. The name, the path
    // and the told reason change together, and the new file's first failure is told even if it
    // reads like the old one's.
    std::lock_guard lock(fileMutex);
    logFileName = path;
    logFile.setPath(local.toStdString());
    toldFailure.clear();
}

QString QXTrace::traceFilePath() {
    // Copying the name while another thread assigns it would be a data race.
    std::lock_guard lock(fileMutex);
    return logFileName;
}

int QXTrace::stringToSeverity(const QString& name) {
    // The number beside each name counts, not its position.
    static const std::array<std::pair<const char*, int>, 7> names{
        {{"FATAL", 1}, {"CRITICAL", 2}, {"HIGH", 3}, {"LOW", 5}, {"MEDIUM", 4}, {"INFO", 6}, {"QXPLOG", 0}}};
    for (const auto& [text, number] : names) {
        if (name == QLatin1String(text))
            return number;
    }
    // The widest named limit: a misspelt setting traces more, not less.
    return 6;
}

QString QXTrace::SeverityToString(int severity) {
    static const std::array<const char*, 7> names{"QXPLOG", "FATAL", "CRITICAL", "HIGH", "MEDIUM", "LOW", "INFO"};
    if (severity < 0 || severity >= static_cast<int>(names.size()))
        return QStringLiteral("Log");
    return QString::fromLatin1(names[static_cast<std::size_t>(severity)]);
}

// The position in the table is the category number, so a name inserted in the middle renumbers
// those after it. Categories 2 and 21 print alike.
QString QXTrace::categoryToString(int category) {
    // 17 has no name of its own and prints like any number outside the table.
    static const std::array<const char*, 27> names{"Info",
                                                   "Device Interface",
                                                   "Softphone",
                                                   "Headset",
                                                   "Call Manager",
                                                   "ERROR",
                                                   "HedSetProvider",
                                                   "Skype",
                                                   "SameTime Interface",
                                                   "Avaya",
                                                   "Avaya Equinox",
                                                   "Bria",
                                                   "BriaMsgParser",
                                                   "BriaMsgBuilder",
                                                   "BriaService",
                                                   "BriaWebSocket",
                                                   "Socket Connection",
                                                   "Log",
                                                   "Pref Controller",
                                                   "Status Controller",
                                                   "Device",
                                                   "Softphone",
                                                   "IPC",
                                                   "Utilities",
                                                   "App Service",
                                                   "Extension",
                                                   "Trace"};
    if (category < 0 || category >= static_cast<int>(names.size()))
        return QStringLiteral("Log");
    return QString::fromLatin1(names[static_cast<std::size_t>(category)]);
}

void QXTrace::configureFromInfo(const orvik::plist::Value& info) {
    const bool enabled = info.boolean("Trace Enable Status").value_or(false);
    const auto severity = info.string("Log Severity");
    // An absent entry passes a null name, which matches nothing and sets the limit to 6.
    setLogSeverity(stringToSeverity(severity ? QString::fromStdString(*severity) : QString()));
    if (auto location = info.string("Trace File Location")) {
        // The location is written as "/relative/path" below the home folder.
        std::string relative = *location;
        while (!relative.empty() && relative.front() == '/')
            relative.erase(relative.begin());
        // When no path comes back, the one set earlier stays.
        if (auto path = orvik::paths::underHome(relative))
            setTraceFilePath(QString::fromStdString(path->string()));
    }
    setTraceOn(enabled);
}
