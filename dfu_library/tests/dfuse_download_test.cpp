// DfuSe walks through the facade against the virtual DfuSe device on the simulated bus, in virtual time:
// the flash it ends up with, its erases and requests, and the report sequences with their faults.

#include "dfu_library/QXDfuProductIds.h"
#include "dfu_library/QXFwuDfuInterface.h"
#include "dfu_library/QXFwuDfuSeController.h"
#include "dfu_library/tests/dfu_file_builders.h"
#include "dfu_library/tests/dfu_reports.h"
#include "platform/tests/support/simulated_usb.h"
#include "platform/tests/support/temp_dir.h"
#include "platform/usb/simulated/virtual_dfuse_device.h"
#include "platform/usb_location/location_id.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace orvik::usb;
using namespace dfu_test;
using namespace std::chrono_literals;

class DfuSeRecorder : public ReportRecorder {
public:
    void QXFwuProgress(int s, int o, int r, double d, double t) override {
        ReportRecorder::QXFwuProgress(s, o, r, d, t);
        // The walk's thread waits here while the test holds it: under the virtual clock nothing else keeps a
        // walk running until the test has looked at it.
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this] { return !held_; });
    }
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    std::vector<Report> completions() const {
        std::vector<Report> out;
        for (const auto& r : reports())
            if (r.kind == 'C')
                out.push_back(r);
        return out;
    }

private:
    std::condition_variable released_;
    bool held_ = false;
};

// Notes the clock as the walk reports, before the recorder takes the report.
struct Timed : DfuSeRecorder {
    explicit Timed(orvik::time::VirtualClock& c) : clock(c) {}
    void QXFwuProgress(int s, int o, int r, double d, double t) override {
        if (s == 5 && o == 13)
            dataEnded = clock.elapsed();
        DfuSeRecorder::QXFwuProgress(s, o, r, d, t);
    }
    void QXFwuCompleted(int s, int o, int r) override {
        ended = clock.elapsed();
        DfuSeRecorder::QXFwuCompleted(s, o, r);
    }
    orvik::time::VirtualClock& clock;
    orvik::time::Duration dataEnded{}, ended{};
};

// A clock only the test moves, in steps it chooses: a thread that sleeps on it stays asleep until the test
// advances past its wake time, and the test drains the main loop between steps, so the main loop never falls
// behind the time a waiting walk sees. The test's own thread sleeps as on a virtual clock.
class SteppedClock : public orvik::time::Clock {
public:
    orvik::time::TimePoint now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void sleepFor(orvik::time::Duration d) override {
        std::unique_lock lock(mutex_);
        if (std::this_thread::get_id() == owner_ || free_) {
            lock.unlock();
            advanceTo(now() + d);
            return;
        }
        const std::pair sleeper{now_ + d, nextSleeper_++};
        asleep_.insert(sleeper);
        woken_.wait(lock, [&] { return !asleep_.contains(sleeper); });
    }
    void callAt(orvik::time::TimePoint when, std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        tasks_.emplace(std::pair{when, nextTask_++}, std::move(task));
    }
    // Waits in real time (up to a minute) until another thread sleeps on the clock, or `done` holds with none
    // asleep; true when one sleeps.
    bool awaitSleeper(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(mutex_);
                if (!asleep_.empty())
                    return true;
            }
            if (done())
                return false;
            std::this_thread::sleep_for(50us);
        }
        return false;
    }
    // From now on every sleep advances the clock at once, as on a virtual clock: a walk that ended can be joined.
    void runFreely() {
        {
            std::lock_guard lock(mutex_);
            free_ = true;
        }
        wakeNext();
    }
    // Advances to the earliest sleeper's wake time, running the tasks due on the way, and wakes it.
    void wakeNext() {
        orvik::time::TimePoint wake;
        {
            std::lock_guard lock(mutex_);
            if (asleep_.empty())
                return;
            wake = asleep_.begin()->first;
        }
        advanceTo(wake);
    }

private:
    void advanceTo(orvik::time::TimePoint to) {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty() || tasks_.begin()->first.first > to)
                    break;
                now_ = std::max(now_, tasks_.begin()->first.first);
                task = std::move(tasks_.begin()->second);
                tasks_.erase(tasks_.begin());
            }
            task();
        }
        {
            std::lock_guard lock(mutex_);
            now_ = std::max(now_, to);
            std::erase_if(asleep_, [&](const auto& s) { return s.first <= now_; });
        }
        woken_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable woken_;
    const std::thread::id owner_ = std::this_thread::get_id();
    orvik::time::TimePoint now_{};
    std::set<std::pair<orvik::time::TimePoint, std::uint64_t>> asleep_;
    std::uint64_t nextSleeper_ = 0, nextTask_ = 0;
    bool free_ = false;
    std::multimap<std::pair<orvik::time::TimePoint, std::uint64_t>, std::function<void()>> tasks_;
};

// A DfuSe part whose flash is protected: from protect() on it stalls every DNLOAD, as a part refuses a write it
// may not take, and counts the class requests that come after the first such stall.
class ProtectedDfuSeDevice : public VirtualDfuSeDevice {
public:
    using VirtualDfuSeDevice::VirtualDfuSeDevice;
    void protect() {
        stalled_ = false;
        after_ = 0;
        protected_ = true;
    }
    int requestsAfterTheStall() const { return after_; }

protected:
    Reply request(const SetupPacket& setup, std::span<std::uint8_t> data) override {
        if (stalled_)
            ++after_;
        if (protected_ && setup.request == dfu::DNLOAD) {
            stalled_ = true;
            return {Result::pipeStalled, 0};
        }
        return VirtualDfuSeDevice::request(setup, data);
    }

private:
    std::atomic<bool> protected_{false}, stalled_{false};
    std::atomic<int> after_{0};
};

class DfuSeDownloadTest : public orvik::testing::SimulatedUsb {
protected:
    static constexpr std::uint16_t stm = 0xDF11;

