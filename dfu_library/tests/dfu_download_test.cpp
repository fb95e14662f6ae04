// DFU runs through the facade against the virtual CSR device on the simulated bus, in virtual time: the
// report sequences, the requests the device receives, and the image it ends up running.

#include "dfu_library/QXFwuDfuInterface.h"
#include "dfu_library/QXFwuLog.h"
#include "dfu_library/tests/dfu_file_builders.h"
#include "dfu_library/tests/dfu_reports.h"
#include "platform/tests/support/simulated_usb.h"
#include "platform/tests/support/temp_dir.h"
#include "platform/usb_location/location_id.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace orvik::usb;
using namespace dfu_test;
using namespace std::chrono_literals;

class Recorder : public ReportRecorder {
public:
    // The completions that end a run.
    std::vector<Report> finals() const {
        std::vector<Report> out;
        for (const auto& r : reports())
            if (r.kind == 'C' && (r.result != 0 || (r.state == 5 && r.operation == 12)))
                out.push_back(r);
        return out;
    }
    // The completions that ended runs after the first `count` of them.
    std::vector<Report> finalsAfter(std::size_t count) const {
        const auto all = finals();
        return {all.begin() + std::ptrdiff_t(std::min(count, all.size())), all.end()};
    }
    std::vector<Report> without(char kind, int state, int operation) const {
        std::vector<Report> out;
        for (const auto& r : reports())
            if (!(r.kind == kind && r.state == state && r.operation == operation))
                out.push_back(r);
        return out;
    }
};

// While it lives, runs `hold` on the run's own thread each time that thread logs a line holding `text`, before the
// line goes on to the process log: a race of that thread and the main loop is then made certain, not left to load.
class HoldTheRunsThread {
public:
    HoldTheRunsThread(std::string text, std::function<void(const std::string& line)> hold) {
        QXFwuLog::setSink([mainThread = std::this_thread::get_id(), text = std::move(text), hold = std::move(hold)](
                              const std::string& component, QXFwuLog::Level level, const std::string& line) {
            if (std::this_thread::get_id() != mainThread && line.find(text) != std::string::npos)
                hold(line);
            orvik::logging::log(component, level, line);
        });
    }
    ~HoldTheRunsThread() { QXFwuLog::setSink({}); }
    HoldTheRunsThread(const HoldTheRunsThread&) = delete;
    HoldTheRunsThread& operator=(const HoldTheRunsThread&) = delete;
};

// Holds the run's thread at each of `stops` in turn (the first line of its log holding stops[0], then the first
// after it holding stops[1], and so on) until the test lets it on from there, for at most ten seconds each.
class RunsThreadStops {
public:
    explicit RunsThreadStops(std::vector<std::string> stops)
        : stops_(std::move(stops)), hold_("", [this](const std::string& line) { holdAt(line); }) {}
    // Whether the thread has come to stop `i`; it may have been let on since.
    bool reached(std::size_t i) const {
        std::lock_guard lock(mutex_);
        return reached_ > i;
    }
    bool letOn(std::size_t i) const {
        std::lock_guard lock(mutex_);
        return letOn_ > i;
    }
    void letOnFrom(std::size_t i) {
        {
            std::lock_guard lock(mutex_);
            letOn_ = std::max(letOn_, i + 1);
        }
        changed_.notify_all();
    }

private:
    void holdAt(const std::string& line) {
        std::unique_lock lock(mutex_);
        if (reached_ == stops_.size() || line.find(stops_[reached_]) == std::string::npos)
            return;
        const std::size_t stop = reached_++;
        changed_.wait_for(lock, 10s, [&] { return letOn_ > stop; });
    }

    const std::vector<std::string> stops_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t reached_ = 0;
    std::size_t letOn_ = 0;
    const HoldTheRunsThread hold_;  // last, so it goes first, before the state its hold reads
};

class DfuDownloadTest : public orvik::testing::SimulatedUsb {
protected:
    static constexpr std::uint16_t csrProduct = 0x0A20;

    std::string writeFile(const Bytes& bytes, const char* name = "fw.dfu") {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path.string();
    }
    VirtualDfuDevice::Config csr() { return VirtualDfuDevice::csrConfig(orvik::hid::makerVendorId(), csrProduct); }
    // A part plugged at `port` already in DFU mode (as an interrupted update leaves it), and listed.
    std::shared_ptr<VirtualDfuDevice> plugListedInDfuMode(VirtualDfuDevice::Config config, std::uint8_t port = 2) {
        config.startInDfuMode = true;
        auto device = plugDfu(config, {port});
        facade.listConnectedDFUDevices();
        orvik::dispatchMainLoop();
        return device;
    }
    static std::uint64_t at(std::uint8_t port) {
        const std::vector<std::uint8_t> ports = {port};
        return locationId(1, ports);
    }
    std::uint64_t location() const { return at(2); }
    // The small CSR image most runs write, started on the part at `port`.
    bool startSmallCsr(std::uint8_t port) {
        const Bytes image = csrImage("CSR-dfu1", 1, 16, "", {}, Bytes(100, 1));
        return facade.startDownload(writeFile(withSuffix(image, 1, csrProduct, 1)).c_str(), at(port));
    }

    // A small CSR image started on the part at `port`, its reports to `local`, waited for up to the reset that
    // ends its data (the run's own thread gets there; the main loop runs meanwhile only if asked to).
    void startAndWaitForTheReset(std::uint8_t port, Recorder& local, bool runMainLoop) {
        facade.setControllerDelegate(&local);
        ASSERT_TRUE(startSmallCsr(port));
        const auto reset = Report{'P', 5, 13, 0};
        const auto sawTheReset = [&] {
            const auto reports = local.reports();
            return std::find(reports.begin(), reports.end(), reset) != reports.end();
        };
        ASSERT_TRUE(waitInRealTime(sawTheReset, runMainLoop)) << "the run never reset the part";
    }
    // The run's thread hands the wait for the part's return to the main loop once the reset is out, and the
    // watch's first look is armed 2 s on: the clock must stand until then, or the test outruns the watch.
    void waitForTheWatch() {
        const auto firstLook = clock.now() + 2s;
        ASSERT_TRUE(waitInRealTime([&] { return clock.hasTaskAt(firstLook); }))
            << "the watch for the part's return was never armed";
    }
    // The run's last steps after the part is back are its thread's: waits for its end in real time.
    void waitForTheEnd(const Recorder& local) {
        waitInRealTime([&] { return !local.finals().empty(); });
    }
    // Waits, the clock standing, until `done` holds or thirty real seconds have passed, running the main loop
    // meanwhile unless told not to (a test that holds a post in it); answers `done`.
    bool waitInRealTime(const std::function<bool()>& done, bool runMainLoop = true) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            if (runMainLoop)
                orvik::dispatchMainLoop();
            std::this_thread::sleep_for(1ms);
        }
        return done();
    }
    // After the reset, with the part not back: the watch's looks every 2 s bear five misses, and the sixth,
    // 12 s after the reset, ends the run with "not back"; neither sooner nor later.
    void expectTheSixthLookToFail(const Recorder& local) {
        ASSERT_NO_FATAL_FAILURE(waitForTheWatch());
        runFor(11900ms);
        EXPECT_TRUE(local.finals().empty());
        runFor(200ms);
        EXPECT_EQ(local.finals(), (std::vector<Report>{{'C', 5, 3, 27}}));
    }
    // Drives the main loop and the virtual clock until the run has ended. A run that reports nothing for
    // thirty real seconds has hung; a slow or busy machine only makes a moving run take longer.
    void runToEnd() {
        auto reported = recorder.reports().size();
        auto stalledAfter = std::chrono::steady_clock::now() + 30s;
        auto nextLook = std::chrono::steady_clock::now() + 1s;
        while (facade.dfuController->isRunning()) {
            orvik::dispatchMainLoop();
            clock.advance(50ms);
            std::this_thread::sleep_for(50us);
            const auto now = std::chrono::steady_clock::now();
            if (now < nextLook)
                continue;
            nextLook = now + 1s;
            if (const auto count = recorder.reports().size(); count != reported) {
                reported = count;
                stalledAfter = now + 30s;
            } else if (now >= stalledAfter) {
                break;
            }
        }
        // Let a transfer thread that already reported its end finish its tail.
        for (int i = 0; i < 50; ++i) {
            orvik::dispatchMainLoop();
            std::this_thread::sleep_for(1ms);
        }
    }
    void runFor(std::chrono::milliseconds virtualTime) {
        for (auto t = 0ms; t < virtualTime; t += 50ms) {
            orvik::dispatchMainLoop();
            clock.advance(50ms);
        }
        orvik::dispatchMainLoop();
    }
    static void expectMonotonicProgress(const std::vector<Report>& reports) {
        double last = -1;
        for (const auto& r : reports)
            if (r.kind == 'P' && r.state == 4) {
                EXPECT_GE(r.done, last) << r;
                last = r.done;
            }
    }

    orvik::testing::TempDir dir_;
    Recorder recorder;
    QXFwuDfuInterface facade{&recorder};
};

