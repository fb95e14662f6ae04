#pragma once
// The library's own trace file. Its settings come from the hosting program's Info.plist:
// "Trace File Location" (relative to the home folder), "Log Severity" and "Trace Enable Status". The keys
// are read once per process, at the first line, and again only after c_QXDeviceLibraryTrace_ReloadSettings;
// where they are present they override the setters at every line. The file is kept open between lines and
// opened again when it is removed or replaced; each line goes out in one write, to a regular file only (a
// FIFO or a device in its place is refused without waiting). Thread-safe; never throws.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

enum t_components : std::int32_t {
    k_traceDeviceManager = 0,
    k_traceDevice = 1,
    k_traceProtocolInterface = 2,
    k_traceHIDDriver = 3,
    k_traceHIDDriverInterface = 4,
    k_traceConfig = 5,
    k_traceSettings = 6,
    k_traceUtilities = 7
};

// Lower is more important.
enum t_logSeverity : std::int32_t { QXPLOG = 0, FATAL = 1, CRITICAL = 2, HIGH = 3, MEDIUM = 4, LOW = 5, INFO = 6 };

class c_QXDeviceLibraryTrace {
public:
    static void c_QXDeviceLibraryTrace_WriteLine(std::int32_t category, std::int32_t severity, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    // A QXPLOG line for one packet; only the bytes actually held are ever dumped.
    static void c_QXDeviceLibraryTrace_WritePacket(std::int32_t category, const std::uint8_t* packet,
                                                   std::size_t length);

    static void c_QXDeviceLibraryTrace_SetTraceOn(bool on);
    static bool c_QXDeviceLibraryTrace_IsTraceOn();
    static void c_QXDeviceLibraryTrace_SetLogSeverity(t_logSeverity severity);
    static void c_QXDeviceLibraryTrace_SetTraceFilePath(const std::string& path);
    static std::string c_QXDeviceLibraryTrace_GetTraceFilePath();

    static const char* c_QXDeviceLibraryTrace_CategoryToString(std::int32_t category);
    static const char* c_QXDeviceLibraryTrace_SeverityToString(std::int32_t severity);
    static t_logSeverity c_QXDeviceLibraryTrace_StringToSeverity(const char* text);

    // The bundle folder whose Info.plist holds the settings; empty (the default) means the running
    // program's own bundle. Tests point it at a scratch folder. Its keys are read at the next line.
    static void c_QXDeviceLibraryTrace_SetBundleFolder(const std::filesystem::path& folder);
    // A program that has changed its Info.plist asks for the trace keys to be read again at the next line.
    static void c_QXDeviceLibraryTrace_ReloadSettings();
};

// Shorthand used throughout the library.
#define QXTRACE(category, severity, ...) \
    c_QXDeviceLibraryTrace::c_QXDeviceLibraryTrace_WriteLine((category), (severity), __VA_ARGS__)
