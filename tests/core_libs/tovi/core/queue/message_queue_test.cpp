// Message queue: the status of every transfer by context (thread, interrupt, masked interrupts),
// queue state and timeout, FIFO copies, and the misuse crashes.
#include <gtest/gtest.h>

#include <FreeRTOS.h>
#include <cmsis_core.h>
#include <task.h>

#include <fw_test.h>
#include <tovi/core/kernel.h>
#include <tovi/core/message_queue.h>
#include <tovi_fixture.h>

using tovi_test::run_in_thread;

namespace {

// Where the transfer under test runs. Masked is still the thread, but between __disable_irq() and
// __enable_irq(); the table expects it to follow the interrupt rules, so a non-zero timeout is
// refused there too.
enum Context { InThread, InInterrupt, Masked };
enum Op { Put, Get };

// One row of kTransfers: the state of the queue before the transfer, the call to make and the
// result it must give.
struct TransferCase {
    const char* name;
    Context context;
    Op op;
    bool ready;  // put: room left; get: an item waiting
    ToviWait timeout;
    ToviStatus status;
    // Compared for equality, so a row that times out must wait its full timeout and the other rows
    // must return within the same tick.
    TickType_t elapsed;
    uint32_t count_after;  // items in the 2-slot queue afterwards
};

// GoogleTest prints the parameter of a failed test through this operator; without it the report
// would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const TransferCase& c) {
    return os << c.name;
}

// A full or empty queue gives ToviStatusErrorResource at timeout 0 and ToviStatusErrorTimeout
// after a non-zero wait. The refused rows set ready to true on purpose: the transfer could have
// succeeded at once, so ToviStatusErrorParameter can come only from the timeout. Their count of 1
// shows that the preloaded item stayed and nothing was added.
const TransferCase kTransfers[] = {
    {"ThreadPutWithRoom", InThread, Put, true, 0, ToviStatusOk, 0, 2},
    {"ThreadPutFullNoWait", InThread, Put, false, 0, ToviStatusErrorResource, 0, 2},
    {"ThreadPutFullTimesOut", InThread, Put, false, 10, ToviStatusErrorTimeout, 10, 2},
    {"ThreadGetWaiting", InThread, Get, true, 0, ToviStatusOk, 0, 0},
    {"ThreadGetEmptyNoWait", InThread, Get, false, 0, ToviStatusErrorResource, 0, 0},
    {"ThreadGetEmptyTimesOut", InThread, Get, false, 7, ToviStatusErrorTimeout, 7, 0},
    {"IsrPutWithRoom", InInterrupt, Put, true, 0, ToviStatusOk, 0, 2},
    {"IsrPutFull", InInterrupt, Put, false, 0, ToviStatusErrorResource, 0, 2},
    {"IsrPutWithTimeoutRefused", InInterrupt, Put, true, 10, ToviStatusErrorParameter, 0, 1},
    {"IsrGetWaiting", InInterrupt, Get, true, 0, ToviStatusOk, 0, 0},
    {"IsrGetEmpty", InInterrupt, Get, false, 0, ToviStatusErrorResource, 0, 0},
    {"IsrGetWithTimeoutRefused", InInterrupt, Get, true, 5, ToviStatusErrorParameter, 0, 1},
    {"MaskedPutWithRoom", Masked, Put, true, 0, ToviStatusOk, 0, 2},
    {"MaskedPutWithTimeoutRefused", Masked, Put, true, ToviWaitForever, ToviStatusErrorParameter, 0, 1},
    {"MaskedGetEmpty", Masked, Get, false, 0, ToviStatusErrorResource, 0, 0},
};

class MessageQueueTransfer : public ::testing::TestWithParam<TransferCase> {};

