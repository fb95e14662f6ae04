/*
 * Writes the library's trace lines to one file and decides for each line whether it is written at
 * all. WriteLine and WritePacket both go through writeEntry, which takes the lock, lets passes
 * refresh the settings and test the severity, builds header and body in one string and hands that
 * to the kept file. Setters and Info.plist values meet in one shared TraceState behind one mutex.
 * The plist keys stay cached there until SetBundleFolder or ReloadSettings drops them. The three
 * text conversions touch no shared state, so they can be called with the lock held.
 */
#include "c_QXDeviceLibraryTrace.h"

#include "platform/bundle/bundle.h"
#include "platform/files/append_file.h"
#include "platform/paths/paths.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>

namespace {

constexpr std::size_t k_traceFileLimit = 0xA00000;  // 10 MiB
constexpr std::size_t k_maxFullPath = 1023;

// The trace keys of the hosting program's Info.plist, as read once.
struct BundleSettings {
    std::optional<std::string> location;
    std::optional<std::string> severity;
    // An absent key counts as false; the value is consulted only when a severity key is present
    // too.
    bool enabled = false;
};

struct TraceState {
    // Guards the other members. Code that runs under it must not trace, because a std::mutex
    // cannot be locked again by the thread that holds it.
    std::mutex mutex;
    bool traceOn = false;
    t_logSeverity severity = QXPLOG;
    std::string filePath;
    std::filesystem::path bundleFolder;
    std::optional<BundleSettings> bundle;  // none until the first line, or after a reload was asked for
    bool toldUnableToOpen = false;         // until a line is written again
    orvik::files::AppendFile file;         // kept open between lines, opened again when replaced
};

// A function-local static is built at the first call, so code that traces during static
// initialisation finds it ready.
TraceState& state() {
    static TraceState s;
    return s;
}

BundleSettings readBundleSettings(const std::filesystem::path& folder) {
    const orvik::Bundle bundle = folder.empty() ? orvik::Bundle::main() : orvik::Bundle(folder);
    const auto& info = bundle.info();
    BundleSettings settings;
    settings.location = info.string("Trace File Location");
    settings.severity = info.string("Log Severity");
    settings.enabled = info.boolean("Trace Enable Status").value_or(false);
    return settings;
}

// The Info.plist values override the setters for every line, as the hosting program configures them. The
// file is read once, like a loaded bundle's dictionary: a line costs no disk access unless it is written.
void applyBundleSettings(TraceState& s) {
    // After a reset only the keys are read afresh: filePath keeps its last value when the new
    // Info.plist names no location.
    if (!s.bundle)
        s.bundle = readBundleSettings(s.bundleFolder);
    if (s.bundle->location)
        s.filePath = *s.bundle->location;
    // The enable key counts only together with a severity key. Without one the threshold is
    // CRITICAL, so severities 0 to 2 can pass, and traceOn stays as it was.
    if (s.bundle->severity) {
        s.severity = c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_StringToSeverity(s.bundle->severity->c_str());
        s.traceOn = s.bundle->enabled;
    } else {
        s.severity = CRITICAL;
    }
}

// True when a line of this severity is written; points the kept file at the configured path.
bool passes(TraceState& s, std::int32_t severity) {
    // Has to come first, because it can change all three values that the next test reads.
    applyBundleSettings(s);
    // A higher number is less important: with the threshold at MEDIUM (4) a HIGH line (3) passes
    // and a LOW line (5) is dropped.
    if (!s.traceOn || s.severity < severity || s.filePath.empty())
        return false;
    // The two parts are joined as plain text with no separator added, so the configured path has
    // to bring its own slash.
    std::string fullPath = orvik::paths::home().string() + s.filePath;
    if (fullPath.size() > k_maxFullPath)
        fullPath.resize(k_maxFullPath);
    if (s.file.path() != fullPath)
        s.file.setPath(fullPath);
    return true;
}

void appendHeader(std::string& line, std::int32_t category, std::int32_t severity) {
    char stamp[64] = {};
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%d-%m-%Y %H:%M:%S ", &local);
    // The line break leads the entry instead of ending it, so an entry starts on a fresh line
    // whether or not the message before it ended with one.
    line += '\n';
    line += stamp;
    line += ' ';
    line += c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_CategoryToString(category);
    line += "  ";
    line += c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_SeverityToString(severity);
    line += ' ';
}

// Appends one line, its header and then its body, in one write when the settings let it through. Only a
// CRITICAL line empties a file that has reached its limit.
template <class Body>
void writeEntry(std::int32_t category, std::int32_t severity, Body&& body) {
    TraceState& s = state();
    // Held until the append is done, so settings cannot change halfway through an entry. The body
    // callback runs under it as well.
    std::lock_guard lock(s.mutex);
    if (!passes(s, severity))
        return;
    std::string line;
    appendHeader(line, category, severity);
    body(line);
    // For a CRITICAL line the cap is 0xA00000 - 1 = 10485759 bytes, so a file of exactly 10 MiB is
    // already above it; other severities append without a cap.
    const std::size_t cap = severity == CRITICAL ? k_traceFileLimit - 1 : orvik::files::kNoSizeCap;
    if (s.file.append(line, cap, orvik::files::OverCap::empty)) {
        s.toldUnableToOpen = false;
        return;
    }
    // Said once: the client's own output is not the library's, and a line per trace line would flood it.
    if (!s.toldUnableToOpen) {
        s.toldUnableToOpen = true;
        std::fputs("Unable to open log file\n", stderr);
    }
}

void appendFormatted(std::string& line, const char* format, va_list args) {
    // Formatting consumes a va_list, so the measuring pass works on a copy and leaves args for the
    // real pass.
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // A negative length is a formatting error and zero is an empty message; either way the entry
    // keeps just its header.
    if (length <= 0)
        return;
    const std::size_t start = line.size();
    // The extra byte is for the terminator vsnprintf writes. For "abc" the length is 3: the line
    // grows by 4, then is cut back to start + 3.
    line.resize(start + static_cast<std::size_t>(length) + 1);
    std::vsnprintf(line.data() + start, static_cast<std::size_t>(length) + 1, format, args);
    line.resize(start + static_cast<std::size_t>(length));
}

}  // namespace

