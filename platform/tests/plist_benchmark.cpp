// Reading speed of property lists, in bytes of file per second: an XML list of the shape settings and
// update documents take (a dictionary of dictionaries holding strings, integers, reals, booleans, dates
// and data), a few megabytes long.

#include "platform/plist/plist.h"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace orvik::plist;

std::string sampleXml(std::size_t entries) {
    Dictionary top;
    for (std::size_t i = 0; i < entries; ++i) {
        Dictionary entry{
            {"name", "Orvik headset " + std::to_string(i)},
            {"serialNumber", "SN" + std::to_string(1000000 + i)},
            {"productID", static_cast<std::int64_t>(0x0A00 + i % 256)},
            {"battery", 0.5 + double(i % 50) / 100},
            {"paired", i % 2 == 0},
            {"seen", Date(std::chrono::seconds(1700000000 + i))},
            {"settings", Data(48, static_cast<std::uint8_t>(i))},
            {"softphones", Array{"Skype", "Bria", "Sametime"}},
        };
        top.emplace("device-" + std::to_string(i), std::move(entry));
    }
    return toXml(Value(std::move(top)));
}

void ParseXmlPlist(benchmark::State& state) {
    const std::string text = sampleXml(10000);
    for (auto _ : state) {
        auto read = parse(text);
        if (!read)
            state.SkipWithError(read.error.c_str());
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ParseXmlPlist)->Unit(benchmark::kMillisecond);

// The file reader on the largest list it takes (just under kMaxFileBytes), as settings are read from disk.
void ReadXmlPlistFile(benchmark::State& state) {
    std::size_t entries = 10000;
    std::string text = sampleXml(entries);
    entries = entries * (kMaxFileBytes * 95 / 100) / text.size();
    text = sampleXml(entries);
    const auto path = std::filesystem::temp_directory_path() / ("plist-benchmark-" + std::to_string(::getpid()));
    std::ofstream(path, std::ios::binary) << text;
    for (auto _ : state) {
        auto read = readFile(path);
        if (!read)
            state.SkipWithError(read.error.c_str());
        benchmark::DoNotOptimize(read);
    }
    std::filesystem::remove(path);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ReadXmlPlistFile)->Unit(benchmark::kMillisecond);

}  // namespace