// Builds the queue state of one row, makes one transfer in the context of that row, and compares
// the results back in the test body. The locals are static because a lambda without captures can
// reach nothing else of this function.
TEST_P(MessageQueueTransfer, StatusTimeAndCount) {
    static TransferCase c;
    static ToviStatus status;
    static TickType_t elapsed;
    static uint32_t count_after;
    // Assigned rather than initialised: a static initialiser would run for the first row only, and
    // later rows would repeat it.
    c = GetParam();
    run_in_thread([] {
        static ToviMessageQueue* queue;
        queue = tovi_message_queue_alloc(2, sizeof(uint32_t));
        // put: one item (room) or two (full); get: one item (waiting) or none (empty)
        uint32_t item = 0x1234;
        // The preload turns ready into a number of items. A put starts with 1 of 2 slots used
        // (room) or 2 (full), a get with 1 item or none. IsrPutWithRoom thus goes from 1 to 2, its
        // count_after.
        int preload = c.op == Put ? (c.ready ? 1 : 2) : (c.ready ? 1 : 0);
        for (int i = 0; i < preload; i++) ASSERT_EQ(tovi_message_queue_put(queue, &item, 0), ToviStatusOk);

        // Static so that the captureless interrupt lambda below can call it; the three contexts
        // then share exactly the same transfer code.
        static auto transfer = [] {
            uint32_t value = 0x5678;
            status = c.op == Put ? tovi_message_queue_put(queue, &value, c.timeout)
                                 : tovi_message_queue_get(queue, &value, c.timeout);
        };
        // Read after the preload, so that elapsed covers just the transfer.
        TickType_t start = xTaskGetTickCount();
        if (c.context == InInterrupt) {
            tovi_test::in_interrupt([] { transfer(); });
        } else if (c.context == Masked) {
            // The masked section holds the transfer alone; the tick and the count are read after
            // interrupts are enabled again.
            __disable_irq();
            transfer();
            __enable_irq();
        } else {
            transfer();
        }
        elapsed = xTaskGetTickCount() - start;
        count_after = tovi_message_queue_get_count(queue);
        tovi_message_queue_free(queue);
    });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(elapsed, c.elapsed);
    EXPECT_EQ(count_after, c.count_after);
}

// The last argument names each test after its row, so the names must be unique and contain only
// characters GoogleTest accepts in a test name.
INSTANTIATE_TEST_SUITE_P(All, MessageQueueTransfer, ::testing::ValuesIn(kTransfers),
                         [](const ::testing::TestParamInfo<TransferCase>& info) { return info.param.name; });

}  // namespace

TEST(MessageQueue, ItemsAreCopiedFirstInFirstOut) {
    struct Item {
        uint32_t a;
        uint8_t b[5];
    };
    static Item out[3];
    static ToviStatus after_last;
    run_in_thread([] {
        ToviMessageQueue* queue = tovi_message_queue_alloc(3, sizeof(Item));
        for (uint32_t i = 0; i < 3; i++) {
            // Items differ in a and b[0], so both the order and the content can be checked: the
            // third one is a = 200, b[0] = 2.
            Item item = {i * 100, {uint8_t(i), 1, 2, 3, 4}};
            tovi_message_queue_put(queue, &item, 0);
            item.a = 0xdead;  // the queue holds a copy
        }
        for (auto& item : out) tovi_message_queue_get(queue, &item, 0);
        Item extra;
        // A fourth get after three puts finds the queue empty and, with timeout 0, returns at once
        // with ToviStatusErrorResource.
        after_last = tovi_message_queue_get(queue, &extra, 0);
        tovi_message_queue_free(queue);
    });
    for (uint32_t i = 0; i < 3; i++) {
        // If the queue kept a pointer instead of a copy, 0xdead could show up here.
        EXPECT_EQ(out[i].a, i * 100);
        EXPECT_EQ(out[i].b[0], i);
    }
    EXPECT_EQ(after_last, ToviStatusErrorResource);
}

