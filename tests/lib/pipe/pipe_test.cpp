// The byte pipe: capacities of both directions, blocking transfers in state-check steps, broken
// detection and its event-loop callbacks, data-arrived callbacks, the pipe as a thread's stdio, the two
// sides freed concurrently in every priority order, and the crashes of misuse.
#include <gtest/gtest.h>

#include "cmsis_core.h"

#include <string.h>

#include <string>
#include <vector>

#include "../../core_libs/events/events_test_util.h"

extern "C" {
#include <containers/pipe.h>
#include <tovi/core/event_loop.h>
#include <tovi/core/log.h>
#include <tovi/core/memmgr.h>
#include <tovi/core/mutex.h>
#include <tovi/core/thread.h>
#include <tovi/core/tovi.h>
}

// The firmware's own stdio (the firmware object's names), not the host's.
extern "C" int fw_printf(const char* format, ...);
extern "C" int fw_getchar(void);

using namespace events_test;
using Strings = std::vector<std::string>;

namespace {

// Spawned tasks and callbacks reach the pipe under test through this global, since most of their
// lambdas capture nothing. A test assigns it before it spawns a task that uses it.
PipeSideBundle g_pipe;
// Shared by stop_after, the event-loop tests and the misuse bodies. It must hold a loop before
// stop_after is called, as the stopper task reads it when its delay is over.
ToviEventLoop* g_loop;

// The product alone repeats after 256 bytes, so the i / 251 term shifts the sequence: byte 0 is 0,
// while byte 256 is 1792 + 1, which is 1 modulo 256. A block that is lost, repeated or moved by
// 256 bytes thus still fails the comparison.
std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++) bytes[i] = (uint8_t)(i * 7 + i / 251);
    return bytes;
}

// Ends a later tovi_event_loop_run after the given number of ticks. It has to be called before the
// run, which blocks the test's task. The lambda copies delay, because this function may return
// before the stopper has used it.
void stop_after(TickType_t delay) {
    spawn("stopper", 20, [delay] {
        vTaskDelay(delay);
        tovi_event_loop_stop(g_loop);
    });
}

// ---- Capacities ----

struct Capacity {
    const char* name;
    // A capacity belongs to the side that receives into that buffer, so a sender is limited by the
    // other side's number. With 64 for Alice and 512 for Bob, Bob can send 64 bytes and Alice 512.
    size_t alice_capacity, bob_capacity;
    bool alice_sends;
    size_t expected;  // bytes the sender can put in before the peer reads
};
EVENTS_TEST_PRINTS_NAME(Capacity)

const Capacity kCapacities[] = {
    {"Symmetric", 1024, 1024, true, 1024},
    {"BobSendsIntoAlicesSmallBuffer", 64, 512, false, 64},
    {"AliceSendsIntoBobsLargeBuffer", 64, 512, true, 512},
};

class PipeCapacity : public testing::TestWithParam<Capacity> {};

// Fills one direction to exactly its capacity and empties it again, checking the counts from both
// ends. The capacities differ in two of the cases, so a pipe that swapped its two buffers would
// report the wrong room.
TEST_P(PipeCapacity, SenderFillsThePeersReceiveBuffer) {
    sim_run_in_task([] {
        tovi_log_init();
        const Capacity& c = GetParam();
        g_pipe = pipe_alloc_ex({c.alice_capacity, 1}, {c.bob_capacity, 1});
        PipeSide* sender = c.alice_sends ? g_pipe.alices_side : g_pipe.bobs_side;
        PipeSide* receiver = c.alice_sends ? g_pipe.bobs_side : g_pipe.alices_side;
        EXPECT_EQ(pipe_spaces_available(sender), c.expected);
        std::vector<uint8_t> data = pattern(c.expected);
        TickType_t start = xTaskGetTickCount();
        // Exactly the free room is sent, the largest transfer that can finish without a reader.
        // One byte more would block here, because nobody else is reading.
        EXPECT_EQ(pipe_send(sender, data.data(), data.size()), c.expected);
        EXPECT_EQ(xTaskGetTickCount(), start) << "it fitted without waiting";
        // Both ends describe the same buffer: no room left for the sender means that the receiver
        // sees the full c.expected bytes.
        EXPECT_EQ(pipe_spaces_available(sender), 0u);
        EXPECT_EQ(pipe_bytes_available(receiver), c.expected);
        std::vector<uint8_t> got(c.expected);
        EXPECT_EQ(pipe_receive(receiver, got.data(), got.size()), c.expected);
        EXPECT_EQ(got, data);
        // Checked while both sides exist, because freeing either one turns the other's state to
        // broken.
        EXPECT_EQ(pipe_state(sender), PipeStateOpen);
        pipe_free(sender);
        pipe_free(receiver);
    });
}

