#pragma once
// Usage analytics kept on this machine: a monitor made with a product id and a version, started, then
// fed named features, with or without a number. Each call appends one line to
// $XDG_DATA_HOME/orvik/analytics/<product id>.log; nothing is ever sent anywhere.
//
// Line format (UTF-8, fields separated by one tab, "\n" at the end):
//     <UTC time "yyyy-MM-dd HH:mm:ss +0000"> TAB start TAB <version>
//     <time> TAB feature TAB <name>
//     <time> TAB value TAB <name> TAB <decimal 64-bit number>
// Every text field is escaped ("\\" "\t" "\n" "\r" and other control bytes as "\xNN") and cut at
// kMaxFieldBytes, so one call is always exactly one line whatever text it is given.
//
// Threads: one monitor per thread at a time. Failure: a line that cannot be written (the file is not a
// regular one, or it holds more than kMaxFileBytes) is logged and dropped, the file left as it is
// (analytics never disturbs its caller); a product id that is not a plain file name makes a
// monitor that records nothing.
//
//     orvik::analytics::Monitor monitor("6D1E...", "3.4.1");
//     monitor.start();
//     monitor.trackFeatureValue("Devices", 2);

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvik::analytics {

inline constexpr std::size_t kMaxFieldBytes = 512;
// A file that has grown past this takes no more lines (years of ordinary use stay far below it).
inline constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;

// The field as it is written: escaped and bounded.
std::string escapeField(std::string_view text);

class Monitor {
public:
    Monitor(std::string productId, std::string version);

    void start();
    void trackFeature(std::string_view feature);
    void trackFeatureValue(std::string_view feature, std::int64_t value);

    // Where the lines go; empty when the product id cannot name a file.
    const std::filesystem::path& file() const { return file_; }
    bool isStarted() const { return started_; }

private:
    void append(const std::string& fields);

    std::string productId_;
    std::string version_;
    std::filesystem::path file_;
    bool started_ = false;
};

}  // namespace orvik::analytics
