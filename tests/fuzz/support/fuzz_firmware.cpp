#include "fuzz_firmware.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <tovi_fixture.h>

// The simulator's own (sim/core/src/sim_internal.h): the host thread that holds the simulated CPU,
// the main thread's until then. libFuzzer keeps the main thread, so the kernel boots on another.
namespace sim {
void set_cpu_thread(pthread_t thread);
}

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

void serve() {
    for (;;) {
        const std::function<void()>* body;
        {
            std::unique_lock<std::mutex> lock(handoff->mutex);
            handoff->cv.wait(lock, [] { return handoff->body != nullptr; });
            body = handoff->body;
        }
        (*body)();
        std::lock_guard<std::mutex> lock(handoff->mutex);
        handoff->body = nullptr;
        handoff->done = true;
        handoff->cv.notify_all();
    }
}

}  // namespace

void in_firmware(const std::function<void()>& body) {
    static std::thread* kernel = new std::thread([] {
        sim::set_cpu_thread(pthread_self());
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