TEST_F(DfuDownloadTest, CsrDeviceTakesTheImageEndToEnd) {
    const Bytes image = csrImage("CSR-dfu2", 2, 104, "new firmware", {}, Bytes(5000, 0x5A));
    const auto path = writeFile(withSuffix(image, orvik::hid::makerVendorId(), csrProduct, 0x0100));
    auto device = plugDfu(csr());
    facade.listConnectedDFUDevices();
    orvik::dispatchMainLoop();
    ASSERT_TRUE(facade.startDownload(path.c_str(), location()));
    EXPECT_FALSE(facade.startDownload(path.c_str(), location()));  // one run at a time
    runToEnd();

    EXPECT_EQ(device->runningImage(), image);
    EXPECT_FALSE(device->inDfuMode());
    const auto reports = recorder.reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), (Report{'S', 2, 1, 0}));
    EXPECT_EQ(reports.back(), (Report{'C', 5, 12, 0}));
    EXPECT_EQ(recorder.finals().size(), 1u);
    expectMonotonicProgress(reports);
    const std::vector<Report> milestones = {{'S', 2, 1, 0},
                                            {'P', 2, 7, 0, 5, 5},
                                            {'C', 2, 4, 0},
                                            {'S', 4, 5, 0},
                                            {'P', 4, 7, 0, 5000 + 104 + 4, 5000 + 104 + 4},
                                            {'C', 4, 7, 0},
                                            {'P', 5, 11, 0, 0, 0},  // the device checks the image it took
                                            {'P', 5, 13, 0, 0, 0},  // and is restarted
                                            {'P', 5, 7, 0, 5, 5},
                                            {'S', 5, 11, 0},
                                            {'C', 5, 12, 0}};
    std::vector<Report> seen;
    for (const auto& r : reports)
        if (std::find(milestones.begin(), milestones.end(), r) != milestones.end() &&
            (seen.empty() || !(seen.back() == r)))
            seen.push_back(r);
    EXPECT_EQ(seen, milestones);
    // Every step of a run that succeeds reports success.
    for (const auto& r : reports)
        EXPECT_EQ(r.result, 0) << r;
    EXPECT_FALSE(facade.dfuController->updateDevice());
}

TEST_F(DfuDownloadTest, BlocksFollowTheTransferSize) {
    // The device's transfer size, 256 bytes when it gives none, and at most what usbfs takes in one request.
    const struct {
        std::uint16_t transferSize;
        std::size_t imageSize;
        std::vector<int> blocks;  // data block lengths, before the zero-length end of data
    } rows[] = {{256, 1000, {256, 256, 256, 232}}, {0, 600, {256, 256, 88}}, {8192, 5000, {4096, 904}}};
    std::uint8_t port = 1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.transferSize);
        auto config = csr();
        config.transferSize = row.transferSize;
        const Bytes image = csrImage("CSR-dfu1", 1, 104, "x", {}, Bytes(row.imageSize - 108, 7));
        ASSERT_EQ(image.size(), row.imageSize);
        auto device = plugListedInDfuMode(config, ++port);
        const auto before = recorder.reports().size();
        ASSERT_TRUE(facade.startDownload(writeFile(withSuffix(image, 1, csrProduct, 1)).c_str(), at(port)));
        runToEnd();
        const auto all = recorder.reports();
        const std::vector<Report> reports(all.begin() + std::ptrdiff_t(before), all.end());

        std::vector<std::pair<int, int>> downloads, expected;  // block number, length
        for (const auto& s : device->requestLog())
            if (s.request == dfu::DNLOAD)
                downloads.push_back({s.value, s.length});
        std::vector<double> expectedDones = {0};
        for (int block : row.blocks) {
            expected.push_back({int(expected.size()), block});
            expectedDones.push_back(expectedDones.back() + block);
        }
        expected.push_back({int(expected.size()), 0});
        EXPECT_EQ(downloads, expected);
        std::vector<double> dones;
        for (const auto& r : reports)
            if (r.kind == 'P' && r.state == 4 && r.operation == 7)
                dones.push_back(r.done);
        EXPECT_EQ(dones, expectedDones);
        EXPECT_EQ(reports.back(), (Report{'C', 5, 12, 0}));
        EXPECT_EQ(device->runningImage(), image);
    }
}

TEST_F(DfuDownloadTest, BlockNumberWrapsWithTinyBlocks) {
    auto config = csr();
    config.transferSize = 1;
    config.downloadPollTimeout = 0;
    const Bytes image = csrImage("CSR-dfu1", 1, 16, "", {}, Bytes(65536 - 20, 3));
    ASSERT_EQ(image.size(), 65536u);
    auto device = plugListedInDfuMode(config);
    ASSERT_TRUE(facade.startDownload(writeFile(withSuffix(image, 1, csrProduct, 1)).c_str(), location()));
    runToEnd();
    std::vector<int> last;
    for (const auto& s : device->requestLog())
        if (s.request == dfu::DNLOAD)
            last.push_back(s.value);
    ASSERT_EQ(last.size(), 65537u);
    EXPECT_EQ(last[65535], 65535);
    EXPECT_EQ(last[65536], 0);  // the zero-length end of data, after the wrap
    EXPECT_EQ(device->runningImage(), image);
}

TEST_F(DfuDownloadTest, FailuresEndWithOneNonZeroCompletion) {
    const Bytes good = csrImage("CSR-dfu2", 2, 104, "c", {}, Bytes(3000, 1));
    Bytes badFooter = good;
    badFooter.back() ^= 0xFF;
    struct Case {
        const char* what;
        Bytes image;
        std::function<void(VirtualDfuDevice&)> fault;
        Report final;
    };
    const Case cases[] = {
        {"image refused at manifestation", badFooter, nullptr, {'C', 4, 7, 53}},
        {"unplugged mid-download",
         good,
         [](VirtualDfuDevice& d) { d.setFaults({.unplugAtRequest = 20}); },
         {'C', 4, 7, 52}},
        {"block refused",
         good,
         [](VirtualDfuDevice& d) { d.setFaults({.blockStatus = dfu::errWRITE}); },
         {'C', 4, 7, 52}},
        // Its DETACH is the first class request; the status that opens the transfer the second.
        {"fallen into dfuERROR before its data",
         good,
         [](VirtualDfuDevice& d) { d.setFaults({.errorAtRequest = 2}); },
         {'C', 4, 7, 50}},
        {"never back after detach",
         good,
         [](VirtualDfuDevice& d) { d.setFaults({.noReturn = true}); },
         {'C', 2, 3, 29}},
        {"back in application mode",
         good,
         [](VirtualDfuDevice& d) { d.setFaults({.returnInRuntimeMode = true}); },
         {'C', 2, 3, 29}},
        // Another device at its place is never written.
        {"back as another product",
         good,
         [](VirtualDfuDevice& d) { d.setFaults({.returnProductId = 0x0BAD}); },
         {'C', 2, 3, 29}},
        // The look after the retry runs before the part's departure and return are reported, its old record
        // still listed.
        {"back as another product at the retry",
         good,
         [](VirtualDfuDevice& d) { d.setFaults({.returnProductId = 0x0BAD, .runtimeReturns = 1}); },
         {'C', 2, 3, 29}},
    };
    std::uint8_t port = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder local;
        facade.setControllerDelegate(&local);
        auto device = plugDfu(csr(), {++port});
        facade.listConnectedDFUDevices();
        orvik::dispatchMainLoop();
        if (c.fault)
            c.fault(*device);
        ASSERT_TRUE(facade.startDownload(writeFile(withSuffix(c.image, 1, csrProduct, 1)).c_str(), at(port)));
        const auto before = std::chrono::steady_clock::now();
        runToEnd();
        runFor(20s);  // nothing more arrives after the end
        EXPECT_LT(std::chrono::steady_clock::now() - before, 60s);
        EXPECT_EQ(local.finals(), std::vector<Report>{c.final});
        EXPECT_NE(device->runningImage(), c.image);
        // A part still attached is let go, so its later arrivals are reported again.
        const bool gone =
            std::string(c.what) == "unplugged mid-download" || std::string(c.what) == "never back after detach";
        EXPECT_EQ(facade.dfuController->updateDevice() == nullptr, !gone);
        bus->unplug(device);
        orvik::dispatchMainLoop();
    }
}

