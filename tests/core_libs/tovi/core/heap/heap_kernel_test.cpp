// The heap under the scheduler: the interrupt check, nesting inside the caller's suspend-all, the
// per-thread trace, and several tasks allocating at once.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "FreeRTOS.h"
#include "cmsis_core.h"
#include "sim_control.h"
#include "task.h"

#include <tovi/core/memmgr.h>

#include "fw_test.h"
#include "heap_walk.h"

namespace {

TEST(HeapKernel, AllocationAndReleaseInAnInterruptAreCrashes) {
    EXPECT_FW_CRASH(sim_run_in_task([] { sim_irq_inject(5, 6, [] { memmgr_heap_malloc(8); }); }),
                    "memmgt in ISR");
    EXPECT_FW_CRASH(sim_run_in_task([] {
                        // Static, because the handler is a lambda without captures and could not
                        // reach a local.
                        static void* p;
                        // Allocated in the task, so the release is the one heap call made in the
                        // interrupt.
                        p = memmgr_heap_malloc(8);
                        sim_irq_inject(5, 6, [] { memmgr_heap_free(p); });
                    }),
                    "memmgt in ISR");
}

TEST(HeapKernel, NestsInsideTheCallersSuspendAll) {
    sim_run_in_task([] {
        vTaskSuspendAll();
        void* p = memmgr_heap_malloc(100);
        // Growing to 300 takes a new block, copies and releases the old one, so several heap
        // operations run inside the caller's suspension.
        p = memmgr_heap_realloc(p, 300);
        memmgr_heap_free(p);
        // A resume too many inside the heap would already show as running here; a suspend too many
        // would show after the caller's single resume below.
        EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_SUSPENDED);
        xTaskResumeAll();
        EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_RUNNING);
        vTaskDelay(2);  // the scheduler still switches and ticks
    });
}

// The kernel keeps using a static task's control block and stack for as long as the task exists.
// The helper suspends itself and is not deleted, so both need static storage.
StaticTask_t helper_tcb;
StackType_t helper_stack[512];
// The two tasks exchange pointers through globals, as a task function cannot capture.
void* shared_block;
void* helper_block;

TEST(HeapKernel, TraceCountsTheThreadsOwnLiveBlocks) {
    sim_run_in_task([] {
        TaskHandle_t self = xTaskGetCurrentTaskHandle();
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), MEMMGR_THREAD_NOT_TRACED);
        memmgr_heap_enable_thread_trace(self);
        void* a = memmgr_heap_malloc(10);      // 24-byte block
        void* b = memmgr_heap_malloc(100);     // 112
        shared_block = memmgr_heap_malloc(1);  // 16
        // The trace counts whole blocks, header and rounding included: 24 + 112 + 16 = 152, not
        // the 111 bytes requested.
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 24u + 112 + 16);
        memmgr_heap_free(b);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 24u + 16);

        // another thread releases a traced block on our behalf, and allocates for itself
        xTaskCreateStatic(
            [](void*) {
                memmgr_heap_free(shared_block);
                helper_block = memmgr_heap_malloc(40);
                vTaskSuspend(nullptr);
            },
            "Helper", 512, nullptr, 20, helper_stack, &helper_tcb);
        EXPECT_NE(helper_block, nullptr);  // the helper, of higher priority, has run
        // The 16 bytes of the shared block are gone from the owner's count although the helper
        // released it, and the helper's own 48-byte block is not added. Only `a` remains.
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 24u);
        EXPECT_EQ(memmgr_heap_get_thread_memory(&helper_tcb), MEMMGR_THREAD_NOT_TRACED);

        // Tracing ends while `a` is still live; its release afterwards must work without a record.
        memmgr_heap_disable_thread_trace(self);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), MEMMGR_THREAD_NOT_TRACED);
        memmgr_heap_free(a);
        memmgr_heap_free(helper_block);
    });
}

// ---- several tasks at once ----------------------------------------------------------------------

constexpr int kWorkers = 4;
StaticTask_t worker_tcb[kWorkers];
StackType_t worker_stack[kWorkers][512];
volatile int workers_done;
volatile int worker_errors;

// Runs a repeatable mix of allocations and releases over eight slots, seeded by the worker's id. A
// filled slot is verified and released, an empty one is allocated and filled, so a block stays
// live across many task switches before its bytes are checked.
void worker(void* arg) {
    unsigned id = static_cast<unsigned>(reinterpret_cast<uintptr_t>(arg));
    std::mt19937 rng(id);
    struct Block {
        unsigned char* p;
        size_t n;
        unsigned char fill;
    } live[8] = {};
    for (int step = 0; step < 400; step++) {
        Block& b = live[rng() % 8];
        if (b.p != nullptr) {
            for (size_t i = 0; i < b.n; i++) {
                if (b.p[i] != b.fill) worker_errors = worker_errors + 1;
            }
            memmgr_heap_free(b.p);
            b.p = nullptr;
        } else {
            // Bounds the demand: 700 bytes take a 712-byte block, so 4 workers with 8 full slots
            // hold at most 22784 bytes, far below the region's size.
            b.n = 1 + rng() % 700;
            // Ids 1 to 4 give separate ranges, 16 to 31 for the first and 64 to 79 for the last,
            // so bytes written by another worker never match.
            b.fill = static_cast<unsigned char>(id * 16 + step % 16);
            b.p = static_cast<unsigned char*>(rng() % 4 == 0 ? memmgr_heap_calloc(1, b.n)
                                                             : memmgr_heap_malloc(b.n));
            std::memset(b.p, b.fill, b.n);
        }
        if (step % 3 == 0) taskYIELD();
        if (step % 7 == 0) sim_advance_time_ns(1500000);  // ticks: round-robin among the workers
        if (step % 11 == 0) vTaskDelay(1);
    }
    // Empty slots pass a null pointer, which the release must accept.
    for (Block& b : live) memmgr_heap_free(b.p);
    workers_done = workers_done + 1;
    // A FreeRTOS task function must not return.
    vTaskSuspend(nullptr);
}

TEST(HeapKernel, TasksAllocatingTogetherKeepTheHeapWhole) {
    sim_run_in_task([] {
        // Sets the heap up; before the first allocation the free count would read 0.
        memmgr_heap_free(memmgr_heap_malloc(1));
        size_t before = memmgr_get_free_heap();
        // Ids start at 1, and the equal priorities let the workers share the processor by time
        // slices.
        for (int i = 0; i < kWorkers; i++) {
            xTaskCreateStatic(worker, "HeapWorker", 512,
                              reinterpret_cast<void*>(static_cast<uintptr_t>(i + 1)), 10, worker_stack[i],
                              &worker_tcb[i]);
        }
        while (workers_done < kWorkers) vTaskDelay(5);
        EXPECT_EQ(worker_errors, 0);
        EXPECT_EQ(memmgr_get_free_heap(), before);
        EXPECT_LT(memmgr_get_minimum_free_heap(), before);
        // Adds up the free blocks by walking the region, so a block lost or counted twice while
        // tasks switched shows against the heap's own counter.
        size_t free_sum = 0;
        for (const HeapBlock& b : heap_walk().blocks) {
            if (!b.allocated) free_sum += b.size;
        }
        EXPECT_EQ(free_sum, before);
    });
}

}  // namespace
