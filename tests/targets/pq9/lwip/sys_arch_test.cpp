// lwIP's OS port on the core runtime, call by call: mailbox fetch results and timeouts in virtual
// time, posting into a full mailbox, the nesting protect lock, the core-lock mutex, the clock, thread
// creation and reclaim, and the crashes for misuse.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include <lwip/sys.h>
#include <lwip/timeouts.h>

#include <tovi/core/kernel.h>
#include <tovi/core/memmgr.h>
#include <tovi/core/thread.h>

#include "FreeRTOS.h"
#include "cmsis_core.h"
#include "sim_control.h"
#include "task.h"
#include "tovi_fixture.h"

using testing::ExitedWithCode;
using tovi_test::run_in_thread;
using tovi_test::spawn;

namespace {

// Only the addresses of these three objects are used. They differ from one another, so a test can
// tell which message came out of a mailbox and in what order.
int item_a, item_b, item_c;
void* const kA = &item_a;
void* const kB = &item_b;
void* const kC = &item_c;

// The join has to come first, because it waits until the thread has ended and only then may its
// record be freed. Callers also rely on it to keep locals that the thread captured by reference
// alive until the thread is done with them.
void finish(ToviThread* thread) {
    tovi_thread_join(thread);
    tovi_thread_free(thread);
}

// ---- mailboxes -----------------------------------------------------------------------------------

struct FetchCase {
    const char* name;
    uint32_t timeout;    // the fetch's timeout in ms (0: without limit)
    int32_t post_after;  // ticks until another thread posts kA; negative: nobody posts
    bool pass_msg;       // whether the caller passes a place for the message
    // A fetch that took a message gives 1 however long it waited, and SYS_ARCH_TIMEOUT otherwise.
    uint32_t expect_result;
    // Compared only when pass_msg is set. On a timeout nullptr is expected, so the fetch has to
    // clear the caller's pointer and not just leave it alone.
    void* expect_msg;
    uint32_t expect_ticks;  // ticks the fetch took
};

// In the second row the poster sleeps 30 ticks and the fetch allows 100, so the fetch returns 1
// with kA after 30 ticks. The third row passes timeout 0, which sets no limit, and the fetch sits
// through all 5000 ticks until the post.
const FetchCase kFetchCases[] = {
    {"TimeoutExpires", 50, -1, true, SYS_ARCH_TIMEOUT, nullptr, 50},
    {"MessageWithinTimeoutIsOneNotTheWait", 100, 30, true, 1, kA, 30},
    {"ZeroWaitsUntilAPost", 0, 5000, true, 1, kA, 5000},
    {"AlreadyQueued", 10, 0, true, 1, kA, 0},
    {"WithoutAPlaceForTheMessage", 100, 20, false, 1, nullptr, 20},
    {"WithoutAPlaceTimesOut", 40, -1, false, SYS_ARCH_TIMEOUT, nullptr, 40},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FetchCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FetchCase& c, std::ostream* os) {
    *os << c.name;
}

class MailboxFetch : public testing::TestWithParam<FetchCase> {};

TEST_P(MailboxFetch, ResultMessageAndWait) {
    const FetchCase c = GetParam();
    run_in_thread([c] {
        sys_mbox_t mbox = {};
        ASSERT_EQ(sys_mbox_new(&mbox, 4), ERR_OK);
        ToviThread* poster = nullptr;
        // Posting before the start tick is read leaves the message queued when the fetch begins,
        // hence the expected wait of 0 ticks.
        if (c.post_after == 0) {
            sys_mbox_post(&mbox, kA);
        } else if (c.post_after > 0) {
            // The thread refers to mbox on this stack frame, so it must be finished before the
            // lambda returns.
            poster = spawn("Poster", [&mbox, c] {
                tovi_delay_tick((uint32_t)c.post_after);
                sys_mbox_post(&mbox, kA);
            });
        }
        void* msg = kC;  // a fetch must overwrite it
        const uint32_t start = tovi_get_tick();
        const uint32_t result = sys_arch_mbox_fetch(&mbox, c.pass_msg ? &msg : nullptr, c.timeout);
        const uint32_t ticks = tovi_get_tick() - start;
        EXPECT_EQ(result, c.expect_result);
        if (c.pass_msg) EXPECT_EQ(msg, c.expect_msg);
        EXPECT_EQ(ticks, c.expect_ticks);
        if (poster) finish(poster);
        // A message taken without a place for it is still taken.
        EXPECT_EQ(sys_arch_mbox_fetch(&mbox, &msg, 1), SYS_ARCH_TIMEOUT);
    });
}

// The row's name becomes the suffix of the test name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Port, MailboxFetch, testing::ValuesIn(kFetchCases),
                         [](const testing::TestParamInfo<FetchCase>& info) { return info.param.name; });