INSTANTIATE_TEST_SUITE_P(Capacities, PipeCapacity, testing::ValuesIn(kCapacities),
                         [](const testing::TestParamInfo<Capacity>& info) {
                             return std::string(info.param.name);
                         });

// ---- Blocking transfers ----

// 3000 bytes through 1024: the send returns once the reader has taken 1976, not one byte earlier.
TEST(PipeTransfer, LongSendCompletesWhenTheRestFits) {
    sim_run_in_task([] {
        tovi_log_init();
        g_pipe = pipe_alloc(1024, 1);
        // The spawned lambda captures nothing, so what it shares with the test body has to be
        // static.
        static const std::vector<uint8_t> data = pattern(3000);
        static size_t sent = 0;
        static bool returned = false;
        // The first 1024 bytes fill the buffer and the send then blocks. The remaining 3000 - 1024
        // = 1976 bytes can enter only as the test body makes room.
        spawn("alice", 16, [] {
            sent = pipe_send(g_pipe.alices_side, data.data(), data.size());
            returned = true;
        });
        std::vector<uint8_t> got(3000);
        size_t taken = 0;
        // Stops one byte short on purpose: nineteen reads of 100 and one of 75 make 1975. At most
        // 1024 + 1975 = 2999 bytes can have been sent by then.
        while (taken < 1975)
            taken += pipe_receive(g_pipe.bobs_side, got.data() + taken, std::min<size_t>(100, 1975 - taken));
        // 500 ticks cover several state-check steps of 100 ticks, so a send that gave up early or
        // returned short would have set the flag by now.
        vTaskDelay(500);
        EXPECT_FALSE(returned) << "one byte is still missing";
        // This byte makes room for the sender's last one, which brings the total sent to 1024 +
        // 1976 = 3000.
        taken += pipe_receive(g_pipe.bobs_side, got.data() + taken, 1);
        vTaskDelay(500);
        EXPECT_TRUE(returned);
        EXPECT_EQ(sent, 3000u);
        // The send is complete although 3000 - 1976 = 1024 bytes are still unread: returning means
        // that the bytes are in the buffer, not that the peer has taken them.
        EXPECT_EQ(pipe_bytes_available(g_pipe.bobs_side), 1024u);
        EXPECT_EQ(pipe_receive(g_pipe.bobs_side, got.data() + taken, 1024), 1024u);
        EXPECT_EQ(got, data);
        pipe_free(g_pipe.alices_side);
        pipe_free(g_pipe.bobs_side);
    });
}

// A writer waiting for room when its reader goes is woken by the free itself, not by the end of its
// state-check step, and every later send fails at once: a long output into a closed reader costs no
// time per line.
TEST(PipeTransfer, SendIntoABrokenPipeFailsAtOnce) {
    sim_run_in_task([] {
        tovi_log_init();
        g_pipe = pipe_alloc(1024, 1);
        static const std::vector<uint8_t> data = pattern(1024 + 80);
        static size_t sent = 0;
        static TickType_t returned_at = 0;
        // Alice gives this after writing sent and returned_at, so the test body reads both only
        // once they are final.
        static SemaphoreHandle_t done = xSemaphoreCreateBinary();
        spawn("alice", 16, [] {
            // The pipe full, then a line that waits for room.
            sent = pipe_send(g_pipe.alices_side, data.data(), 1024);
            // The buffer is already full, so this send blocks at its first byte and is the one
            // that the free has to wake.
            sent += pipe_send(g_pipe.alices_side, data.data() + 1024, 80);
            returned_at = xTaskGetTickCount();
            xSemaphoreGive(done);
        });
        // Lets Alice fill the pipe and block. 50 ticks is less than the 100-tick state-check step,
        // so a send that noticed the break only at the end of its step would return about 50 ticks
        // after the free and fail the comparison below.
        vTaskDelay(50);
        const TickType_t freed_at = xTaskGetTickCount();
        pipe_free(g_pipe.bobs_side);
        xSemaphoreTake(done, portMAX_DELAY);
        EXPECT_EQ(returned_at, freed_at) << "the waiting send saw the break at the free";
        // The first send fits whole, which gives the 1024. How much of the 80-byte line was
        // accepted around the break is left open.
        EXPECT_GE(sent, 1024u);
        EXPECT_EQ(pipe_state(g_pipe.alices_side), PipeStateBroken);
        // 640 lines more, as a long command's output: none of them waits.
        for (int line = 0; line < 640; line++) ASSERT_EQ(pipe_send(g_pipe.alices_side, "a line\r\n", 8), 0u);
        // The clock still shows the tick of the free, so not one of the 640 sends went through a
        // state-check wait.
        EXPECT_EQ(xTaskGetTickCount(), freed_at);
        pipe_free(g_pipe.alices_side);
    });
}

