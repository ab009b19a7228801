// Stream buffer: capacity, the trigger level for a blocked reader, timeouts, transfers from
// interrupts, and the allocation limits.
#include <gtest/gtest.h>

#include <string>

#include <FreeRTOS.h>
#include <task.h>

#include <fw_test.h>
#include <tovi/core/kernel.h>
#include <tovi/core/stream_buffer.h>
#include <tovi_fixture.h>

using tovi_test::run_in_thread;

// Every size from one byte holds that many (the RTOS creates stream buffers of any length, and
// the buffer asks for one byte more, which the RTOS keeps free).
class StreamBufferSize : public ::testing::TestWithParam<size_t> {};

// Offers six bytes to a smaller buffer with timeout 0, so that just the part that fits is taken.
// For size 2, the send returns 2, two bytes are available, no space is left, and the extra "g" is
// refused with 0.
TEST_P(StreamBufferSize, HoldsItsSize) {
    // Static so that the captureless thread lambda can read the size and hand back its results.
    static size_t size, sent, available, spaces, again;
    size = GetParam();
    run_in_thread([] {
        ToviStreamBuffer* buffer = tovi_stream_buffer_alloc(size, 1);
        sent = tovi_stream_buffer_send(buffer, "abcdef", 6, 0);
        available = tovi_stream_buffer_bytes_available(buffer);
        spaces = tovi_stream_buffer_spaces_available(buffer);
        again = tovi_stream_buffer_send(buffer, "g", 1, 0);
        tovi_stream_buffer_free(buffer);
    });
    EXPECT_EQ(sent, size);
    EXPECT_EQ(available, size);
    EXPECT_EQ(spaces, 0u);
    EXPECT_EQ(again, 0u) << "full";
}
// No name generator is given, so GoogleTest numbers these tests from 0: the suffix /0 is size 1.
INSTANTIATE_TEST_SUITE_P(Small, StreamBufferSize, ::testing::Values(1u, 2u, 3u));

// The same sequence as HoldsItsSize at a fixed size of 4: four of the six bytes go in and the
// buffer is then full.
TEST(StreamBuffer, SizeFourHoldsFourBytes) {
    static size_t sent, available, spaces, again;
    run_in_thread([] {
        ToviStreamBuffer* buffer = tovi_stream_buffer_alloc(4, 1);
        sent = tovi_stream_buffer_send(buffer, "abcdef", 6, 0);
        available = tovi_stream_buffer_bytes_available(buffer);
        spaces = tovi_stream_buffer_spaces_available(buffer);
        again = tovi_stream_buffer_send(buffer, "g", 1, 0);
        tovi_stream_buffer_free(buffer);
    });
    EXPECT_EQ(sent, 4u);
    EXPECT_EQ(available, 4u);
    EXPECT_EQ(spaces, 0u);
    EXPECT_EQ(again, 0u) << "full";
}

// Two sends are read back as one stream, with reads that do not line up with the sends: first
// "hel", then the remaining eight bytes.
TEST(StreamBuffer, BytesComeOutInOrder) {
    static std::string out;
    run_in_thread([] {
        ToviStreamBuffer* buffer = tovi_stream_buffer_alloc(16, 1);
        tovi_stream_buffer_send(buffer, "hello ", 6, 0);
        tovi_stream_buffer_send(buffer, "world", 5, 0);
        char data[16];
        size_t n = tovi_stream_buffer_receive(buffer, data, 3, 0);
        out.assign(data, n);
        // Asks for 16 bytes with 8 stored; the receive returns what is there instead of waiting
        // for the full amount, so n must be used as the length.
        n = tovi_stream_buffer_receive(buffer, data, sizeof(data), 0);
        out.append(data, n);
        tovi_stream_buffer_free(buffer);
    });
    EXPECT_EQ(out, "hello world");
}