// A part found in DFU mode is brought to idle before its data: one left in dfuERROR by an interrupted update is
// cleared and updated, one idle between blocks is taken as it is; one whose status fails or shows it no longer
// idle, or whose DFU interface another program holds, ends the run.
TEST_F(DfuDownloadTest, APartInDfuModeIsClearedOrRefusedBeforeItsData) {
    const Bytes image = csrImage("CSR-dfu1", 1, 16, "", {}, Bytes(100, 1));
    const struct {
        const char* what;
        std::function<void(VirtualDfuDevice&)> fault;
        Report final;
    } cases[] = {
        {"left in dfuERROR",
         [](VirtualDfuDevice& d) { d.forceState(dfu::dfuERROR, dfu::errFIRMWARE); },
         {'C', 5, 12, 0}},
        {"idle between blocks",
         [](VirtualDfuDevice& d) { d.forceState(dfu::dfuDNLOAD_IDLE, dfu::OK); },
         {'C', 5, 12, 0}},
        // Another program's download stopped after its first block: the run aborts it, so its own image does
        // not follow that block.
        {"left with another program's block",
         [this](VirtualDfuDevice& d) {
             std::uint8_t block[4] = {0xDE, 0xAD, 0xBE, 0xEF}, status[6];
             d.control({0x21, dfu::DNLOAD, 0, 0, 4}, block);
             d.control({0xA1, dfu::GETSTATUS, 0, 0, 6}, status);
             clock.advance(50ms);
             d.control({0xA1, dfu::GETSTATUS, 0, 0, 6}, status);
             ASSERT_EQ(d.state(), dfu::dfuDNLOAD_IDLE);
         },
         {'C', 5, 12, 0}},
        {"idle but naming an error",
         [](VirtualDfuDevice& d) { d.forceState(dfu::dfuIDLE, dfu::errFIRMWARE); },
         {'C', 2, 7, 47}},
        {"status stalls", [](VirtualDfuDevice& d) { d.setFaults({.stallRequest = dfu::GETSTATUS}); }, {'C', 2, 7, 47}},
        // Idle at the first status, in dfuERROR at the second (its own check failed meanwhile).
        {"fallen into dfuERROR after its idle check",
         [](VirtualDfuDevice& d) { d.setFaults({.errorAtRequest = 2}); },
         {'C', 2, 7, 47}},
        {"interface held elsewhere", [](VirtualDfuDevice& d) { d.refuseClaims(100); }, {'C', 2, 1, 5}},
    };
    std::uint8_t port = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder local;
        facade.setControllerDelegate(&local);
        auto device = plugListedInDfuMode(csr(), ++port);
        c.fault(*device);
        const auto path = writeFile(withSuffix(image, 1, csrProduct, 1));
        ASSERT_TRUE(facade.startDownload(path.c_str(), at(port)));
        runToEnd();
        runFor(10s);
        EXPECT_EQ(local.finals(), std::vector<Report>{c.final});
        EXPECT_EQ(device->runningImage() == image, c.final.result == 0);
        facade.setControllerDelegate(&recorder);
        bus->unplug(device);
        orvik::dispatchMainLoop();
    }
}

// The steps that bring a part in DFU mode to idle answer, for every path, a code of their own: 0 idle, 4 a
// status that failed or an error the part still names (also the status after an ABORT or a CLRSTATUS, never
// judged from the status before it), 82 a good status in a state no download can start from.
TEST_F(DfuDownloadTest, TheStepsToIdleAnswerWhatThePartLastSaid) {
    const struct {
        const char* what;
        std::uint8_t state, status;
        bool clear, abort, abortUnfinished;
        std::optional<int> lostStatus;  // the n-th class request of the steps times out
        int code;
        std::uint8_t stateAfter;
    } cases[] = {
        {"idle with another program's block: aborted",
         dfu::dfuDNLOAD_IDLE,
         dfu::OK,
         true,
         true,
         true,
         {},
         0,
         dfu::dfuIDLE},
        {"its status lost after the abort", dfu::dfuDNLOAD_IDLE, dfu::OK, true, true, true, 3, 4, dfu::dfuIDLE},
        // A part in dfuERROR that names no error: the status before the clear would read as a wrong state.
        {"in dfuERROR: cleared", dfu::dfuERROR, dfu::OK, true, false, false, {}, 0, dfu::dfuIDLE},
        {"its status lost after the clear", dfu::dfuERROR, dfu::OK, true, false, false, 3, 4, dfu::dfuIDLE},
        // Not asked to clear, the part keeps the error it names: a failed status, not a wrong state.
        {"a write error, not cleared", dfu::dfuERROR, dfu::errWRITE, false, false, false, {}, 4, dfu::dfuERROR},
        {"uploading", dfu::dfuUPLOAD_IDLE, dfu::OK, true, true, true, {}, 82, dfu::dfuUPLOAD_IDLE},
    };
    std::uint8_t port = 80;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto device = plugListedInDfuMode(csr(), ++port);
        auto record = facade.dfuController->findDFUDevice(at(port));
        auto& usb = *facade.dfuController->fwuUSBInterface();
        ASSERT_TRUE(record);
        ASSERT_EQ(usb.setupDevice(record), 0);
        device->forceState(c.state, c.status);
        if (c.lostStatus)
            device->setFaults({.timeoutAtRequest = device->classRequests() + *c.lostStatus});
        EXPECT_EQ(QXFwuDfuController::idleNeedsClear(usb, record, c.clear, c.abort, c.abortUnfinished), c.code);
        EXPECT_EQ(device->state(), c.stateAfter);
        record->close();
        bus->unplug(device);
        orvik::dispatchMainLoop();
    }
}

// The status test around each block answers 0 only for an idle part: 4 for a failed request (also the one after
// the wait a busy part names) or an error the part names, 84 for any other state (dfuERROR without an error
// among them). A part found in DFU mode at the start of a run answers the code of a status that failed after its
// idle check.
TEST_F(DfuDownloadTest, TheStatusTestsOfARunAnswerTheirOwnCodes) {
    const struct {
        const char* what;
        std::uint8_t state, status;
        bool stalls;
        int code;
    } cases[] = {
        {"idle", dfu::dfuIDLE, dfu::OK, false, 0},
        {"idle between blocks", dfu::dfuDNLOAD_IDLE, dfu::OK, false, 0},
        {"uploading", dfu::dfuUPLOAD_IDLE, dfu::OK, false, 84},
        {"in dfuERROR, naming no error", dfu::dfuERROR, dfu::OK, false, 84},
        {"in dfuERROR with a write error", dfu::dfuERROR, dfu::errWRITE, false, 4},
        {"its status stalled", dfu::dfuIDLE, dfu::OK, true, 4},
    };
    auto& controller = *facade.dfuController;
    std::uint8_t port = 90;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto device = plugListedInDfuMode(csr(), ++port);
        auto record = controller.findDFUDevice(at(port));
        ASSERT_TRUE(record);
        ASSERT_EQ(controller.fwuUSBInterface()->setupDevice(record), 0);
        controller.setUpdateDevice(record);
        device->forceState(c.state, c.status);
        if (c.stalls)
            device->setFaults({.stallRequest = dfu::GETSTATUS});
        FwuStatus status;
        EXPECT_EQ(controller.doDownloadStatus(status), c.code);
        controller.setUpdateDevice(nullptr);
        record->close();
        bus->unplug(device);
        orvik::dispatchMainLoop();
    }

    // Busy with a block just sent, the part names a wait; the status after that wait lost is a failed request.
    auto busy = plugListedInDfuMode(csr(), 98);
    auto busyRecord = controller.findDFUDevice(at(98));
    ASSERT_TRUE(busyRecord);
    ASSERT_EQ(controller.fwuUSBInterface()->setupDevice(busyRecord), 0);
    controller.setUpdateDevice(busyRecord);
    std::uint8_t block[16] = {};
    ASSERT_EQ(controller.fwuUSBInterface()->downloadDFUData(busyRecord, block, sizeof block, 0), 0);
    busy->setFaults({.timeoutAtRequest = busy->classRequests() + 2});  // busy at the first status
    FwuStatus status;
    EXPECT_EQ(controller.doDownloadStatus(status), 4);
    controller.setUpdateDevice(nullptr);
    busyRecord->close();

    auto device = plugListedInDfuMode(csr(), 99);
    auto record = controller.findDFUDevice(at(99));
    ASSERT_TRUE(record);
    ASSERT_EQ(controller.fwuUSBInterface()->setupDevice(record), 0);
    controller.setUpdateDevice(record);
    device->setFaults({.timeoutAtRequest = device->classRequests() + 2});  // idle at the first status
    EXPECT_EQ(controller.detachAndResetDFUDevice(record), int(Result::timeout));
    controller.setUpdateDevice(nullptr);
    record->close();
}

