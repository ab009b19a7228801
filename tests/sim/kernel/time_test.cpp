// Time: the tick from the simulated SysTick, delays, timeouts and wrap-around, virtual time that
// jumps while every task waits, and spins on the cycle counter that end.
#include <gtest/gtest.h>

#include "cmsis_core.h"
#include "kernel_test_util.h"
#include "queue.h"
#include "sim_control.h"

TEST(Tick, StartsAtZeroAndFollowsDelays) {
    sim_run_in_task([] {
        EXPECT_EQ(xTaskGetTickCount(), 0u);
        for (TickType_t n : {1u, 7u, 250u}) {
            TickType_t t0 = xTaskGetTickCount();
            // A delay counts tick edges from the current count, not elapsed time, so the count
            // afterwards is exact however far into the tick the call was made.
            vTaskDelay(n);
            EXPECT_EQ(xTaskGetTickCount(), t0 + n);
        }
    });
}

TEST(Tick, ComesFromSysTickProgrammedAtStart) {
    sim_run_in_task([] {
        // SysTick counts from LOAD down to zero, so a period is LOAD + 1 cycles. At 180 MHz that
        // is 179999 for one millisecond.
        EXPECT_EQ(SysTick->LOAD, SystemCoreClock / 1000 - 1);
        // The three low bits are the counter enable, the exception enable and the core clock as
        // source.
        EXPECT_EQ(SysTick->CTRL & 7u, 7u);
        // SHP starts at exception 4, so index 10 is exception 14 (PendSV) and index 11 is
        // exception 15 (SysTick).
        EXPECT_EQ(SCB->SHP[10], 0xFCu) << "PendSV at the lowest priority";
        EXPECT_EQ(SCB->SHP[11], 0xFCu) << "SysTick at the lowest priority";
        static int ticks = 0;
        // the tick arrives as exception 15 (while busy: an idle CPU lets ticks pass unhandled)
        sim_trace_start(true);
        sim_advance_time_ns(3000000);
        sim_trace_stop();
        for (auto& e : sim_trace())
            if (e.kind == SIM_TRACE_ISR_ENTER && e.exception == 15) ticks++;
        EXPECT_EQ(ticks, 3);
    });
}

TEST(Tick, SetInitialTickAndWrapAroundWithTimeouts) {
    sim_set_initial_tick(0xFFFFFFF0u);
    sim_run_in_task([] {
        EXPECT_EQ(xTaskGetTickCount(), 0xFFFFFFF0u);
        TimeOut_t to;
        vTaskSetTimeOutState(&to);
        vTaskDelay(0x20);
        EXPECT_EQ(xTaskGetTickCount(), 0x10u);
        TickType_t left = 0x30;
        // 0x20 of the 0x30 ticks have passed, so 0x10 are left. The call also restarts the timeout
        // state from now, which is why a further delay of 0x10 uses up the rest.
        EXPECT_EQ(xTaskCheckForTimeOut(&to, &left), pdFALSE);
        EXPECT_EQ(left, 0x10u);
        vTaskDelay(0x10);
        EXPECT_EQ(xTaskCheckForTimeOut(&to, &left), pdTRUE);
        EXPECT_EQ(left, 0u);
        // a timeout state taken before the wrap that outlives a whole counter period is expired
        TimeOut_t old{to.xOverflowCount - 1, xTaskGetTickCount() - 5};
        TickType_t big = 100;
        EXPECT_EQ(xTaskCheckForTimeOut(&old, &big), pdTRUE);
        // portMAX_DELAY means no limit, so even this expired state does not time out.
        TickType_t forever = portMAX_DELAY;
        EXPECT_EQ(xTaskCheckForTimeOut(&old, &forever), pdFALSE);
    });
}