void c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_WriteLine(std::int32_t category, std::int32_t severity,
                                                              const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The arguments are formatted inside the callback, so a line that is filtered out costs no
    // formatting. A null format leaves a bare header.
    writeEntry(category, severity, [&](std::string& line) {
        if (format)
            appendFormatted(line, format, args);
    });
    va_end(args);
}

void c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_WritePacket(std::int32_t category, const std::uint8_t* packet,
                                                                std::size_t length) {
    // QXPLOG is 0, the lowest severity, so no threshold of the enum filters packets out.
    writeEntry(category, QXPLOG, [&](std::string& line) {
        // The length comes from the packet itself, but never beyond what was received.
        if (!packet || length <= 3)
            return;
        // The low six bits of byte 3 are the length, which is why at least four bytes are needed.
        // With 0x46 there, 0x46 & 0x3F gives 6 bytes; if only 5 were received, 5 are dumped.
        const std::size_t n = std::min<std::size_t>(packet[3] & 0x3F, length);
        static constexpr char kHex[] = "0123456789ABCDEF";
        for (std::size_t i = 0; i < n; ++i) {
            line += kHex[packet[i] >> 4];
            line += kHex[packet[i] & 0x0F];
            line += ' ';
        }
    });
}

void c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_SetTraceOn(bool on) {
    std::lock_guard lock(state().mutex);
    state().traceOn = on;
}

bool c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_IsTraceOn() {
    std::lock_guard lock(state().mutex);
    return state().traceOn;
}

void c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_SetLogSeverity(t_logSeverity severity) {
    std::lock_guard lock(state().mutex);
    state().severity = severity;
}

void c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_SetTraceFilePath(const std::string& path) {
    std::lock_guard lock(state().mutex);
    state().filePath = path;
}

std::string c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_GetTraceFilePath() {
    std::lock_guard lock(state().mutex);
    return state().filePath;
}

void c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_SetBundleFolder(const std::filesystem::path& folder) {
    std::lock_guard lock(state().mutex);
    state().bundleFolder = folder;
    state().bundle.reset();
    // Cleared so that a failure to open the file under the new settings is reported again.
    state().toldUnableToOpen = false;
}

void c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_ReloadSettings() {
    std::lock_guard lock(state().mutex);
    state().bundle.reset();
    state().toldUnableToOpen = false;
}

const char* c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_CategoryToString(std::int32_t category) {
    switch (category) {
        case k_traceDeviceManager:
            return "Device Manager";
        case k_traceDevice:
            return "Device";
        case k_traceProtocolInterface:
            return "Protocol Interface";
        case k_traceHIDDriver:
            return "HID Driver";
        case k_traceHIDDriverInterface:
            return "HID Driver Interface";
        case k_traceConfig:
            return "Config";
        case k_traceSettings:
            return "Settings";
        case k_traceUtilities:
            return "Utilities";
        default:
            return "Log";
    }
}

const char* c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_SeverityToString(std::int32_t severity) {
    switch (severity) {
        case QXPLOG:
            return "QXPLOG";
        case FATAL:
            return "FATAL";
        case CRITICAL:
            return "CRITICAL";
        case HIGH:
            return "HIGH";
        case MEDIUM:
            return "MEDIUM";
        case LOW:
            return "LOW";
        case INFO:
            return "INFO";
        default:
            return "Log";
    }
}

t_logSeverity c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_StringToSeverity(const char* text) {
    if (!text)
        return INFO;
    static constexpr struct {
        const char* name;
        t_logSeverity severity;
    } names[] = {{"QXPLOG", QXPLOG}, {"FATAL", FATAL}, {"CRITICAL", CRITICAL}, {"HIGH", HIGH},
                 {"MEDIUM", MEDIUM}, {"LOW", LOW},     {"INFO", INFO}};
    // The comparison is exact and case-sensitive: "HIGH" gives HIGH, while "high" or an unknown
    // word falls through to INFO, the widest threshold.
    for (const auto& entry : names) {
        if (std::strcmp(text, entry.name) == 0)
            return entry.severity;
    }
    return INFO;
}