    VirtualDfuSeDevice::Config config(std::uint16_t product = stm) {
        VirtualDfuSeDevice::Config c;
        c.vendorId = orvik::hid::makerVendorId();
        c.productId = product;
        return c;
    }
    std::shared_ptr<VirtualDfuSeDevice> plug(VirtualDfuSeDevice::Config c, std::uint8_t port = 2) {
        auto d = std::make_shared<VirtualDfuSeDevice>(std::move(c));
        bus->plug(1, {port}, d);
        orvik::dispatchMainLoop();
        return d;
    }
    static std::uint64_t at(std::uint8_t port) {
        const std::vector<std::uint8_t> ports = {port};
        return locationId(1, ports);
    }
    std::string writeFile(const Bytes& bytes) {
        const auto path = dir_ / ("f" + std::to_string(files_++) + ".dfu");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path.string();
    }
    // The controller is made by the first DfuSe start, which already knows the attached devices.
    int start(const std::string& path, std::int64_t product, std::uint8_t port = 2, int target = 0) {
        return facade.startDfuseDownload(path.c_str(), product, at(port), &recorder, target);
    }
    void runToEnd() {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (facade.dfuseController->isRunning() && std::chrono::steady_clock::now() < deadline) {
            orvik::dispatchMainLoop();
            clock.advance(20ms);
            std::this_thread::sleep_for(50us);
        }
        for (int i = 0; i < 20; ++i) {
            orvik::dispatchMainLoop();
            clock.advance(50ms);
            std::this_thread::sleep_for(1ms);
        }
    }

    // Lets the walk run with only its own waits moving the clock, so its time can be measured.
    void runOnTheWalksClock() {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (facade.dfuseController->isRunning() && std::chrono::steady_clock::now() < deadline) {
            orvik::dispatchMainLoop();
            std::this_thread::sleep_for(100us);
        }
    }
    // The requests of this kind the device received after the last DNLOAD matching `after`.
    static int countAfterLast(const std::vector<SetupPacket>& log, std::uint8_t request,
                              const std::function<bool(const SetupPacket&)>& after) {
        int n = 0;
        for (const auto& s : log)
            if (s.request == dfu::DNLOAD && after(s))
                n = 0;
            else if (s.request == request)
                ++n;
        return n;
    }

    orvik::testing::TempDir dir_;
    int files_ = 0;
    DfuSeRecorder recorder;
    QXFwuDfuInterface facade{&recorder};
};

Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = std::uint8_t(seed + i * 7);
    return b;
}

TEST_F(DfuSeDownloadTest, FlashHoldsTheElements) {
    auto device = plug(config());
    const Bytes a = pattern(2500, 1), b = pattern(3000, 9);
    const auto path = writeFile(dfuseFile({{0x08000000, a}, {0x08004000, b}}, stm));
    ASSERT_EQ(start(path, stm), 0);
    runToEnd();

    EXPECT_EQ(device->read(0x08000000, a.size()), a);
    EXPECT_EQ(device->read(0x08004000, b.size()), b);
    EXPECT_EQ(device->erasedPages(), (std::vector<std::uint32_t>{0x08000000, 0x08004000}));
    const auto reports = recorder.reports();
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports[0], (Report{'C', 2, 4, 0}));
    EXPECT_EQ(reports[1], (Report{'S', 4, 8, 0}));
    EXPECT_EQ(reports.back(), (Report{'C', 5, 12, 0}));
    std::vector<double> dones;
    for (const auto& r : reports)
        if (r.kind == 'P') {
            dones.push_back(r.done);
            EXPECT_EQ(r.total, 2500 + 3000);
        }
    EXPECT_EQ(dones, (std::vector<double>{1024, 2048, 2500, 3524, 4548, 5500}));
    EXPECT_EQ(recorder.completions().size(), 2u);
}

// Every byte of an address goes out in the set-address and erase commands: elements in the 64 KB and 128 KB
// sectors land there and erase their own sectors.
TEST_F(DfuSeDownloadTest, ElementsHighInTheFlashLandAtTheirAddresses) {
    auto device = plug(config());
    const Bytes a = pattern(300, 2), b = pattern(1500, 4);
    ASSERT_EQ(start(writeFile(dfuseFile({{0x08010100, a}, {0x080A0000, b}}, stm)), stm), 0);
    runToEnd();
    EXPECT_EQ(recorder.completions().back(), (Report{'C', 5, 12, 0}));
    EXPECT_EQ(device->read(0x08010100, a.size()), a);
    EXPECT_EQ(device->read(0x080A0000, b.size()), b);
    EXPECT_EQ(device->erasedPages(), (std::vector<std::uint32_t>{0x08010000, 0x080A0000}));
}

TEST_F(DfuSeDownloadTest, ChunksAreAddressedAndPagesErasedOnce) {
    auto device = plug(config());
    const auto path = writeFile(dfuseFile({{0x08000000, pattern(2500, 3)}}, stm));
    ASSERT_EQ(start(path, stm), 0);
    runToEnd();
    // Block 0: erase, then set-address before each chunk; data go in block 2.
    std::vector<std::pair<int, int>> downloads;
    for (const auto& s : device->requestLog())
        if (s.request == dfu::DNLOAD)
            downloads.push_back({s.value, s.length});
    const std::vector<std::pair<int, int>> expected = {{0, 5}, {0, 5}, {2, 1024}, {0, 5}, {2, 1024}, {0, 5}, {2, 452}};
    EXPECT_EQ(downloads, expected);
    EXPECT_EQ(device->erasedPages().size(), 1u);

    // The next walk erases the page again: the erase memory is per walk; its progress counts its own bytes.
    recorder.clear();
    ASSERT_EQ(start(path, stm), 0);
    runToEnd();
    EXPECT_EQ(device->erasedPages().size(), 2u);
    EXPECT_EQ(recorder.completions().back(), (Report{'C', 5, 12, 0}));
    std::vector<Report> progress;
    for (const auto& r : recorder.reports())
        if (r.kind == 'P')
            progress.push_back(r);
    EXPECT_EQ(progress, (std::vector<Report>{
                            {'P', 4, 8, 0, 1024, 2500}, {'P', 4, 8, 0, 2048, 2500}, {'P', 4, 8, 0, 2500, 2500}}));
}

