#include "dect_updater/csr_spi_loader/include/chiputil/bluecore_updater.h"
#include "dect_updater/csr_spi_loader/include/chiputil/bccmdprot.h"
#include "dect_updater/csr_spi_loader/tests/support/chip_link.h"
#include "dect_updater/tests/support/engine_fixture.h"
#include "dect_updater/tests/support/test_images.h"
#include "platform/time/virtual_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace chiputil::testing {
namespace {

constexpr std::uint32_t kSector = 4096;

// The engine's side as the loader sees it, with the base carrying requests straight to the chip.
class Host : public BlueCoreHost {
public:
    explicit Host(VirtualBlueCore& chip) : link_(&chip) {}
    int SendQxpMessage(std::size_t n, const std::uint8_t* r, std::size_t cap, std::uint8_t* reply,
                       std::size_t& length) override {
        return link_.SendQxpMessage(n, r, cap, reply, length);
    }
    std::uint8_t TargetAddress(std::uint8_t t) const override { return link_.TargetAddress(t); }
    std::uint32_t FwuGetWriteSize(std::uint8_t) const override { return 1024; }
    bool FileFitsBlueCore(const std::string& xdv) override {
        checked = xdv;
        return fits;
    }
    void ReportStatus(int status, int value) override {
        std::lock_guard lock(mutex_);
        statuses.emplace_back(status, value);
        changed_.notify_all();
    }
    // Waits (bounded) for a final status: 4/100, 9, 11 or 13.
    bool waitForEnd() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] {
            for (const auto& [s, v] : statuses) {
                if (s == 4 || s == 9 || s == 11 || s == 13)
                    return true;
            }
            return false;
        });
    }
    // Progress reports (status 3) told so far, and the share the last one told (-1 before any).
    int progressCount() {
        std::lock_guard lock(mutex_);
        return progressLocked();
    }
    int lastProgress() {
        std::lock_guard lock(mutex_);
        const auto last = std::find_if(statuses.rbegin(), statuses.rend(), [](const auto& s) { return s.first == 3; });
        return last == statuses.rend() ? -1 : last->second;
    }
    // Waits (bounded) until at least `count` progress reports are told.
    bool waitForProgress(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return progressLocked() >= count; });
    }
    std::vector<int> finals() {
        std::lock_guard lock(mutex_);
        std::vector<int> out;
        for (const auto& [s, v] : statuses) {
            if (s != 3)
                out.push_back(s == 4 ? 400 + v : s);
        }
        return out;
    }

    bool fits = true;
    std::string checked;
    std::vector<std::pair<int, int>> statuses;

private:
    int progressLocked() const {
        return int(std::count_if(statuses.begin(), statuses.end(), [](const auto& s) { return s.first == 3; }));
    }
    ChipLink link_;
    std::mutex mutex_;
    std::condition_variable changed_;
};

struct Updater : ::testing::Test {
    dect::testing::ScratchDir dir;
    BlueCoreConfig config;
    void SetUp() override {
        writeBootPrograms(dir / "bluecore");
        BcCmdSetPauseMs(0);
    }
    // Image files: sectors given by their first word; the rest of each sector counts up.
    std::string writeImage(const std::vector<std::uint32_t>& sectors, const std::string& extra = "") {
        std::string program;
        char line[32];
        for (std::uint32_t s : sectors) {
            for (std::uint32_t i = 0; i < kSector; ++i) {
                std::snprintf(line, sizeof line, "@%06x %04x\n", s * kSector + i - 0x10000, (s + i) & 0xFFFF);
                program += line;
            }
        }
        dect::testing::writeFile(dir / "fw.xpv", program + extra);
        dect::testing::writeFile(dir / "fw.xdv", std::string("// QX DEVICE_ID 0x1\n@000000 0001\n"));
        return (dir / "fw.xpv").string();
    }
};

// The updater's link is gone once a request of the tester's thread no longer reaches the host, which counts
// them in `probes` under `gate`.
template <typename CountingHost>
bool linkCutOff(CountingHost& host) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::uint16_t value = 0;
        const int before = [&] {
            std::lock_guard lock(host.gate);
            return host.probes;
        }();
        pttrans_read(0xFF9A, &value);
        std::lock_guard lock(host.gate);
        if (host.probes == before)
            return true;
    }
    return false;
}