// Bytes sent before the peer went away stay readable. A receive that asks for more than that
// returns what there is once it finds the pipe broken, instead of waiting for the full count.
TEST(PipeTransfer, ReceiveDrainsWhatThePeerLeftAndReturns) {
    sim_run_in_task([] {
        tovi_log_init();
        g_pipe = pipe_alloc(1024, 1);
        EXPECT_EQ(pipe_send(g_pipe.bobs_side, "0123456789", 10), 10u);
        pipe_free(g_pipe.bobs_side);
        EXPECT_EQ(pipe_state(g_pipe.alices_side), PipeStateBroken);
        // Zeroed, so that the ten received bytes form a terminated string for the comparison.
        char got[100] = {};
        TickType_t start = xTaskGetTickCount();
        EXPECT_EQ(pipe_receive(g_pipe.alices_side, got, sizeof got), 10u);
        EXPECT_STREQ(got, "0123456789");
        // The ten bytes are taken at once. The receive then waits one 100-tick step for the 90
        // still missing, sees the broken state and returns short.
        EXPECT_EQ(xTaskGetTickCount() - start, 100u) << "one empty state-check step";
        EXPECT_EQ(pipe_receive(g_pipe.alices_side, got, sizeof got), 0u);
        pipe_free(g_pipe.alices_side);
    });
}

// The gaps between the sends are longer than the 100-tick state-check step, so the receive has to
// go through several empty steps and keep waiting while the state is open.
TEST(PipeTransfer, ReceiveWaitsOnAnOpenPipeUntilTheBytesCome) {
    sim_run_in_task([] {
        tovi_log_init();
        g_pipe = pipe_alloc(64, 1);
        spawn("bob", 10, [] {
            vTaskDelay(250);
            pipe_send(g_pipe.bobs_side, "abc", 3);
            vTaskDelay(250);
            pipe_send(g_pipe.bobs_side, "def", 3);
        });
        // One byte more than is received, so the zero at the end terminates the string.
        char got[7] = {};
        TickType_t start = xTaskGetTickCount();
        EXPECT_EQ(pipe_receive(g_pipe.alices_side, got, 6), 6u);
        EXPECT_STREQ(got, "abcdef");
        // The first three bytes come at tick 250 and do not end the call. It returns with the
        // sixth byte, at 250 + 250 = 500.
        EXPECT_EQ(xTaskGetTickCount() - start, 500u);
    });
}

// ---- Broken detection ----

struct Broken {
    const char* name;
    ToviEventLoopEvent flags;
    // Chooses whether Bob's side is freed before the callback is set, to check that a condition
    // which is already true is reported too.
    bool set_after_break;
    // The 3 of the level-triggered cases comes from on_broken, which removes itself at the third
    // call. It is not a limit of the pipe.
    int expected_calls;
};
EVENTS_TEST_PRINTS_NAME(Broken)

const Broken kBroken[] = {
    {"LevelTriggeredRepeatsUntilRemoved", (ToviEventLoopEvent)0, false, 3},
    {"LevelTriggeredFiresAtOnceOnABrokenPipe", (ToviEventLoopEvent)0, true, 3},
    {"EdgeTriggeredFiresOnce", ToviEventLoopEventFlagEdge, false, 1},
};

// Counts the calls, and its address serves as the callback context, so on_broken can check that
// the context reaches it unchanged.
int g_broken_calls;

// Runs inside the event loop and removes its own watch from there, by setting a null callback.
// Without that, a level-triggered watch would go on firing until the loop is stopped.
void on_broken(PipeSide* side, void* context) {
    EXPECT_EQ(context, &g_broken_calls);
    EXPECT_EQ(pipe_state(side), PipeStateBroken);
    // a level-triggered watch stays due: take it away after three calls
    if (++g_broken_calls == 3) pipe_set_broken_callback(side, nullptr, (ToviEventLoopEvent)0);
}

class PipeBroken : public testing::TestWithParam<Broken> {};