// Elements off the page grid, on pages smaller than a chunk: a chunk erases every page it touches before it
// is written (the device refuses a write to unerased flash), the page it spills over into too, and a page an
// earlier element already wrote is never erased again.
TEST_F(DfuSeDownloadTest, ChunksOffThePageGridEraseEveryPageTheyTouchOnce) {
    constexpr std::uint32_t flash = 0x08000000;
    const struct {
        const char* name;
        std::vector<DfuSeElement> elements;
        std::vector<std::uint32_t> erased;
    } cases[] = {
        {"a chunk over three pages", {{flash + 0x100, pattern(1024, 5)}}, {flash, flash + 0x200, flash + 0x400}},
        {"a short chunk spilling into the next page", {{flash + 0x1F0, pattern(0x20, 6)}}, {flash, flash + 0x200}},
        {"only its last byte in the next page", {{flash + 0x1FF, pattern(2, 9)}}, {flash, flash + 0x200}},
        {"an element that ends where the flash ends",
         {{flash + 0x1C00, pattern(0x400, 10)}},
         {flash + 0x1C00, flash + 0x1E00}},
        {"the next element starts in the page the last one ended in",
         {{flash, pattern(0x280, 7)}, {flash + 0x300, pattern(0x80, 8)}},
         {flash, flash + 0x200}},
    };
    // The controller keeps the layout it read first for this kind of target: every device here has the same.
    auto layout = config();
    layout.flash = {{flash, 16, 512}};
    layout.layout4 = layout.layout5 = "@Internal Flash  /0x08000000/16*512Bg";
    std::uint8_t port = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = plug(layout, port);
        recorder.clear();
        ASSERT_EQ(start(writeFile(dfuseFile(c.elements, stm)), stm, port++), 0);
        runToEnd();
        EXPECT_EQ(recorder.completions().back(), (Report{'C', 5, 12, 0}));
        for (const auto& element : c.elements)
            EXPECT_EQ(device->read(element.address, element.data.size()), element.data);
        EXPECT_EQ(device->erasedPages(), c.erased);
    }
}

TEST_F(DfuSeDownloadTest, TargetsThirtyOneAndThirtyFiveLeaveDfuMode) {
    for (int target : {31, 35}) {
        SCOPED_TRACE(target);
        recorder.clear();
        facade.dfuseController.reset();
        auto device = plug(config(), std::uint8_t(target));
        const Bytes a = pattern(100, 5);
        ASSERT_EQ(start(writeFile(dfuseFile({{0x08000000, a}}, stm)), stm, std::uint8_t(target), target), 0);
        runToEnd();
        EXPECT_EQ(device->read(0x08000000, a.size()), a);
        EXPECT_FALSE(device->inDfuMode());
        const auto reports = recorder.reports();
        ASSERT_GE(reports.size(), 3u);
        // The pages are erased as the writing reaches them; the end of the data restarts the device.
        EXPECT_EQ(reports[reports.size() - 3], (Report{'P', 4, 8, 0, 100, 100}));
        EXPECT_EQ(reports[reports.size() - 2], (Report{'P', 5, 13, 0, 0, 0}));
        EXPECT_EQ(reports.back(), (Report{'C', 5, 12, 0}));
        EXPECT_EQ(recorder.completions().size(), 2u);
    }
}

// A part may leave the bus as soon as it takes the end of the data, before the status that would confirm it.
TEST_F(DfuSeDownloadTest, APartGoneAtTheEndOfItsDataHasTakenIt) {
    const auto path = writeFile(dfuseFile({{0x08000000, pattern(100, 5)}}, stm));
    auto measured = plug(config(), 40);
    ASSERT_EQ(start(path, stm, 40, 31), 0);
    runToEnd();
    const auto requests = measured->requestLog();
    ASSERT_EQ(requests.back().request, dfu::GETSTATUS);  // the status after the zero-length DNLOAD

    recorder.clear();
    facade.dfuseController.reset();
    auto device = plug(config(), 41);
    device->setFaults({.getStatusFails = Result::noDevice, .getStatusFailsFrom = int(requests.size())});
    ASSERT_EQ(start(path, stm, 41, 31), 0);
    runToEnd();
    EXPECT_EQ(recorder.completions(), (std::vector<Report>{{'C', 2, 4, 0}, {'C', 5, 12, 0}}));
}

TEST_F(DfuSeDownloadTest, VarnokSubTargetCompletesOnItsReturnOrTimesOut) {
    for (bool returns : {true, false}) {
        SCOPED_TRACE(returns);
        recorder.clear();
        facade.dfuseController.reset();
        auto c = config(QXDfuProductIds::varnokStmDfu);
        c.returnInDfuMode = true;
        const std::uint8_t port = returns ? 5 : 6;
        auto device = plug(c, port);
        if (!returns)
            device->setFaults({.noReturn = true});
        const auto path = writeFile(dfuseFile({{0x08000000, pattern(10, 1)}}, QXDfuProductIds::varnokStmDfu));
        ASSERT_EQ(start(path, QXDfuProductIds::varnokStmDfu, port, 31), 0);
        runToEnd();
        const auto expected = returns ? Report{'C', 5, 12, 0} : Report{'C', 4, 10, 30};
        EXPECT_EQ(recorder.completions(), (std::vector<Report>{{'C', 2, 4, 0}, expected}));
        // The part that came back is the controller's device, as it is listed now.
        if (returns) {
            EXPECT_EQ(facade.dfuseController->updateDevice(), facade.dfuseController->deviceArray().at(0));
        }
    }
}

// A Varnok sub-target that never comes back ends the walk 30 s after the end of its data, neither sooner nor
// later, in the walk's own virtual time (only its thread moves the clock here).
TEST_F(DfuSeDownloadTest, ASubTargetNotBackEndsTheWalkAfterThirtySeconds) {
    auto c = config(QXDfuProductIds::varnokStmDfu);
    c.returnInDfuMode = true;
    auto device = plug(c, 8);
    device->setFaults({.noReturn = true});
    Timed timed(clock);
    const auto path = writeFile(dfuseFile({{0x08000000, pattern(10, 1)}}, QXDfuProductIds::varnokStmDfu));
    ASSERT_EQ(facade.startDfuseDownload(path.c_str(), QXDfuProductIds::varnokStmDfu, at(8), &timed, 31), 0);
    runOnTheWalksClock();
    EXPECT_EQ(timed.completions(), (std::vector<Report>{{'C', 2, 4, 0}, {'C', 4, 10, 30}}));
    EXPECT_GE(timed.ended - timed.dataEnded, 30s);
    EXPECT_LE(timed.ended - timed.dataEnded, 30s + 100ms);
}