TEST(Mailbox, FullMailboxRefusesTryPostAndKeepsItsItems) {
    run_in_thread([] {
        sys_mbox_t mbox = {};
        ASSERT_EQ(sys_mbox_new(&mbox, 2), ERR_OK);
        EXPECT_EQ(sys_mbox_trypost(&mbox, kA), ERR_OK);
        EXPECT_EQ(sys_mbox_trypost(&mbox, kB), ERR_OK);
        EXPECT_EQ(sys_mbox_trypost(&mbox, kC), ERR_MEM);
        // Starts as the opposite of the expected result, so ERR_MEM can only have come from the
        // call in the interrupt.
        err_t from_isr = ERR_OK;
        tovi_test::in_interrupt([&] { from_isr = sys_mbox_trypost_fromisr(&mbox, kC); });
        EXPECT_EQ(from_isr, ERR_MEM);

        // Draining shows first-in, first-out order. The timeout after kB proves that neither
        // refused post of kC left anything behind.
        void* msg = nullptr;
        EXPECT_EQ(sys_arch_mbox_fetch(&mbox, &msg, 1), 1u);
        EXPECT_EQ(msg, kA);
        EXPECT_EQ(sys_arch_mbox_fetch(&mbox, &msg, 1), 1u);
        EXPECT_EQ(msg, kB);
        EXPECT_EQ(sys_arch_mbox_fetch(&mbox, &msg, 1), SYS_ARCH_TIMEOUT);
    });
}

TEST(Mailbox, InterruptPostReachesAWaitingFetch) {
    run_in_thread([] {
        sys_mbox_t mbox = {};
        ASSERT_EQ(sys_mbox_new(&mbox, 1), ERR_OK);
        std::atomic<uint32_t> result{0};
        void* msg = nullptr;
        // At high priority the fetcher gets to block on the empty mailbox before the interrupt
        // posts. Its timeout of 0 sets no limit, so only the post can end the wait.
        ToviThread* fetcher = spawn(
            "Fetcher", [&] { result = sys_arch_mbox_fetch(&mbox, &msg, 0); }, ToviThreadPriorityHigh);
        tovi_delay_tick(10);
        err_t posted = ERR_MEM;
        tovi_test::in_interrupt([&] { posted = sys_mbox_trypost_fromisr(&mbox, kB); });
        EXPECT_EQ(posted, ERR_OK);
        // The join also orders the accesses to msg, which is a plain variable written by the
        // fetcher and must not be read before that thread has ended.
        finish(fetcher);
        EXPECT_EQ(result.load(), 1u);
        EXPECT_EQ(msg, kB);
    });
}

TEST(Mailbox, PostWaitsForSpace) {
    run_in_thread([] {
        sys_mbox_t mbox = {};
        ASSERT_EQ(sys_mbox_new(&mbox, 1), ERR_OK);
        // Fills the only slot, so the poster's kB has nowhere to go until a fetch takes kA.
        sys_mbox_post(&mbox, kA);
        std::atomic<uint32_t> posted_at{0};
        // posted_at is written only after the blocking post returns, so 0 means that the poster is
        // still waiting.
        ToviThread* poster = spawn("Poster", [&] {
            sys_mbox_post(&mbox, kB);
            posted_at = tovi_get_tick();
        });
        const uint32_t start = tovi_get_tick();
        tovi_delay_tick(25);
        EXPECT_EQ(posted_at.load(), 0u);
        void* msg = nullptr;
        // Taking kA at start + 25 frees the slot and lets the waiting post through in the same
        // tick, which is why posted_at - start is exactly 25. kB is then in the mailbox for the
        // last fetch.
        EXPECT_EQ(sys_arch_mbox_fetch(&mbox, &msg, 0), 1u);
        EXPECT_EQ(msg, kA);
        finish(poster);
        EXPECT_EQ(posted_at.load() - start, 25u);
        EXPECT_EQ(sys_arch_mbox_fetch(&mbox, &msg, 0), 1u);
        EXPECT_EQ(msg, kB);
    });
}

// ---- locks ---------------------------------------------------------------------------------------

