// One property-list file read by the suite's reader, as a program, so a script can time it beside
// another reader of the same file (scripts/compare-tools.sh):
//
//   plist_reader_bench <file>
//
// Prints the number of top-level entries and exits 0, or the reason and 1 when the reader refuses the
// file. It links the property-list code alone (no Qt, no bus), so its start-up is what a reader of
// lists costs. The file is read under a cap of 256 MiB instead of the 1 MiB of settings files, so
// the lists that measure speed, many megabytes long, read; every check of the reader still applies.

#include "platform/files/atomic_file.h"
#include "platform/plist/plist.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <file>\n", argv[0]);
        return 2;
    }
    constexpr std::size_t kMaxBenchFileBytes = std::size_t{256} << 20;
    std::string error;
    const auto bytes = orvik::files::readAll(argv[1], &error, kMaxBenchFileBytes);
    if (!bytes) {
        std::printf("%s\n", error.c_str());
        return 1;
    }
    const auto read = orvik::plist::parse(*bytes);
    if (!read) {
        std::printf("%s: %s\n", argv[1], read.error.c_str());
        return 1;
    }
    const auto* dictionary = read.value->get<orvik::plist::Dictionary>();
    const auto* array = read.value->get<orvik::plist::Array>();
    std::printf("top-level entries: %zu\n", dictionary ? dictionary->size() : array ? array->size() : 1);
    return 0;
}