// The wait for a Varnok sub-target's return ends 30 s after the part's last status (its 5 ms poll time-out
// after it left), neither sooner nor later: back at 29.9 s it completes the walk, at 30.1 s it has failed. Only
// the test moves the clock here, draining the main loop at every step, so the return is seen when it happens.
TEST_F(DfuSeDownloadTest, TheSubTargetWaitEndsAtThirtySeconds) {
    const struct {
        std::uint32_t backAfter;  // ms from leaving DFU mode
        Report final;
    } cases[] = {{29900, {'C', 5, 12, 0}}, {30100, {'C', 4, 10, 30}}};
    std::uint8_t port = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backAfter);
        recorder.clear();
        facade.dfuseController.reset();
        SteppedClock stepped;
        orvik::time::ScopedClock scope{stepped};
        auto cfg = config(QXDfuProductIds::varnokStmDfu);
        cfg.returnInDfuMode = true;
        cfg.reenumerationDelay = c.backAfter;
        plug(cfg, ++port);
        const auto path = writeFile(dfuseFile({{0x08000000, pattern(10, 1)}}, QXDfuProductIds::varnokStmDfu));
        ASSERT_EQ(start(path, QXDfuProductIds::varnokStmDfu, port, 31), 0);
        while (stepped.awaitSleeper([&] { return !facade.dfuseController->isRunning(); })) {
            orvik::dispatchMainLoop();
            stepped.wakeNext();
            orvik::dispatchMainLoop();
        }
        stepped.runFreely();
        facade.dfuseController.reset();
        orvik::dispatchMainLoop();
        EXPECT_EQ(recorder.completions(), (std::vector<Report>{{'C', 2, 4, 0}, c.final}));
    }
}

// A program that quits while a Varnok sub-target is awaited does not wait out its 30 s: destroying the
// controller ends the wait at once (the walk's own waits are the only time that passes here).
TEST_F(DfuSeDownloadTest, DestroyingTheControllerEndsTheSubTargetWaitAtOnce) {
    // Holds the walk at the end of its data, until the test lets it go on into the wait.
    struct HeldAtTheRestart : DfuSeRecorder {
        void QXFwuProgress(int s, int o, int r, double d, double t) override {
            if (s == 5 && o == 13)
                hold();
            DfuSeRecorder::QXFwuProgress(s, o, r, d, t);
        }
    } held;
    auto c = config(QXDfuProductIds::varnokStmDfu);
    c.returnInDfuMode = true;
    auto device = plug(c, 9);
    device->setFaults({.noReturn = true});
    const auto path = writeFile(dfuseFile({{0x08000000, pattern(10, 1)}}, QXDfuProductIds::varnokStmDfu));
    ASSERT_EQ(facade.startDfuseDownload(path.c_str(), QXDfuProductIds::varnokStmDfu, at(9), &held, 31), 0);
    const auto restart = Report{'P', 5, 13, 0, 0, 0};
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    auto reports = held.reports();
    while (std::find(reports.begin(), reports.end(), restart) == reports.end() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
        reports = held.reports();
    }
    const auto before = clock.elapsed();
    held.release();
    ASSERT_NE(std::find(reports.begin(), reports.end(), restart), reports.end());
    facade.dfuseController.reset();
    EXPECT_LT(clock.elapsed() - before, 1s);
    EXPECT_EQ(held.completions(), (std::vector<Report>{{'C', 2, 4, 0}, {'C', 4, 10, 30}}));
}

// Each fault of the part ends the walk of one element with one failure, (4, 10, 30), and nothing is sent after
// the status that told of it.
TEST_F(DfuSeDownloadTest, FaultsEndTheWalkWithOneFailure) {
    const Bytes file = dfuseFile({{0x08000000, pattern(3000, 2)}}, stm);
    struct Case {
        const char* what;
        std::function<void(VirtualDfuSeDevice::Config&)> configure;
        std::function<void(VirtualDfuSeDevice&)> fault;
    };
    // The flash refuses what its layout string offers: only the device finds out.
    auto readOnlyFlash = [](VirtualDfuSeDevice::Config& c) { c.flash[0].writeable = false; };
    const Case cases[] = {
        {"stuck in dfuERROR", nullptr, [](VirtualDfuSeDevice& d) { d.setFaults({.stuckInError = true}); }},
        {"GETSTATUS fails", nullptr,
         [](VirtualDfuSeDevice& d) { d.setFaults({.getStatusFails = Result::pipeStalled, .getStatusFailsFrom = 8}); }},
        {"malformed layout",
         [](VirtualDfuSeDevice::Config& c) { c.layout5 = "@Internal Flash  /0x08000000/04*016Kgg"; }, nullptr},
        {"write refused by the flash", readOnlyFlash, nullptr},
        {"set-address refused", nullptr, [](VirtualDfuSeDevice& d) { d.setFaults({.refusesSetAddress = true}); }},
        // Not the dfuDNBUSY a command must first answer: the part has not carried out what was asked.
        {"a command answered done at once", nullptr,
         [](VirtualDfuSeDevice& d) { d.setFaults({.commandsDoneAtOnce = true}); }},
    };
    std::uint8_t port = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recorder.clear();
        facade.dfuseController.reset();
        auto cfg = config();
        if (c.configure)
            c.configure(cfg);
        auto device = plug(cfg, ++port);
        if (c.fault)
            c.fault(*device);
        ASSERT_EQ(start(writeFile(file), stm, port), 0);
        runToEnd();
        EXPECT_FALSE(facade.dfuseController->isRunning());
        EXPECT_EQ(recorder.completions(), (std::vector<Report>{{'C', 2, 4, 0}, {'C', 4, 10, 30}}));
        const auto requests = device->requestLog();
        if (!requests.empty()) {
            EXPECT_EQ(requests.back().request, dfu::GETSTATUS);
        }
    }
}