// Back in DFU mode after its detach, the part must be set up again: one whose interface another program took
// meanwhile ends the run.
TEST_F(DfuDownloadTest, APartBackInDfuModeButHeldElsewhereEndsTheRun) {
    struct AskedAtTheEnd : Recorder {
        std::shared_ptr<VirtualDfuDevice> part;
        std::size_t asked = 0;
        void QXFwuCompleted(int s, int o, int r) override {
            asked = part->requestLog().size();
            Recorder::QXFwuCompleted(s, o, r);
        }
    } local;
    auto device = plugDfu(csr(), {60});
    local.part = device;
    facade.listConnectedDFUDevices();
    orvik::dispatchMainLoop();
    facade.setControllerDelegate(&local);
    const auto path = writeFile(withSuffix(csrImage("CSR-dfu1", 1, 16, "", {}), 1, csrProduct, 1));
    ASSERT_TRUE(facade.startDownload(path.c_str(), at(60)));
    device->refuseClaims(100);  // the start has set it up and sent it away already
    runToEnd();
    runFor(10s);
    EXPECT_EQ(local.finals(), (std::vector<Report>{{'C', 4, 8, 5}}));
    // Nothing is asked of the part after the failure, and the run lets it go.
    EXPECT_EQ(device->requestLog().size(), local.asked);
    EXPECT_FALSE(facade.dfuController->updateDevice());
    EXPECT_FALSE(facade.dfuController->isRunning());
    facade.setControllerDelegate(&recorder);
}

// A part back in application mode after its data, whose interface another program has taken meanwhile, ends the
// run at its restart step.
TEST_F(DfuDownloadTest, APartBackAfterItsDataButHeldElsewhereEndsTheRun) {
    // Another program takes the part as soon as it has its data (its own handle stays open until the reset).
    struct TakenAfterTheData : Recorder {
        std::shared_ptr<VirtualDfuDevice> part;
        void QXFwuCompleted(int s, int o, int r) override {
            if (s == 4 && o == 7 && r == 0)
                part->refuseClaims(100);
            Recorder::QXFwuCompleted(s, o, r);
        }
    } local;
    local.part = plugListedInDfuMode(csr(), 61);
    facade.setControllerDelegate(&local);
    ASSERT_TRUE(startSmallCsr(61));
    runToEnd();
    runFor(10s);
    EXPECT_EQ(local.finals(), (std::vector<Report>{{'C', 5, 13, 5}}));
    facade.setControllerDelegate(&recorder);
}

// A part pulled the moment its return after the data is seen (its restart step just announced) is no longer there
// when that step looks for it: the run ends with "no device", once.
TEST_F(DfuDownloadTest, APartPulledAsItsRestartStepBeginsEndsTheRun) {
    struct PulledAtTheRestart : Recorder {
        std::shared_ptr<SimulatedBackend> bus;
        std::shared_ptr<VirtualDfuDevice> part;
        void QXFwuProgress(int s, int o, int r, double d, double t) override {
            Recorder::QXFwuProgress(s, o, r, d, t);
            if (s == 5 && o == 7 && d == 5 && t == 5)
                bus->unplug(part);
        }
    } local;
    auto config = csr();
    config.downloadPollTimeout = 0;
    local.bus = bus;
    local.part = plugListedInDfuMode(config, 62);
    facade.setControllerDelegate(&local);
    ASSERT_TRUE(startSmallCsr(62));
    runToEnd();
    runFor(20s);
    EXPECT_EQ(local.finals(), (std::vector<Report>{{'C', 5, 13, 39}}));
    facade.setControllerDelegate(&recorder);
}

// A part that re-enumerates (a new attachment at its place) between the end of its reconfiguration and its data
// is a part the run never set up: the data step refuses it, sends it nothing, and ends the run once. The delegate
// runs the main loop while it is told of the reconfiguration's end, as a modal window would, so the bus reports
// are taken just before the transfer begins.
TEST_F(DfuDownloadTest, APartReEnumeratedAsItsDataBeginsIsSentNothing) {
    struct ReEnumeratedAtTheData : Recorder {
        std::shared_ptr<SimulatedBackend> bus;
        std::shared_ptr<VirtualDfuDevice> part;
        void QXFwuCompleted(int s, int o, int r) override {
            Recorder::QXFwuCompleted(s, o, r);
            if (s == 2 && o == 4 && r == 0) {
                bus->plug(1, {64}, part);  // the port is taken: a departure, then a new arrival
                orvik::dispatchMainLoop();
            }
        }
    } local;
    local.bus = bus;
    local.part = plugListedInDfuMode(csr(), 64);
    facade.setControllerDelegate(&local);
    ASSERT_TRUE(startSmallCsr(64));
    runToEnd();
    runFor(10s);
    EXPECT_EQ(local.finals(), (std::vector<Report>{{'C', 4, 7, 51}}));
    const auto log = local.part->requestLog();
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const SetupPacket& p) { return p.request == dfu::DNLOAD; }), 0);
    facade.setControllerDelegate(&recorder);
}

// A program that quits while its run hands the wait for the part over to the main loop, which no longer runs,
// ends at once: the run's thread does not wait for the main loop, and the hand-over left behind does nothing.
TEST_F(DfuDownloadTest, DestroyingTheControllerAtTheHandOverEndsAtOnce) {
    plugListedInDfuMode(csr(), 63);
    Recorder local;
    // The run goes on its own thread up to the reset after the data; the main loop is not run from here on.
    ASSERT_NO_FATAL_FAILURE(startAndWaitForTheReset(63, local, false));
    std::this_thread::sleep_for(20ms);  // most often the thread waits by now; it must end either way
    const auto before = std::chrono::steady_clock::now();
    facade.dfuController.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
    orvik::dispatchMainLoop();
    EXPECT_TRUE(local.finals().empty());
}

// A run its owner abandons, at the hand-over to the main loop or while the watch waits for the part's return,
// reports nothing more and leaves no look armed; the next run on the same part is taken and ends well.
TEST_F(DfuDownloadTest, AnAbandonedRunReportsNothingMoreAndTheNextIsTaken) {
    std::uint8_t port = 40;
    for (const bool atTheHandOver : {true, false}) {
        SCOPED_TRACE(atTheHandOver ? "at the hand-over" : "while the watch waits");
        auto config = csr();
        config.downloadPollTimeout = 0;
        config.manifestPollTimeout = 0;
        auto device = plugListedInDfuMode(config, ++port);
        Recorder local;
        ASSERT_NO_FATAL_FAILURE(startAndWaitForTheReset(port, local, !atTheHandOver));
        if (atTheHandOver)
            std::this_thread::sleep_for(20ms);  // most often the thread waits by now; it must end either way
        else
            ASSERT_NO_FATAL_FAILURE(waitForTheWatch());
        EXPECT_FALSE(startSmallCsr(port));  // the run still holds the part
        const auto reported = local.reports().size();
        facade.abandonRun();
        EXPECT_FALSE(facade.dfuController->isRunning());
        // The part's record goes, at once or as the run's thread ends, so that later arrivals are the delegate's.
        ASSERT_TRUE(waitInRealTime([&] { return !facade.dfuController->updateDevice(); }));
        const auto asked = device->requestLog().size();
        runFor(20s);
        EXPECT_EQ(local.reports().size(), reported);
        EXPECT_EQ(device->requestLog().size(), asked);  // nothing of the run reaches the part any more
        EXPECT_EQ(clock.pendingTasks(), 0u);

        facade.setControllerDelegate(&recorder);
        const auto before = recorder.finals().size();
        ASSERT_TRUE(startSmallCsr(port));
        EXPECT_FALSE(startSmallCsr(port));  // one run at a time, before its transfer too
        runToEnd();
        EXPECT_EQ(recorder.finalsAfter(before), (std::vector<Report>{{'C', 5, 12, 0}}));
        bus->unplug(device);
        orvik::dispatchMainLoop();
    }
}

