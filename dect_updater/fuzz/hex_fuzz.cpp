// Intel HEX reader fed arbitrary text: conversion, ordering, repacking, gap filling and identification.
#include "dect_updater/firmware_file.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    dect::FwuFileDataType file;
    if (dect::IhxConvert(file, std::string_view(reinterpret_cast<const char*>(data), size)) != 0)
        return 0;
    // Each step works on the blocks the one before left in the file, so input that a step refuses
    // goes no further.
    if (dect::IhxSort(file) != 0 || dect::IhxRepack(file, dect::IhxTotalSize(file.blocks)) != 0)
        return 0;
    dect::IhxConcatenate(file.blocks, 256);
    // front() needs at least one block; a file left with none skips the identification calls.
    if (!file.blocks.empty()) {
        const std::uint64_t start = file.blocks.front().start;
        dect::GetFileImageInfo(0x00B20010, start, file);
        dect::GetFileResourceInfo(0x00B20010, start, file);
    }
    return 0;
}