// The steps of a walk, taken by hand while a walk holds the part (claimed, idle, its first block written), answer
// what the part did: a command it cannot be given (unknown, or an erase where it has no page) is refused before
// anything is sent; a mass erase blanks every erasable page; the status before a command that fails answers
// its own code, the status after it -1; a command or a block the part stalls fails with nothing sent after it.
// A controller holding no part sends nothing.
TEST_F(DfuSeDownloadTest, CommandsAndBlocksAnswerWhatThePartDid) {
    auto device = std::make_shared<ProtectedDfuSeDevice>(config());
    bus->plug(1, {2}, device);
    orvik::dispatchMainLoop();
    recorder.hold();
    ASSERT_EQ(start(writeFile(dfuseFile({{0x08000000, pattern(10, 1)}}, stm)), stm), 0);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    const auto held = [&] {
        const auto reports = recorder.reports();
        return std::any_of(reports.begin(), reports.end(), [](const Report& r) { return r.kind == 'P'; });
    };
    while (!held() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(held());
    auto& walker = *facade.dfuseController;

    const auto sent = device->requestLog().size();
    EXPECT_EQ(walker.setDFUSeSpecialCommand(3, 0x08000000), -1);
    EXPECT_EQ(walker.setDFUSeSpecialCommand(1, 0x20000000), -1);
    EXPECT_EQ(device->requestLog().size(), sent);

    EXPECT_EQ(walker.setDFUSeSpecialCommand(2, 0), 0);
    EXPECT_EQ(device->read(0x08000000, 10), Bytes(10, 0xFF));  // the walk's block is gone
    EXPECT_EQ(device->read(0x080FFFFC, 4), Bytes(4, 0xFF));    // the last bytes of the flash
    EXPECT_EQ(device->erasedPages().size(), 1u);               // the walk's own page erase only

    device->setFaults({.getStatusFails = Result::pipeStalled});
    EXPECT_EQ(walker.setDFUSeSpecialCommand(0, 0x08000000), toInt(Result::pipeStalled));
    // Class requests from here: the status that finds the part idle, the one before the command, the command,
    // its busy status, then the one that fails.
    device->setFaults(
        {.getStatusFails = Result::pipeStalled, .getStatusFailsFrom = int(device->requestLog().size()) + 5});
    EXPECT_EQ(walker.setDFUSeSpecialCommand(0, 0x08000000), -1);

    device->setFaults({});
    device->protect();
    EXPECT_EQ(walker.setDFUSeSpecialCommand(0, 0x08000000), -1);
    EXPECT_EQ(device->requestsAfterTheStall(), 0);
    const Bytes block = pattern(10, 3);
    device->protect();
    EXPECT_EQ(walker.downloadDFUSeChunkData(block.data(), std::uint32_t(block.size()), 2), toInt(Result::pipeStalled));
    EXPECT_EQ(device->requestsAfterTheStall(), 0);
    recorder.release();
    runToEnd();

    QXFwuDfuSeController idle(&recorder);
    EXPECT_EQ(idle.setDFUSeSpecialCommand(0, 0x08000000), -1);
    EXPECT_EQ(idle.downloadDFUSeChunkData(block.data(), std::uint32_t(block.size()), 2), toInt(Result::noDevice));
}

// Each loop on the part's status has its bound: a data block is asked for its status at most 100 times, a
// part in dfuERROR before a command is cleared at most 100 times, and a part that stays in dfuERROR after the
// end of its data is asked 101 times. One try short of the bound still ends well.
TEST_F(DfuSeDownloadTest, StatusLoopsEndAtTheirBound) {
    using Faults = VirtualDfuSeDevice::Faults;
    const auto afterData = [](const SetupPacket& s) { return s.value >= 2; };
    const auto afterEnd = [](const SetupPacket& s) { return s.length == 0; };
    const auto anyDownload = [](const SetupPacket&) { return false; };
    const struct {
        const char* what;
        Faults faults;
        int target;
        std::uint8_t counted;
        std::function<bool(const SetupPacket&)> after;
        int requests;
        Report final;
    } cases[] = {
        {"a block busy for 98 more statuses",
         {.busyPollsPerBlock = 98},
         0,
         dfu::GETSTATUS,
         afterData,
         100,
         {'C', 5, 12, 0}},
        {"a block busy for 99 more statuses",
         {.busyPollsPerBlock = 99},
         0,
         dfu::GETSTATUS,
         afterData,
         100,
         {'C', 4, 10, 30}},
        {"dfuERROR cleared by the 100th CLRSTATUS",
         {.errorClearedBy = 100},
         0,
         dfu::CLRSTATUS,
         anyDownload,
         100,
         {'C', 5, 12, 0}},
        {"dfuERROR cleared by the 101st CLRSTATUS",
         {.errorClearedBy = 101},
         0,
         dfu::CLRSTATUS,
         anyDownload,
         100,
         {'C', 4, 10, 30}},
        {"a block's status fails: asked once",
         {.getStatusFails = Result::pipeStalled, .getStatusFailsFrom = 12},
         0,
         dfu::GETSTATUS,
         afterData,
         1,
         {'C', 4, 10, 30}},
        {"the image refused after the end of the data",
         {.refusesImage = true},
         31,
         dfu::GETSTATUS,
         afterEnd,
         101,
         {'C', 4, 10, 30}},
    };
    std::uint8_t port = 50;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recorder.clear();
        facade.dfuseController.reset();
        auto device = plug(config(), ++port);
        device->setFaults(c.faults);
        ASSERT_EQ(start(writeFile(dfuseFile({{0x08000000, pattern(10, 1)}}, stm)), stm, port, c.target), 0);
        runToEnd();
        EXPECT_EQ(recorder.completions(), (std::vector<Report>{{'C', 2, 4, 0}, c.final}));
        EXPECT_EQ(countAfterLast(device->requestLog(), c.counted, c.after), c.requests);
    }
}