TEST_F(Updater, SpiUpdateBurnsReportsProgressAndEndsWithFull) {
    config.sectors = 64;
    VirtualBlueCore chip(config);
    Host host(chip);
    BlueCoreUpdater updater(host);
    updater.pollMs = 2;
    const std::string path = writeImage({16, 17, 40});
    ASSERT_TRUE(updater.StartSpiUpdate(path));
    ASSERT_TRUE(host.waitForEnd());
    EXPECT_EQ(host.finals(), std::vector<int>{400 + 100});
    EXPECT_EQ(host.checked, (dir / "fw.xdv").string());
    for (std::uint32_t s : {16u, 17u, 40u}) {
        for (std::uint32_t i = 0; i < kSector; ++i)
            ASSERT_EQ(chip.flash[s * kSector + i], (s + i) & 0xFFFF);
    }
    EXPECT_EQ(chip.flash[0], 0x0001);  // the data part's word 0
    EXPECT_EQ(chip.flash[kSector], 0xFFFF);
    EXPECT_FALSE(chip.stopped());  // restarted after the burn
}

// The image's identity is read from the file beside it named with .xdv: an .xpv or .xdv extension (in any
// case) gives way to it, any other name gets it added, and a dot in a folder's name is no extension.
TEST_F(Updater, TheImagesIdentityIsReadFromItsXdvNamesake) {
    const struct {
        const char* path;
        const char* xdv;
    } cases[] = {
        {"fw.xpv", "fw.xdv"},
        {"/images/fw.xpv", "/images/fw.xdv"},
        {"/images/FW.XPV", "/images/FW.xdv"},
        {"/images/fw.xdv", "/images/fw.xdv"},
        {"/images/fw.bin", "/images/fw.bin.xdv"},
        {"/images/fw", "/images/fw.xdv"},
        {"fw", "fw.xdv"},
        {"/images/v1.2/fw", "/images/v1.2/fw.xdv"},
    };
    for (const auto& c : cases) {
        VirtualBlueCore chip(config);
        Host host(chip);
        host.fits = false;  // the check ends the job before any image is read
        BlueCoreUpdater updater(host);
        ASSERT_TRUE(updater.StartSpiUpdate(c.path)) << c.path;
        ASSERT_TRUE(host.waitForEnd()) << c.path;
        EXPECT_EQ(host.finals(), std::vector<int>{9}) << c.path;
        EXPECT_EQ(host.checked, c.xdv) << c.path;
    }
}

TEST_F(Updater, EarlyEndsAndFailuresReportOneStatus) {
    struct Case {
        const char* name;
        std::function<void(Host&, VirtualBlueCore&, std::string&)> arrange;
        int status;
    };
    const Case cases[] = {
        {"FileForAnotherDevice", [](Host& h, VirtualBlueCore&, std::string&) { h.fits = false; }, 9},
        {"NoImageFiles", [](Host&, VirtualBlueCore&, std::string& p) { p += ".missing.xpv"; }, 11},
        {"ChipWillNotStop", [](Host&, VirtualBlueCore& c, std::string&) { c.faults.refuseAll = true; }, 11},
        {"SectorWillNotBurn", [](Host&, VirtualBlueCore& c, std::string&) { c.faults.burnCorrupt[16] = 9; }, 11},
        {"Unplugged", [](Host&, VirtualBlueCore& c, std::string&) { c.faults.failAfterMessages = 80; }, 11},
        // Burned, but the chip will not run again: the image is there, the update is not done.
        {"ChipWillNotRestart", [](Host&, VirtualBlueCore& c, std::string&) { c.faults.wontRestart = true; }, 11},
    };
    for (const Case& c : cases) {
        VirtualBlueCore chip(config);
        Host host(chip);
        auto updater = std::make_unique<BlueCoreUpdater>(host);
        updater->pollMs = 2;
        std::string path = writeImage({16});
        c.arrange(host, chip, path);
        ASSERT_TRUE(updater->StartSpiUpdate(path));
        ASSERT_TRUE(host.waitForEnd()) << c.name;
        updater.reset();  // the worker is joined: every report is in
        EXPECT_EQ(host.finals(), std::vector<int>{c.status}) << c.name;
    }
    // Data beyond its part is an image error: no burn.
    VirtualBlueCore chip(config);
    Host host(chip);
    auto updater = std::make_unique<BlueCoreUpdater>(host);
    ASSERT_TRUE(updater->StartSpiUpdate(writeImage({16}, "@zz 1\n")));
    ASSERT_TRUE(host.waitForEnd());
    updater.reset();
    EXPECT_EQ(host.finals(), std::vector<int>{11});
    EXPECT_EQ(chip.sectorsProgrammed(), 0);
}

