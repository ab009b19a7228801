#include "fuzz_firmware.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <sim_chip.h>
#include <sim_core.h>
#include <tovi_fixture.h>

#include "fuzz_check.h"

// Defined by the replay program (replay_main.cpp), which runs every body twice.
extern "C" __attribute__((weak)) const int fuzz_replay_program;

namespace fuzz {

namespace {

// Never destroyed: the firmware thread still waits on them when the process exits.
struct Handoff {
    std::mutex mutex;
    std::condition_variable cv;
    const std::function<void()>* body = nullptr;
    bool done = false;
};
Handoff* handoff = new Handoff;

// FNV-1a over every noted byte, with each note's length.
struct Digest {
    uint64_t hash = 14695981039346656037ull;
    uint64_t notes = 0;
    void add(const void* data, size_t size) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < sizeof size; i++) byte((uint8_t)(size >> (8 * i)));
        for (size_t i = 0; i < size; i++) byte(p[i]);
        notes++;
    }
    void byte(uint8_t b) {
        hash ^= b;
        hash *= 1099511628211ull;
    }
};
Digest digest;
uint64_t bodies = 0;

void run_checked(const std::function<void()>& body) {
    const bool twice = &fuzz_replay_program != nullptr || bodies++ % kTwiceEvery == 0;
    digest = Digest{};
    body();
    if (!twice) return;
    const Digest first = digest;
    digest = Digest{};
    body();
    FUZZ_REQUIRE(digest.hash == first.hash && digest.notes == first.notes,
                 "the same input run again led elsewhere (%llu notes, before %llu): the first run left state "
                 "behind",
                 (unsigned long long)digest.notes, (unsigned long long)first.notes);
}

void serve() {
    for (;;) {
        const std::function<void()>* body;
        {
            std::unique_lock<std::mutex> lock(handoff->mutex);
            handoff->cv.wait(lock, [] { return handoff->body != nullptr; });
            body = handoff->body;
        }
        run_checked(*body);
        std::lock_guard<std::mutex> lock(handoff->mutex);
        handoff->body = nullptr;
        handoff->done = true;
        handoff->cv.notify_all();
    }
}

}  // namespace

void note(const void* data, size_t size) {
    digest.add(data, size);
}

void in_firmware(const std::function<void()>& body) {
    // libFuzzer keeps the main thread, so the kernel boots on another.
    static std::thread* kernel = new std::thread([] {
        sim_cpu_claim_thread();
        // A link harness sends thousands of bytes an input: a run of them an event.
        sim_chip_uart_set_burst(true);
        tovi_test::ThreadOptions options;
        options.name = "Fuzz";
        options.stack_size = 16384;
        tovi_test::run_in_thread(serve, options);
    });
    (void)kernel;
    std::unique_lock<std::mutex> lock(handoff->mutex);
    handoff->done = false;
    handoff->body = &body;
    handoff->cv.notify_all();
    handoff->cv.wait(lock, [] { return handoff->done; });
}

}  // namespace fuzz
