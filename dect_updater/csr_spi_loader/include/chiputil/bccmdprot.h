// BCCMD over SPI: while the BlueCore runs its own firmware, requests pass through the firmware's
// BCCMD control block (found through its look-up table), one at a time. Used to read and write
// persistent-store keys.
//
// Ownership: process-wide module state (the control block found by the last BcCmdInit).
// Threads: runs on its caller's thread; callers must not overlap (the transport is shared too).
// Failure: every call answers false (0 for a size) and logs its reason to the engine log; a
// response with a non-zero status fails; every wait on the chip is bounded.
// Usage: if (BcCmdInit(2)) BcCmdReadPSKey(0x0191, 1, n, words);
#pragma once

#include <cstdint>

namespace chiputil {

bool BcCmdInit(std::uint8_t target);
bool BcCmdRequest(std::uint16_t type, std::uint16_t length, std::uint16_t variable, std::uint16_t* buffer);
std::uint16_t BcCmdGetPSKeySize(std::uint16_t key);
// Reads up to count words of a key; on success count becomes the words read (at most the count asked).
bool BcCmdReadPSKey(std::uint16_t key, std::uint16_t store, std::uint16_t& count, std::uint16_t* out);
bool BcCmdWritePSKey(std::uint16_t key, std::uint16_t store, std::uint16_t count, const std::uint16_t* data);
bool BcCmdDeletePSKey(std::uint16_t key, std::uint16_t store);
bool BcCmdDefragReset();

// The pause after each request (200 ms); tests on a simulated chip shorten it.
void BcCmdSetPauseMs(int milliseconds);

}  // namespace chiputil