// The loader holds images of up to 1025 sectors: one with data in its last sector is burned there, one with
// data past it is refused as an image error before the chip is touched (nothing half burned).
TEST_F(Updater, AnImageBeyondTheLoadersSectorsIsRefusedUnburned) {
    config.sectors = 1026;
    const struct {
        std::uint32_t lastSector;
        std::vector<int> finals;
    } cases[] = {{1024, {400 + 100}}, {1025, {11}}};
    for (const auto& c : cases) {
        VirtualBlueCore chip(config);
        Host host(chip);
        BlueCoreUpdater updater(host);
        updater.pollMs = 2;
        ASSERT_TRUE(updater.StartSpiUpdate(writeImage({16, c.lastSector})));
        ASSERT_TRUE(host.waitForEnd()) << c.lastSector;
        EXPECT_EQ(host.finals(), c.finals) << c.lastSector;
        if (c.finals.front() == 11) {
            EXPECT_EQ(chip.sectorsProgrammed(), 0);
        } else {
            EXPECT_EQ(chip.flash[c.lastSector * kSector + 1], (c.lastSector + 1) & 0xFFFF);
        }
    }
}

void putText(VirtualBlueCore& chip, std::uint16_t key, const std::string& text) {
    std::vector<std::uint16_t> words((text.size() + 1) / 2);
    for (std::size_t i = 0; i < text.size(); ++i)
        words[i / 2] |= static_cast<std::uint16_t>(static_cast<std::uint8_t>(text[i]) << (8 * (i % 2)));
    chip.psStore[{1, key}] = words;
}

TEST_F(Updater, BluetoothPresence) {
    VirtualBlueCore chip(config);
    Host host(chip);
    BlueCoreUpdater updater(host);
    putText(chip, 0x0108, "Orvik DECT");
    chip.psStore[{1, 0x029C}] = {4, 2, 17};
    chip.psStore[{1, 0x02A6}] = {'b', '1', '2', '3', '4'};  // one character per word
    char name[32];
    char version[64];
    ASSERT_TRUE(updater.IsBluetoothPresent(name, sizeof name, version, sizeof version, 2));
    EXPECT_STREQ(name, "Orvik DECT");
    EXPECT_STREQ(version, "4.2.17 b1234");
    // A small name buffer takes (size - 1) / 2 words; a short version buffer reads nothing.
    char small[6];
    char tiny[16];
    std::memset(tiny, 'x', sizeof tiny);
    ASSERT_TRUE(updater.IsBluetoothPresent(small, sizeof small, tiny, sizeof tiny, 2));
    EXPECT_STREQ(small, "Orvi");
    EXPECT_STREQ(tiny, "");
    // The name takes the whole words that fit with its end: a buffer of n bytes holds (n - 1) / 2 of them.
    const struct {
        std::size_t size;
        const char* name;
    } cuts[] = {{1, ""}, {3, "Or"}, {7, "Orvik "}, {10, "Orvik DE"}, {11, "Orvik DECT"}, {13, "Orvik DECT"}};
    for (const auto& c : cuts) {
        std::vector<char> buffer(c.size, 'x');
        ASSERT_TRUE(updater.IsBluetoothPresent(buffer.data(), buffer.size(), version, sizeof version, 2)) << c.size;
        EXPECT_STREQ(buffer.data(), c.name) << c.size;
    }
    // Without the version key.
    chip.psStore.erase({1, 0x029C});
    char cut[20];
    ASSERT_TRUE(updater.IsBluetoothPresent(name, sizeof name, cut, sizeof cut, 2));
    EXPECT_STREQ(cut, "?.?.?b1234");
    // A chip without a name gives an empty one, not what the buffer held.
    chip.psStore.erase({1, 0x0108});
    std::memset(name, 'x', sizeof name);
    ASSERT_TRUE(updater.IsBluetoothPresent(name, sizeof name, cut, sizeof cut, 2));
    EXPECT_STREQ(name, "");
    chip.faults.noAnswer = true;
    EXPECT_FALSE(updater.IsBluetoothPresent(name, sizeof name, version, sizeof version, 2));
    // A chip that keeps its stores apart gives the name from the implementation store
    // (the newest updater holds the link).
    config.storesApart = true;
    VirtualBlueCore apart(config);
    Host apartHost(apart);
    BlueCoreUpdater apartUpdater(apartHost);
    putText(apart, 0x0108, "Orvik DECT");
    apart.psStore[{2, 0x0108}] = {'?'};
    ASSERT_TRUE(apartUpdater.IsBluetoothPresent(name, sizeof name, cut, sizeof cut, 2));
    EXPECT_STREQ(name, "Orvik DECT");
}