TEST_P(PipeBroken, CallbackRunsInTheAttachedLoop) {
    sim_run_in_task([] {
        tovi_log_init();
        const Broken& b = GetParam();
        g_pipe = pipe_alloc(64, 1);
        g_loop = tovi_event_loop_alloc();
        // Attaching comes before setting the callback: the misuse cases below show that setting
        // one on a detached side crashes.
        pipe_attach_to_event_loop(g_pipe.alices_side, g_loop);
        pipe_set_callback_context(g_pipe.alices_side, &g_broken_calls);
        if (b.set_after_break) {
            // The pipe is already broken when the callback is set, so no later change announces
            // it. The level-triggered watch has to fire from the state alone.
            pipe_free(g_pipe.bobs_side);
            pipe_set_broken_callback(g_pipe.alices_side, on_broken, b.flags);
        } else {
            pipe_set_broken_callback(g_pipe.alices_side, on_broken, b.flags);
            spawn("bob", 10, [] {
                // Gives the test's task time to enter the loop, so the break arrives while the
                // loop is waiting.
                vTaskDelay(10);
                pipe_free(g_pipe.bobs_side);
            });
        }
        // 100 ticks leave 90 after the break at tick 10, enough for an edge-triggered watch that
        // wrongly repeats to show up in the count.
        stop_after(100);
        tovi_event_loop_run(g_loop);
        EXPECT_EQ(g_broken_calls, b.expected_calls);
        // The side is detached before it is freed, since freeing an attached side crashes, and the
        // loop goes last because the side still refers to it until then.
        pipe_detach_from_event_loop(g_pipe.alices_side);
        pipe_free(g_pipe.alices_side);
        tovi_event_loop_free(g_loop);
    });
}

INSTANTIATE_TEST_SUITE_P(Flags, PipeBroken, testing::ValuesIn(kBroken),
                         [](const testing::TestParamInfo<Broken>& info) {
                             return std::string(info.param.name);
                         });

// ---- Data arrived ----

void read_all_and_note(PipeSide* side, void* context) {
    // The senders here write five bytes at a time, so the zeroed rest of the buffer terminates the
    // text.
    char got[64] = {};
    // Asking for exactly the bytes present keeps the receive from blocking the loop. Taking them
    // all also ends the level-triggered condition, which would otherwise call this again for the
    // same data.
    size_t n = pipe_bytes_available(side);
    pipe_receive(side, got, n);
    note_at(std::string((const char*)context) + " " + got);
}

// Checks two things in one trace: that a second callback takes the place of the first, and that an
// emptied pipe gives one call for one arrival.
TEST(PipeDataArrived, LevelTriggeredCallbackRunsPerArrival) {
    sim_run_in_task([] {
        tovi_log_init();
        g_pipe = pipe_alloc(64, 1);
        g_loop = tovi_event_loop_alloc();
        pipe_attach_to_event_loop(g_pipe.bobs_side, g_loop);
        // Set first only to be replaced. If it were still active, its note would appear in the
        // trace and the comparison would fail.
        pipe_set_data_arrived_callback(
            g_pipe.bobs_side, [](PipeSide*, void*) { note("replaced callback"); }, (ToviEventLoopEvent)0);
        // setting it again replaces the watch
        pipe_set_callback_context(g_pipe.bobs_side, (void*)"data");
        pipe_set_data_arrived_callback(g_pipe.bobs_side, read_all_and_note, (ToviEventLoopEvent)0);
        // The ticks in the trace count from here, so it has to come before the spawn whose delays
        // lead to 10 and 20.
        set_tick_base();
        spawn("alice", 10, [] {
            vTaskDelay(10);
            pipe_send(g_pipe.alices_side, "hello", 5);
            vTaskDelay(10);
            pipe_send(g_pipe.alices_side, "world", 5);
        });
        // Both arrivals, at ticks 10 and 20, are over well before the loop is stopped at 50.
        stop_after(50);
        tovi_event_loop_run(g_loop);
        EXPECT_EQ(trace(), (Strings{"data hello@10", "data world@20"}));
        pipe_set_data_arrived_callback(g_pipe.bobs_side, nullptr, (ToviEventLoopEvent)0);
        pipe_set_data_arrived_callback(g_pipe.bobs_side, nullptr,
                                       (ToviEventLoopEvent)0);  // none left: no crash
        pipe_detach_from_event_loop(g_pipe.bobs_side);
        pipe_free(g_pipe.bobs_side);
        pipe_free(g_pipe.alices_side);
        tovi_event_loop_free(g_loop);
    });
}

// ---- Writers that must not wait ----