// The put has a free slot, so fullness cannot explain its error. The get has no valid item waiting
// and would otherwise report ToviStatusErrorResource, so the pointer must be judged before the
// state of the queue.
TEST(MessageQueue, NullItemPointerIsAParameterError) {
    static ToviStatus put, get;
    run_in_thread([] {
        ToviMessageQueue* queue = tovi_message_queue_alloc(1, 4);
        put = tovi_message_queue_put(queue, nullptr, 0);
        get = tovi_message_queue_get(queue, nullptr, 0);
        tovi_message_queue_free(queue);
    });
    EXPECT_EQ(put, ToviStatusErrorParameter);
    EXPECT_EQ(get, ToviStatusErrorParameter);
}

// With 3 of 5 slots used, count and space must read 3 and 2 from the thread and from an interrupt,
// while reset is refused in the interrupt and works in the thread.
TEST(MessageQueue, CountsSpaceAndResetInEveryContext) {
    static uint32_t count, space, isr_count, isr_space, masked_space, after_reset;
    static ToviStatus reset_in_isr, reset_in_thread;
    run_in_thread([] {
        static ToviMessageQueue* queue;
        queue = tovi_message_queue_alloc(5, 8);
        // Eight bytes wide to match the item size given to the allocation, since a put copies that
        // many bytes from this address.
        uint64_t item = 1;
        for (int i = 0; i < 3; i++) tovi_message_queue_put(queue, &item, 0);
        count = tovi_message_queue_get_count(queue);
        space = tovi_message_queue_get_space(queue);
        tovi_test::in_interrupt([] {
            isr_count = tovi_message_queue_get_count(queue);
            isr_space = tovi_message_queue_get_space(queue);
            reset_in_isr = tovi_message_queue_reset(queue);
        });
        __disable_irq();
        // Runs after the reset refused in the interrupt, so a space of 2 also shows that the three
        // items survived it.
        masked_space = tovi_message_queue_get_space(queue);
        __enable_irq();
        reset_in_thread = tovi_message_queue_reset(queue);
        after_reset = tovi_message_queue_get_count(queue);
        tovi_message_queue_free(queue);
    });
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(space, 2u);
    EXPECT_EQ(isr_count, 3u);
    EXPECT_EQ(isr_space, 2u);
    EXPECT_EQ(masked_space, 2u);
    EXPECT_EQ(reset_in_isr, ToviStatusErrorISR);
    EXPECT_EQ(reset_in_thread, ToviStatusOk);
    EXPECT_EQ(after_reset, 0u);
}

// A reset must wake a sender that waits for room, and its put must then succeed instead of running
// to the timeout.
TEST(MessageQueue, ResetReleasesABlockedSender) {
    static ToviStatus sender_status;
    static TickType_t sender_elapsed;
    run_in_thread([] {
        static ToviMessageQueue* queue;
        queue = tovi_message_queue_alloc(1, 4);
        uint32_t item = 1;
        // Fills the single slot, so that the sender has to block.
        tovi_message_queue_put(queue, &item, 0);
        ToviThread* sender = tovi_test::spawn("Sender", [] {
            uint32_t value = 2;
            TickType_t start = xTaskGetTickCount();
            sender_status = tovi_message_queue_put(queue, &value, 100);
            sender_elapsed = xTaskGetTickCount() - start;
        });
        // Gives the sender time to run and block before the reset.
        tovi_delay_tick(5);
        tovi_message_queue_reset(queue);
        // The sender still uses the queue until it ends, so the join comes before both frees.
        tovi_thread_join(sender);
        tovi_thread_free(sender);
        tovi_message_queue_free(queue);
    });
    EXPECT_EQ(sender_status, ToviStatusOk);
    // The reset comes about 5 ticks in; a limit of 10 leaves some slack and stays far below the
    // 100-tick timeout.
    EXPECT_LT(sender_elapsed, 10u);
}

// The body is a plain function pointer, so each row must be a lambda without captures that builds
// what it needs itself.
struct QueueMisuse {
    const char* name;
    void (*body)();
};
std::ostream& operator<<(std::ostream& os, const QueueMisuse& m) {
    return os << m.name;
}

