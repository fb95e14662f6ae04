// Parsing speed of Conexant S-record text.
#include "fwu_manager/QXFwuConextantController/QXFwuSRecordParser.h"
#include "platform/logging/logging.h"
#include "srecord_lines.h"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>

namespace {

// The text is built once, before the timed loop, so only parsing is measured. It holds 0x10000 /
// 32 = 2048 data records between a header and a terminator.
void BM_ParseSRecordText(benchmark::State& state) {
    orvik::logging::setLevel(orvik::logging::Level::off);
    std::string text = "S00600004844521B\n";
    // The cast keeps the low byte of the address, so the value given to pattern repeats every 256
    // bytes: 0, 32 and so on to 224, then 0 again.
    for (std::uint32_t address = 0; address < 0x10000; address += 32)
        text += fwu_testing::s3Line(address, fwu_testing::pattern(32, static_cast<std::uint8_t>(address))) + "\n";
    text += "S70500000000FA\n";
    for (auto _ : state) {
        // A new parser for each pass keeps records of an earlier pass from adding to the work.
        // DoNotOptimize keeps the compiler from dropping the unused result.
        QXFwuSRecordParser parser;
        benchmark::DoNotOptimize(parser.parseText(text));
    }
    // Throughput is counted in characters of S-record text, not in the payload bytes they encode.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseSRecordText)->Unit(benchmark::kMillisecond);

// The file reader on an image of 16 MiB (the chip's 64 KiB over and over, as scripts/compare-tools.sh
// writes it): the text is read a piece at a time, so its speed per byte is the small text's.
void BM_ReadSRecordFile(benchmark::State& state) {
    orvik::logging::setLevel(orvik::logging::Level::off);
    std::string chip;
    for (std::uint32_t address = 0; address < 0x10000; address += 32)
        chip += fwu_testing::s3Line(address, fwu_testing::pattern(32, static_cast<std::uint8_t>(address))) + "\n";
    // The process id in the name keeps two benchmark processes running at once from overwriting
    // each other's image.
    const auto path = std::filesystem::temp_directory_path() / ("srecord-benchmark-" + std::to_string(::getpid()));
    std::size_t size = 0;
    {
        // The stream lives in its own block so that it is flushed and closed before the parser
        // opens the file. Binary mode keeps the written size equal to the text's length.
        std::ofstream file(path, std::ios::binary);
        // The argument is in MiB of payload: 16 << 20 is 16777216, and divided by 0x10000 that
        // gives 256 copies. Each copy repeats the same addresses from 0 to 0xFFFF.
        for (std::int64_t k = 0; k < (state.range(0) << 20) / 0x10000; ++k)
            file << chip;
        file << "S70500000000FA\n";
        size = static_cast<std::size_t>(file.tellp());
    }
    for (auto _ : state) {
        QXFwuSRecordParser parser;
        if (parser.parseFile(path.string()) != QXFwuSRecordParser::kParsed)
            state.SkipWithError("the image was refused");
        benchmark::DoNotOptimize(parser.parsedDataArr().data());
    }
    std::filesystem::remove(path);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ReadSRecordFile)->Arg(16)->Unit(benchmark::kMillisecond);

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
    // An empty body lets the fixture be created as a plain object. No test runner drives it, so
    // runOnce calls SetUp and TearDown itself.
    void TestBody() override {}
    struct Done : QXFwuConexantDelegate {
        bool finished = false;
        // Once set, finished stays set. An error in any phase sets it as well as completion of
        // phase 5, so a failed download also ends the wait in runOnce.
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
        // The 64 records are contiguous, starting at 0x1000 and with the last at 0x1000 + 63 * 32
        // = 0x17E0.
        for (std::uint32_t k = 0; k < 64; ++k)
            text += fwu_testing::s3Line(0x1000 + k * 32, fwu_testing::pattern(32, static_cast<std::uint8_t>(k))) + "\n";
        const auto path = folder / "bench.s3";
        // The temporary stream is destroyed at the end of this statement, which closes the file
        // before the controller is asked to read it.
        std::ofstream(path) << text;
        orvik::WorkerPool pool(1);
        Done done;
        auto conexant = std::make_shared<QXFwuConexantController>(*list, &done, pool);
        const auto start = std::chrono::steady_clock::now();
        conexant->startConexantDownload(path.string(), 0x0A30, chip->headset()->config().properties.locationId);
        // Each turn advances the simulated bus, then sleeps briefly so the pool's thread can do
        // its share. These sleeps fall inside the measured host time.
        while (!done.finished) {
            run();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        // The worker must be idle before the controller, delegate and chip go out of scope.
        // Waiting before the clock is read also counts its remaining work.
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
// SetIterationTime only takes effect with UseManualTime. The iteration count is fixed because the
// reported time is per record, far shorter than the download that each iteration really runs.
BENCHMARK(BM_ConexantRecordHostTime)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

#include "dfu_library/tests/dfu_file_builders.h"
#include "fwu_manager/QXFwuManager.h"
#include "fwu_manager/QXFwuSitelBootLoaderController.h"
#include "fwu_manager/QXFwuTandrilOfficeController.h"
#include "tandril_product.h"

namespace {

using namespace std::chrono_literals;

std::shared_ptr<QXFwuTarget> benchTarget(std::int32_t id, std::int32_t protocol, const std::string& file) {
    auto t = std::make_shared<QXFwuTarget>(protocol);
    t->setTargetID(id);
    t->setTargetFile(file);
    return t;
}

// Whole controller runs on the update bench in virtual time; the host time of a run is divided by the
// engine blocks (writes to the DECT base) and DFU blocks (DNLOAD requests) it took.
class ControllerBench : public fwu_testing::UpdateBench {
public:
    void TestBody() override {}
    // True for failure as well as success: any completion with a non-zero result, or one for phase
    // 5, stops the pumping. Use succeeded to tell which it was.
    bool ended() const {
        for (const auto& c : delegate.calls)
            if (c.kind == 'C' && (c.result != 0 || c.phase == 5))
                return true;
        return false;
    }
    // Stricter than ended: the last completion must itself be phase 5, operation 12 with result 0.
    // It reads the delegate's recorded calls, so it can be asked after a run has returned.
    bool succeeded() const {
        const auto done = delegate.of('C');
        return !done.empty() && done.back().phase == 5 && done.back().operation == 12 && done.back().result == 0;
    }

    double bootLoaderRun() {
        SetUp();
        startList(configuration);
        QXFwuDfuInterface dfu;
        // The USB identity, the simulated base and the device record below must all name port 6
        // and product 0x0B32, since together they describe one device.
        usbIdentity(6, 0x0B32, true);
        auto& base = dectBase(6, 0x0B32, 0x0B32, true);
        auto device = std::make_shared<QXFwuUIDfuDevice>();
        device->setIsDfuDevice(true);
        device->setProductID(0x0B32);
        device->setLocationID(location(6));
        const auto targets = std::vector{benchTarget(38, 4, "x"), benchTarget(39, 4, baseImageFile("b.hex", 1)),
                                         benchTarget(38, 4, baseImageFile("c.hex", 2))};
        auto controller = QXFwuSitelBootLoaderController::create(&delegate, *list, dfu, 0x0B32);
        const auto start = std::chrono::steady_clock::now();
        controller->startDownloadtoDevice(device, targets);
        pumpUntil([&] { return ended(); }, 120s);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::size_t blocks = 0;
        {
            // The write counter is read under the base's own mutex, and the inner block releases
            // the lock before the controller is stopped.
            std::lock_guard lock(base.mutex());
            blocks = base.processor(1).writes;
        }
        controller->stop();
        // The list and the DFU interface outlive the local controller, so both are pointed back at
        // the fixture's controller before the local one is released. The explicit this-> is needed
        // because the local variable hides the member of the same name.
        list->setControllerDelegate(&this->controller);
        dfu.setControllerDelegate(&this->controller);
        controller.reset();
        TearDown();
        // A run without a single write divides by 1 instead of 0.
        return seconds / static_cast<double>(std::max<std::size_t>(blocks, 1));
    }

    // Writes a CSR image with a DFU suffix for the given product into the scratch folder and
    // returns its path. The payload length of 30000 is repeated in tandrilRun's block arithmetic,
    // so change both together.
    std::string dfuFile(const std::string& name, std::uint16_t product) {
        const auto bytes = dfu_test::csrImage("CSR-dfu2", 2, 104, name, {}, std::vector<std::uint8_t>(30000, 0x33));
        const auto path = scratch / name;
        dect::testing::writeFile(path, dfu_test::withSuffix(bytes, orvik::hid::makerVendorId(), product, 0x0100));
        return path.string();
    }

    double tandrilRun() {
        SetUp();
        startList(configuration);
        QXFwuDfuInterface dfu;
        dfu.listConnectedDFUDevices();
        settle();
        fwu_testing::TandrilProduct product(*this);
        product.showBase();
        const auto targets = std::vector{benchTarget(36, 1, dfuFile("h.dfu", fwu_testing::kHeadsetDfu)),
                                         benchTarget(17, 4, baseImageFile("b.hex", 3)),
                                         benchTarget(37, 1, dfuFile("c.dfu", fwu_testing::kBlueCoreDfu))};
        auto controller = QXFwuTandrilOfficeController::create(&delegate, *list, dfu);
        const auto start = std::chrono::steady_clock::now();
        controller->startDownloadtoDevice(fwu_testing::kBase, location(fwu_testing::kTandrilPort), targets);
        std::size_t dfuBlocks = 0;
        pumpUntil(
            [&] {
                // The condition has a side effect: each poll moves the simulated product one step
                // on before checking for the end, so the product keeps pace with the controller.
                product.step();
                return ended();
            },
            300s);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // 30000-byte images in 1024-byte blocks, twice, and the Sitel base's writes of 0x200 bytes.
        dfuBlocks = 2 * (30000 + 1023) / 1024;
        const std::size_t blocks = dfuBlocks + 0x2000 / 0x200;
        controller->stop();
        list->setControllerDelegate(&this->controller);
        dfu.setControllerDelegate(&this->controller);
        controller.reset();
        product.unplug();
        settle();
        TearDown();
        return seconds / static_cast<double>(blocks);
    }
};

// The same through the facade: a CSR part, a DECT base and a DfuSe part already in their update modes.
class FacadeBench : public ControllerBench {
public:
    enum class Kind { csr, dect, dfuse };
    // Sets up one simulated part on port 5, updates it through the manager and returns host
    // seconds per block. Of part, stm and base, only the one for the chosen kind is set, and the
    // counting below depends on that.
    double run(Kind kind) {
        const bool dect = kind == Kind::dect;
        SetUp();
        startList(configuration);
        orvik::WorkerPool pool(1);
        // The list moves into the manager, so this run has no delegates to hand back at the end,
        // unlike the controller runs above.
        auto manager = std::make_unique<QXFwuManager>(&delegate, std::move(list), pool);
        manager->listConnectedDFUDevices();
        std::shared_ptr<orvik::usb::VirtualDfuDevice> part;
        std::shared_ptr<orvik::usb::VirtualDfuSeDevice> stm;
        dect::testing::VirtualDectBase* base = nullptr;
        std::string file;
        // These numbers are the protocol codes: 4 for SITEL_HID, 1 for CSR_DFU and, set in the
        // DfuSe branch, 2 for ST_DFU.
        int protocol = dect ? 4 : 1;
        if (kind == Kind::dfuse) {
            // The Ardel 70 in its update mode, 30000 bytes in chunks of 1024.
            orvik::usb::VirtualDfuSeDevice::Config c;
            c.vendorId = orvik::hid::makerVendorId();
            c.productId = 0x0E31;
            stm = dfuSePartAt(5, c);
            file = (scratch / "s.dfu").string();
            dect::testing::writeFile(
                file, dfu_test::dfuseFile({{0x08000000, std::vector<std::uint8_t>(30000, 0x5A)}}, 0x0E31));
            protocol = 2;
        } else if (dect) {
            usbIdentity(5, 0x0B21, true);
            base = &dectBase(5, 0x0B21, 0x0B20);
            base->addProcessor(dect::testing::taldorUsbProcessor());
            file = baseImageFile("d.hex", 3);
        } else {
            part = dfuPart(5, 0x0A11, 0x0A11);
            file = dfuFile("c.dfu", 0x0A11);
        }
        // Lets the arrival of the part be handled before the clock starts, so that only the update
        // is timed.
        settle();
        const auto start = std::chrono::steady_clock::now();
        manager->startDownloadtoDevice(location(5), {benchTarget(3, protocol, file)});
        pumpUntil([&] { return ended(); }, 300s);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::size_t blocks = 0;
        if (dect) {
            std::lock_guard lock(base->mutex());
            blocks = base->processor(1).writes;
        } else if (stm) {
            // Counting from block number 2 leaves out the commands. With chunks of 1024, 30000
            // bytes make 30 data requests, numbered 2 to 31.
            for (const auto& setup : stm->requestLog())  // data blocks; block 0 carries the commands
                blocks += setup.request == orvik::usb::dfu::DNLOAD && setup.value >= 2 ? 1 : 0;
        } else {
            for (const auto& setup : part->requestLog())
                blocks += setup.request == orvik::usb::dfu::DNLOAD ? 1 : 0;
        }
        // The manager goes first, while the pool it refers to still exists. Settling and waiting
        // for the pool then finish leftover work before the fixture is torn down.
        manager.reset();
        settle();
        pool.waitIdle();
        TearDown();
        return seconds / static_cast<double>(std::max<std::size_t>(blocks, 1));
    }
};

void BM_FacadeCsrDfuBlockHostTime(benchmark::State& state) {
    orvik::logging::setLevel(orvik::logging::Level::off);
    for (auto _ : state) {
        FacadeBench bench;
        state.SetIterationTime(bench.run(FacadeBench::Kind::csr));
    }
}
// The reported time is per block, a small part of the run behind it. Left to choose its own count,
// the library would repeat whole updates until those small figures added up to its minimum time.
BENCHMARK(BM_FacadeCsrDfuBlockHostTime)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);

void BM_FacadeDectBlockHostTime(benchmark::State& state) {
    orvik::logging::setLevel(orvik::logging::Level::off);
    for (auto _ : state) {
        FacadeBench bench;
        state.SetIterationTime(bench.run(FacadeBench::Kind::dect));
    }
}
BENCHMARK(BM_FacadeDectBlockHostTime)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);

void BM_FacadeDfuSeBlockHostTime(benchmark::State& state) {
    orvik::logging::setLevel(orvik::logging::Level::off);
    for (auto _ : state) {
        FacadeBench bench;
        const double perBlock = bench.run(FacadeBench::Kind::dfuse);
        // Leaving the loop before SetIterationTime keeps a failed run's figure out of the result.
        if (!bench.succeeded()) {
            state.SkipWithError("the DfuSe run did not succeed");
            break;
        }
        state.SetIterationTime(perBlock);
    }
}
BENCHMARK(BM_FacadeDfuSeBlockHostTime)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);

void BM_BootLoaderEngineBlockHostTime(benchmark::State& state) {
    orvik::logging::setLevel(orvik::logging::Level::off);
    for (auto _ : state) {
        ControllerBench bench;
        state.SetIterationTime(bench.bootLoaderRun());
    }
}
BENCHMARK(BM_BootLoaderEngineBlockHostTime)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);

void BM_TandrilOfficeBlockHostTime(benchmark::State& state) {
    orvik::logging::setLevel(orvik::logging::Level::off);
    for (auto _ : state) {
        ControllerBench bench;
        state.SetIterationTime(bench.tandrilRun());
    }
}
BENCHMARK(BM_TandrilOfficeBlockHostTime)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);

}  // namespace