TEST(PipeTrySend, CopiesWhatFitsAndNeverWaits) {
    sim_run_in_task([] {
        tovi_log_init();
        g_pipe = pipe_alloc(16, 1);
        std::vector<uint8_t> bytes = pattern(40);
        TickType_t start = xTaskGetTickCount();
        // The room goes from 16 to 6 here and to 0 with the next call, which offers 30 bytes and
        // gets 6 accepted. The third call finds the pipe full and returns 0.
        EXPECT_EQ(pipe_try_send(g_pipe.alices_side, bytes.data(), 10), 10u);
        EXPECT_EQ(pipe_try_send(g_pipe.alices_side, bytes.data() + 10, 30), 6u);
        EXPECT_EQ(pipe_try_send(g_pipe.alices_side, bytes.data(), 1), 0u);
        EXPECT_EQ(xTaskGetTickCount(), start);
        std::vector<uint8_t> got(16);
        EXPECT_EQ(pipe_receive(g_pipe.bobs_side, got.data(), 16), 16u);
        // The second call started at offset 10, so the accepted 10 + 6 bytes are the first 16 of
        // the pattern without a gap.
        EXPECT_EQ(got, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 16));
        // With the reader gone it still returns at once.
        pipe_free(g_pipe.bobs_side);
        // The read above emptied the buffer, and the buffer outlives the reader's side: 16 of the
        // 20 bytes go in although nobody will read them. The next call then finds it full.
        EXPECT_EQ(pipe_try_send(g_pipe.alices_side, bytes.data(), 20), 16u);
        EXPECT_EQ(pipe_try_send(g_pipe.alices_side, bytes.data(), 20), 0u);
        EXPECT_EQ(xTaskGetTickCount(), start);
        pipe_free(g_pipe.alices_side);
    });
}

TEST(PipeSpaceFreed, LevelTriggeredCallbackRunsOnlyWhileThereIsRoom) {
    sim_run_in_task([] {
        tovi_log_init();
        g_pipe = pipe_alloc(8, 1);
        g_loop = tovi_event_loop_alloc();
        std::vector<uint8_t> bytes = pattern(8);
        // The pipe is filled before the callback is set. With room left, the level-triggered watch
        // would be due as soon as the loop starts.
        pipe_send(g_pipe.alices_side, bytes.data(), 8);
        pipe_attach_to_event_loop(g_pipe.alices_side, g_loop);
        pipe_set_callback_context(g_pipe.alices_side, (void*)"room");
        // Each call takes the room again, so the level callback runs once per read of the peer.
        pipe_set_space_freed_callback(
            g_pipe.alices_side,
            [](PipeSide* side, void* context) {
                note_at(std::string((const char*)context) + " " +
                        std::to_string(pipe_spaces_available(side)));
                // Eight bytes are offered, the whole capacity, so whatever was freed is filled
                // again: 3 bytes in the first call and 1 in the second. That ends the condition
                // until Bob reads again. A blocking send would hold up the loop waiting for room
                // for the rest.
                uint8_t fill[8] = {};
                pipe_try_send(side, fill, sizeof(fill));
            },
            (ToviEventLoopEvent)0);
        // Bob's delays start after this, so his reads show up as ticks 10 and 20.
        set_tick_base();
        spawn("bob", 10, [] {
            uint8_t got[3];
            vTaskDelay(10);
            pipe_receive(g_pipe.bobs_side, got, 3);
            vTaskDelay(10);
            pipe_receive(g_pipe.bobs_side, got, 1);
        });
        stop_after(50);
        tovi_event_loop_run(g_loop);
        // The numbers are the sizes of Bob's reads. A callback that ran again without a new read
        // would add further entries.
        EXPECT_EQ(trace(), (Strings{"room 3@10", "room 1@20"}));
        pipe_set_space_freed_callback(g_pipe.alices_side, nullptr, (ToviEventLoopEvent)0);
        pipe_detach_from_event_loop(g_pipe.alices_side);
        pipe_free(g_pipe.bobs_side);
        pipe_free(g_pipe.alices_side);
        tovi_event_loop_free(g_loop);
    });
}

// ---- Standard input and output ----

TEST(PipeStdio, ThreadPrintsIntoAndReadsFromThePipe) {
    // Called before the simulated scheduler runs, unlike the rest of the test, which lives in a
    // task.
    tovi_init();
    sim_run_in_task([] {
        spawn("Init", 4, [] { tovi_thread_scrub(); });
        g_pipe = pipe_alloc(128, 1);
        ToviThread* thread = tovi_thread_alloc_ex(
            "Shell", 2048,
            [](void*) -> int32_t {
                // The thread installs the pipe itself, before its first print, so the prints and
                // the read that follow go through Bob's side.
                pipe_install_as_stdio(g_pipe.bobs_side);
                fw_printf("hello %d\n", 42);
                // Holds the thread until the test body has sent its character, so the second line
                // cannot mix with the first.
                int c = fw_getchar();
                fw_printf("got %c\n", c);
                return 0;
            },
            nullptr);
        tovi_thread_start(thread);
        char got[32] = {};
        // "hello 42" and its newline make 9 bytes. Asking for exactly that many lets the receive
        // return as soon as they are there, without waiting for more.
        EXPECT_EQ(pipe_receive(g_pipe.alices_side, got, 9), 9u);
        EXPECT_STREQ(got, "hello 42\n");
        pipe_send(g_pipe.alices_side, "x", 1);
        // The second text is shorter than the first. Without clearing, the old end would stay
        // behind it and the string would read "got x", newline, "42", newline.
        memset(got, 0, sizeof got);
        EXPECT_EQ(pipe_receive(g_pipe.alices_side, got, 6), 6u);
        EXPECT_STREQ(got, "got x\n");
        // The thread uses Bob's side as its stdio, so it has to end before that side is freed.
        tovi_thread_join(thread);
        tovi_thread_free(thread);
        pipe_free(g_pipe.alices_side);
        pipe_free(g_pipe.bobs_side);
    });
}

