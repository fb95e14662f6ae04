// What the DFU library costs the host, in virtual time so the device's poll time-outs and the fixed waits
// cost nothing: host time per block of the DFU transfer and per chunk of the DfuSe walk against the
// virtual devices (the full-speed floor is at least one 1 ms frame per control transfer, three or more
// per block), and the throughput of reading a DFU file with its CRC and of the DfuSe suffix check and
// body walk. Log lines go to a sink that drops them: the figures are the library's own work.

#include "dfu_library/QXDfuSeFile.h"
#include "dfu_library/QXFwuDfuInterface.h"
#include "dfu_library/QXFwuLog.h"
#include "dfu_library/tests/dfu_file_builders.h"
#include "platform/hid/vendor_id.h"
#include "platform/main_loop/main_loop.h"
#include "platform/time/virtual_clock.h"
#include "platform/usb/simulated/simulated_backend.h"
#include "platform/usb/simulated/virtual_dfu_device.h"
#include "platform/usb/simulated/virtual_dfuse_device.h"
#include "platform/usb_location/location_id.h"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace orvik::usb;
using namespace dfu_test;
using namespace std::chrono_literals;

namespace {

// The comma expression only gives setSink a place in a namespace-scope initialiser, so the sink is
// set during static initialisation, before main starts the benchmarks.
const bool quiet = (QXFwuLog::setSink([](const std::string&, QXFwuLog::Level, const std::string&) {}), true);

// The stream is a temporary, closed and flushed at the end of its statement, so the file is whole
// when the path is returned. The names are fixed: two benchmark processes at once would overwrite
// each other's files.
std::string scratchFile(const Bytes& bytes, const char* name) {
    const auto path = std::filesystem::temp_directory_path() / (std::string("orvik-dfu-bench-") + name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path.string();
}

// i * 31 alone repeats every 256 bytes; adding i >> 9 raises the values by one every 512 bytes
// (byte 0 is 0, byte 512 is 1). Neighbouring blocks therefore differ, and a lost or swapped one
// shows when the image is compared. The whole pattern repeats after 128 KiB.
Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = std::uint8_t(i * 31 + (i >> 9));
    return b;
}

// A fresh bus and virtual clock for one iteration. Each scope object is declared after what it
// installs, so it is destroyed first and never refers to a dead bus or clock.
struct Bus {
    std::shared_ptr<SimulatedBackend> bus = SimulatedBackend::create();
    ScopedBackend busScope{*bus};
    orvik::time::VirtualClock clock;
    orvik::time::ScopedClock clockScope{clock};
    // Must name the same place as the plug(1, {2}, ...) calls in the benchmarks, or the start
    // finds no device.
    std::uint64_t location() const {
        const std::vector<std::uint8_t> ports = {2};
        return locationId(1, ports);
    }
    // Drives the main loop and the clock until the run ends. The 300 s limit is real time and
    // passes silently; callers notice a hung run by comparing the device's memory afterwards.
    template <class Running>
    void runWhile(Running running) {
        const auto deadline = std::chrono::steady_clock::now() + 300s;
        while (running() && std::chrono::steady_clock::now() < deadline) {
            orvik::dispatchMainLoop();
            // A device wait of 1 s is over after 50 passes, which sleep about 1 ms of real time in
            // all. The short sleep lets the run's own thread work.
            clock.advance(20ms);
            std::this_thread::sleep_for(20us);
        }
        // Handles what was posted between the last pass and the end of the run.
        orvik::dispatchMainLoop();
    }
};

constexpr std::size_t imageBytes = 2 * 1024 * 1024;

void DfuTransferPerBlock(benchmark::State& state) {
    const std::uint16_t product = 0x0A20;
    // The image is 108 bytes longer than its data (header and footer), 2,097,260 bytes in all.
    const Bytes image = csrImage("CSR-dfu2", 2, 104, "bench", {}, pattern(imageBytes));
    const auto path = scratchFile(withSuffix(image, orvik::hid::makerVendorId(), product, 1), "csr.dfu");
    // Keep the arguments at 4096 or below: larger transfer sizes are still sent in blocks of 4096,
    // and the block count below would be too low.
    const std::uint16_t blockSize = std::uint16_t(state.range(0));
    std::size_t blocks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Declared before the device and the facade, so it is destroyed after them and the facade
        // goes while its bus and clock are still in place.
        Bus world;
        auto config = VirtualDfuDevice::csrConfig(orvik::hid::makerVendorId(), product);
        // Starting in DFU mode leaves the detach and the wait for re-enumeration out of the
        // figure.
        config.startInDfuMode = true;
        config.transferSize = blockSize;
        auto device = std::make_shared<VirtualDfuDevice>(config);
        world.bus->plug(1, {2}, device);
        QXFwuDfuInterface facade{nullptr};
        // Listing and one turn of the main loop give the controller its record of the device
        // before the timed start needs it.
        facade.listConnectedDFUDevices();
        orvik::dispatchMainLoop();
        state.ResumeTiming();
        if (!facade.startDownload(path.c_str(), world.location())) {
            state.SkipWithError("start refused");
            // SkipWithError does not leave the loop by itself.
            break;
        }
        world.runWhile([&] { return facade.dfuController->isRunning(); });
        state.PauseTiming();
        // Compared with the timer paused. A run that failed or hit the time limit is reported as
        // an error, not as a fast result.
        if (device->runningImage() != image) {
            state.SkipWithError("image differs");
            break;
        }
        // Rounded up for the short last block: 2049 blocks per run at 1024 bytes, 513 at 4096.
        blocks += (image.size() + blockSize - 1) / blockSize;
        // The timer must be running when the loop comes round, as the next pass begins by pausing
        // it.
        state.ResumeTiming();
    }
    // A rate, inverted, is seconds per block: 6147 blocks in 6.147 s show as 1 ms.
    state.counters["per_block"] =
        benchmark::Counter(double(blocks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    ::unlink(path.c_str());
}
// Real time, because the transfer runs on a thread whose CPU time the default measure of the main
// thread would miss.
BENCHMARK(DfuTransferPerBlock)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void DfuSeWalkPerChunk(benchmark::State& state) {
    const std::uint16_t product = 0xDF11;
    const Bytes data = pattern(imageBytes / 4);  // within the 896 KiB of 128 KiB pages
    // The 512 KiB start on a 128 KiB boundary and end at 0x080A0000, covering four whole pages.
    const auto path = scratchFile(dfuseFile({{0x08020000, data}}, product), "stm.dfu");
    std::size_t chunks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Bus world;
        VirtualDfuSeDevice::Config config;
        config.vendorId = orvik::hid::makerVendorId();
        config.productId = product;
        auto device = std::make_shared<VirtualDfuSeDevice>(config);
        world.bus->plug(1, {2}, device);
        QXFwuDfuInterface facade{nullptr};
        // Only the controller, which lists the devices as it is made: a walk started here would still be
        // running when the timed start below asks, and that start is refused.
        facade.dfuseController = std::make_shared<QXFwuDfuSeController>(nullptr);
        orvik::dispatchMainLoop();
        state.ResumeTiming();
        // Unlike startDownload's bool, 0 means started here; another value is the reason for the
        // refusal and goes into the message.
        if (const int r = facade.startDfuseDownload(path.c_str(), product, world.location(), nullptr, 0); r != 0) {
            state.SkipWithError(("start refused: " + std::to_string(r)).c_str());
            break;
        }
        world.runWhile([&] { return facade.dfuseController->isRunning(); });
        state.PauseTiming();
        if (device->read(0x08020000, data.size()) != data) {
            state.SkipWithError("flash differs");
            break;
        }
        // 512 chunks per run. The 1024 is fixed here, not asked of the controller, so it has to
        // follow a change of the walk's chunk size.
        chunks += (data.size() + 1023) / 1024;
        state.ResumeTiming();
    }
    state.counters["per_chunk"] =
        benchmark::Counter(double(chunks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    ::unlink(path.c_str());
}
BENCHMARK(DfuSeWalkPerChunk)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void ReadDfuFile(benchmark::State& state) {
    // 8 MiB and the suffix. The file has just been written, so its reads normally come from the
    // page cache and not from the disk.
    const Bytes file = withSuffix(pattern(8 * 1024 * 1024), 1, 2, 3);
    const auto path = scratchFile(file, "read.dfu");
    const std::wstring wide = std::filesystem::path(path).wstring();
    for (auto _ : state) {
        DFUFile dfu;
        if (!dfu.ReadFile(wide.c_str()))
            state.SkipWithError("read failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(file.size()));
    ::unlink(path.c_str());
}
BENCHMARK(ReadDfuFile)->Unit(benchmark::kMillisecond);

void DfuSeSuffixAndWalk(benchmark::State& state) {
    std::vector<DfuSeElement> elements;
    // Eight 1 MiB elements lie back to back from 0x08000000. No device is plugged in, so the
    // addresses need not fit a real flash.
    for (std::uint32_t i = 0; i < 8; ++i)
        elements.push_back({0x08000000 + i * 0x100000, pattern(1024 * 1024)});
    const Bytes file = dfuseFile(elements, 0xDF11);
    const auto path = scratchFile(file, "walk.dfu");
    for (auto _ : state) {
        DfuSeFile f;
        f.fd = QXDfuSeFile::openDfuSeFile(path.c_str());
        // Each step runs only if the ones before it succeeded, following the file's layout: suffix
        // check, prefix, target, elements.
        bool ok = QXDfuSeFile::parseDfuSeSuffix(&f) == 16;
        QXDfuSeBodyReader reader(f);
        ok = ok && reader.readPrefix();
        QXDfuSeBodyReader::Target target;
        ok = ok && reader.readTarget(1, target);
        // ok is tested first, so the element count is not used after a failed read, and the first
        // bad element ends the walk.
        for (std::uint32_t e = 0; ok && e < target.elements; ++e) {
            QXDfuSeBodyReader::Element element;
            ok = reader.readElement(target.elements, element);
        }
        ::close(f.fd);
        if (!ok)
            state.SkipWithError("walk failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(file.size()));
    ::unlink(path.c_str());
}
BENCHMARK(DfuSeSuffixAndWalk)->Unit(benchmark::kMillisecond);

}  // namespace
