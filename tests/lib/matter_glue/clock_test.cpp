// The Matter clock: conversions from the tick, continuity across the 32-bit tick wrap, reads from an
// interrupt, and the real time kept as an offset.
#include <gtest/gtest.h>

#include <sim_control.h>
#include <system/SystemClock.h>
#include <tovi/core/kernel.h>

#include "matter_fixture.h"
#include "tovi_fixture.h"

using chip::System::SystemClock;
using chip::System::Clock::Microseconds64;
using chip::System::Clock::Milliseconds64;
using matter_test::run_in_thread;

namespace {

// One tick counts as one millisecond here, so us is ms times 1000 in each case.
struct TickCase {
    uint32_t tick;
    uint64_t us;
    uint64_t ms;
};

class ClockAtTick : public testing::TestWithParam<TickCase> {};

TEST_P(ClockAtTick, Converts) {
    sim_set_initial_tick(GetParam().tick);
    run_in_thread([] {
        // Read before the scheduler's first tick can move the count.
        vTaskSuspendAll();
        // The tick and the four clock reads share one suspended section, so they can be compared
        // exactly, without tolerance.
        const uint32_t tick = tovi_get_tick();
        const uint64_t us = SystemClock().GetMonotonicMicroseconds64().count();
        const uint64_t ms = SystemClock().GetMonotonicMilliseconds64().count();
        const uint64_t stamp = SystemClock().GetMonotonicTimestamp().count();
        const uint64_t mono = chip::System::Clock::GetClock_Monotonic().count();
        xTaskResumeAll();
        // Ticks that passed between setting the start value and the read. With a start of 1234 and
        // a read at 1236, drift is 2 and the test expects 1236 ms and 1236000 us.
        const uint64_t drift = tick - GetParam().tick;
        EXPECT_EQ(us, GetParam().us + drift * 1000);
        EXPECT_EQ(ms, GetParam().ms + drift);
        EXPECT_EQ(stamp, ms);
        EXPECT_EQ(mono, us);
    });
}

// The last case needs more than 32 bits for its microseconds, so a conversion that multiplied in
// 32 bits would fail it.
INSTANTIATE_TEST_SUITE_P(Ticks, ClockAtTick,
                         testing::Values(TickCase{0, 0, 0}, TickCase{1234, 1234000, 1234},
                                         TickCase{0x7FFFFFFF, 0x7FFFFFFFull * 1000, 0x7FFFFFFF}));

TEST(Clock, ContinuesAcrossTheTickWrap) {
    // This is 0x100 ticks before the wrap. The 0x200 tick delay therefore ends about 0x100 ticks
    // past it, where the 64-bit time should read about 0x100000100.
    sim_set_initial_tick(0xFFFFFF00u);
    run_in_thread([] {
        const uint64_t before = SystemClock().GetMonotonicMilliseconds64().count();
        ASSERT_LT(before, 0x100000000ull);
        tovi_delay_tick(0x200);
        const uint64_t after = SystemClock().GetMonotonicMilliseconds64().count();
        EXPECT_GE(after, 0x100000000ull);
        EXPECT_GE(after - before, 0x200u);
        // Allows two extra ticks for the delay and the reads around it.
        EXPECT_LE(after - before, 0x202u);
    });
}

TEST(Clock, InterruptReadAfterAWrapKeepsTheWrapCountThreadsLastSaw) {
    sim_set_initial_tick(0xFFFFFF00u);
    run_in_thread([] {
        (void)SystemClock().GetMonotonicMilliseconds64();  // a thread read: wrap count 0
        // The wrap happens during this delay with no thread read after it, so the interrupt read
        // below still meets wrap count 0.
        tovi_delay_tick(0x200);
        // Static, so that the lambda can write it without a capture.
        static uint64_t from_isr;
        tovi_test::in_interrupt([] { from_isr = SystemClock().GetMonotonicMilliseconds64().count(); });
        EXPECT_LT(from_isr, 0x100000000ull);               // the old wrap count, as the design has it
        (void)SystemClock().GetMonotonicMilliseconds64();  // a thread read updates it
        tovi_test::in_interrupt([] { from_isr = SystemClock().GetMonotonicMilliseconds64().count(); });
        EXPECT_GE(from_isr, 0x100000000ull);
    });
}

TEST(Clock, RealTime) {
    sim_set_initial_tick(1000);  // monotonic time 1 s
    run_in_thread([] {
        // The 7 is a marker: finding it unchanged after a failed call shows that the output was
        // not written.
        Milliseconds64 ms(7);
        Microseconds64 us(7);
        EXPECT_EQ(SystemClock().GetClock_RealTimeMS(ms).AsInteger(), 0xBFu);  // unset
        EXPECT_EQ(ms.count(), 7u);
        EXPECT_EQ(SystemClock().GetClock_RealTime(us).AsInteger(), 0x6Cu);

        ASSERT_EQ(chip::System::Clock::InitClock_RealTime(), CHIP_NO_ERROR);
        const uint64_t mono_ms = SystemClock().GetMonotonicMilliseconds64().count();
        ASSERT_EQ(SystemClock().GetClock_RealTimeMS(ms), CHIP_NO_ERROR);
        // 946684800000 is the start of 2000 UTC in Unix milliseconds, the time expected right
        // after initialisation. The right side allows for ticks that pass between the reads.
        EXPECT_EQ(ms.count() - 946684800000ull,
                  0u + (SystemClock().GetMonotonicMilliseconds64().count() - mono_ms));
        tovi_delay_ms(1500);
        ASSERT_EQ(SystemClock().GetClock_RealTimeMS(ms), CHIP_NO_ERROR);
        EXPECT_NEAR((double)(ms.count() - 946684800000ull), 1500.0, 2.0);
        EXPECT_EQ(SystemClock().GetClock_RealTime(us).AsInteger(), 0x6Cu);  // even when set
        EXPECT_EQ(us.count(), 7u);

        // Earlier than the monotonic time: the offset is cleared.
        EXPECT_EQ(SystemClock().SetClock_RealTime(Microseconds64(500)), CHIP_NO_ERROR);
        // Monotonic time is about 2.5 s by now, far beyond the 500 us just set. The set call still
        // reports success, and only this read shows the clock as unset again.
        EXPECT_EQ(SystemClock().GetClock_RealTimeMS(ms).AsInteger(), 0xBFu);
    });
}

}  // namespace