// A reader blocked on the empty buffer wakes only when the trigger level is stored, or at its timeout.
TEST(StreamBuffer, BlockedReaderWakesAtTheTriggerLevel) {
    static size_t first, second;
    static TickType_t first_elapsed, second_elapsed;
    run_in_thread([] {
        static ToviStreamBuffer* buffer;
        // Room for 8 bytes with a trigger of 3: the limit that matters here is the trigger, never
        // the capacity.
        buffer = tovi_stream_buffer_alloc(8, 3);
        // Started before anything is sent, at high priority, because the trigger level matters to
        // a reader that is already blocked on the empty buffer. A reader that came after "ab"
        // would find data and return at once.
        ToviThread* reader = tovi_test::spawn(
            "Reader",
            [] {
                char data[8];
                TickType_t start = xTaskGetTickCount();
                // Two bytes do not reach the trigger, so this wait runs its full 20 ticks and then
                // takes both, leaving the buffer empty for the second receive.
                first = tovi_stream_buffer_receive(buffer, data, sizeof(data), 20);
                first_elapsed = xTaskGetTickCount() - start;
                start = xTaskGetTickCount();
                // Starts at about tick 20. The "c" sent at tick 30 does not wake it; the "de" at
                // tick 40 brings the total to 3 and does, which gives 40 - 20 = 20 ticks, well
                // before the timeout of 50.
                second = tovi_stream_buffer_receive(buffer, data, sizeof(data), 50);
                second_elapsed = xTaskGetTickCount() - start;
            },
            ToviThreadPriorityHigh);
        tovi_stream_buffer_send(buffer, "ab", 2, 0);  // below the trigger: the reader times out at 20
        tovi_delay_tick(30);
        tovi_stream_buffer_send(buffer, "c", 1, 0);  // one byte: still below the trigger
        tovi_delay_tick(10);
        tovi_stream_buffer_send(buffer, "de", 2, 0);  // three bytes: the reader wakes
        // The reader must have finished with the buffer before it is freed.
        tovi_thread_join(reader);
        tovi_thread_free(reader);
        tovi_stream_buffer_free(buffer);
    });
    EXPECT_EQ(first, 2u) << "the timeout ends the wait; the bytes below the trigger are read then";
    EXPECT_EQ(first_elapsed, 20u);
    EXPECT_EQ(second, 3u) << "woken by the byte that reached the trigger";
    EXPECT_EQ(second_elapsed, 20u);
}

// With 3 of 4 bytes used, a send of 2 lacks one byte of room. It waits the full 10 ticks for space
// that nobody frees, then writes the single byte that fits and returns 1 instead of failing.
TEST(StreamBuffer, SendWaitsForRoomUntilItsTimeout) {
    static size_t sent;
    static TickType_t elapsed;
    run_in_thread([] {
        ToviStreamBuffer* buffer = tovi_stream_buffer_alloc(4, 1);
        tovi_stream_buffer_send(buffer, "abc", 3, 0);
        TickType_t start = xTaskGetTickCount();
        sent = tovi_stream_buffer_send(buffer, "de", 2, 10);  // room for one only
        elapsed = xTaskGetTickCount() - start;
        tovi_stream_buffer_free(buffer);
    });
    EXPECT_EQ(sent, 1u) << "what fits is written after the wait";
    EXPECT_EQ(elapsed, 10u);
}

// From an interrupt even ToviWaitForever must not block. Unlike the message queue, which refuses a
// timeout there, the stream buffer transfers what it can at once: 4 of 5 bytes in, then 2 out.
TEST(StreamBuffer, InterruptTransfersNeverWait) {
    static size_t sent, received;
    // Static because the interrupt lambda fills it and the test body reads it after the thread has
    // ended.
    static char data[4];
    run_in_thread([] {
        static ToviStreamBuffer* buffer;
        buffer = tovi_stream_buffer_alloc(4, 1);
        tovi_test::in_interrupt([] { sent = tovi_stream_buffer_send(buffer, "xyz!?", 5, ToviWaitForever); });
        tovi_test::in_interrupt(
            [] { received = tovi_stream_buffer_receive(buffer, data, 2, ToviWaitForever); });
        tovi_stream_buffer_free(buffer);
    });
    EXPECT_EQ(sent, 4u);
    EXPECT_EQ(received, 2u);
    EXPECT_EQ(std::string(data, 2), "xy");
}

