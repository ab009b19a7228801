// Runs a harness's body in a firmware thread: the simulated kernel boots once per process, on the
// first call, and one thread of it then runs every body it is handed, one at a time, while the
// caller (libFuzzer's loop or the replay) waits. A firmware halt ends the process.
//
// What the harness keeps from input to input (a service started once, a processor kept up, a store
// opened) must be back in a known state when a body ends. The check of it: a body notes what its
// input led to (the answers, counts and calls it saw, through note), and every body of the replay,
// and every kTwiceEvery-th one of a campaign, runs twice in a row; the second run must note exactly
// what the first did, and its own oracles hold as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace fuzz {

constexpr unsigned kTwiceEvery = 16;

void in_firmware(const std::function<void()>& body);

// What the running body's input led to, in order.
void note(const void* data, size_t size);
inline void note(const std::string& s) {
    note(s.data(), s.size());
}
inline void note_u64(uint64_t v) {
    note(&v, sizeof v);
}

}  // namespace fuzz
