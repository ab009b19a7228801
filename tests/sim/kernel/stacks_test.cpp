// Task stacks on the host platform: the figures measured from the host stack a task's code runs
// on, the guard below every task's stack, and host memory faults in firmware code taken through the
// chip's fault path (HardFault and the crash report).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <cstring>

#include "FreeRTOS.h"
#include "kernel_test_util.h"
#include "sim_control.h"
#include "task.h"

namespace {

using testing::AllOf;
using testing::HasSubstr;

// Writes `bytes` of stack below the caller's frame, from the top down to its deepest byte, as a
// growing stack is written.
__attribute__((noinline)) void use_stack(size_t bytes) {
    // The volatile accesses keep the compiler from dropping the writes, and noinline gives the
    // block a frame of its own. The size must not be 0, as buf[0] is written in any case.
    volatile char* buf = static_cast<volatile char*>(__builtin_alloca(bytes));
    // Touches one byte in 64 on the way down. For 200 bytes it writes offsets 199, 135 and 71, and
    // the line after the loop writes offset 0.
    for (size_t i = bytes; i > 64; i -= 64) buf[i - 1] = 1;
    buf[0] = 1;
}

// Bytes of its given stack a task is reported to have used.
size_t reported_use(TaskHandle_t t, uint32_t given_words) {
    // One word is taken off because an untouched stack reports one word less than its size as
    // free. With 256 words given and a mark of 200, 55 words or 220 bytes were used. A mark above
    // given_words - 1 would wrap around.
    return (size_t)(given_words - 1 - uxTaskGetStackHighWaterMark(t)) * sizeof(StackType_t);
}

constexpr uint32_t kGivenWords = 8192;  // 32 KiB, as the largest of the firmware's tasks

// Host frames are larger than the chip's, so host bytes are divided by frame_ratio to get the
// reported use. The host's own share may be left out or come on top, which gives the range: for
// host_share + 4096 bytes, from 4096 / frame_ratio to (4096 + 2 * host_share) / frame_ratio.
TEST(StackFigures, AKnownUseShowsInTheWatermarkWithinTheHostShare) {
    const SimStackAllowance a = sim_task_stack_allowance();
    for (size_t host_bytes : {a.host_share + 4096, a.host_share + 16384, a.host_share + 40000}) {
        sim_run_in_task([&] {
            alignas(8) static StackType_t stack[kGivenWords];
            static StaticTask_t tcb;
            static size_t bytes;
            bytes = host_bytes;
            // Priority 20 lets the task use its stack and suspend itself before this call returns,
            // so the mark can be read at once.
            TaskHandle_t h = xTaskCreateStatic(
                [](void*) {
                    use_stack(bytes);
                    vTaskSuspend(nullptr);
                },
                "Known", kGivenWords, nullptr, 20, stack, &tcb);
            const size_t used = reported_use(h, kGivenWords);
            EXPECT_GE(used, (host_bytes - a.host_share) / a.frame_ratio) << host_bytes;
            EXPECT_LE(used, (host_bytes + a.host_share) / a.frame_ratio) << host_bytes;
            TaskStatus_t st[8];
            const UBaseType_t n = uxTaskGetSystemState(st, 8, nullptr);
            for (UBaseType_t i = 0; i < n; i++)
                if (st[i].xHandle == h)
                    EXPECT_EQ(st[i].usStackHighWaterMark, uxTaskGetStackHighWaterMark(h)) << "the thread list's figure";
            // The next size reuses the same static stack and control block, so the task must be
            // gone by then.
            vTaskDelete(h);
        });
    }
}

// The mark is the least free space the stack has ever had: 12000 bytes lower it, and a shallower
// call of 100 bytes afterwards can neither lower nor raise it.
TEST(StackFigures, TheWatermarkAfterADeepCallIsLowerThanBefore) {
    sim_run_in_task([] {
        spawn("Deepens", 20, [] {
            const UBaseType_t before = uxTaskGetStackHighWaterMark(nullptr);
            use_stack(12000);
            const UBaseType_t after = uxTaskGetStackHighWaterMark(nullptr);
            EXPECT_LT(after, before);
            use_stack(100);
            EXPECT_EQ(uxTaskGetStackHighWaterMark(nullptr), after) << "the lowest mark stays";
        });
    });
}

TEST(StackFigures, AnUntouchedTaskReportsItsWholeStackFreeInEveryTaskMode) {
    sim_run_in_task([] {
        alignas(8) static StackType_t stack[256];
        static StaticTask_t tcb;
        // Priority 1 keeps the task from running before its mark is read, so the figure is the 256
        // words less one.
        TaskHandle_t h = xTaskCreateStatic([](void*) { vTaskSuspend(nullptr); }, "Idle2", 256, nullptr, 1, stack, &tcb);
        EXPECT_EQ(uxTaskGetStackHighWaterMark(h), 255u) << "created, not yet run";
        vTaskDelete(h);
    });
}

// ---- the guard and host faults: each ends the process through the crash path ----
class StackDeathTest : public testing::Test {
  protected:
    // In this style the death test's child process runs the test binary afresh up to the
    // statement, rather than going on from a fork of a process that may have other threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StackDeathTest, ATaskUsingMoreThanItsStackAndAllowanceEndsInAReportNamingIt) {
    const SimStackAllowance a = sim_task_stack_allowance();
    // The task's 256 words scaled to host frames, plus the whole allowance, plus 8 KiB to be
    // clearly past the limit.
    const size_t beyond = 256 * sizeof(StackType_t) * a.frame_ratio + a.allowance + 8192;
    EXPECT_EXIT(sim_run_in_task([beyond] {
                    static size_t bytes;
                    // The task's lambda captures nothing, so the size reaches it through a static.
                    bytes = beyond;
                    test_support::spawn_task<256>("Overflows", 20, [] { use_stack(bytes); });
                    // The task outranks this one and runs during the spawn, so this line is
                    // reached only if it survived the overflow.
                    ADD_FAILURE() << "the overflow was not caught";
                }),
                testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS),
                AllOf(HasSubstr("sim: task \"Overflows\" overflowed its stack"), HasSubstr("[Overflows] Stack overflow"),
                      HasSubstr("stack watermark: 0\r\n")));
}

