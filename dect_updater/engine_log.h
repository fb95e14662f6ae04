#pragma once
// The engine's two kinds of trace. LogPrintf writes the engine log: one line, prefixed with the local
// time of day to the millisecond and cut to 255 characters, to the component logger "FWUSITELLIB" at
// the information level. Dp writes a low-level trace line (link, USB, file loading) to the same logger
// at the same level, at most 511 characters and without its line end: a library's lines never reach its
// caller's standard output. Both may be called from any thread.

namespace dect {

inline constexpr const char* kLogComponent = "FWUSITELLIB";

void LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Dp(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace dect