// A part names how long to wait before its next status; the walk waits that long, neither less nor more, but
// never more than 5 s at a time. One element of one block: a page erase, a set-address and the block, each
// with one busy status.
TEST_F(DfuSeDownloadTest, PollWaitsFollowThePartUpToFiveSeconds) {
    // Target 31 adds the status after the end of the data, with its own wait.
    // A part may also name a wait in the statuses of an idle or finished command: before each command and after
    // it, and after the block (one element: two commands, one block: five such waits more).
    const struct {
        std::uint32_t pollTimeout;
        int target;
        orvik::time::Duration walk;
        std::uint32_t idlePollTimeout = 0;
    } cases[] = {{3000, 0, 3 * 3s}, {60000, 0, 3 * 5s}, {3000, 31, 4 * 3s}, {3000, 0, 3 * 3s + 5 * 1s, 1000}};
    std::uint8_t port = 60;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pollTimeout << " ms, target " << c.target);
        facade.dfuseController.reset();
        auto cfg = config();
        cfg.pollTimeout = c.pollTimeout;
        cfg.idlePollTimeout = c.idlePollTimeout;
        plug(cfg, ++port);
        Timed timed(clock);
        const auto path = writeFile(dfuseFile({{0x08000000, pattern(10, 1)}}, stm));
        const auto started = clock.elapsed();
        ASSERT_EQ(facade.startDfuseDownload(path.c_str(), stm, at(port), &timed, c.target), 0);
        runOnTheWalksClock();
        EXPECT_EQ(timed.completions(), (std::vector<Report>{{'C', 2, 4, 0}, {'C', 5, 12, 0}}));
        EXPECT_GE(timed.ended - started, c.walk);
        EXPECT_LE(timed.ended - started, c.walk + 100ms);
    }
}

// The end of the data on targets 31 and 35: refused, the walk fails once (a Varnok sub-target too, which is
// not awaited then); a part that confirms it and stays on the bus has taken it after one status.
TEST_F(DfuSeDownloadTest, TheEndOfTheDataRefusedOrConfirmedEndsTheWalkOnce) {
    const struct {
        const char* what;
        std::uint16_t product;
        VirtualDfuSeDevice::Faults faults;
        Report final;
        int statusesAfterTheEnd;
    } cases[] = {
        {"refused", stm, {.refusesEndOfData = true}, {'C', 4, 10, 30}, 0},
        {"refused by a Varnok sub-target",
         QXDfuProductIds::varnokStmDfu,
         {.refusesEndOfData = true},
         {'C', 4, 10, 30},
         0},
        {"confirmed by a part that waits for a reset", stm, {.waitsForReset = true}, {'C', 5, 12, 0}, 1},
        {"image refused by a Varnok sub-target",
         QXDfuProductIds::varnokStmDfu,
         {.refusesImage = true},
         {'C', 4, 10, 30},
         101},
    };
    std::uint8_t port = 70;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recorder.clear();
        facade.dfuseController.reset();
        auto cfg = config(c.product);
        cfg.returnInDfuMode = c.product == QXDfuProductIds::varnokStmDfu;
        auto device = plug(cfg, ++port);
        device->setFaults(c.faults);
        ASSERT_EQ(start(writeFile(dfuseFile({{0x08000000, pattern(10, 1)}}, c.product)), c.product, port, 31), 0);
        runToEnd();
        EXPECT_EQ(recorder.completions(), (std::vector<Report>{{'C', 2, 4, 0}, c.final}));
        EXPECT_EQ(
            countAfterLast(device->requestLog(), dfu::GETSTATUS, [](const SetupPacket& s) { return s.length == 0; }),
            c.statusesAfterTheEnd);
        // The ended walk awaits nothing: the part unplugged and plugged in again adds no completion.
        bus->unplug(device);
        orvik::dispatchMainLoop();
        bus->plug(1, {port}, device);
        runToEnd();
        EXPECT_EQ(recorder.completions(), (std::vector<Report>{{'C', 2, 4, 0}, c.final}));
    }
}

// A Varnok sub-target that comes back only after its 30 s are over has failed; its late return adds nothing.
TEST_F(DfuSeDownloadTest, ASubTargetBackTooLateAddsNoSecondCompletion) {
    auto c = config(QXDfuProductIds::varnokStmDfu);
    c.returnInDfuMode = true;
    // Well past the 30 s wait: the wait starts on the main loop, which a loaded machine runs behind the clock the
    // part's return is counted on (a part back at 31 s was once taken in time).
    c.reenumerationDelay = 45000;
    plug(c, 80);
    const auto path = writeFile(dfuseFile({{0x08000000, pattern(10, 1)}}, QXDfuProductIds::varnokStmDfu));
    ASSERT_EQ(start(path, QXDfuProductIds::varnokStmDfu, 80, 31), 0);
    runToEnd();
    for (int i = 0; i < 400; ++i) {  // 20 s more of the clock: the part is back
        orvik::dispatchMainLoop();
        clock.advance(50ms);
        std::this_thread::sleep_for(100us);
    }
    ASSERT_EQ(facade.dfuseController->deviceArray().size(), 1u);  // it is back
    EXPECT_EQ(recorder.completions(), (std::vector<Report>{{'C', 2, 4, 0}, {'C', 4, 10, 30}}));
}

// Parts are reported as they come (0) and go (1); one that leaves is dropped from the list (the others stay) and
// a start at its place is refused.
TEST_F(DfuSeDownloadTest, APartThatLeavesIsForgotten) {
    auto first = plug(config(), 2);
    auto second = plug(config(), 3);
    const auto path = writeFile(dfuseFile({{0x08000000, pattern(10, 1)}}, stm));
    EXPECT_EQ(start((dir_ / "absent").string(), stm, 2), 22);  // makes the controller
    ASSERT_EQ(facade.dfuseController->deviceArray().size(), 2u);
    EXPECT_EQ(recorder.raw(), (std::vector<int>{0, 0}));
    bus->unplug(second);
    orvik::dispatchMainLoop();
    EXPECT_EQ(recorder.raw(), (std::vector<int>{0, 0, 1}));
    const auto listed = facade.dfuseController->deviceArray();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]->locationId, std::uint32_t(at(2)));
    EXPECT_EQ(start(path, stm, 3), 30);
    EXPECT_TRUE(recorder.reports().empty());
}

