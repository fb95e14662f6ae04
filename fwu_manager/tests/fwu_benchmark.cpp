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