// Every row must end in a failed tovi_check. For StorageBeyond32Bits, 0x10000 * 0x10000 is 2^32,
// which wraps to 0 in 32 bits, so an unchecked product would look like a tiny request.
const QueueMisuse kQueueMisuse[] = {
    {"ZeroCount", [] { tovi_message_queue_alloc(0, 4); }},
    {"ZeroSize", [] { tovi_message_queue_alloc(4, 0); }},
    {"StorageBeyond32Bits", [] { tovi_message_queue_alloc(0x10000, 0x10000); }},
    {"AllocInInterrupt", [] { tovi_test::in_interrupt([] { tovi_message_queue_alloc(1, 4); }); }},
    {"AllocMasked",
     [] {
         // Interrupts are not enabled again because the allocation is expected to end the process.
         __disable_irq();
         tovi_message_queue_alloc(1, 4);
     }},
    {"FreeWhileWatched",
     [] {
         ToviMessageQueue* queue = tovi_message_queue_alloc(1, 4);
         // A non-null item_out marks the queue as watched for its Out event, which must make the
         // free fail its check.
         tovi_message_queue_get_event_loop_link(queue)->item_out = (ToviEventLoopItem*)queue;
         tovi_message_queue_free(queue);
     }},
    {"FreeNull", [] { tovi_message_queue_free(nullptr); }},
    {"PutNull", [] { tovi_message_queue_put(nullptr, "", 0); }},
};

class MessageQueueMisuse : public ::testing::TestWithParam<QueueMisuse> {};

TEST_P(MessageQueueMisuse, CrashesWithCheckFailed) {
    // EXPECT_EXIT runs the body in a child process and matches both the exit status and the error
    // output. A body that returns normally fails the test, and masked interrupts or a changed link
    // vanish with the child.
    EXPECT_EXIT(run_in_thread(GetParam().body), ::testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS),
                "tovi_check failed");
}

INSTANTIATE_TEST_SUITE_P(All, MessageQueueMisuse, ::testing::ValuesIn(kQueueMisuse),
                         [](const ::testing::TestParamInfo<QueueMisuse>& info) { return info.param.name; });

// In means an item is waiting and Out means there is room. With a single slot, one put flips both
// levels: In from false to true, Out from true to false.
TEST(MessageQueueContract, LevelsAndBadEvent) {
    static bool in_empty, out_empty, in_full, out_full;
    run_in_thread([] {
        ToviMessageQueue* queue = tovi_message_queue_alloc(1, 4);
        const ToviEventLoopContract& c = tovi_message_queue_event_loop_contract;
        // The contract and the public function must lead to the same link, or an event loop and
        // the check in free could look at different ones.
        EXPECT_EQ(c.get_link(queue), tovi_message_queue_get_event_loop_link(queue));
        in_empty = c.get_level(queue, ToviEventLoopEventIn);
        out_empty = c.get_level(queue, ToviEventLoopEventOut);
        uint32_t item = 0;
        tovi_message_queue_put(queue, &item, 0);
        in_full = c.get_level(queue, ToviEventLoopEventIn);
        out_full = c.get_level(queue, ToviEventLoopEventOut);
        tovi_message_queue_free(queue);
    });
    EXPECT_FALSE(in_empty);
    EXPECT_TRUE(out_empty);
    EXPECT_TRUE(in_full);
    EXPECT_FALSE(out_full);
}

TEST(MessageQueueContract, EventOtherThanInOrOutIsFatal) {
    EXPECT_EXIT(run_in_thread([] {
                    ToviMessageQueue* queue = tovi_message_queue_alloc(1, 4);
                    // ToviEventLoopEventMask is neither In nor Out, and the contract must halt
                    // with a fatal error instead of returning a level.
                    tovi_message_queue_event_loop_contract.get_level(queue, ToviEventLoopEventMask);
                }),
                ::testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "Fatal Error");
}

// A null object stops in tovi_assert, which prints a different message from the tovi_check behind
// the misuse rows above.
TEST(MessageQueueContract, NullObjectIsAnAssertion) {
    EXPECT_EXIT(run_in_thread([] { tovi_message_queue_event_loop_contract.get_link(nullptr); }),
                ::testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "tovi_assert failed");
}
