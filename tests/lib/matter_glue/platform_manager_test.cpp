// The platform manager in virtual time: dispatch order and draining, the full queue, the platform timer
// and who wakes the loop, the second event loop, the lock's owner and a failed release, the hourly
// count of operational hours; the device's initialisation order.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <platform/CHIPDeviceLayer.h>
#include <platform/KVX/PlatformManagerImpl.h>
#include <nvm3.h>
#include <platform/KeyValueStoreManager.h>
#include <sim_control.h>
#include <tovi/core/kernel.h>
#include <tovi/core/message_queue.h>
#include <tovi/core/semaphore.h>

#include "matter_fixture.h"
#include "sim_nvm3.h"
#include "tovi_fixture.h"
#include <tovi_hal/tovi_hal_random.h>

using chip::DeviceLayer::ChipDeviceEvent;
using chip::DeviceLayer::PlatformManagerImpl;
using chip::DeviceLayer::PlatformMgr;
using chip::DeviceLayer::SystemLayer;
using chip::System::Layer;
using chip::System::Clock::Milliseconds32;
using matter_test::fake_config;
using matter_test::finish_matter;
using matter_test::log_text;
using matter_test::on_matter_thread;
using matter_test::run_in_thread;
using matter_test::start_matter;
using tovi_test::spawn;