// The trigger of 3 governs blocked readers, while the In level of the contract is already true
// with one byte stored.
TEST(StreamBufferContract, InIsOneByteStoredNotTheTrigger) {
    static bool in_empty, in_one, out_full;
    run_in_thread([] {
        ToviStreamBuffer* buffer = tovi_stream_buffer_alloc(4, 3);
        const ToviEventLoopContract& c = tovi_stream_buffer_event_loop_contract;
        in_empty = c.get_level(buffer, ToviEventLoopEventIn);
        tovi_stream_buffer_send(buffer, "a", 1, 0);
        in_one = c.get_level(buffer, ToviEventLoopEventIn);
        // Brings the total to 1 + 3 = 4 bytes, the full size, so the Out level must be false.
        tovi_stream_buffer_send(buffer, "bcd", 3, 0);
        out_full = c.get_level(buffer, ToviEventLoopEventOut);
        tovi_stream_buffer_free(buffer);
    });
    EXPECT_FALSE(in_empty);
    EXPECT_TRUE(in_one);
    EXPECT_FALSE(out_full);
}

struct AllocCase {
    const char* name;
    size_t size;
    size_t trigger;
    const char* crash;  // NULL: accepted
};
// Lets GoogleTest print the row name when a case fails.
std::ostream& operator<<(std::ostream& os, const AllocCase& c) {
    return os << c.name;
}

// Two layers refuse a bad trigger. For size 8 the RTOS is asked for 9 bytes, so a trigger of 10
// exceeds its length and hits its own assertion, while 9 would pass there and has to be caught by
// tovi_check.
const AllocCase kAllocCases[] = {
    {"SizeZero", 0, 1, "tovi_check failed"},
    {"TriggerAboveLength", 8, 10, "FreeRTOS Assert"},
    // The RTOS takes a trigger of size + 1, which the stored bytes can never reach.
    {"TriggerOneAboveSize", 8, 9, "tovi_check failed"},
};

class StreamBufferAlloc : public ::testing::TestWithParam<AllocCase> {};

TEST_P(StreamBufferAlloc, Crashes) {
    static AllocCase c;
    // Copied to the static before EXPECT_EXIT, so that the captureless lambda finds the row in the
    // child process as well.
    c = GetParam();
    EXPECT_EXIT(run_in_thread([] { tovi_stream_buffer_alloc(c.size, c.trigger); }),
                ::testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), c.crash);
}

INSTANTIATE_TEST_SUITE_P(All, StreamBufferAlloc, ::testing::ValuesIn(kAllocCases),
                         [](const ::testing::TestParamInfo<AllocCase>& info) { return info.param.name; });

// The accepted ends of the trigger range: 8 for a size of 8, one below the refused 9 in
// kAllocCases, and 0.
TEST(StreamBuffer, TriggerEqualToSizeAndZeroTriggerAreAccepted) {
    static size_t got;
    run_in_thread([] {
        ToviStreamBuffer* full_trigger = tovi_stream_buffer_alloc(8, 8);
        tovi_stream_buffer_free(full_trigger);
        ToviStreamBuffer* zero_trigger = tovi_stream_buffer_alloc(4, 0);  // counts as 1
        tovi_stream_buffer_send(zero_trigger, "a", 1, 0);
        char c;
        got = tovi_stream_buffer_receive(zero_trigger, &c, 1, 0);
        tovi_stream_buffer_free(zero_trigger);
    });
    EXPECT_EQ(got, 1u);
}

TEST(StreamBuffer, FreeWhileWatchedCrashes) {
    EXPECT_EXIT(run_in_thread([] {
                    ToviStreamBuffer* buffer = tovi_stream_buffer_alloc(4, 1);
                    // A non-null item_in marks the buffer as watched for its In event. The free
                    // must then fail its check, since a watcher would be left with a link into
                    // released memory.
                    tovi_stream_buffer_get_event_loop_link(buffer)->item_in = (ToviEventLoopItem*)buffer;
                    tovi_stream_buffer_free(buffer);
                }),
                ::testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "tovi_check failed");
}