TEST(Protect, NestsInOneThreadAndExcludesOthersUntilTheLastRelease) {
    run_in_thread([] {
        // The protect lock exists only after this call; taking it earlier crashes, as the
        // ProtectBeforeInit case shows.
        sys_init();
        // The outer and the nested call both return 1, so the token says nothing about the nesting
        // depth.
        EXPECT_EQ(sys_arch_protect(), 1u);
        EXPECT_EQ(sys_arch_protect(), 1u);
        std::atomic<uint32_t> taken_at{0};
        const uint32_t start = tovi_get_tick();
        ToviThread* other = spawn(
            "Other",
            [&] {
                sys_prot_t token = sys_arch_protect();
                taken_at = tovi_get_tick();
                sys_arch_unprotect(token);
            },
            ToviThreadPriorityHigh);
        tovi_delay_tick(10);
        // Takes the depth from 2 to 1 at start + 10, and the other thread must stay out. The
        // second release at start + 20 brings it to 0 and lets that thread in, giving the
        // difference of 20.
        sys_arch_unprotect(1);
        tovi_delay_tick(10);
        EXPECT_EQ(taken_at.load(), 0u) << "one release of two let another thread in";
        sys_arch_unprotect(0);  // the token is not used
        finish(other);
        EXPECT_EQ(taken_at.load() - start, 20u);
        // Both releases balanced: the lock is free again, at once.
        std::atomic<bool> again{false};
        // A high-priority thread runs before spawn returns, so the flag can be checked without a
        // delay. Had the lock still been held, the thread would be blocked and the flag false.
        ToviThread* late = spawn(
            "Late",
            [&] {
                sys_arch_unprotect(sys_arch_protect());
                again = true;
            },
            ToviThreadPriorityHigh);
        EXPECT_TRUE(again.load());
        finish(late);
    });
}

TEST(Mutex, CoreLockExcludesAnotherThread) {
    run_in_thread([] {
        // The record has to start zeroed: creating a mutex in a record that already holds one
        // crashes, as SecondMutexOnOneRecord shows.
        sys_mutex_t mutex = {};
        ASSERT_EQ(sys_mutex_new(&mutex), ERR_OK);
        ASSERT_NE(mutex.mut, nullptr);
        sys_mutex_lock(&mutex);
        std::atomic<uint32_t> taken_at{0};
        const uint32_t start = tovi_get_tick();
        // The high-priority thread blocks on the lock at once and gets it in the tick of the
        // unlock, 15 ticks after start.
        ToviThread* other = spawn(
            "Other",
            [&] {
                sys_mutex_lock(&mutex);
                taken_at = tovi_get_tick();
                sys_mutex_unlock(&mutex);
            },
            ToviThreadPriorityHigh);
        tovi_delay_tick(15);
        EXPECT_EQ(taken_at.load(), 0u);
        sys_mutex_unlock(&mutex);
        finish(other);
        EXPECT_EQ(taken_at.load() - start, 15u);
    });
}

// ---- clock ---------------------------------------------------------------------------------------

TEST(Clock, NowIsTheTickAcrossItsWrap) {
    // Has to be set before the scheduler runs. The value is 16 ticks short of the wrap, so the
    // 40-tick delay below crosses it: 0xFFFFFFF0 + 40 is 0x18 in 32 bits.
    sim_set_initial_tick(0xFFFFFFF0u);
    run_in_thread([] {
        const u32_t start = sys_now();
        EXPECT_EQ(start, tovi_get_tick());
        tovi_delay_tick(40);
        EXPECT_EQ(sys_now(), tovi_get_tick());
        // Unsigned subtraction gives the right distance across the wrap: 0x18 - 0xFFFFFFF0 is 40
        // modulo 2^32.
        EXPECT_EQ((u32_t)(sys_now() - start), 40u);
        EXPECT_LT(sys_now(), start) << "the clock wrapped";
    });
}

// ---- threads -------------------------------------------------------------------------------------

struct ThreadSeen {
    std::atomic<bool> ran{false};
    void* arg = nullptr;
    std::string name;
    UBaseType_t priority = 0;
    uint32_t stack_space = 0;
    ToviThreadId id = nullptr;
};
ThreadSeen seen;

void thread_body(void* arg) {
    seen.arg = arg;
    seen.name = pcTaskGetName(nullptr);
    seen.priority = uxTaskPriorityGet(nullptr);
    seen.id = tovi_thread_get_current_id();
    seen.stack_space = tovi_thread_get_stack_space(seen.id);
    // Set last, because the test polls this atomic flag and reads the plain fields only once it is
    // true.
    seen.ran = true;
}