// ---- Freeing both sides concurrently ----

struct ConcurrentFree {
    const char* name;
    UBaseType_t alice_priority, bob_priority;
    // Decides the order of the two notifications. It has no effect when Bob frees from the broken
    // callback, because only Alice is notified then.
    bool alice_first;
    bool bob_frees_on_broken;  // Bob frees from its loop's broken callback, woken by Alice's free
};
EVENTS_TEST_PRINTS_NAME(ConcurrentFree)

const ConcurrentFree kConcurrentFrees[] = {
    {"EqualPrioritiesAliceFirst", 16, 16, true, false},
    {"EqualPrioritiesBobFirst", 16, 16, false, false},
    {"HigherBobWokenByAlicesFree", 15, 17, true, true},
    {"LowerBobWokenByAlicesFree", 17, 15, true, true},
};

class PipeConcurrentFree : public testing::TestWithParam<ConcurrentFree> {};

// Frees the side from inside its own callback. Detaching must come first, since freeing an
// attached side crashes, and the side is not used again afterwards. The context is the loop, which
// is then told to stop so that Bob's task can free it.
void broken_then_free(PipeSide* side, void* context) {
    pipe_detach_from_event_loop(side);
    pipe_free(side);
    tovi_event_loop_stop((ToviEventLoop*)context);
}

// Each shared object is freed exactly once and nothing touches it afterwards (AddressSanitizer sees
// the firmware heap's free blocks in host-asan).
TEST_P(PipeConcurrentFree, EverySharedObjectIsFreedOnce) {
    sim_run_in_task([] {
        tovi_log_init();
        const ConcurrentFree& c = GetParam();
        // Counts to two, one give from either freeing task, so the test body can wait for both in
        // whatever order they finish.
        static SemaphoreHandle_t done = xSemaphoreCreateCounting(2, 0);
        // Measured after the semaphore exists and before the pipe is allocated, so the final
        // comparison covers the pipe.
        size_t free_before = memmgr_get_free_heap();
        g_pipe = pipe_alloc(1024, 1);
        static TaskHandle_t alice, bob;
        alice = spawn("alice", c.alice_priority, [] {
            // Parks the task until the test body picks the moment of the free.
            ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
            pipe_free(g_pipe.alices_side);
            xSemaphoreGive(done);
        });
        if (c.bob_frees_on_broken) {
            bob = spawn("bob", c.bob_priority, [] {
                ToviEventLoop* loop = tovi_event_loop_alloc();
                pipe_attach_to_event_loop(g_pipe.bobs_side, loop);
                pipe_set_callback_context(g_pipe.bobs_side, loop);
                pipe_set_broken_callback(g_pipe.bobs_side, broken_then_free, ToviEventLoopEventFlagEdge);
                tovi_event_loop_run(loop);
                // The loop is freed before done is given, because its memory is part of the heap
                // comparison at the end.
                tovi_event_loop_free(loop);
                xSemaphoreGive(done);
            });
            vTaskDelay(1);  // Bob's loop is waiting
            // Alice's free breaks the pipe and so makes Bob's loop ready. At priority 17 against
            // 15 Bob can preempt Alice in the middle of her free, while at 15 against 17 he runs
            // after she blocks.
            xTaskNotifyGive(alice);
        } else {
            bob = spawn("bob", c.bob_priority, [] {
                ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
                pipe_free(g_pipe.bobs_side);
                xSemaphoreGive(done);
            });
            // Lets both tasks reach their wait, so that the order of the notifications decides who
            // goes first and not the order of creation.
            vTaskDelay(1);
            // both become ready together; the first notified frees first
            taskENTER_CRITICAL();
            // Tasks of equal priority become ready in the order they are notified. The critical
            // section keeps the first from running before the second is ready as well.
            xTaskNotifyGive(c.alice_first ? alice : bob);
            xTaskNotifyGive(c.alice_first ? bob : alice);
            taskEXIT_CRITICAL();
        }
        xSemaphoreTake(done, portMAX_DELAY);
        xSemaphoreTake(done, portMAX_DELAY);
        // Compared after both tasks have reported. A shared object that neither side freed would
        // leave less free heap than before.
        EXPECT_EQ(memmgr_get_free_heap(), free_before);
    });
}