TEST(Timeout, BlockingCallsCountTicksAndMaxDelayWaitsForever) {
    sim_run_in_task([] {
        static StaticQueue_t qb;
        static uint8_t qs[1];
        static QueueHandle_t q = xQueueCreateStatic(1, 1, qs, &qb);
        uint8_t b;
        TickType_t t0 = xTaskGetTickCount();
        EXPECT_EQ(xQueueReceive(q, &b, 25), errQUEUE_EMPTY);
        EXPECT_EQ(xTaskGetTickCount() - t0, 25u);
        static bool woke = false;
        // At priority 20 this task runs before the test's own, so it is already blocked on the
        // queue when spawn returns.
        spawn("forever", 20, [] {
            uint8_t x;
            xQueueReceive(q, &x, portMAX_DELAY);
            woke = true;
        });
        vTaskDelay(pdMS_TO_TICKS(60u * 1000u));  // a minute
        EXPECT_FALSE(woke);
        b = 1;
        // The receiver preempts the sender, so the flag is set by the time the send returns.
        xQueueSend(q, &b, 0);
        EXPECT_TRUE(woke);
    });
}

TEST(Delay, ZeroYieldsToAnEqualPriorityTask) {
    sim_run_in_task([] {
        // Priority 16 equals the test task's, so the peer becomes ready without preempting and
        // first runs when the zero delay yields.
        spawn("peer", 16, [] { note("peer"); });
        note("before");
        vTaskDelay(0);
        note("after");
    });
    EXPECT_EQ(events(), (std::vector<std::string>{"before", "peer", "after"}));
}

TEST(VirtualTime, TenMinuteWaitTakesTenMinutesOfSimulatedTime) {
    sim_run_in_task([] {
        TaskHandle_t idle = xTaskGetIdleTaskHandle();
        // Cleared so that the counter read at the end covers this wait alone.
        sim_task_set_run_time_counter(idle, 0);
        uint64_t ns0 = sim_time_now_ns();
        TickType_t t0 = xTaskGetTickCount();
        uint32_t c0 = DWT->CYCCNT;
        vTaskDelay(pdMS_TO_TICKS(10u * 60u * 1000u));
        uint32_t c1 = DWT->CYCCNT;
        EXPECT_EQ(xTaskGetTickCount() - t0, 600000u);
        EXPECT_NEAR((double)(sim_time_now_ns() - ns0), 600e9, 1e5);
        // 600 s at 180 MHz, modulo the 32-bit counter
        const uint32_t expect = (uint32_t)(600ull * 180000000ull);
        // Adding 100000 folds a deviation of either sign into one unsigned comparison: 3 cycles
        // short gives 99997, while anything 100000 or more over reaches 200000 and fails.
        EXPECT_LT((uint32_t)((c1 - c0) - expect) + 100000u, 200000u);
        TaskStatus_t st[4];
        // The array must have room for every task, since uxTaskGetSystemState otherwise fills in
        // nothing and returns 0.
        UBaseType_t n = uxTaskGetSystemState(st, 4, nullptr);
        for (UBaseType_t i = 0; i < n; i++)
            if (st[i].xHandle == idle)
                EXPECT_LT((uint32_t)(st[i].ulRunTimeCounter - expect) + 100000u, 200000u)
                    << "the idle task ran all along";
    });
}

TEST(VirtualTime, ASpinOnTheCycleCounterEndsAfterItsDuration) {
    sim_run_in_task([] {
        // the way a microsecond delay polls the cycle counter
        const uint32_t k = SystemCoreClock / 1000000u;
        for (uint32_t us : {1u, 50u, 5000u, 2000000u}) {
            uint64_t ns0 = sim_time_now_ns();
            uint32_t start = DWT->CYCCNT;
            // The unsigned difference stays right across a counter wrap as long as the wait is
            // under 2^32 cycles. The longest here is 2000000 * 180 = 360000000.
            while ((uint32_t)(DWT->CYCCNT - start) < us * k) {
            }
            double spent = (double)(sim_time_now_ns() - ns0);
            EXPECT_GE(spent, us * 1000.0) << us;
            // The margin is 7 percent plus 200 ns, so a 1 us spin may take up to 1270 ns.
            EXPECT_LE(spent, us * 1000.0 * 1.07 + 200) << us;
        }
    });
}

TEST(VirtualTime, CycleCounterWrapsAndCanBeSet) {
    sim_run_in_task([] {
        DWT->CYCCNT = 0xFFFFFF00u;
        uint32_t start = DWT->CYCCNT;
        while ((uint32_t)(DWT->CYCCNT - start) < 1000u) {
        }
        // The counter starts 256 cycles before its wrap and the loop runs for at least 1000, so it
        // ends near 744, well below 0x1000.
        EXPECT_LT(DWT->CYCCNT, 0x1000u);
    });
}