TEST_F(Updater, DfuFlagClearing) {
    config.baseRunControl = false;  // targets 11 and 13 use the debug registers
    config.slutLocation = 0x0080;
    VirtualBlueCore chip(config);
    Host host(chip);
    BlueCoreUpdater updater(host);
    chip.psStore[{1, 0x02A8}] = {0x8005, 0x8000};
    EXPECT_TRUE(updater.FwuModeChange(11));
    EXPECT_EQ(chip.psStore[(std::pair<int, std::uint16_t>{0, 0x02A8})], (std::vector<std::uint16_t>{0x0005, 0x8000}));
    EXPECT_TRUE(host.statuses.empty());

    ASSERT_TRUE(updater.FwuModeChangeAsync(11));
    ASSERT_TRUE(host.waitForEnd());
    EXPECT_EQ(host.finals(), std::vector<int>{13});

    host.statuses.clear();
    chip.psStore.clear();  // five failed reads
    ASSERT_TRUE(updater.FwuModeChangeAsync(13));
    ASSERT_TRUE(host.waitForEnd());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(host.finals(), std::vector<int>{11});
}

// A chip keeps its stores apart: the flag is read from the implementation store, not the factory one,
// and the cleared word goes back there, the factory store left as it was.
TEST_F(Updater, DfuFlagIsClearedInTheImplementationStore) {
    config.baseRunControl = false;
    config.slutLocation = 0x0080;
    config.storesApart = true;
    VirtualBlueCore chip(config);
    Host host(chip);
    BlueCoreUpdater updater(host);
    chip.psStore[{1, 0x02A8}] = {0x8005, 0x8000};
    chip.psStore[{2, 0x02A8}] = {0x8001, 0x0000};
    EXPECT_TRUE(updater.FwuModeChange(11));
    EXPECT_EQ(chip.psStore[(std::pair<int, std::uint16_t>{1, 0x02A8})], (std::vector<std::uint16_t>{0x0005, 0x8000}));
    EXPECT_EQ(chip.psStore[(std::pair<int, std::uint16_t>{2, 0x02A8})], (std::vector<std::uint16_t>{0x8001, 0x0000}));
}

// Whatever goes wrong, the flag clearing ends with one outcome: a chip that does not answer, a key that reads
// back empty, a store that will not take the cleared flag (tried five times), or a chip that takes it but
// will not restart.
TEST_F(Updater, DfuFlagClearingFailuresEndOnce) {
    config.baseRunControl = false;
    config.slutLocation = 0x0080;
    struct Case {
        const char* name;
        std::vector<std::uint16_t> key;
        std::function<void(BlueCoreFaults&)> fault;
        const char* line;
        std::size_t refusedWrites;
    };
    const auto none = [](BlueCoreFaults&) {};
    const Case cases[] = {
        {"Silent",
         {0x8001},
         [](BlueCoreFaults& f) { f.noAnswer = true; },
         "ERROR: Not able to initialize Bluecore 11",
         0},
        {"EmptyKey", {}, none, "ERROR: Not able to read the value of ps-key: 02A8", 0},
        {"KeyWontTakeTheWrite",
         {0x8001},
         [](BlueCoreFaults& f) { f.psWriteRefused = true; },
         "ERROR: Not able to write ps-key: 02A8",
         5},
        {"WontRestart",
         {0x8001},
         [](BlueCoreFaults& f) { f.wontReset = true; },
         "ERROR: Not able to reset and start the Bluecore 11",
         0},
    };
    for (const Case& c : cases) {
        dect::testing::LogCapture log;
        VirtualBlueCore chip(config);
        Host host(chip);
        BlueCoreUpdater updater(host);
        chip.psStore[{1, 0x02A8}] = c.key;
        c.fault(chip.faults);
        ASSERT_TRUE(updater.FwuModeChangeAsync(11)) << c.name;
        ASSERT_TRUE(host.waitForEnd()) << c.name;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(host.statuses, (std::vector<std::pair<int, int>>{{11, 0}})) << c.name;
        EXPECT_TRUE(log.contains(c.line)) << c.name;
        EXPECT_EQ(log.count("WARNING: Not able to write data to ps-key: 02A8"), c.refusedWrites) << c.name;
        if (c.refusedWrites > 0) {
            EXPECT_EQ(chip.psStore.count({0, 0x02A8}), 0u) << c.name;
        }
    }
}

