/*
 * Runs a test body inside the simulated kernel and gives it a Matter thread to work with.
 * run_in_thread prepares a blank store, virtual time and log capture, then runs the body in a
 * thread of its own. Within the body, start_matter spawns the thread that initialises the stack
 * and enters the event loop, on_matter_thread hands it work and waits, and finish_matter ends the
 * session. The threads share the file's statics: the captured log is guarded by a mutex, the
 * initialisation result by an atomic flag.
 */
#include "matter_fixture.h"

#include <atomic>

#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>
#include <vector>

#include <nvm3.h>
#include <platform/KVX/PlatformManagerImpl.h>

#include <sim_control.h>
#include <tovi/core/kernel.h>
#include <tovi/core/log.h>
#include <tovi/core/semaphore.h>
#include <tovi/core/tovi.h>

#include "sim_nvm3.h"
#include "tovi_fixture.h"

namespace matter_test {

namespace {

FakeConfigurationManager sFakeConfig;
ToviThread* sMatterThread;
std::atomic<bool> sInitialised{false};
CHIP_ERROR sInitResult;

// Lives on the stack of on_matter_thread, which must not return before done is set.
struct Pending {
    std::function<void()> fn;
    std::atomic<bool> done{false};
};

void run_pending(intptr_t arg) {
    auto* pending = reinterpret_cast<Pending*>(arg);
    pending->fn();
    // Set last: the waiter may return and destroy the object as soon as it sees true.
    pending->done = true;
}

std::mutex sLogMutex;
std::string sLog;

void capture(const uint8_t* data, size_t size, void*) {
    {
        std::lock_guard<std::mutex> lock(sLogMutex);
        sLog.append(reinterpret_cast<const char*>(data), size);
    }
    ssize_t ignored = write(2, data, size);  // death tests read the crash report there
    (void)ignored;
}

}  // namespace

void run_in_thread(std::function<void()> body) {
    // The stack's store in a file of this process (tests that need another name set their own).
    const std::string nvm3 = testing::TempDir() + "matter_nvm3_" + std::to_string(getpid()) + ".bin";
    // A file left by an earlier process with the same id would otherwise supply old stored values.
    unlink(nvm3.c_str());
    sim_nvm3_set_path(NVM3_DEFAULT_BASE_ADDRESS, nvm3.c_str());
    sim_set_time_mode(SIM_TIME_VIRTUAL);
    tovi_init();
    tovi_log_set_level(ToviLogLevelDebug);
    // "Init" reaps ended threads, which a join waits for.
    ToviThread* init = tovi_thread_alloc_ex(
        "Init", 1024, [](void*) -> int32_t { tovi_background(); }, nullptr);
    tovi_thread_start(init);
    // The semaphore starts at 0, so this task blocks until the body has returned. That also keeps
    // the objects captured by reference alive.
    sim_run_in_task([&] {
        tovi_log_add_handler(ToviLogHandler{capture, nullptr});
        ToviSemaphore* done = tovi_semaphore_alloc(1, 0);
        tovi_test::spawn([&] {
            body();
            tovi_semaphore_release(done);
        });
        tovi_semaphore_acquire(done, ToviWaitForever);
    });
}

std::string log_text() {
    std::lock_guard<std::mutex> lock(sLogMutex);
    return sLog;
}

FakeConfigurationManager& fake_config() {
    return sFakeConfig;
}
ToviThread* matter_thread() {
    return sMatterThread;
}

CHIP_ERROR start_matter(ToviThreadPriority priority) {
    // Installed before the thread starts, so the stack's initialisation already finds the fake.
    chip::DeviceLayer::SetConfigurationMgr(&sFakeConfig);
    sMatterThread = tovi_test::spawn(
        "MatterSrv",
        [] {
            sInitResult = chip::DeviceLayer::PlatformMgr().InitChipStack();
            // Written after the result, so a caller that sees the flag also sees the final
            // sInitResult.
            sInitialised = true;
            if (sInitResult == CHIP_NO_ERROR) chip::DeviceLayer::PlatformMgr().RunEventLoop();
        },
        priority);
    while (!sInitialised) tovi_delay_tick(1);
    return sInitResult;
}

void on_matter_thread(std::function<void()> fn) {
    Pending pending;
    pending.fn = std::move(fn);
    // A failed post returns from here at once; the wait below would have nothing to end it.
    ASSERT_EQ(
        chip::DeviceLayer::PlatformMgr().ScheduleWork(run_pending, reinterpret_cast<intptr_t>(&pending)),
        CHIP_NO_ERROR);
    while (!pending.done) tovi_delay_tick(1);
}

void finish_matter(std::initializer_list<TimerPair> timers) {
    std::vector<TimerPair> copy(timers);
    // The timer the stack's initialisation starts.
    copy.push_back({chip::DeviceLayer::PlatformManagerImpl::UpdateOperationalHours, nullptr});
    on_matter_thread([copy] {
        for (const TimerPair& timer : copy)
            chip::DeviceLayer::SystemLayer().CancelTimer(timer.first, timer.second);
        chip::DeviceLayer::SystemLayer().Shutdown();
    });
}

}  // namespace matter_test