// The hand-over an abandoned run's thread posted can reach the main loop only once the next run, here on
// another part, has begun: it is the abandoned run's, and must not start the next run's watch for its part
// while that run still writes. Three blocks of five busy seconds outlast the watch's six looks.
TEST_F(DfuDownloadTest, AnAbandonedRunsLateHandOverLeavesTheNextRunAlone) {
    RunsThreadStops stops({"has handed over the wait"});
    constexpr std::uint8_t port = 5, nextPort = 6;
    auto config = csr();
    config.downloadPollTimeout = 0;
    config.manifestPollTimeout = 0;
    auto device = plugListedInDfuMode(config, port);
    config.transferSize = 64;
    config.downloadPollTimeout = 5000;
    auto next = plugListedInDfuMode(config, nextPort);
    Recorder local;
    ASSERT_NO_FATAL_FAILURE(startAndWaitForTheReset(port, local, false));
    facade.abandonRun();
    // The main loop stands from here to the next start, so the hand-over waits in it.
    constexpr bool standing = false;
    ASSERT_TRUE(waitInRealTime([&] { return stops.reached(0); }, standing))
        << "the run's thread never posted its hand-over";
    stops.letOnFrom(0);
    ASSERT_TRUE(waitInRealTime([&] { return !facade.dfuController->updateDevice(); }, standing));

    facade.setControllerDelegate(&recorder);
    const auto before = recorder.finals().size();
    ASSERT_TRUE(startSmallCsr(nextPort));
    runToEnd();
    EXPECT_EQ(recorder.finalsAfter(before), (std::vector<Report>{{'C', 5, 12, 0}}));
    bus->unplug(device);
    bus->unplug(next);
    orvik::dispatchMainLoop();
}

// An update of several parts starts each part's run from the last one's final report. On a loaded machine
// that report can come before the last run's thread has taken its last steps after the hand-over: here the
// thread is held there for up to half a second. The next run is taken all the same.
TEST_F(DfuDownloadTest, ARunStartedFromTheLastOnesFinalReportIsTaken) {
    const HoldTheRunsThread hold("has handed over the wait",
                                 [](const std::string&) { std::this_thread::sleep_for(500ms); });
    constexpr std::uint8_t port = 50;
    auto config = csr();
    config.downloadPollTimeout = 0;
    config.manifestPollTimeout = 0;
    auto device = plugListedInDfuMode(config, port);
    Recorder local;
    facade.setControllerDelegate(&local);
    for (std::size_t run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_TRUE(startSmallCsr(port));
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (local.finals().size() < run && std::chrono::steady_clock::now() < deadline) {
            orvik::dispatchMainLoop();
            clock.advance(50ms);
        }
        ASSERT_EQ(local.finals().size(), run);
        ASSERT_EQ(local.finals().back(), (Report{'C', 5, 12, 0}));
    }
    runToEnd();
    bus->unplug(device);
    orvik::dispatchMainLoop();
}

// A run abandoned while its thread writes a block: that thread may go on writing for a while, so the next run
// on the part is refused until it has ended, and taken once it has.
TEST_F(DfuDownloadTest, ARunAbandonedInItsDataHoldsOffTheNextUntilItsThreadHasEnded) {
    RunsThreadStops stops({"doDownloadStatus success"});
    constexpr std::uint8_t port = 55;
    auto device = plugListedInDfuMode(csr(), port);
    ASSERT_TRUE(startSmallCsr(port));
    ASSERT_TRUE(waitInRealTime([&] { return stops.reached(0); })) << "the run never began its data";
    facade.abandonRun();
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(startSmallCsr(port));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);  // refused at once, not after the block
    stops.letOnFrom(0);
    ASSERT_TRUE(waitInRealTime([&] { return !facade.dfuController->updateDevice(); }));
    runFor(20s);  // the part, reset by the abandoned run's thread at the end of its data, is back

    const auto before = recorder.finals().size();
    ASSERT_TRUE(startSmallCsr(port));
    runToEnd();
    EXPECT_EQ(recorder.finalsAfter(before), (std::vector<Report>{{'C', 5, 12, 0}}));
    bus->unplug(device);
    orvik::dispatchMainLoop();
}

// An abandoned run's thread lets its update device go once its transfer is done. A run started in that
// moment waits the few steps left to it, so the device the new run takes is not the one let go.
TEST_F(DfuDownloadTest, ARunStartedAsTheAbandonedRunsThreadLetsGoKeepsItsDevice) {
    RunsThreadStops stops({"doDownloadStatus success", "lets its update device go"});
    constexpr std::uint8_t port = 57;
    auto device = plugListedInDfuMode(csr(), port);
    ASSERT_TRUE(startSmallCsr(port));
    ASSERT_TRUE(waitInRealTime([&] { return stops.reached(0); })) << "the run never began its data";
    facade.abandonRun();
    stops.letOnFrom(0);
    ASSERT_TRUE(waitInRealTime([&] { return stops.reached(1); }))
        << "the abandoned run's thread never let its device go";
    runFor(20s);  // the part, reset by the abandoned run's thread at the end of its data, is back

    std::thread releaser([&] {
        std::this_thread::sleep_for(200ms);
        stops.letOnFrom(1);
    });
    const bool started = startSmallCsr(port);
    const bool releasedFirst = stops.letOn(1);
    releaser.join();
    ASSERT_TRUE(started);
    EXPECT_TRUE(releasedFirst) << "the start did not wait for the abandoned run's thread to end";
    const auto before = recorder.finals().size();
    runToEnd();
    EXPECT_EQ(recorder.finalsAfter(before), (std::vector<Report>{{'C', 5, 12, 0}}));
    bus->unplug(device);
    orvik::dispatchMainLoop();
}

TEST_F(DfuDownloadTest, EndOfDataMustBeTakenBeforeTheReset) {
    // A device in DFU mode, one block, no busy time: class requests 1-2 bring it to idle, 3 is the first
    // status, 4-6 the block with its two tests, 7 the last test, 8 the zero-length DNLOAD, 9 its status.
    const Bytes image = csrImage("CSR-dfu1", 1, 16, "", {}, Bytes(100, 1));
    const struct {
        const char* what;
        VirtualDfuDevice::Faults faults;
        Report final;
    } cases[] = {
        {"zero-length DNLOAD times out", {.timeoutAtRequest = 8}, {'C', 4, 7, 52}},
        {"gone before its status", {.unplugAtRequest = 9}, {'C', 4, 7, 49}},
        {"one status lost, then taken", {.timeoutAtRequest = 9}, {'C', 5, 12, 0}},
        // After the first status, ten more are asked for.
        {"ten statuses lost, the eleventh taken", {.timeoutAtRequest = 9, .timeouts = 10}, {'C', 5, 12, 0}},
        {"eleven statuses lost", {.timeoutAtRequest = 9, .timeouts = 11}, {'C', 4, 7, 49}},
        {"the end of data ignored", {.endOfDataState = dfu::dfuDNLOAD_IDLE}, {'C', 4, 7, 49}},
        {"manifested at once", {.endOfDataState = dfu::dfuIDLE}, {'C', 5, 12, 0}},
        // Back in application mode, it leaves again at the status of its restart step, or stays and never
        // answers that status; or its boot loader is back instead, idle in DFU mode.
        {"gone at its restart", {.unplugAtRequest = 10}, {'C', 4, 7, 53}},
        {"silent at its restart", {.timeoutAtRequest = 10}, {'C', 4, 7, 53}},
        {"its boot loader back at its restart", {.newImageFallsBack = true}, {'C', 4, 7, 53}},
    };
    // Another program asks for the part's DFU interface as soon as the failure is reported.
    struct ClaimedAtTheFailure : Recorder {
        std::shared_ptr<VirtualDfuDevice> part;
        std::atomic<bool> asked{false}, free{false};
        void QXFwuCompleted(int s, int o, int r) override {
            if (r != 0 && part) {
                free = part->claim(this, 0) == Result::success;
                asked = true;
            }
            Recorder::QXFwuCompleted(s, o, r);
        }
    };
    std::uint8_t port = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClaimedAtTheFailure local;
        facade.setControllerDelegate(&local);
        auto config = csr();
        config.downloadPollTimeout = 0;
        auto device = plugListedInDfuMode(config, ++port);
        local.part = device;
        device->setFaults(c.faults);
        ASSERT_TRUE(facade.startDownload(writeFile(withSuffix(image, 1, csrProduct, 1)).c_str(), at(port)));
        runToEnd();
        runFor(10s);
        EXPECT_EQ(local.finals(), std::vector<Report>{c.final});
        EXPECT_EQ(local.reports().back(), c.final);  // nothing is reported after the end
        // The restart step forgets the part however it ends, so its next arrival is reported again.
        const bool failedRestart = c.final == Report{'C', 4, 7, 53};
        if (failedRestart) {
            EXPECT_FALSE(facade.dfuController->updateDevice());
        }
        // A failed run has let the part go by the time it reports the failure: another program can claim its DFU
        // interface.
        if (c.final.result != 0 && !c.faults.unplugAtRequest) {
            EXPECT_TRUE(local.asked);
            EXPECT_TRUE(local.free);
        }
        // The part's own check of the image is announced only while it manifests (a restart that fails comes
        // after it).
        const bool manifested = !c.faults.endOfDataState && (c.final.result == 0 || failedRestart);
        const auto reports = local.reports();
        EXPECT_EQ(std::count(reports.begin(), reports.end(), Report{'P', 5, 11, 0}), manifested ? 1 : 0);
        // Each status asked again after the end of data is announced as try i of 10.
        if (c.faults.timeoutAtRequest == 9) {
            std::vector<Report> retries, expected;
            for (const auto& r : reports)
                if (r.kind == 'P' && r.state == 5 && r.operation == 7 && r.total == 10)
                    retries.push_back(r);
            for (int i = 1; i <= std::min(c.faults.timeouts, 10); ++i)
                expected.push_back({'P', 5, 7, 0, double(i), 10});
            EXPECT_EQ(retries, expected);
        }
    }
}