TEST_F(StackDeathTest, ATaskWithinItsAllowanceRunsOn) {
    const SimStackAllowance a = sim_task_stack_allowance();
    sim_run_in_task([a] {
        static size_t bytes;
        // More than the scaled stack alone but only half of the allowance, so the guard must not
        // act; done shows that the task got past the call.
        bytes = 256 * sizeof(StackType_t) * a.frame_ratio + a.allowance / 2;
        static bool done = false;
        test_support::spawn_task<256>("Within", 20, [] {
            use_stack(bytes);
            done = true;
        });
        EXPECT_TRUE(done);
    });
}

void bad_write() {
    *reinterpret_cast<volatile uint32_t*>(uintptr_t{16}) = 1;
}

TEST_F(StackDeathTest, ABadPointerInATaskIsTakenAsTheChipsHardFault) {
    EXPECT_EXIT(sim_run_in_task([] {
                    spawn("BadPointer", 20, [] { bad_write(); });
                    ADD_FAILURE() << "the fault was not taken";
                }),
                testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS),
                AllOf(HasSubstr("sim: host memory fault (SIGSEGV at 0x10) in task \"BadPointer\""),
                      HasSubstr("[ISR HardFault] HardFault")));
}

TEST_F(StackDeathTest, ABadPointerInAHandlerIsTakenAsTheChipsHardFault) {
    EXPECT_EXIT(sim_run_in_task([] {
                    sim_irq_inject(7, 6, [] { bad_write(); });
                    ADD_FAILURE() << "the fault was not taken";
                }),
                testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS),
                AllOf(HasSubstr("sim: host memory fault (SIGSEGV at 0x10) in the handler of exception 23"),
                      HasSubstr("[ISR HardFault] HardFault")));
}

// A plain pthread is neither a task nor a handler, so its fault is not turned into a HardFault:
// the process dies by the signal itself instead of leaving with the halt status.
TEST_F(StackDeathTest, AFaultOnAHostThreadOutsideTheFirmwareEndsTheProcessAsBefore) {
    EXPECT_EXIT(sim_run_in_task([] {
                    pthread_t th;
                    pthread_create(
                        &th, nullptr,
                        [](void*) -> void* {
                            bad_write();
                            return nullptr;
                        },
                        nullptr);
                    pthread_join(th, nullptr);
                }),
                testing::KilledBySignal(SIGSEGV), "");
}

}  // namespace
