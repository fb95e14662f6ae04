#include "platform/logging/logging.h"

#include "platform/files/append_file.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <unordered_map>

namespace orvik::logging {

namespace {

spdlog::level::level_enum toSpdlog(Level level) {
    switch (level) {
        case Level::off:
            return spdlog::level::off;
        case Level::trace:
            return spdlog::level::trace;
        case Level::critical:
            return spdlog::level::critical;
        case Level::error:
            return spdlog::level::err;
        case Level::warning:
            return spdlog::level::warn;
        case Level::info:
            return spdlog::level::info;
        case Level::debug:
            return spdlog::level::debug;
    }
    return spdlog::level::info;
}

// The one file of every logger: each line in one write, on a regular file only (a FIFO or a device in its
// place is refused without waiting), emptied before a line that would take it past its cap. A line that
// cannot be written is lost, said once on standard error; nothing here throws into the program.
class CappedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    CappedFileSink(const std::filesystem::path& file, std::size_t maxBytes) : maxBytes_(maxBytes) {
        file_.setPath(file);
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(message, formatted);
        const std::string_view line(formatted.data(), formatted.size());
        const std::size_t cap = line.size() < maxBytes_ ? maxBytes_ - line.size() : 0;
        std::string error;
        if (file_.append(line, cap, files::OverCap::empty, &error)) {
            told_.clear();
        } else if (error != told_) {
            told_ = error;
            std::fprintf(stderr, "Log line lost: %s\n", error.c_str());
        }
    }
    void flush_() override {}  // every line is written as it comes

private:
    files::AppendFile file_;
    std::size_t maxBytes_;
    std::string told_;
};

struct Registry {
    std::mutex mutex;
    spdlog::sink_ptr sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    spdlog::level::level_enum level = spdlog::level::info;
    std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
    std::filesystem::path file;  // empty while lines go to standard error
};

Registry& registry() {
    static Registry r;
    return r;
}

// The registry's level, readable without its lock: a line below it costs a comparison, so a parser may
// log per record without paying for lines nobody keeps.
std::atomic<int> threshold{spdlog::level::info};

}  // namespace

void configure(const std::filesystem::path& file, std::size_t maxBytes, Level level) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::error_code ec;
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), ec);
    // No backup files: when the cap is reached the one file starts again empty.
    r.sink = std::make_shared<CappedFileSink>(file, maxBytes);
    r.file = file;
    r.level = toSpdlog(level);
    threshold = r.level;
    for (auto& [name, logger] : r.loggers) {
        logger->sinks() = {r.sink};
        logger->set_level(r.level);
    }
}

void setLevel(Level level) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.level = toSpdlog(level);
    threshold = r.level;
    for (auto& [name, logger] : r.loggers)
        logger->set_level(r.level);
}

void setMaxSize(std::size_t maxBytes) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.file.empty() || maxBytes == 0)
        return;
    r.sink = std::make_shared<CappedFileSink>(r.file, maxBytes);
    for (auto& [name, logger] : r.loggers)
        logger->sinks() = {r.sink};
}

void flush() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto& [name, logger] : r.loggers)
        logger->flush();
}

std::shared_ptr<spdlog::logger> get(const std::string& component) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto& logger = r.loggers[component];
    if (!logger) {
        logger = std::make_shared<spdlog::logger>(component, r.sink);
        logger->set_level(r.level);
        logger->flush_on(spdlog::level::warn);
    }
    return logger;
}

namespace {
std::atomic<Forward> forwarded{nullptr};
}  // namespace

void forwardTo(Forward forward) {
    forwarded = forward;
}

void log(const std::string& component, Level level, std::string_view text) {
    if (const Forward forward = forwarded.load())
        return forward(component, level, text);
    if (level == Level::off || toSpdlog(level) < threshold.load(std::memory_order_relaxed))
        return;
    get(component)->log(toSpdlog(level), "{}", text);
}

}  // namespace orvik::logging