TEST(Thread, RunsTheBodyAtTheDefaultPriorityAndIsReclaimedWhenItReturns) {
    run_in_thread([] {
        // Let the fixture's own start-up allocations settle before the heap is compared.
        tovi_delay_tick(10);
        // Compared for exact equality at the end, so a thread record, stack or wrapper that is not
        // given back fails the test.
        const size_t free_before = memmgr_get_free_heap();
        // kB checks that the argument reaches the body unchanged, and 2048 is the upper bound for
        // the stack space the body reports.
        sys_thread_t handle = sys_thread_new("LwipWorker", thread_body, kB, 2048, 2);
        EXPECT_NE(handle.thread_handle, nullptr);
        for (int i = 0; i < 100 && !seen.ran; i++) tovi_delay_tick(1);
        ASSERT_TRUE(seen.ran);
        EXPECT_EQ(seen.arg, kB);
        EXPECT_EQ(seen.name, "LwipWorker");
        EXPECT_EQ(seen.priority, (UBaseType_t)ToviThreadPriorityNormal);
        EXPECT_GT(seen.stack_space, 0u);
        EXPECT_LE(seen.stack_space, 2048u);
        // The reaper in "Init" stops the thread; the port then releases its record and wrapper.
        tovi_delay_tick(20);
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
    });
}

// ---- misuse --------------------------------------------------------------------------------------

struct CrashCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture and each builds its own
    // state.
    void (*run)();
    // A regular expression that has to match what the dying process wrote to stderr.
    const char* text;
};

// Each row runs in the child process of EXPECT_EXIT, so neither its crash nor a sys_init or mutex
// it made carries over to the next row.
const CrashCase kCrashCases[] = {
    {"MailboxOfSizeZero",
     [] {
         sys_mbox_t m = {};
         sys_mbox_new(&m, 0);
     },
     "tovi_check failed"},
    {"MailboxOfNegativeSize",
     [] {
         // The size is signed, and -3 would turn into 4294967293 if it were converted to uint32_t
         // unchecked.
         sys_mbox_t m = {};
         sys_mbox_new(&m, -3);
     },
     "tovi_check failed"},
    {"MissingMailbox", [] { sys_mbox_post(nullptr, kA); }, "tovi_check failed"},
    {"MailboxNeverCreated",
     [] {
         sys_mbox_t m = {};
         sys_mbox_trypost(&m, kA);
     },
     "tovi_check failed"},
    {"SecondInit",
     [] {
         sys_init();
         sys_init();
     },
     "tovi_check failed"},
    {"ProtectBeforeInit", [] { sys_arch_protect(); }, "tovi_check failed"},
    {"SecondMutexOnOneRecord",
     [] {
         sys_mutex_t m = {};
         sys_mutex_new(&m);
         sys_mutex_new(&m);
     },
     "tovi_check failed"},
    {"MutexNeverCreated",
     [] {
         sys_mutex_t m = {};
         sys_mutex_lock(&m);
     },
     "tovi_check failed"},
    {"UnlockOfAFreeMutex",
     [] {
         sys_mutex_t m = {};
         sys_mutex_new(&m);
         sys_mutex_unlock(&m);
     },
     "tovi_check failed"},
    {"ThreadWithoutBody", [] { sys_thread_new("Nobody", nullptr, nullptr, 1024, 0); }, "tovi_check failed"},
    {"FetchFromAnInterruptWithAWait",
     [] {
         // The mailbox is valid but empty, so the fetch would have to wait up to 5 ms, which an
         // interrupt cannot do. The port reports this with its own message and not with a failed
         // tovi_check.
         sys_mbox_t m = {};
         sys_mbox_new(&m, 1);
         tovi_test::in_interrupt([&] { sys_arch_mbox_fetch(&m, nullptr, 5); });
     },
     "sys_arch_mbox_fetch: unexpected error"},
    {"LwipAssertionIsTheCrashText",
     [] {
         // LWIP_UINT32_MAX / 4 is 1073741823, so this is the smallest timeout above the limit. The
         // row shows that the text of an lwIP assertion reaches the crash output.
         sys_timeout(
             LWIP_UINT32_MAX / 4 + 1, [](void*) {}, nullptr);
     },
     "Timeout time too long, max is LWIP_UINT32_MAX/4 msecs"},
};

void PrintTo(const CrashCase& c, std::ostream* os) {
    *os << c.name;
}

class PortCrash : public testing::TestWithParam<CrashCase> {};

TEST_P(PortCrash, Crashes) {
    const CrashCase c = GetParam();
    // Passes only if the child ends with the halt status and its output matches the text; a run
    // that returns normally fails.
    EXPECT_EXIT(run_in_thread([c] { c.run(); }), ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), c.text);
}

INSTANTIATE_TEST_SUITE_P(Port, PortCrash, testing::ValuesIn(kCrashCases),
                         [](const testing::TestParamInfo<CrashCase>& info) { return info.param.name; });

}  // namespace