namespace {

// The event queue of the platform manager, for counting what is queued.
struct QueuePeek : PlatformManagerImpl {
    // The queue is a protected member. Naming it through the derived type is permitted and yields
    // a member pointer that can be applied to the real instance.
    static ToviMessageQueue* queue() { return PlatformManagerImpl::sInstance.*(&QueuePeek::mChipEventQueue); }
};

// Filled by callbacks on the Matter thread while the test thread waits for a given size. Nothing
// clears these vectors between scenarios; they rely on run_in_thread being used once per process.
std::vector<std::string> order;
std::vector<uint32_t> fired_at;

void record_work(intptr_t arg) {
    order.push_back("work" + std::to_string(arg));
}

// The timer's context pointer is the name to record, so it must outlive the timer.
void record_timer(Layer*, void* name) {
    order.push_back(static_cast<const char*>(name));
    fired_at.push_back(tovi_get_tick());
}

// Asks before each one-tick delay and once more after the loop, so a condition that comes true
// during the last delay still passes.
void wait_until(const std::function<bool()>& done, uint32_t max_ms = 100000) {
    for (uint32_t i = 0; i < max_ms && !done(); i++) tovi_delay_tick(1);
    ASSERT_TRUE(done());
}

// Allocated with count 0 by a scenario before it posts stall_loop, which would otherwise acquire a
// null semaphore.
ToviSemaphore* stall;

// A work item that keeps the loop in dispatch (stack lock held) until `stall` is released.
void stall_loop(intptr_t) {
    tovi_semaphore_acquire(stall, ToviWaitForever);
}

// A writable array, because a string literal does not convert to the void* context of StartTimer.
char kTimerName[] = "timer";

void DispatchInOrderAndDrainBeforeTheNextWait() {
    ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
    // The first item stays busy past the timer's deadline: the timer is checked only before the next
    // wait, so every queued item runs first.
    on_matter_thread([] { SystemLayer().StartTimer(Milliseconds32(5), record_timer, kTimerName); });
    // With the lock held here the loop cannot dispatch, so all six items are queued before the
    // first one runs.
    PlatformMgr().LockChipStack();
    PlatformMgr().ScheduleWork([](intptr_t) {
        order.push_back("busy");
        // Moves the clock 20 ms on within the item, so the 5 ms timer is overdue while work1 to
        // work5 are still waiting.
        sim_advance_time_ns(20 * 1000000ull);
    });
    for (intptr_t i = 1; i <= 5; i++) ASSERT_EQ(PlatformMgr().ScheduleWork(record_work, i), CHIP_NO_ERROR);
    PlatformMgr().UnlockChipStack();
    // Seven entries: the busy item, five work items and the timer.
    wait_until([] { return order.size() == 7; });
    EXPECT_EQ(order,
              (std::vector<std::string>{"busy", "work1", "work2", "work3", "work4", "work5", "timer"}));
    finish_matter();
}

void TwentySixthPostFailsWhileTheLoopStalls() {
    ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
    stall = tovi_semaphore_alloc(1, 0);
    ASSERT_EQ(PlatformMgr().ScheduleWork(stall_loop), CHIP_NO_ERROR);
    // Gives the loop time to take the stalling item out of the queue, so that all 25 places are
    // free for the posts below.
    tovi_delay_tick(2);
    for (intptr_t i = 1; i <= 25; i++) ASSERT_EQ(PlatformMgr().ScheduleWork(record_work, i), CHIP_NO_ERROR);
    const uint32_t before = tovi_get_tick();
    CHIP_ERROR err = PlatformMgr().ScheduleWork(record_work, 26);
    // The top byte 0x01 is the OS range and the lower 24 bits hold the status: -2 is 0xFFFFFFFE,
    // cut to 0xFFFFFE. The log prints the same value without its leading zero.
    EXPECT_EQ(err.AsInteger(), 0x01FFFFFEu);  // ToviStatusErrorTimeout (-2) in the OS range
    EXPECT_TRUE(err.IsRange(chip::ChipError::Range::kOS));
    EXPECT_EQ(tovi_get_tick() - before, 1u);  // waited one tick
    EXPECT_NE(log_text().find("Failed to post event to CHIP Platform event queue"), std::string::npos);
    EXPECT_NE(log_text().find("Failed to schedule work: 1fffffe"), std::string::npos);
    tovi_semaphore_release(stall);
    // Only 25 entries can arrive, because the failed post was never queued.
    wait_until([] { return order.size() == 25; });
    EXPECT_EQ(order.back(), "work25");  // the 26th is lost
    finish_matter();
}

void StartChipTimerFromAnotherThreadWakesTheLoop() {
    ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
    stall = tovi_semaphore_alloc(1, 0);

    // From the loop thread: nothing is posted.
    static uint32_t queued_from_loop = 99;
    // The count is taken within the same work item, before the loop can fetch anything more. The
    // initial 99 would fail the check if the item had not run.
    on_matter_thread([] {
        PlatformMgr().StartChipTimer(Milliseconds32(1000));
        queued_from_loop = tovi_message_queue_get_count(QueuePeek::queue());
    });
    EXPECT_EQ(queued_from_loop, 0u);

    // From another thread, while the loop is held in dispatch: exactly one kNoOp.
    ASSERT_EQ(PlatformMgr().ScheduleWork(stall_loop), CHIP_NO_ERROR);
    // After this the loop sits in stall_loop and its item has left the queue, so whatever is
    // counted below comes from StartChipTimer.
    tovi_delay_tick(2);
    EXPECT_EQ(PlatformMgr().StartChipTimer(Milliseconds32(1000)), CHIP_NO_ERROR);
    ASSERT_EQ(tovi_message_queue_get_count(QueuePeek::queue()), 1u);
    ChipDeviceEvent event;
    // Taken out only to read its type and then put back, so the loop still receives its wake-up
    // once the stall ends.
    ASSERT_EQ(tovi_message_queue_get(QueuePeek::queue(), &event, 0), ToviStatusOk);
    EXPECT_EQ(event.Type, chip::DeviceLayer::DeviceEventType::kNoOp);
    ASSERT_EQ(tovi_message_queue_put(QueuePeek::queue(), &event, 0), ToviStatusOk);
    tovi_semaphore_release(stall);
    tovi_delay_tick(2);

    // A timer armed from another thread while the loop waits for ever fires at its tick.
    PlatformMgr().LockChipStack();
    // Read under the lock just before arming, so no tick passes between the two and the difference
    // can be checked as exactly 50.
    const uint32_t armed_at = tovi_get_tick();
    ASSERT_EQ(SystemLayer().StartTimer(Milliseconds32(50), record_timer, kTimerName), CHIP_NO_ERROR);
    PlatformMgr().UnlockChipStack();
    wait_until([] { return fired_at.size() == 1; });
    EXPECT_EQ(fired_at[0] - armed_at, 50u);
    finish_matter();
}

void TimerDueWhileEventsKeepComingStillRuns() {
    ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
    on_matter_thread([] { SystemLayer().StartTimer(Milliseconds32(50), record_timer, kTimerName); });
    // Read after the timer was armed, so the measured time can come out a little short but not
    // long; hence an upper bound only.
    const uint32_t armed_at = tovi_get_tick();
    static std::atomic<bool> stop{false};
    ToviThread* poster = spawn("Poster", [] {
        for (intptr_t i = 0; !stop; i++) {
            // An empty item every tick keeps ending the loop's queue wait early. A loop that
            // looked at timers only after a wait had timed out would never run this one.
            PlatformMgr().ScheduleWork([](intptr_t) {});
            tovi_delay_tick(1);
        }
    });
    wait_until([] { return fired_at.size() == 1; }, 200);
    // The 50 ms delay plus two ticks of slack for the loop to get round to it.
    EXPECT_LE(fired_at[0] - armed_at, 52u);
    stop = true;
    // Joined before finish_matter, so nothing is posted any more while the system layer shuts
    // down.
    tovi_thread_join(poster);
    tovi_thread_free(poster);
    finish_matter();
}

void SecondEventLoopIsRefused() {
    ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
    // Called from the test's thread while the Matter thread is already in its loop. If the call
    // were not refused, the scenario would hang here.
    PlatformMgr().RunEventLoop();  // returns at once
    EXPECT_NE(log_text().find("Error trying to run the event loop while it is already running"),
              std::string::npos);
    EXPECT_TRUE(PlatformMgr().IsChipStackLockedByCurrentThread() == false);  // the lock was given back
    // An empty item is enough: the call returns only after the loop has dispatched it.
    on_matter_thread([] {});                                                 // the first loop still runs
    finish_matter();
}

void LockOwnerAnswers() {
    // Before initialisation there is no lock: every thread passes.
    EXPECT_TRUE(PlatformMgr().IsChipStackLockedByCurrentThread());
    ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
    EXPECT_FALSE(PlatformMgr().IsChipStackLockedByCurrentThread());
    static bool on_loop = false;
    on_matter_thread([] { on_loop = PlatformMgr().IsChipStackLockedByCurrentThread(); });
    EXPECT_TRUE(on_loop);
    // From here this thread owns the lock, so the answer must depend on who asks and not merely on
    // the lock being taken.
    PlatformMgr().LockChipStack();
    EXPECT_TRUE(PlatformMgr().IsChipStackLockedByCurrentThread());
    // Starts as true, so the false expected below also proves that the other thread asked.
    static bool loop_while_held = true;
    // Asked from the loop's side while this thread holds the lock: not the loop's.
    ToviThread* other =
        spawn("Other", [] { loop_while_held = PlatformMgr().IsChipStackLockedByCurrentThread(); });
    tovi_thread_join(other);
    tovi_thread_free(other);
    EXPECT_FALSE(loop_while_held);
    PlatformMgr().UnlockChipStack();
    finish_matter();
}

void UpdateOperationalHoursEveryHour() {
    // Set before the stack starts, so the count is in place whenever the stack reads it.
    fake_config().operational_hours = 5;
    fake_config().fail_hours_reads = 0;
    ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
    on_matter_thread([] {
        // The same callback and context replace the timer started by the initialisation, so the
        // hour is counted from this point.
        SystemLayer().StartTimer(chip::System::Clock::Seconds32(3600),
                                 PlatformManagerImpl::UpdateOperationalHours, nullptr);
    });
    // Stops 10 ms short of the hour, where the count must still be 5; the next 20 ms cross it and
    // give 6. The later full-hour delays therefore each end about 10 ms after a firing.
    tovi_delay_ms(3600 * 1000 - 10);
    EXPECT_EQ(fake_config().operational_hours, 5u);
    tovi_delay_ms(20);
    EXPECT_EQ(fake_config().operational_hours, 6u);
    // The fake counts this down on the failing read, so only the second hour is lost and the third
    // takes 6 to 7.
    fake_config().fail_hours_reads = 1;  // the second hour's read fails: nothing stored, timer restarted
    tovi_delay_ms(3600 * 1000);
    EXPECT_EQ(fake_config().operational_hours, 6u);
    EXPECT_NE(log_text().find("Failed to get total operational hours of the Node"), std::string::npos);
    tovi_delay_ms(3600 * 1000);
    EXPECT_EQ(fake_config().operational_hours, 7u);
    static bool active = false;
    // Asked on the Matter thread, where the stack lock is held. An active timer shows that the
    // callback has armed itself for the next hour.
    on_matter_thread(
        [] { active = SystemLayer().IsTimerActive(PlatformManagerImpl::UpdateOperationalHours, nullptr); });
    EXPECT_TRUE(active);
    finish_matter({{PlatformManagerImpl::UpdateOperationalHours, nullptr}});
}

// The name becomes part of the test's name, so it must be unique and consist of letters, digits or
// underscores.
struct Scenario {
    const char* name;
    void (*body)();
};

const Scenario kScenarios[] = {
    {"DispatchInOrderAndDrainBeforeTheNextWait", DispatchInOrderAndDrainBeforeTheNextWait},
    {"TwentySixthPostFailsWhileTheLoopStalls", TwentySixthPostFailsWhileTheLoopStalls},
    {"StartChipTimerFromAnotherThreadWakesTheLoop", StartChipTimerFromAnotherThreadWakesTheLoop},
    {"TimerDueWhileEventsKeepComingStillRuns", TimerDueWhileEventsKeepComingStillRuns},
    {"SecondEventLoopIsRefused", SecondEventLoopIsRefused},
    {"LockOwnerAnswers", LockOwnerAnswers},
    {"UpdateOperationalHoursEveryHour", UpdateOperationalHoursEveryHour},
};

class PlatformManager : public testing::TestWithParam<Scenario> {};

TEST_P(PlatformManager, Behaves) {
    // Sets up kernel, store and log capture around the scenario; its body then calls start_matter
    // itself, because some scenarios check the state before that.
    run_in_thread([] { GetParam().body(); });
}

INSTANTIATE_TEST_SUITE_P(Scenarios, PlatformManager, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& info) {
                             return std::string(info.param.name);
                         });

