// Throughput of the .xpv/.xdv reader and the sector CRC-32, and host time per SPI message of a burn on
// the simulated chip in virtual time, beside the floor the base's link puts under each message.
#include "dect_updater/csr_spi_loader/include/chiputil/flashcrc.h"
#include "dect_updater/csr_spi_loader/include/chiputil/flashdll.h"
#include "dect_updater/csr_spi_loader/include/chiputil/flashimgserial.h"
#include "dect_updater/csr_spi_loader/tests/support/chip_link.h"
#include "dect_updater/tests/support/test_images.h"
#include "platform/time/virtual_clock.h"

#include <benchmark/benchmark.h>

#include <thread>

namespace chiputil::testing {
namespace {

constexpr std::uint32_t kSector = 4096;

void BM_ReadXpvXdv(benchmark::State& state) {
    dect::testing::ScratchDir dir;
    std::string text;
    char line[32];
    for (std::uint32_t i = 0; i < 64 * kSector; ++i) {
        std::snprintf(line, sizeof line, "@%06x %04x\r\n", i, i & 0xFFFF);
        text += line;
    }
    dect::testing::writeFile(dir / "fw.xpv", text);
    dect::testing::writeFile(dir / "fw.xdv", std::string("@000000 0001\r\n"));
    for (auto _ : state) {
        FlashImage image(1025);
        benchmark::DoNotOptimize(FlashImageSerial::Serialise(&image, (dir / "fw").string().c_str()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadXpvXdv)->Unit(benchmark::kMillisecond);

void BM_SectorCrc(benchmark::State& state) {
    std::vector<std::uint16_t> words(kSector);
    for (std::uint32_t i = 0; i < kSector; ++i)
        words[i] = static_cast<std::uint16_t>(i * 7);
    for (auto _ : state)
        benchmark::DoNotOptimize(FlashCrc32(words.data(), words.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSector * 2));
}
BENCHMARK(BM_SectorCrc);

// Fragments of one message on the base's link: 65-byte reports, the first carrying 60 bytes of the
// message and each further one 63.
std::size_t fragmentsOf(std::size_t bytes) {
    return bytes <= 60 ? 1 : 1 + (bytes - 60 + 62) / 63;
}

// A full burn of a 64-sector flash in virtual time: the loader's own waits cost nothing, so what is
// measured is the host's work per SPI message. The link's floor beside it: at 1 ms per fragment, the
// request's and the reply's fragments of the average message.
void BM_BurnPerMessage(benchmark::State& state) {
    dect::testing::ScratchDir dir;
    writeBootPrograms(dir / "bluecore");
    orvik::time::VirtualClock clock;
    orvik::time::ScopedClock scoped(clock);
    std::int64_t messages = 0;
    std::int64_t fragments = 0;
    for (auto _ : state) {
        BlueCoreConfig config;
        config.sectors = 64;
        VirtualBlueCore chip(config);
        ChipLink link(&chip);
        TransportScope scope(&link, 2);
        FlashImage image(1025);
        for (std::uint32_t w = 0; w < 64 * kSector; ++w)
            image.Write(w, static_cast<std::uint16_t>(w));
        flash f;
        f.UseImage(&image);
        f.flash_burn();
        while (f.IsBusy())
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (f.GetErrorCode() != 0)
            state.SkipWithError("the burn failed");
        messages += static_cast<std::int64_t>(link.requests.size());
        for (const auto& request : link.requests)
            fragments += static_cast<std::int64_t>(fragmentsOf(request.size()));
        for (std::size_t length : link.replyLengths)
            fragments += static_cast<std::int64_t>(fragmentsOf(length));
    }
    state.counters["messages"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kAvgIterations);
    state.counters["host_s_per_message"] =
        benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["link_floor_ms_per_message"] =
        benchmark::Counter(messages > 0 ? static_cast<double>(fragments) / static_cast<double>(messages) : 0.0);
}
BENCHMARK(BM_BurnPerMessage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->ReportAggregatesOnly();

}  // namespace
}  // namespace chiputil::testing