// A status lost at the start of a later block ends the run there: the data never end (no zero-length DNLOAD),
// so the device never takes the part of the image it has as a whole one.
TEST_F(DfuDownloadTest, AStatusLostBeforeALaterBlockEndsTheRunWithoutEndOfData) {
    // In DFU mode, no busy time: class requests 1-2 bring it to idle, 3 is the first status, then each block
    // of 1024 bytes is a status, the DNLOAD and its test (4-6 the first, 7-9 the second, 10-12 the third).
    const Bytes image = csrImage("CSR-dfu2", 2, 104, "s", {}, Bytes(3000, 7));
    for (const int lost : {7, 10}) {
        SCOPED_TRACE(lost);
        Recorder local;
        facade.setControllerDelegate(&local);
        auto config = csr();
        config.downloadPollTimeout = 0;
        const auto port = std::uint8_t(lost);
        auto device = plugListedInDfuMode(config, port);
        device->setFaults({.timeoutAtRequest = lost});
        ASSERT_TRUE(facade.startDownload(writeFile(withSuffix(image, 1, csrProduct, 1)).c_str(), at(port)));
        runToEnd();
        runFor(10s);
        EXPECT_EQ(local.finals(), std::vector<Report>{(Report{'C', 4, 7, 52})});
        const auto log = device->requestLog();
        EXPECT_TRUE(std::none_of(log.begin(), log.end(),
                                 [](const SetupPacket& p) { return p.request == dfu::DNLOAD && p.length == 0; }));
        EXPECT_NE(device->runningImage(), image);
        bus->unplug(device);
        orvik::dispatchMainLoop();
    }
}

TEST_F(DfuDownloadTest, ReconfigureWaitCountsFromZeroEachTime) {
    // The wait between polls for the reset device: the detach time-out in whole seconds, at least 1, at most 8,
    // and 8 when the device gives none. Five polls without the device, the sixth ends the run.
    const struct {
        std::uint16_t detachTimeout;
        std::chrono::milliseconds poll;
    } rows[] = {{1000, 1s}, {500, 1s}, {20000, 8s}, {0, 8s}};
    const auto path = writeFile(withSuffix(csrImage("CSR-dfu1", 1, 16, "", {}), 1, csrProduct, 1));
    std::uint8_t port = 1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.detachTimeout);
        auto config = csr();
        config.detachTimeout = row.detachTimeout;
        auto device = plugDfu(config, {++port});
        device->setFaults({.noReturn = true});
        facade.listConnectedDFUDevices();
        orvik::dispatchMainLoop();
        Recorder local;
        facade.setControllerDelegate(&local);
        ASSERT_TRUE(facade.startDownload(path.c_str(), at(port)));
        runFor(5 * row.poll + row.poll / 2);
        EXPECT_TRUE(local.finals().empty());
        runFor(row.poll);
        EXPECT_EQ(local.finals(), (std::vector<Report>{{'C', 2, 3, 29}}));
        // The DETACH gives the part the time-out the wait counts on.
        const auto log = device->requestLog();
        const auto detach =
            std::find_if(log.begin(), log.end(), [](const SetupPacket& p) { return p.request == dfu::DETACH; });
        ASSERT_NE(detach, log.end());
        EXPECT_EQ(detach->value, row.detachTimeout ? row.detachTimeout : 8000);
    }
}

// After the reset that ends a download the part must come back in run-time mode: it is looked for every 2 s,
// five looks without it are borne and the sixth, 12 s after the reset, ends the run; neither sooner nor later.
// A part back in DFU mode (its new image did not start and its boot loader took over) that shows it on its device
// descriptor is not back either.
TEST_F(DfuDownloadTest, APartNotBackAfterItsResetFailsAtTheSixthLook) {
    const DeviceDescriptor dfuClassDevice{.bcdUSB = 0x0200,
                                          .deviceClass = 0xFE,
                                          .deviceSubClass = 1,
                                          .maxPacketSize0 = 64,
                                          .vendorId = orvik::hid::makerVendorId(),
                                          .productId = csrProduct,
                                          .bcdDevice = 0x0100,
                                          .numConfigurations = 1};
    const struct {
        const char* what;
        VirtualDfuDevice::Faults faults;
        std::optional<DeviceDescriptor> dfuDevice;
    } rows[] = {
        {"never back", {.noReturn = true}, {}},
        {"back in DFU mode", {.newImageFallsBack = true}, dfuClassDevice},
    };
    std::uint8_t port = 8;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto config = csr();
        config.downloadPollTimeout = 0;
        config.manifestPollTimeout = 0;
        config.dfuDevice = row.dfuDevice;
        auto device = plugListedInDfuMode(config, ++port);
        device->setFaults(row.faults);
        Recorder local;
        // Up to the reset the clock stands: the watch starts on the loop once the reset is out.
        ASSERT_NO_FATAL_FAILURE(startAndWaitForTheReset(port, local, true));
        expectTheSixthLookToFail(local);
        facade.setControllerDelegate(&recorder);
        bus->unplug(device);
        orvik::dispatchMainLoop();
    }
}

// A part that comes back after its data just before the sixth look is taken there, and the run ends once, well.
TEST_F(DfuDownloadTest, APartBackJustBeforeTheSixthLookIsTaken) {
    auto config = csr();
    config.downloadPollTimeout = 0;
    config.manifestPollTimeout = 0;
    config.reenumerationDelay = 11500;
    auto device = plugListedInDfuMode(config, 7);
    Recorder local;
    ASSERT_NO_FATAL_FAILURE(startAndWaitForTheReset(7, local, true));
    ASSERT_NO_FATAL_FAILURE(waitForTheWatch());
    runFor(11900ms);
    EXPECT_TRUE(local.finals().empty());
    runFor(10s);
    waitForTheEnd(local);
    EXPECT_EQ(local.finals(), (std::vector<Report>{{'C', 5, 12, 0}}));
    EXPECT_EQ(device->runningImage(), csrImage("CSR-dfu1", 1, 16, "", {}, Bytes(100, 1)));
    facade.setControllerDelegate(&recorder);
}