// One BlueCore job at a time: while one runs, a burn or a flag clearing asked for is refused at once with a
// device error, and the job that runs goes on to its own end; after it, the next one is taken.
TEST_F(Updater, ASecondJobWhileOneRunsIsRefused) {
    // Holds the burn's worker at its first step until the test lets it go.
    class HeldHost : public Host {
    public:
        using Host::Host;
        bool FileFitsBlueCore(const std::string& xdv) override {
            std::unique_lock lock(gate);
            entered = true;
            moved.notify_all();
            moved.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
            return Host::FileFitsBlueCore(xdv);
        }
        std::mutex gate;
        std::condition_variable moved;
        bool entered = false;
        bool released = false;
    };
    VirtualBlueCore chip(config);
    HeldHost host(chip);
    host.fits = false;
    BlueCoreUpdater updater(host);
    const std::string path = writeImage({16});
    ASSERT_TRUE(updater.StartSpiUpdate(path));
    {
        std::unique_lock lock(host.gate);
        ASSERT_TRUE(host.moved.wait_for(lock, std::chrono::seconds(20), [&] { return host.entered; }));
    }
    EXPECT_FALSE(updater.StartSpiUpdate(path));
    EXPECT_FALSE(updater.FwuModeChangeAsync(11));
    // A flag clearing on the caller's own thread that fails in the meantime does not free the worker.
    chip.faults.noAnswer = true;
    EXPECT_FALSE(updater.FwuModeChange(11));
    EXPECT_FALSE(updater.StartSpiUpdate(path));
    EXPECT_EQ(host.statuses, (std::vector<std::pair<int, int>>{{11, 0}, {11, 0}, {11, 0}, {11, 0}}));
    {
        std::lock_guard lock(host.gate);
        host.released = true;
        host.moved.notify_all();
    }
    const auto ended = [&](std::size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (host.finals().size() < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return host.finals().size() >= n;
    };
    ASSERT_TRUE(ended(5));
    EXPECT_EQ(host.finals(), (std::vector<int>{11, 11, 11, 11, 9}));
    ASSERT_TRUE(updater.StartSpiUpdate(path));
    ASSERT_TRUE(ended(6));
    EXPECT_EQ(host.finals(), (std::vector<int>{11, 11, 11, 11, 9, 9}));
}

// The status callback runs on the job's worker: a caller that starts the next job there, on hearing the
// first one's end, is taken, and that job runs to its own end.
TEST_F(Updater, TheNextJobStartedOnHearingTheLastOnesEndIsTaken) {
    class ChainingHost : public Host {
    public:
        using Host::Host;
        void ReportStatus(int status, int value) override {
            Host::ReportStatus(status, value);
            if (status != 3 && next) {
                auto start = std::move(next);
                next = nullptr;
                taken = start();
            }
        }
        std::function<bool()> next;
        bool taken = false;
    };
    config.baseRunControl = false;
    config.slutLocation = 0x0080;
    VirtualBlueCore chip(config);
    chip.psStore[{1, 0x02A8}] = {0x8001};
    ChainingHost host(chip);
    host.fits = false;
    auto updater = std::make_unique<BlueCoreUpdater>(host);
    const std::string path = writeImage({16});
    bool secondRefused = false;  // the worker is taken from the moment the first is
    host.next = [&] {
        const bool taken = updater->FwuModeChangeAsync(11);
        secondRefused = !updater->FwuModeChangeAsync(11);
        return taken;
    };
    ASSERT_TRUE(updater->StartSpiUpdate(path));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (host.finals().size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    updater.reset();  // the worker is joined: every report is in
    EXPECT_TRUE(host.taken);
    EXPECT_TRUE(secondRefused);
    EXPECT_EQ(host.finals(), (std::vector<int>{9, 11, 13}));
    EXPECT_EQ(chip.psStore[(std::pair<int, std::uint16_t>{0, 0x02A8})], std::vector<std::uint16_t>{0x0001});
}

// An updater that goes away while its worker waits on the chip cuts the chip off first: the job ends at once
// with a device error, and nothing more reaches the chip (the flag is not cleared, the chip not restarted).
TEST_F(Updater, GoingAwayMidJobCutsTheChipOffAndEndsTheJobWithAFailure) {
    // Holds the worker's first request to the chip; requests from other threads pass and are counted.
    class HeldLinkHost : public Host {
    public:
        using Host::Host;
        int SendQxpMessage(std::size_t n, const std::uint8_t* r, std::size_t cap, std::uint8_t* reply,
                           std::size_t& length) override {
            {
                std::unique_lock lock(gate);
                if (std::this_thread::get_id() == tester) {
                    ++probes;
                } else if (!entered) {
                    entered = true;
                    moved.notify_all();
                    moved.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
                }
            }
            return Host::SendQxpMessage(n, r, cap, reply, length);
        }
        std::mutex gate;
        std::condition_variable moved;
        std::thread::id tester = std::this_thread::get_id();
        int probes = 0;
        bool entered = false;
        bool released = false;
    };
    config.baseRunControl = false;
    config.slutLocation = 0x0080;
    VirtualBlueCore chip(config);
    chip.psStore[{1, 0x02A8}] = {0x8001};
    HeldLinkHost host(chip);
    auto updater = std::make_unique<BlueCoreUpdater>(host);
    ASSERT_TRUE(updater->FwuModeChangeAsync(11));
    {
        std::unique_lock lock(host.gate);
        ASSERT_TRUE(host.moved.wait_for(lock, std::chrono::seconds(20), [&] { return host.entered; }));
    }
    std::thread goingAway([&] { updater.reset(); });
    EXPECT_TRUE(linkCutOff(host));
    const int messages = chip.messages();
    {
        std::lock_guard lock(host.gate);
        host.released = true;
        host.moved.notify_all();
    }
    goingAway.join();
    EXPECT_EQ(host.statuses, (std::vector<std::pair<int, int>>{{11, 0}}));
    EXPECT_EQ(chip.messages(), messages + 1);  // the held request only
    EXPECT_EQ(chip.psStore.count({0, 0x02A8}), 0u);
}

// Progress is told while the burn runs: a burn held with two of its three sectors written (the data part's
// sector 0 and sector 16) is reported on, with the share done, before it goes on; every report of each of its
// passes is below the 100 that only the end gives, and nothing follows the end.
TEST_F(Updater, ProgressIsReportedWhileTheBurnRunsAndNeverAfterItsEnd) {
    class HeldBurnHost : public Host {
    public:
        explicit HeldBurnHost(VirtualBlueCore& chip) : Host(chip), chip_(chip) {}
        int SendQxpMessage(std::size_t n, const std::uint8_t* r, std::size_t cap, std::uint8_t* reply,
                           std::size_t& length) override {
            if (!held && chip_.sectorsProgrammed() == 2) {
                held = true;
                reportedWhileHeld = waitForProgress(progressCount() + 1);
                valueWhileHeld = lastProgress();
            }
            return Host::SendQxpMessage(n, r, cap, reply, length);
        }
        bool held = false;
        bool reportedWhileHeld = false;
        int valueWhileHeld = -1;

    private:
        VirtualBlueCore& chip_;
    };
    VirtualBlueCore chip(config);
    HeldBurnHost host(chip);
    auto updater = std::make_unique<BlueCoreUpdater>(host);
    updater->pollMs = 2;
    ASSERT_TRUE(updater->StartSpiUpdate(writeImage({16, 40})));
    ASSERT_TRUE(host.waitForEnd());
    updater.reset();  // the worker is joined: every report is in
    EXPECT_TRUE(host.held);
    EXPECT_TRUE(host.reportedWhileHeld);
    EXPECT_GT(host.valueWhileHeld, 0);  // a sector is burned: the share done is told
    ASSERT_FALSE(host.statuses.empty());
    EXPECT_EQ(host.statuses.back(), (std::pair<int, int>{4, 100}));
    for (std::size_t k = 0; k + 1 < host.statuses.size(); ++k) {
        EXPECT_EQ(host.statuses[k].first, 3) << k;
        EXPECT_LT(host.statuses[k].second, 100) << k;
    }
}

// Progress is told once per poll interval on the suite's clock, whatever the real time: a burn whose sectors each
// take 500 ms on a virtual clock, polled every 500 ms, is told on no more often than the time it took allows (not
// early). Held with two sectors written, it is told on once the clock passes one interval (not late), and its end
// is told though the clock then stands still short of the next poll.
TEST_F(Updater, ProgressIsToldOncePerPollIntervalOfTheSuitesClock) {
    static constexpr int kPollMs = 500;
    // The suite's clock, telling when a timer is set on it.
    class WatchedClock : public orvik::time::VirtualClock {
    public:
        void callAt(orvik::time::TimePoint when, std::function<void()> task) override {
            VirtualClock::callAt(when, std::move(task));
            std::lock_guard lock(mutex);
            armed.notify_all();
        }
        std::mutex mutex;
        std::condition_variable armed;
    };
    // Holds the burn with two sectors written until the poll's timer is set, then moves the clock one interval on.
    class HeldBurnHost : public Host {
    public:
        HeldBurnHost(VirtualBlueCore& chip, WatchedClock& clock) : Host(chip), chip_(chip), clock_(clock) {}
        int SendQxpMessage(std::size_t n, const std::uint8_t* r, std::size_t cap, std::uint8_t* reply,
                           std::size_t& length) override {
            if (!held && chip_.sectorsProgrammed() == 2) {
                held = true;
                {
                    std::unique_lock lock(clock_.mutex);
                    pollArmed = clock_.armed.wait_for(lock, std::chrono::seconds(20),
                                                      [&] { return clock_.pendingTasks() > 0; });
                }
                const int before = progressCount();
                clock_.advance(std::chrono::milliseconds(kPollMs));
                toldWhileHeld = waitForProgress(before + 1);
            }
            return Host::SendQxpMessage(n, r, cap, reply, length);
        }
        bool held = false;
        bool pollArmed = false;
        bool toldWhileHeld = false;

    private:
        VirtualBlueCore& chip_;
        WatchedClock& clock_;
    };
    WatchedClock clock;
    orvik::time::ScopedClock scoped(clock);
    VirtualBlueCore chip(config);
    chip.faults.commandMs[6] = kPollMs;
    chip.faults.commandMs[7] = kPollMs;
    HeldBurnHost host(chip, clock);
    auto updater = std::make_unique<BlueCoreUpdater>(host);
    updater->pollMs = kPollMs;
    ASSERT_TRUE(updater->StartSpiUpdate(writeImage({16, 17, 40})));
    ASSERT_TRUE(host.waitForEnd());
    updater.reset();  // the worker is joined: every report is in
    EXPECT_EQ(host.finals(), std::vector<int>{400 + 100});
    EXPECT_EQ(chip.sectorsProgrammed(), 4);
    EXPECT_TRUE(host.held);
    EXPECT_TRUE(host.pollArmed);
    EXPECT_TRUE(host.toldWhileHeld);
    const auto intervals = clock.elapsed() / std::chrono::milliseconds(kPollMs);
    EXPECT_GE(intervals, 4);  // the sectors' own time
    EXPECT_GE(host.progressCount(), 1);
    EXPECT_LE(host.progressCount(), intervals);
}

// The share told is the place in the flash of the last sector the burn took up, out of one more than the chip's
// sectors, so that only the end says 100. On a chip of 64 sectors an image in sectors 0 (its data part), 16, 40
// and 41 is told, while each of them is in the chip's hands, at 0/65, 16/65, 40/65 and 41/65 of 100.
TEST_F(Updater, TheShareToldWhileBurningIsTheSectorsPlaceInTheFlash) {
    // Holds the burn at the first request after each sector is programmed until the share has been told anew.
    class SteppedHost : public Host {
    public:
        explicit SteppedHost(VirtualBlueCore& chip) : Host(chip), chip_(chip) {}
        int SendQxpMessage(std::size_t n, const std::uint8_t* r, std::size_t cap, std::uint8_t* reply,
                           std::size_t& length) override {
            const int done = chip_.sectorsProgrammed();
            if (done > held_) {
                held_ = done;
                // The second report is worked out after the burn was held here.
                if (waitForProgress(progressCount() + 2))
                    toldAt[done] = lastProgress();
            }
            return Host::SendQxpMessage(n, r, cap, reply, length);
        }
        std::map<int, int> toldAt;  // sectors programmed -> share told

    private:
        VirtualBlueCore& chip_;
        int held_ = 0;
    };
    VirtualBlueCore chip(config);
    SteppedHost host(chip);
    auto updater = std::make_unique<BlueCoreUpdater>(host);
    updater->pollMs = 2;
    ASSERT_TRUE(updater->StartSpiUpdate(writeImage({16, 40, 41})));
    ASSERT_TRUE(host.waitForEnd());
    updater.reset();  // the worker is joined: every report is in
    EXPECT_EQ(host.finals(), std::vector<int>{400 + 100});
    EXPECT_EQ(host.toldAt, (std::map<int, int>{{1, 0}, {2, 24}, {3, 61}, {4, 63}}));
}

// An updater that goes away mid-burn stops the burn itself, not only its link: when the base's next updater
// takes the transport meanwhile, nothing more of the old burn reaches the next updater's chip, and the old burn
// ends with a device error, the sector it was sending left unprogrammed.
TEST_F(Updater, ABurnStoppedMidwaySendsNothingThroughTheNextUpdatersLink) {
    // Holds the burn's first request after two sectors are programmed; the tester's own requests are counted.
    class HeldBurnHost : public Host {
    public:
        explicit HeldBurnHost(VirtualBlueCore& chip) : Host(chip), chip_(chip) {}
        int SendQxpMessage(std::size_t n, const std::uint8_t* r, std::size_t cap, std::uint8_t* reply,
                           std::size_t& length) override {
            {
                std::unique_lock lock(gate);
                if (std::this_thread::get_id() == tester) {
                    ++probes;
                } else if (!entered && chip_.sectorsProgrammed() == 2) {
                    entered = true;
                    moved.notify_all();
                    moved.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
                }
            }
            return Host::SendQxpMessage(n, r, cap, reply, length);
        }
        std::mutex gate;
        std::condition_variable moved;
        std::thread::id tester = std::this_thread::get_id();
        int probes = 0;
        bool entered = false;
        bool released = false;

    private:
        VirtualBlueCore& chip_;
    };
    VirtualBlueCore chip(config);
    HeldBurnHost host(chip);
    auto updater = std::make_unique<BlueCoreUpdater>(host);
    updater->pollMs = 2;
    ASSERT_TRUE(updater->StartSpiUpdate(writeImage({16, 17, 40})));
    {
        std::unique_lock lock(host.gate);
        ASSERT_TRUE(host.moved.wait_for(lock, std::chrono::seconds(20), [&] { return host.entered; }));
    }
    std::thread goingAway([&] { updater.reset(); });
    EXPECT_TRUE(linkCutOff(host));
    VirtualBlueCore next(config);
    Host nextHost(next);
    BlueCoreUpdater nextUpdater(nextHost);
    // Two more reports of the going worker: the second comes from a round that began after the stop.
    EXPECT_TRUE(host.waitForProgress(host.progressCount() + 2));
    {
        std::lock_guard lock(host.gate);
        host.released = true;
        host.moved.notify_all();
    }
    goingAway.join();
    EXPECT_EQ(next.messages(), 0);
    EXPECT_EQ(host.finals(), std::vector<int>{11});
    EXPECT_EQ(chip.sectorsProgrammed(), 2);
    EXPECT_EQ(chip.flash[17 * kSector + 1], 0xFFFF);
}

}  // namespace
}  // namespace chiputil::testing