INSTANTIATE_TEST_SUITE_P(Orders, PipeConcurrentFree, testing::ValuesIn(kConcurrentFrees),
                         [](const testing::TestParamInfo<ConcurrentFree>& info) {
                             return std::string(info.param.name);
                         });

// A lower-priority thread frees one side while an interrupt wakes a higher-priority thread that frees
// the other; the interrupt's moment sweeps through the whole of the lower one's free in steps of the
// simulated CPU's quantum, so the higher one arrives before, inside and after every step of it.
constexpr unsigned kSweepLine = 9;

// Two long-lived tasks serve the whole sweep. Each round gives them a new pair of sides before it
// wakes them, and they report through the counting semaphore.
struct Sweep {
    TaskHandle_t low, high;
    PipeSide* low_side;
    PipeSide* high_side;
    SemaphoreHandle_t done;
} g_sweep;

class PipeFreeSweep : public testing::TestWithParam<bool> {};

TEST_P(PipeFreeSweep, HigherPriorityFreeArrivesAtEveryMoment) {
    sim_run_in_task(
        [] {
            tovi_log_init();
            g_sweep.done = xSemaphoreCreateCounting(2, 0);
            g_sweep.low = spawn("low", 10, [] {
                for (;;) {
                    ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
                    pipe_free(g_sweep.low_side);
                    xSemaphoreGive(g_sweep.done);
                }
            });
            g_sweep.high = spawn("high", 20, [] {
                for (;;) {
                    ulTaskNotifyTake(pdTRUE, portMAX_DELAY);
                    pipe_free(g_sweep.high_side);
                    xSemaphoreGive(g_sweep.done);
                }
            });
            sim_irq_set_handler(kSweepLine, [] {
                BaseType_t woken = pdFALSE;
                // If the woken task has a higher priority than the interrupted one, the switch
                // happens as the interrupt ends. The high task then runs while the low one stands
                // at the exact point where it was interrupted.
                vTaskNotifyGiveFromISR(g_sweep.high, &woken);
                portYIELD_FROM_ISR(woken);
            });
            // FreeRTOS allows its FromISR calls only from interrupts that are not more urgent than
            // its system call limit, so the line gets its priority before it is enabled.
            NVIC_SetPriority((IRQn_Type)kSweepLine, 6);
            NVIC_EnableIRQ((IRQn_Type)kSweepLine);
            bool alice_low = GetParam();
            // Steps of 10 ns from 0 to 3000 give 301 rounds for one assignment of the roles. The
            // second parameter value repeats them with the sides exchanged.
            for (uint64_t delay_ns = 0; delay_ns <= 3000; delay_ns += 10) {
                size_t free_before = memmgr_get_free_heap();
                PipeSideBundle pipe = pipe_alloc(64, 1);
                g_sweep.low_side = alice_low ? pipe.alices_side : pipe.bobs_side;
                g_sweep.high_side = alice_low ? pipe.bobs_side : pipe.alices_side;
                // Scheduled before the low task is notified, so the shortest delays can strike
                // before its free has begun.
                sim_irq_schedule(kSweepLine, delay_ns);
                xTaskNotifyGive(g_sweep.low);
                // The test's task blocks here and hands the CPU to the low task. The two takes
                // accept the reports in either order, as which free ends first depends on the
                // delay.
                xSemaphoreTake(g_sweep.done, portMAX_DELAY);
                xSemaphoreTake(g_sweep.done, portMAX_DELAY);
                ASSERT_EQ(memmgr_get_free_heap(), free_before) << "delay " << delay_ns << " ns";
                // If the high task had to wait for a mutex held by the low one, the low one
                // inherited priority 20. It must be back at 10 once its free is over.
                ASSERT_EQ(uxTaskPriorityGet(g_sweep.low), 10u) << "delay " << delay_ns << " ns";
            }
        },
        SimTaskOptions{"SimTest", 25});
}

INSTANTIATE_TEST_SUITE_P(Roles, PipeFreeSweep, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "LowFreesAlice" : "LowFreesBob");
                         });