// Busy after a block or manifesting, the part names how long to wait before its next status: the host waits
// that long, neither less (the part would still be busy) nor more, but never more than 5 s (the thread's waits
// are the only time that passes here). A part still busy when asked again after 5 s stalls the status.
TEST_F(DfuDownloadTest, TheWaitForThePartIsItsPollTimeoutUpToFiveSeconds) {
    const struct {
        const char* what;
        std::uint32_t block, manifest;
        std::chrono::milliseconds wait;
        std::optional<Report> final;  // when the wait ends the run; else the run reaches the reset
    } cases[] = {
        {"busy 3 s after a block", 3000, 0, 3s, {}},
        {"busy 20 s after a block", 20000, 0, 5s, Report{'C', 4, 7, 52}},
        {"manifesting for 3 s", 0, 3000, 3s, {}},
        {"manifesting for 20 s", 0, 20000, 5s, {}},
    };
    std::uint8_t port = 11;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto config = csr();
        config.downloadPollTimeout = c.block;
        config.manifestPollTimeout = c.manifest;
        auto device = plugListedInDfuMode(config, ++port);
        Recorder local;
        facade.setControllerDelegate(&local);
        const auto start = clock.elapsed();
        ASSERT_TRUE(startSmallCsr(port));
        const auto reset = Report{'P', 5, 13, 0};
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        auto reports = local.reports();
        while (std::find(reports.begin(), reports.end(), reset) == reports.end() && local.finals().empty() &&
               std::chrono::steady_clock::now() < deadline) {
            orvik::dispatchMainLoop();
            std::this_thread::sleep_for(1ms);
            reports = local.reports();
        }
        // One block, one wait; besides it only the few milliseconds the transfer pauses between its requests.
        EXPECT_GE(clock.elapsed() - start, c.wait);
        EXPECT_LE(clock.elapsed() - start, c.wait + 100ms);
        if (c.final) {
            EXPECT_EQ(local.finals(), std::vector<Report>{*c.final});
        } else {
            ASSERT_NE(std::find(reports.begin(), reports.end(), reset), reports.end())
                << testing::PrintToString(reports);
        }
        runToEnd();
        EXPECT_EQ(local.finals().size(), 1u);
        if (c.block == 3000) {
            EXPECT_EQ(local.finals(), (std::vector<Report>{{'C', 5, 12, 0}}));
        }
        facade.setControllerDelegate(&recorder);
        bus->unplug(device);
        orvik::dispatchMainLoop();
    }
}

// A part that comes back in application mode after its first detach and reset is detached and reset again, and
// is updated once it comes back in DFU mode. The bus may report a part's departure and return after the part is
// back (the kernel's hot-plug reports lag): a look that finds it before then must not end with a good part
// refused, whichever of its reports are still to come.
TEST_F(DfuDownloadTest, APartBackInDfuModeIsUpdatedWhateverItsReportsLag) {
    const struct {
        const char* what;
        std::uint16_t detachTimeout;
        int runtimeReturns;
        std::uint32_t reenumerationDelay;
        std::chrono::milliseconds latency;
    } rows[] = {
        // Looks 3 s apart: the 1 s the layer waits after the retry's DETACH ends before the next look is due.
        {"retry, looks after the reports", 3000, 1, 0, 0ms},
        // Looks 1 s apart: that wait runs the clock past the next look, queued ahead of the reports.
        {"retry, a look ahead of the reports", 1000, 1, 0, 0ms},
        {"departure and return reported late", 1000, 0, 0, 1500ms},
        {"departure reported, return not yet", 1000, 0, 800, 500ms},
        {"reports a look late after the data", 1000, 0, 0, 2500ms},
    };
    // Another part listed beside it all along.
    plugListedInDfuMode(csr(), 1);
    std::uint8_t port = 1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto config = csr();
        config.detachTimeout = row.detachTimeout;
        config.reenumerationDelay = row.reenumerationDelay;
        auto device = plugDfu(config, {++port});
        device->setFaults({.runtimeReturns = row.runtimeReturns});
        facade.listConnectedDFUDevices();
        orvik::dispatchMainLoop();
        bus->setReportLatency(row.latency);
        Recorder local;
        facade.setControllerDelegate(&local);
        const Bytes image = csrImage("CSR-dfu1", 1, 16, "", {}, Bytes(100, 1));
        ASSERT_TRUE(facade.startDownload(writeFile(withSuffix(image, 1, csrProduct, 1)).c_str(), at(port)));
        runToEnd();
        EXPECT_EQ(local.finals(), (std::vector<Report>{{'C', 5, 12, 0}}));
        const auto reports = local.reports();
        EXPECT_EQ(std::count(reports.begin(), reports.end(), Report{'P', 2, 3, 0, 1, 5}), row.runtimeReturns);
        EXPECT_EQ(device->runningImage(), image);
        runFor(5s);  // the last reports
        bus->setReportLatency(0ms);
        facade.setControllerDelegate(&recorder);
        bus->unplug(device);
        orvik::dispatchMainLoop();
    }
}

// The wait for a part's return after its data counts its own six looks, whatever looks the wait for DFU mode
// took before: a part that took two looks to come back in DFU mode, and whose new firmware never starts, fails
// 12 s after its reset.
TEST_F(DfuDownloadTest, TheWaitAfterTheDataCountsItsOwnLooks) {
    auto config = csr();
    config.reenumerationDelay = 2500;  // two looks of 1 s find nothing
    config.downloadPollTimeout = 0;
    config.manifestPollTimeout = 0;
    auto device = plugDfu(config, {12});
    device->setFaults({.newImageDoesNotStart = true});
    facade.listConnectedDFUDevices();
    orvik::dispatchMainLoop();
    Recorder local;
    facade.setControllerDelegate(&local);
    ASSERT_TRUE(startSmallCsr(12));
    const auto has = [&](const Report& wanted) {
        const auto reports = local.reports();
        return std::find(reports.begin(), reports.end(), wanted) != reports.end();
    };
    // The clock moves until the part is in DFU mode, then stands until the reset after the data is out.
    for (int i = 0; i < 200 && !has({'C', 2, 4, 0}); ++i) {
        clock.advance(50ms);
        orvik::dispatchMainLoop();
    }
    ASSERT_TRUE(has({'C', 2, 4, 0}));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!has({'P', 5, 13, 0}) && std::chrono::steady_clock::now() < deadline) {
        orvik::dispatchMainLoop();
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(has({'P', 5, 13, 0}));
    expectTheSixthLookToFail(local);
    facade.setControllerDelegate(&recorder);
}

TEST_F(DfuDownloadTest, ADeviceBackInApplicationModeIsDetachedFiveTimesMore) {
    auto device = plugDfu(csr());
    device->setFaults({.returnInRuntimeMode = true});
    facade.listConnectedDFUDevices();
    orvik::dispatchMainLoop();
    const auto path = writeFile(withSuffix(csrImage("CSR-dfu1", 1, 16, "", {}), 1, csrProduct, 1));
    ASSERT_TRUE(facade.startDownload(path.c_str(), location()));
    runToEnd();
    std::vector<Report> expected = {{'S', 2, 1, 0}};
    for (int attempt = 1; attempt <= 5; ++attempt)
        expected.push_back({'P', 2, 3, 0, double(attempt), 5});
    expected.push_back({'C', 2, 3, 29});
    EXPECT_EQ(recorder.reports(), expected);
    const auto log = device->requestLog();
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const SetupPacket& p) { return p.request == dfu::DETACH; }), 6);
}

TEST_F(DfuDownloadTest, RefusedStartsLeaveNoUpdateDevice) {
    auto device = plugDfu(csr());
    facade.listConnectedDFUDevices();
    orvik::dispatchMainLoop();
    const auto good = writeFile(withSuffix(csrImage("CSR-dfu1", 1, 16, "", {}), 1, csrProduct, 1));
    Bytes broken = withSuffix({1, 2, 3}, 1, 2, 3);
    broken[0] ^= 1;
    EXPECT_FALSE(facade.startDownload(good.c_str(), at(7)));
    EXPECT_FALSE(facade.startDownload((dir_ / "absent.dfu").c_str(), location()));
    EXPECT_FALSE(facade.startDownload(writeFile(broken, "broken.dfu").c_str(), location()));
    EXPECT_FALSE(facade.startDownload(nullptr, location()));
    EXPECT_FALSE(facade.dfuController->updateDevice());
    EXPECT_TRUE(recorder.reports().empty());
    // Arrivals are still reported.
    const auto before = recorder.raw().size();
    plugDfu(csr(), {4});
    orvik::dispatchMainLoop();
    EXPECT_EQ(recorder.raw().size(), before + 1);

    // While a run sends its data a second start is refused, and the run goes on to its one good end.
    plugListedInDfuMode(csr(), 6);
    ASSERT_TRUE(facade.startDownload(good.c_str(), at(6)));
    EXPECT_FALSE(facade.startDownload(good.c_str(), at(6)));
    runToEnd();
    EXPECT_EQ(recorder.finals(), (std::vector<Report>{{'C', 5, 12, 0}}));
    recorder.clear();

    // A part whose interface another program holds ends its run and has its record let go: that record starts
    // nothing more until the part is listed again.
    auto held = plugListedInDfuMode(csr(), 5);
    held->refuseClaims(100);
    ASSERT_TRUE(facade.startDownload(good.c_str(), at(5)));
    runToEnd();
    runFor(60s);  // longer than any wait for the part: nothing goes on after the end
    EXPECT_EQ(recorder.finals(), (std::vector<Report>{{'C', 2, 1, 5}}));
    recorder.clear();
    EXPECT_FALSE(facade.startDownload(good.c_str(), at(5)));
    EXPECT_TRUE(recorder.reports().empty());
}