TEST(PlatformManagerDeathTest, ReleasingALockNotHeldCrashes) {
    // The statement runs in a child process, so the halt ends only that one. The expected message
    // is matched against the child's standard error, where the capture handler copies every log
    // line.
    EXPECT_EXIT(run_in_thread([] {
                    ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
                    PlatformMgr().UnlockChipStack();
                }),
                testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "tovi_check failed");
}

TEST(PlatformManager, DeviceInitialisationOrder) {
    run_in_thread([] {
        ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
        // Static so that the lambda, which captures nothing, can hand its results to the checks
        // below.
        static chip::System::Clock::Timeout hours_left;
        static uint32_t stored = 0;
        on_matter_thread([] {
            hours_left = SystemLayer().GetRemainingTime(PlatformManagerImpl::UpdateOperationalHours, nullptr);
            // The key-value store is open.
            ASSERT_EQ(chip::DeviceLayer::PersistedStorage::KeyValueStoreMgr().Put("t/order", "1", 1),
                      CHIP_NO_ERROR);
            char value = 0;
            ASSERT_EQ(chip::DeviceLayer::PersistedStorage::KeyValueStoreMgr().Get("t/order", &value, 1),
                      CHIP_NO_ERROR);
            stored = static_cast<uint32_t>(value);
        });
        // The hourly timer was armed during initialisation, so its remaining time is at most 3600
        // s. The lower bound allows one second to have passed since then.
        EXPECT_LE(hours_left.count(), 3600u * 1000u);
        EXPECT_GE(hours_left.count(), 3599u * 1000u);
        // Reads back the single byte written above, compared as its character code.
        EXPECT_EQ(stored, static_cast<uint32_t>('1'));
        chip::System::Clock::Milliseconds64 now;
        ASSERT_EQ(chip::System::SystemClock().GetClock_RealTimeMS(now), CHIP_NO_ERROR);
        EXPECT_GE(now.count(), 946684800000ull);  // set to 2000-01-01 at the start
        uint8_t random[16] = {};
        tovi_hal_random_init();  // as after the HAL's start-up
        // The generator's mutex must exist by now, created during the stack's initialisation.
        ASSERT_NE(PlatformManagerImpl::rngMutexHandle, nullptr);
        // The return value is the number of bytes delivered, so 16 means that the whole request
        // was met.
        EXPECT_EQ(PlatformManagerImpl::uECC_RNG_Function(random, sizeof(random)), 16);
        finish_matter();
    });
}