// Targets 31 and 35 write through the memory named by interface string 4, every other target through string 5.
TEST_F(DfuSeDownloadTest, EachTargetWritesThroughItsOwnLayoutString) {
    const std::string good = "@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg";
    const std::string none = "@Internal Flash  /0x08000000/04*016Ka";  // read-only: nothing can be written
    const struct {
        int target;
        std::string layout4, layout5;
    } cases[] = {{31, good, none}, {35, good, none}, {0, none, good}};
    std::uint8_t port = 90;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        recorder.clear();
        facade.dfuseController.reset();
        auto cfg = config();
        cfg.layout4 = c.layout4;
        cfg.layout5 = c.layout5;
        plug(cfg, ++port);
        ASSERT_EQ(start(writeFile(dfuseFile({{0x08000000, pattern(10, 1)}}, stm)), stm, port, c.target), 0);
        runToEnd();
        EXPECT_EQ(recorder.completions(), (std::vector<Report>{{'C', 2, 4, 0}, {'C', 5, 12, 0}}));
    }
    // One controller, one part: string 4 taken for target 31 is not kept for the target 0 after it, whose
    // element only string 5's larger memory holds.
    recorder.clear();
    facade.dfuseController.reset();
    auto cfg = config();
    cfg.layout4 = "@Internal Flash  /0x08000000/01*016Kg";
    cfg.returnInDfuMode = true;
    plug(cfg, ++port);
    ASSERT_EQ(start(writeFile(dfuseFile({{0x08000000, pattern(10, 1)}}, stm)), stm, port, 31), 0);
    runToEnd();
    ASSERT_EQ(start(writeFile(dfuseFile({{0x08004000, pattern(10, 1)}}, stm)), stm, port, 0), 0);
    runToEnd();
    EXPECT_EQ(recorder.completions().back(), (Report{'C', 5, 12, 0}));
}

// Every target and element is checked before the first request: a file broken anywhere, even in its
// last element or target, leaves the device's flash and request log as they were.
TEST_F(DfuSeDownloadTest, BrokenFilesSendNothing) {
    const Bytes a = pattern(2500, 4), b = pattern(600, 8);
    const auto good = [&] { return dfuseTargets({{{0x08000000, a}, {0x08004000, b}}}, stm); };
    // Offsets in a one-target file: the target prefix at 11 (size at 277, count at 281), the first element
    // header at 285, its data at 293, the second header after it.
    const std::size_t targetSize = 277, count = 281, secondHeader = 293 + a.size();
    const auto patched = [&](std::size_t at, std::uint32_t value) {
        Bytes file = good();
        putLe32(file, at, value);
        setSuffixCrc(file);
        return file;
    };
    const struct {
        const char* what;
        Bytes file;
        std::string layout = {};  // the device's memory layout, when not its own
    } cases[] = {
        {"element count 0xFFFFFFFF", patched(count, 0xFFFFFFFF)},
        {"last element's size runs into the suffix", patched(secondHeader + 4, std::uint32_t(b.size() + 10))},
        {"target size 0xFFFFFFFF", patched(targetSize, 0xFFFFFFFF)},
        {"target size one byte past the end of the file",
         patched(targetSize, std::uint32_t(8 + a.size() + 8 + b.size() + 1))},
        {"elements run past the target size", patched(targetSize, std::uint32_t(8 + a.size() + 8))},
        {"last element past the 32-bit address space", patched(secondHeader, 0xFFFFFF00)},
        {"last element outside the layout", dfuseTargets({{{0x08000000, a}, {0x20000000, b}}}, stm)},
        {"last element runs off the end of the flash", dfuseTargets({{{0x08000000, a}, {0x080FFF00, b}}}, stm)},
        {"last element's last byte past the end of the flash",
         dfuseTargets({{{0x08000000, a}, {std::uint32_t(0x08100000 - b.size() + 1), b}}}, stm)},
        {"second target broken",
         [&] {
             Bytes file = dfuseTargets({{{0x08000000, a}}, {{0x08004000, b}}}, stm);
             putLe32(file, 11 + 274 + 8 + a.size() + 266, 0x7FFFFFFF);
             setSuffixCrc(file);
             return file;
         }()},
        {"prefix promises a second target", dfuseTargets({{{0x08000000, a}}}, stm, 2)},
        {"no image", dfuseTargets({{{0x08000000, a}}}, stm, 0)},
        {"first element across a hole in the layout", good(), "@Internal Flash  /0x08000000/1*1Kg/0x08000800/15*1Kg"},
        {"first element starts in read-only memory", good(), "@Internal Flash  /0x08000000/1*1Ka,16*1Kg"},
        {"last byte one past writeable memory that is not erased",
         dfuseTargets({{{0x08000000, a}, {std::uint32_t(0x20001000 - b.size() + 1), b}}}, stm),
         "@Internal Flash  /0x08000000/16*1Kg/0x20000000/4*1Ke"},
        // A chunk that runs from flash into memory that cannot be erased: over it, or ending in it.
        {"a chunk over a page that cannot be erased", dfuseTargets({{{0x08000000, pattern(1024, 3)}}}, stm),
         "@Internal Flash  /0x08000000/1*256Bg,1*256Be,2*256Bg"},
        {"a chunk ending in memory that cannot be erased", dfuseTargets({{{0x08000300, pattern(1024, 3)}}}, stm),
         "@Internal Flash  /0x08000000/1*1Kg,1*1Ke"},
        {"bad target signature",
         [&] {
             Bytes file = good();
             file[11] = 'X';
             setSuffixCrc(file);
             return file;
         }()},
    };
    std::uint8_t port = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recorder.clear();
        facade.dfuseController.reset();
        auto deviceConfig = config();
        if (!c.layout.empty())
            deviceConfig.layout4 = deviceConfig.layout5 = c.layout;
        auto device = plug(deviceConfig, ++port);
        const auto flashBefore = device->read(0x08000000, 0x8000);
        EXPECT_EQ(start(writeFile(c.file), stm, port), 22);
        runToEnd();
        EXPECT_TRUE(device->requestLog().empty());
        EXPECT_TRUE(device->erasedPages().empty());
        EXPECT_EQ(device->read(0x08000000, 0x8000), flashBefore);
        EXPECT_TRUE(recorder.reports().empty());
        EXPECT_FALSE(facade.dfuseController->isRunning());
    }
    // The same device takes the unbroken file.
    recorder.clear();
    ASSERT_EQ(start(writeFile(good()), stm, port), 0);
    runToEnd();
    EXPECT_EQ(recorder.completions().back(), (Report{'C', 5, 12, 0}));
}

