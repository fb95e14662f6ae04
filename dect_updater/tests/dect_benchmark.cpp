// Throughput of the DECT engine's file readers and CRC, and the host time one fragment costs when a
// multi-megabyte target is written to the virtual base in virtual time.
#include "dect_updater/tests/support/engine_fixture.h"

#include <benchmark/benchmark.h>

namespace dect::testing {
namespace {

constexpr std::size_t kImageBytes = 4 << 20;

std::vector<std::uint8_t> imageBytes(std::size_t size) {
    ImageSpec spec;
    spec.size = static_cast<std::uint32_t>(size);
    spec.deviceId = kBaseId;
    return makeImage(spec);
}

// The image of 4 MiB a base takes, and one of 16 MiB: the larger shows what a reader costs per byte
// once its file no longer fits the processor's caches.
void BM_ReadHexFile(benchmark::State& state) {
    ScratchDir dir;
    const auto bytes = imageBytes(static_cast<std::size_t>(state.range(0)) << 20);
    writeFile(dir / "big.hex", toIntelHex(0x100000, bytes));
    for (auto _ : state) {
        FwuFileDataType file;
        benchmark::DoNotOptimize(ReadHexFile((dir / "big.hex").string(), file));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReadHexFile)->Arg(kImageBytes >> 20)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_ReadBinFileWithGapFilling(benchmark::State& state) {
    ScratchDir dir;
    writeFile(dir / "big.bin", imageBytes(kImageBytes));
    for (auto _ : state) {
        FwuFileDataType file;
        ReadBinFile((dir / "big.bin").string(), file, 0x8005000, 0);
        // A second block 200 bytes past the first makes the gap filling copy the whole image.
        file.blocks.push_back({file.blocks[0].end() + 200, std::vector<std::uint8_t>(512, 1)});
        IhxConcatenate(file.blocks, 256);
        benchmark::DoNotOptimize(file.blocks.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(BM_ReadBinFileWithGapFilling)->Unit(benchmark::kMillisecond);

void BM_Crc16(benchmark::State& state) {
    const auto bytes = imageBytes(1 << 20);
    const bool second = state.range(0) == 2;
    for (auto _ : state)
        benchmark::DoNotOptimize(second ? Crc16Ok(bytes) : Crc16Bad(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.SetLabel(second ? "second variant (CCITT-FALSE)" : "first variant");
}
BENCHMARK(BM_Crc16)->Arg(1)->Arg(2);

// Host time per fragment: the real time of one whole target (compare, erase, write, verify) divided by
// the fragments that crossed the link both ways. At full speed a 64-byte interrupt report takes a 1 ms
// frame; the engine should need well under 5% of that.
void BM_HostTimePerFragment(benchmark::State& state) {
    const std::uint32_t size = static_cast<std::uint32_t>(state.range(0));
    std::int64_t fragments = 0;
    for (auto _ : state) {
        state.PauseTiming();
        EngineHarness harness;
        harness.makeBase();
        harness.base->processor(1).areas[0]->size = size;
        harness.base->processor(1).writeSize = 1024;
        harness.startEngine();
        harness.openAndDiscover();
        ImageSpec spec;
        spec.address = 0x100000;
        spec.size = size;
        spec.deviceId = kBaseId;
        const std::string path = harness.hexFile("big.hex", spec.address, makeImage(spec));
        std::size_t before = 0;
        {
            std::lock_guard lock(harness.base->mutex());
            before = harness.base->reportsSeen() + harness.base->reportsSent();
        }
        state.ResumeTiming();
        FirmwareUpdate(3, path.c_str());
        if (!harness.statusSeen(QXFST_VERIFYING, 100, std::chrono::minutes(30)))
            state.SkipWithError("the target did not complete");
        state.PauseTiming();
        {
            std::lock_guard lock(harness.base->mutex());
            fragments += static_cast<std::int64_t>(harness.base->reportsSeen() + harness.base->reportsSent() - before);
        }
        harness.stop();
        state.ResumeTiming();
    }
    state.counters["fragments"] =
        benchmark::Counter(static_cast<double>(fragments), benchmark::Counter::kAvgIterations);
    state.counters["per_fragment"] =
        benchmark::Counter(static_cast<double>(fragments), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HostTimePerFragment)->Arg(2 << 20)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace dect::testing
