// Parsing speed of Conexant S-record text.
#include "fwu_manager/QXFwuConextantController/QXFwuSRecordParser.h"
#include "platform/logging/logging.h"
#include "srecord_lines.h"

#include <benchmark/benchmark.h>

namespace {

void BM_ParseSRecordText(benchmark::State& state) {
    orvik::logging::setLevel(orvik::logging::Level::off);
    std::string text = "S00600004844521B\n";
    for (std::uint32_t address = 0; address < 0x10000; address += 32)
        text += fwu_testing::s3Line(address, fwu_testing::pattern(32, static_cast<std::uint8_t>(address))) + "\n";
    text += "S70500000000FA\n";
    for (auto _ : state) {
        QXFwuSRecordParser parser;
        benchmark::DoNotOptimize(parser.parseText(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseSRecordText)->Unit(benchmark::kMillisecond);

}  // namespace

#include "device_list_bus.h"
#include "fwu_manager/QXFwuConextantController/QXFwuConexantController.h"
#include "platform/hid/simulated/virtual_conexant.h"
#include "platform/workers/worker_pool.h"

#include <chrono>
#include <thread>

namespace {

// A Conexant download of 64 records of 32 bytes on the simulated bus, in virtual time; the host time per
// record is what the updater costs beside the chip's 50 ms read-back wait.
class ConexantBench : public fwu_testing::DeviceListBus {
public:
    void TestBody() override {}
    struct Done : QXFwuConexantDelegate {
        bool finished = false;
        void QXFwuCompleted(int phase, int, int result) override { finished = finished || result != 0 || phase == 5; }
    };
    void runOnce(benchmark::State& state) {
        SetUp();
        startList(configuration);
        auto config = headsetConfig(0x0A30, 4);
        config.productTypeId = 0x0A30;
        auto chip = orvik::hid::VirtualConexant::create(config, 0x8000, 0x20);
        plug(chip->headset());
        std::string text;
        for (std::uint32_t k = 0; k < 64; ++k)
            text += fwu_testing::s3Line(0x1000 + k * 32, fwu_testing::pattern(32, static_cast<std::uint8_t>(k))) + "\n";
        const auto path = folder / "bench.s3";
        std::ofstream(path) << text;
        orvik::WorkerPool pool(1);
        Done done;
        auto conexant = std::make_shared<QXFwuConexantController>(*list, &done, pool);
        const auto start = std::chrono::steady_clock::now();
        conexant->startConexantDownload(path.string(), 0x0A30, chip->headset()->config().properties.locationId);
        while (!done.finished) {
            run();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        pool.waitIdle();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds / 64);
        unplug(chip->headset());
        TearDown();
    }
};

void BM_ConexantRecordHostTime(benchmark::State& state) {
    orvik::logging::setLevel(orvik::logging::Level::off);
    for (auto _ : state) {
        ConexantBench bench;
        bench.runOnce(state);
    }
}
BENCHMARK(BM_ConexantRecordHostTime)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
