#pragma once
// A fresh engine behind the C interface, a virtual DECT base on the simulated USB backend and a
// virtual clock that only the test moves. Each step moves the clock by one 25 ms tick and then waits
// (in real time, bounded) until engine and base are quiet, so protocol time-outs happen exactly when
// the protocol says and never because the machine was slow.

#include "dect_updater/dect_interface.h"
#include "dect_updater/engine_log.h"
#include "dect_updater/tests/support/test_images.h"
#include "dect_updater/tests/support/virtual_dect_base.h"
#include "platform/hid/vendor_id.h"
#include "platform/logging/logging.h"
#include "platform/time/virtual_clock.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace dect::testing {

struct StatusLog {
    std::mutex mutex;
    std::vector<std::pair<int, int>> entries;

    static void callback(void* context, int status, int value) {
        auto* log = static_cast<StatusLog*>(context);
        std::lock_guard lock(log->mutex);
        log->entries.push_back({status, value});
    }
    std::vector<std::pair<int, int>> all() {
        std::lock_guard lock(mutex);
        return entries;
    }
    std::vector<int> codes() {
        std::lock_guard lock(mutex);
        std::vector<int> out;
        for (auto& e : entries)
            out.push_back(e.first);
        return out;
    }
    bool has(int status, int value = -1) {
        std::lock_guard lock(mutex);
        return std::any_of(entries.begin(), entries.end(),
                           [&](auto& e) { return e.first == status && (value < 0 || e.second == value); });
    }
    void clear() {
        std::lock_guard lock(mutex);
        entries.clear();
    }
};

// Keeps the engine log's lines for the life of the object.
class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<Sink>()) {
        logger_ = orvik::logging::get(kLogComponent);
        logger_->sinks().push_back(sink_);
    }
    ~LogCapture() { std::erase(logger_->sinks(), sink_); }
    bool contains(const std::string& text) const { return sink_->contains(text); }
    std::size_t count(const std::string& text) const { return sink_->count(text); }

private:
    class Sink : public spdlog::sinks::base_sink<std::mutex> {
    public:
        bool contains(const std::string& text) { return count(text) > 0; }
        std::size_t count(const std::string& text) {
            std::lock_guard lock(mutex_);
            return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
                return line.find(text) != std::string::npos;
            }));
        }

    protected:
        void sink_it_(const spdlog::details::log_msg& message) override {
            lines_.emplace_back(message.payload.data(), message.payload.size());
        }
        void flush_() override {}

    private:
        std::vector<std::string> lines_;
    };
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<spdlog::logger> logger_;
};

// The base most tests use: a main processor at address 1 with four areas, no USB processor.
inline constexpr std::uint32_t kBaseId = 0x00B20010;
inline constexpr std::uint32_t kHeadsetId = 0x00B40010;
inline constexpr std::uint16_t kPlainBaseProductId = 0x0B51;

inline VirtualProcessor standardBase() {
    VirtualProcessor p = processorAt(1, kBaseId, 0x1000, 0x200);
    p.areas[0] = VirtualArea{0x100000, 0x40000, {2024, 1, 2, 3, 4, 5}, "Taldor Base", "1.0.0"};
    p.areas[1] = VirtualArea{0x200000, 0x10000, {}, "Language", "L1"};
    p.areas[2] = VirtualArea{0x300000, 0x10000, {}, "Graphics", "G1"};
    p.areas[3] = VirtualArea{0x400000, 0x20000, {}, "Prompts", "V1"};
    return p;
}

inline VirtualProcessor standardHeadset() {
    VirtualProcessor p = processorAt(10, kHeadsetId, 0x800, 0x100);
    p.areas[0] = VirtualArea{0x20000, 0x10000, {2023, 9, 8, 7, 6, 5}, "Headset", "H1.2"};
    p.areas[3] = VirtualArea{0x80000, 0x8000, {}, "Headset Prompts", "HV1"};
    return p;
}

class EngineHarness {
public:
    EngineHarness() : vendorId(orvik::hid::makerVendorId()) {}
    ~EngineHarness() { stop(); }

    void stop() {
        engine.reset();
        base.reset();
    }

    // A plugged base with its main processor (and a docked headset).
    VirtualDectBase& makeBase(std::uint16_t productId = kPlainBaseProductId, bool withHeadset = false) {
        VirtualBaseConfig config;
        config.vendorId = vendorId;
        config.productId = productId;
        base = std::make_unique<VirtualDectBase>(backend, config);
        base->addProcessor(standardBase());
        if (withHeadset)
            base->addProcessor(standardHeadset());
        base->plug();
        return *base;
    }

    void startEngine() {
        engine = std::make_unique<ScopedEngine>(backend);
        DectInit(&statuses, &StatusLog::callback);
    }

    // Opens the base and runs until discovery has ended (status 18) or the bound passes.
    bool openAndDiscover(std::uint16_t productId = kPlainBaseProductId) {
        CreateInstance(vendorId, productId, 0);
        return runUntil([&] { return statuses.has(QXFST_DEVICE_CONNECTED); }, std::chrono::seconds(5));
    }

    // Waits until engine and base are quiet; false (and `stuck`) when they are not within `quietBound`.
    bool settle() {
        const auto deadline = std::chrono::steady_clock::now() + quietBound;
        int quiet = 0;
        while (quiet < 3) {
            if (std::chrono::steady_clock::now() > deadline) {
                stuck = true;
                return false;
            }
            const bool calm = (!base || base->idle()) && engine->engine().idle() && (!base || base->idle());
            quiet = calm ? quiet + 1 : 0;
            if (!calm)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        return true;
    }

    void run(std::chrono::milliseconds duration) {
        settle();
        for (auto passed = std::chrono::milliseconds(0); passed < duration && !stuck;
             passed += std::chrono::milliseconds(25)) {
            clock.advance(std::chrono::milliseconds(25));
            settle();
        }
    }

    template <typename Predicate>
    bool runUntil(Predicate done, std::chrono::milliseconds bound) {
        settle();
        for (auto passed = std::chrono::milliseconds(0); !done(); passed += std::chrono::milliseconds(25)) {
            if (passed >= bound || stuck)
                return false;
            clock.advance(std::chrono::milliseconds(25));
            settle();
        }
        return true;
    }

    bool statusSeen(int status, int value = -1, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
        return runUntil([&] { return statuses.has(status, value); }, bound);
    }

    std::string hexFile(const std::string& name, std::uint64_t address, const std::vector<std::uint8_t>& bytes) {
        const auto path = dir / name;
        writeFile(path, toIntelHex(address, bytes));
        return path.string();
    }

    orvik::time::VirtualClock clock;
    orvik::time::ScopedClock scopedClock{clock};
    orvik::usb::SimulatedInterruptBackend backend;
    std::uint16_t vendorId = 0;
    StatusLog statuses;
    LogCapture log;
    ScratchDir dir;
    std::unique_ptr<VirtualDectBase> base;
    std::unique_ptr<ScopedEngine> engine;
    bool stuck = false;
    // Real time that engine and base may stay busy without the clock moving: an exchange that needs no
    // time of its own, such as sums asked for one after the other, runs all within one wait.
    std::chrono::seconds quietBound{20};
};

class EngineFixture : public ::testing::Test, public EngineHarness {
public:
    void TearDown() override {
        EXPECT_FALSE(stuck) << "engine and base never became quiet";
        stop();
    }
};

}  // namespace dect::testing