TEST(PlatformManager, StoreThatCannotOpenStopsTheInitialisationBeforeTheSystemLayer) {
    run_in_thread([] {
        // A blank area and no power for its first flash operation: NVM3 cannot format it.
        sim_nvm3_cut_power_after(NVM3_DEFAULT_BASE_ADDRESS, 0);
        // run_in_thread has removed the store's file, so opening the store has to format it, and
        // that is what the missing power prevents.
        const CHIP_ERROR err = start_matter();
        EXPECT_TRUE(err.IsRange(chip::ChipError::Range::kPlatform)) << std::hex << err.AsInteger();
        // With no system layer initialised there is nothing to shut down, and no event loop runs
        // that could do it, so this test ends without finish_matter.
        EXPECT_FALSE(SystemLayer().IsInitialized());
        sim_nvm3_cut_power_after(NVM3_DEFAULT_BASE_ADDRESS, -1);
    });
}

TEST(PlatformManager, PostBeforeTheQueueExistsIsInternalError) {
    ChipDeviceEvent event{};
    event.Type = chip::DeviceLayer::DeviceEventType::kNoOp;
    // Runs without run_in_thread, so the stack has not been initialised in this process. 0xAC is
    // the SDK's internal error, returned instead of an attempt to use a null queue.
    EXPECT_EQ(PlatformMgr().PostEvent(&event).AsInteger(), 0xACu);
}

}  // namespace
