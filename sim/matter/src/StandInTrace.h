// What tests see of the stand-in's own steps (the server, its window, the memory and the providers'
// setters): each records its call with the calling thread, whether that thread held the Matter stack
// lock and the tick, and a test can make a named step fail a number of times. Reached by tests through
// fw_matter_sdk_testing; the stand-in's sources call Enter at the start of each step.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <lib/core/CHIPError.h>

namespace chip {
namespace StandIn {

struct Call {
    const char* name;  // the step's name, as Enter was given it
    char thread[32];   // the calling thread's name ("" outside a task)
    // The caller held the stack lock, as IsChipStackLockedByCurrentThread answers it (true before the
    // stack is initialised).
    bool locked;
    uint32_t tick;
};

// Calls kept from the start of the program (or the last ClearCalls); later ones are counted only.
inline constexpr size_t kMaxCalls = 64;

// Records the step `name` (a string that outlives the program) and answers the error a test injected
// for its next run, or CHIP_NO_ERROR.
CHIP_ERROR Enter(const char* name);

// The next `count` runs of the step `name` answer `error` (doing nothing else); injections of
// different steps are independent, a new one for the same step replaces the old.
void InjectError(const char* name, CHIP_ERROR error, uint32_t count = 1);

size_t CallCount();
// The index-th call recorded (index < CallCount() and < kMaxCalls).
const Call& CallAt(size_t index);
// How many of the recorded calls are of the step `name`.
size_t CallsOf(const char* name);
void ClearCalls();

}  // namespace StandIn
}  // namespace chip