// The second free gives the state mutex back before deleting it: a deleted held mutex would leave the
// thread counted as a holder, and a later inherited priority would then never be dropped.
TEST(PipeFree, SecondSideLeavesNoMutexCountedAsHeld) {
    sim_run_in_task([] {
        tovi_log_init();
        g_pipe = pipe_alloc(64, 1);
        static ToviMutex* other = tovi_mutex_alloc(ToviMutexTypeNormal);
        static SemaphoreHandle_t done = xSemaphoreCreateBinary();
        // One task frees both sides, so whatever the two frees leave in its count of held mutexes
        // is still there when it takes the other mutex.
        spawn("freer", 10, [] {
            pipe_free(g_pipe.alices_side);
            pipe_free(g_pipe.bobs_side);
            ASSERT_EQ(tovi_mutex_acquire(other, ToviWaitForever), ToviStatusOk);
            // The waiter's priority is higher than the freer's, so it runs at once, blocks on the
            // held mutex and raises the freer from 10 to 20.
            spawn("waiter", 20, [] {
                tovi_mutex_acquire(other, ToviWaitForever);
                tovi_mutex_release(other);
            });
            EXPECT_EQ(uxTaskPriorityGet(nullptr), 20u) << "inherited from the waiter";
            tovi_mutex_release(other);
            // FreeRTOS drops an inherited priority when the holder's count of mutexes reaches
            // zero. Here it goes from 1 to 0. A count left over from the frees would make it 2 to
            // 1, and the task would stay at 20.
            EXPECT_EQ(uxTaskPriorityGet(nullptr), 10u) << "back to its own priority";
            xSemaphoreGive(done);
        });
        xSemaphoreTake(done, portMAX_DELAY);
    });
}

// ---- Misuse ----

struct Misuse {
    const char* name;
    std::function<void()> body;
};
EVENTS_TEST_PRINTS_NAME(Misuse)

void nop_side(PipeSide*, void*) {}

// The bodies run with g_pipe and g_loop freshly allocated and the side detached. Where a case
// needs an attached side, its body attaches it first, so that the intended mistake is the one that
// crashes.
const Misuse kMisuses[] = {
    {"SendNullSide", [] { pipe_send(nullptr, "x", 1); }},
    {"ReceiveNullSide",
     [] {
         char c;
         pipe_receive(nullptr, &c, 1);
     }},
    {"StateNullSide", [] { pipe_state(nullptr); }},
    {"FreeNullSide", [] { pipe_free(nullptr); }},
    {"AttachNullLoop", [] { pipe_attach_to_event_loop(g_pipe.alices_side, nullptr); }},
    {"AttachTwice",
     [] {
         // This first attach is valid. The crash has to come from the second one.
         pipe_attach_to_event_loop(g_pipe.alices_side, g_loop);
         pipe_attach_to_event_loop(g_pipe.alices_side, g_loop);
     }},
    {"DetachDetached", [] { pipe_detach_from_event_loop(g_pipe.alices_side); }},
    {"DataArrivedOnADetachedSide",
     [] { pipe_set_data_arrived_callback(g_pipe.alices_side, nop_side, (ToviEventLoopEvent)0); }},
    {"DataArrivedWithIn",
     [] {
         pipe_attach_to_event_loop(g_pipe.alices_side, g_loop);
         // The setter chooses the event itself, and the caller may add flags such as edge
         // triggering. Passing an event in their place is refused.
         pipe_set_data_arrived_callback(g_pipe.alices_side, nop_side, ToviEventLoopEventIn);
     }},
    {"BrokenWithOut",
     [] {
         pipe_attach_to_event_loop(g_pipe.alices_side, g_loop);
         pipe_set_broken_callback(g_pipe.alices_side, nop_side, ToviEventLoopEventOut);
     }},
    {"BrokenOnADetachedSide",
     [] { pipe_set_broken_callback(g_pipe.alices_side, nop_side, (ToviEventLoopEvent)0); }},
    {"FreeAnAttachedSide",
     [] {
         pipe_attach_to_event_loop(g_pipe.alices_side, g_loop);
         pipe_free(g_pipe.alices_side);
     }},
};

class PipeMisuse : public testing::TestWithParam<Misuse> {};

TEST_P(PipeMisuse, CrashesWithACheck) {
    // The statement runs in a child process that ends with the crash, so its pipe, loop and broken
    // state do not reach the next test.
    EXPECT_EXIT(sim_run_in_task([] {
                    tovi_log_init();
                    // The expected message is matched against the child's standard error, so the
                    // log has to be sent there before the body runs.
                    log_to_stderr();
                    g_pipe = pipe_alloc(64, 1);
                    g_loop = tovi_event_loop_alloc();
                    GetParam().body();
                }),
                testing::ExitedWithCode(70), "tovi_check failed");
}

INSTANTIATE_TEST_SUITE_P(Misuses, PipeMisuse, testing::ValuesIn(kMisuses),
                         [](const testing::TestParamInfo<Misuse>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