TEST_F(DfuSeDownloadTest, LaterDelegatesWaitForANewController) {
    plug(config());
    const auto path = writeFile(dfuseFile({{0x08000000, pattern(10, 1)}}, stm));
    ASSERT_EQ(start(path, stm), 0);
    runToEnd();
    DfuSeRecorder second;
    recorder.clear();
    ASSERT_EQ(facade.startDfuseDownload(path.c_str(), stm, at(2), &second, 0), 0);
    runToEnd();
    EXPECT_TRUE(second.reports().empty());
    EXPECT_EQ(recorder.completions().back(), (Report{'C', 5, 12, 0}));
    // A new controller knows the device before its first start is answered.
    facade.dfuseController.reset();
    ASSERT_EQ(facade.startDfuseDownload(path.c_str(), stm, at(2), &second, 0), 0);
    runToEnd();
    EXPECT_EQ(second.completions().back(), (Report{'C', 5, 12, 0}));
}

std::size_t openDescriptors() {
    return std::size_t(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

// A refused start and an ended walk leave no file open and the part free: another program's controller
// walks it after each. A part without its layout string is refused.
TEST_F(DfuSeDownloadTest, RefusedStartsAndEndedWalksLeaveThePartFree) {
    const auto descriptors = openDescriptors();
    auto noStrings = config();
    noStrings.layout4 = noStrings.layout5 = "";
    auto withoutLayout = plug(noStrings, 4);
    const auto good = writeFile(dfuseFile({{0x08000000, pattern(10, 1)}}, stm));
    EXPECT_EQ(start(good, stm, 4, 31), 30);
    EXPECT_EQ(start(good, stm, 4, 0), 30);
    const int anotherProgram = 0;
    EXPECT_EQ(withoutLayout->claim(&anotherProgram, 0), Result::success);

    auto part = plug(config(), 5);
    Bytes badCrc = dfuseFile({{0x08000000, pattern(10, 1)}}, stm);
    badCrc[20] ^= 1;
    const std::string refused[] = {(dir_ / "absent").string(), writeFile(badCrc),
                                   writeFile(dfuseFile({{0x20000000, pattern(10, 1)}}, stm))};  // outside the flash
    DfuSeRecorder other;
    auto otherProgram = std::make_unique<QXFwuDfuSeController>(&other);
    // The walk's end is told through the main loop after its thread has stopped running: its final report is
    // awaited, not only the thread.
    const auto walksEnded = [&] {
        const auto reports = other.completions();
        return std::count(reports.begin(), reports.end(), Report{'C', 5, 12, 0});
    };
    std::ptrdiff_t walks = 0;
    for (const auto& path : refused) {
        SCOPED_TRACE(path);
        EXPECT_EQ(start(path, stm, 5), 22);
        ASSERT_EQ(otherProgram->startDownload(good.c_str(), stm, at(5), 0), 0);
        ++walks;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while ((otherProgram->isRunning() || walksEnded() < walks) && std::chrono::steady_clock::now() < deadline) {
            orvik::dispatchMainLoop();
            clock.advance(20ms);
            std::this_thread::sleep_for(50us);
        }
        EXPECT_EQ(other.completions().back(), (Report{'C', 5, 12, 0}));
        // The part restarts after the walk: the next start waits until it is listed again.
        auto listed = [&] {
            for (const auto& part : facade.dfuseController->deviceArray())
                if (part->locationId == std::uint32_t(at(5)))
                    return true;
            return false;
        };
        // Its walk lets the part go just after it has reported its end.
        const int probe = 0;
        const auto free = [&] {
            const bool claimed = part->claim(&probe, 0) == Result::success;
            if (claimed)
                part->release(&probe, 0);
            return claimed;
        };
        const auto back = std::chrono::steady_clock::now() + 60s;
        while (!(listed() && free()) && std::chrono::steady_clock::now() < back) {
            orvik::dispatchMainLoop();
            clock.advance(20ms);
            std::this_thread::sleep_for(50us);
        }
    }
    EXPECT_TRUE(recorder.reports().empty());
    // Its walk over, the part is free for this controller again.
    ASSERT_EQ(start(good, stm, 5), 0);
    runToEnd();
    EXPECT_EQ(recorder.completions().back(), (Report{'C', 5, 12, 0}));
    otherProgram.reset();
    EXPECT_EQ(openDescriptors(), descriptors);
}

TEST_F(DfuSeDownloadTest, RefusedStarts) {
    auto device = plug(config());
    plug(config(0xDF12), 3);
    const auto good = writeFile(dfuseFile({{0x08000000, pattern(10, 1)}}, stm));
    Bytes badCrc = dfuseFile({{0x08000000, pattern(10, 1)}}, stm);
    badCrc[20] ^= 1;
    EXPECT_EQ(start(good, 0xDF12), 30);                     // another product at the location
    EXPECT_EQ(start(good, stm, 9), 30);                     // nothing there
    EXPECT_EQ(start(writeFile(badCrc), stm), 22);           // suffix
    EXPECT_EQ(start((dir_ / "absent").string(), stm), 22);  // no file
    EXPECT_EQ(start(writeFile(dfuseFile({{0x08000000, pattern(10, 1)}}, 0xDF12)), stm), 22);  // for another product
    device->refuseClaims(1);
    EXPECT_EQ(start(good, stm), 30);  // its DFU interface held by another program
    EXPECT_TRUE(device->requestLog().empty());
    EXPECT_TRUE(recorder.reports().empty());
    EXPECT_FALSE(facade.dfuseController->updateDevice());
    recorder.hold();
    ASSERT_EQ(start(good, stm), 0);
    EXPECT_EQ(start(good, 0xDF12, 3), 30);  // a walk is running
    recorder.release();
    runToEnd();
    EXPECT_EQ(recorder.completions().back(), (Report{'C', 5, 12, 0}));
}

}  // namespace