// A delegate may start the next run from the report that ends one, on the main loop as that report comes (the
// step that sent it has not returned yet): the next run goes ahead whole, whether the first ended well, was
// refused at its start or lost its part in the wait for DFU mode; the first lets go of nothing of the next, and
// the next run's wait has every one of its looks (its part is back in DFU mode only after five more detaches).
TEST_F(DfuDownloadTest, TheNextRunStartedFromTheReportThatEndsOneGoesAhead) {
    struct Chaining : Recorder {
        std::function<void()> next;
        void QXFwuCompleted(int s, int o, int r) override {
            Recorder::QXFwuCompleted(s, o, r);
            if ((r != 0 || (s == 5 && o == 12)) && next)
                std::exchange(next, nullptr)();
        }
    };
    const Bytes image = csrImage("CSR-dfu1", 1, 16, "", {}, Bytes(100, 1));
    const auto path = writeFile(withSuffix(image, 1, csrProduct, 1));
    const struct {
        const char* what;
        bool firstInDfuMode;
        std::function<void(VirtualDfuDevice&)> firstFault;
        Report firstEnd;
    } cases[] = {
        {"after a run that ended well", true, [](VirtualDfuDevice&) {}, {'C', 5, 12, 0}},
        {"after a run refused at its start", true, [](VirtualDfuDevice& d) { d.refuseClaims(100); }, {'C', 2, 1, 5}},
        {"after a run whose part never came back",
         false,
         [](VirtualDfuDevice& d) { d.setFaults({.noReturn = true}); },
         {'C', 2, 3, 29}},
    };
    std::uint8_t port = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Chaining chain;
        facade.setControllerDelegate(&chain);
        auto config = csr();
        config.startInDfuMode = c.firstInDfuMode;
        auto first = plugDfu(config, {++port});
        c.firstFault(*first);
        auto second = plugDfu(csr(), {++port});
        second->setFaults({.runtimeReturns = 5});
        facade.listConnectedDFUDevices();
        orvik::dispatchMainLoop();
        bool started = false;
        chain.next = [&, next = at(port)] { started = facade.startDownload(path.c_str(), next); };
        ASSERT_TRUE(facade.startDownload(path.c_str(), at(port - 1)));
        runToEnd();
        EXPECT_TRUE(started);
        EXPECT_EQ(chain.finals(), (std::vector<Report>{c.firstEnd, {'C', 5, 12, 0}}));
        EXPECT_EQ(second->runningImage(), image);
        EXPECT_EQ(first->runningImage() == image, c.firstEnd.result == 0);
        EXPECT_FALSE(facade.dfuController->updateDevice());
        facade.setControllerDelegate(&recorder);
        bus->unplug(first);
        bus->unplug(second);
        orvik::dispatchMainLoop();
    }
}

// A broken file is refused by the start itself: the device sees no request and keeps its image.
TEST_F(DfuDownloadTest, BrokenFilesSendNothing) {
    const Bytes image = csrImage("CSR-dfu2", 2, 104, "new firmware", {}, Bytes(3000, 0x5A));
    const Bytes good = withSuffix(image, orvik::hid::makerVendorId(), csrProduct, 0x0100);
    const auto changed = [&](std::size_t fromEnd, std::uint8_t value, bool fixCrc = true) {
        Bytes file = good;
        file[file.size() - fromEnd] = value;
        if (fixCrc)
            setSuffixCrc(file);
        return file;
    };
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"CRC off by one", changed(4, std::uint8_t(good[good.size() - 4] + 1), false)},
        {"a byte of the image changed",
         [&] {
             Bytes file = good;
             file[200] ^= 0x01;
             return file;
         }()},
        {"signature", changed(8, 'X')},
        {"bcdDFU not 1.0", changed(9, 0x1A)},
        {"bLength 15", changed(5, 15)},
        {"bLength past the file",
         [] {
             Bytes file = withSuffix({1, 2, 3}, orvik::hid::makerVendorId(), csrProduct, 0x0100);
             file[file.size() - 5] = 40;
             setSuffixCrc(file);
             return file;
         }()},
        {"suffix only", withSuffix({}, orvik::hid::makerVendorId(), csrProduct, 0x0100)},
        {"cut inside the suffix", Bytes(good.begin(), good.end() - 3)},
        {"empty", {}},
    };
    auto device = plugDfu(csr());
    facade.listConnectedDFUDevices();
    orvik::dispatchMainLoop();
    const auto requestsBefore = device->requestLog().size();
    const auto imageBefore = device->runningImage();
    const bool modeBefore = device->inDfuMode();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(facade.startDownload(writeFile(c.file, "broken.dfu").c_str(), location()));
        runToEnd();
    }
    EXPECT_EQ(device->requestLog().size(), requestsBefore);
    EXPECT_EQ(device->runningImage(), imageBefore);
    EXPECT_EQ(device->inDfuMode(), modeBefore);
    EXPECT_TRUE(recorder.reports().empty());
}

TEST_F(DfuDownloadTest, FileQueries) {
    const Bytes csrBytes = withSuffix(csrImage("CSR-dfu1", 1, 104, "Headset 2.1  ", {}), 0x0A12, 0x1234, 0x0201);
    const auto csrFile = writeFile(csrBytes);
    const auto plain = writeFile(withSuffix({1, 2, 3}, 1, 2, 3), "plain.dfu");
    EXPECT_TRUE(facade.isDFUFileValid(csrFile.c_str()));
    EXPECT_FALSE(facade.isDFUFileValid(nullptr));
    EXPECT_FALSE(facade.isDFUFileValid((dir_ / "none").c_str()));
    const auto info = facade.getDFUFileInfo(csrFile.c_str());
    ASSERT_TRUE(info);
    const QXFwuDfuController::FileInfo expected = {{"VendorID", std::int64_t(0x0A12)},
                                                   {"ProductID", std::int64_t(0x1234)},
                                                   {"DeviceID", std::int64_t(0x0201)},
                                                   {"DFUComment", std::string("Headset 2.1")}};
    EXPECT_EQ(*info, expected);
    EXPECT_EQ(std::get<std::string>(facade.getDFUFileInfo(plain.c_str())->at("DFUComment")), "");
    EXPECT_FALSE(facade.getDFUFileInfo(nullptr));
    EXPECT_FALSE(facade.getDFUFileInfo((dir_ / "none").c_str()));

    // A file replaced at the same path is judged anew, even one of the old file's length and time: a damaged
    // copy is refused, and a repaired one with another identity is taken with that identity.
    const auto stamp = std::filesystem::last_write_time(csrFile);
    Bytes damaged = csrBytes;
    damaged[damaged.size() / 2] ^= 0x01;
    const Bytes other = withSuffix(csrImage("CSR-dfu1", 1, 104, "Headset 2.2  ", {}), 0x0A12, 0x1235, 0x0202);
    ASSERT_EQ(other.size(), csrBytes.size());
    const struct {
        const char* what;
        const Bytes& file;
        std::optional<QXFwuDfuController::FileInfo> info;
    } replacements[] = {
        {"damaged", damaged, std::nullopt},
        {"another", other,
         QXFwuDfuController::FileInfo{{"VendorID", std::int64_t(0x0A12)},
                                      {"ProductID", std::int64_t(0x1235)},
                                      {"DeviceID", std::int64_t(0x0202)},
                                      {"DFUComment", std::string("Headset 2.2")}}},
        {"the first again", csrBytes, expected},
    };
    for (const auto& r : replacements) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(writeFile(r.file), csrFile);
        std::filesystem::last_write_time(csrFile, stamp);
        EXPECT_EQ(facade.isDFUFileValid(csrFile.c_str()), r.info.has_value());
        EXPECT_EQ(facade.getDFUFileInfo(csrFile.c_str()), r.info);
    }
}

}  // namespace
