// Stream buffers: capacity, trigger level, blocking send and receive, the interrupt forms, the
// creation checks, and notification indexes 1 and 2 left alone.
#include <gtest/gtest.h>

#include <string.h>

#include "kernel_test_util.h"
#include "sim_control.h"
#include "stream_buffer.h"

using Strings = std::vector<std::string>;

namespace {
// These three have static storage because the captureless lambdas of the spawned tasks and the
// interrupt handlers reach the buffer through them. A test that uses them creates its buffer anew
// over the same block and bytes.
StaticStreamBuffer_t sbb;
// The longest static buffer made here is 16 bytes, so a test with a longer one must enlarge this
// array as well.
uint8_t storage[16];
StreamBufferHandle_t sb;
}  // namespace

// A length of 8 stores 7 bytes, so a send of 10 with no wait is cut to 7.
TEST(StreamBuffer, HoldsOneByteLessThanItsLength) {
    sim_run_in_task([] {
        sb = xStreamBufferCreateStatic(8, 1, storage, &sbb);
        EXPECT_EQ((void*)sb, (void*)&sbb);
        uint8_t in[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        EXPECT_EQ(xStreamBufferSend(sb, in, 10, 0), 7u);
        EXPECT_EQ(xStreamBufferBytesAvailable(sb), 7u);
        EXPECT_EQ(xStreamBufferSpacesAvailable(sb), 0u);
        uint8_t out[10] = {};
        EXPECT_EQ(xStreamBufferReceive(sb, out, 3, 0), 3u);
        // The request for 10 is limited by the 4 bytes left after the first 3, so the copy fills
        // out[3] to out[6] and stays inside the array.
        EXPECT_EQ(xStreamBufferReceive(sb, out + 3, 10, 0), 4u);
        EXPECT_EQ(memcmp(in, out, 7), 0);
        EXPECT_EQ(xStreamBufferReceive(sb, out, 10, 0), 0u);
    });
}

TEST(StreamBuffer, ABlockedReceiverWakesOnlyAtTheTriggerLevel) {
    sim_run_in_task([] {
        sb = xStreamBufferCreateStatic(16, 4, storage, &sbb);
        // At priority 20 the reader outranks the test task, so it runs inside spawn and is already
        // blocked when the first send comes.
        spawn("reader", 20, [] {
            uint8_t out[16];
            size_t n = xStreamBufferReceive(sb, out, sizeof out, portMAX_DELAY);
            note("read " + std::to_string(n));
        });
        uint8_t b[3] = {};
        xStreamBufferSend(sb, b, 3, 0);
        note("sent 3");
        xStreamBufferSend(sb, b, 1, 0);
        note("sent 1");
    });
    // Three bytes stay below the trigger of 4 and the sender carries on. The fourth readies the
    // reader, which preempts inside that send, so "read 4" comes before "sent 1".
    EXPECT_EQ(events(), (Strings{"sent 3", "read 4", "sent 1"}));
}

TEST(StreamBuffer, AReceiverBelowTheTriggerTakesWhatIsThereAtItsTimeout) {
    sim_run_in_task([] {
        sb = xStreamBufferCreateStatic(16, 8, storage, &sbb);
        // Priority 10 is below the test task's, so the writer gets its turn once the receive below
        // has blocked. Its 2 bytes are under the trigger of 8 and don't end the wait.
        spawn("writer", 10, [] {
            uint8_t b[2] = {};
            xStreamBufferSend(sb, b, 2, 0);
        });
        uint8_t out[16];
        TickType_t t0 = xTaskGetTickCount();
        // The full 6 ticks pass, then the receive returns the 2 stored bytes rather than 0.
        EXPECT_EQ(xStreamBufferReceive(sb, out, sizeof out, 6), 2u);
        EXPECT_EQ(xTaskGetTickCount() - t0, 6u);
    });
}

TEST(StreamBuffer, TriggerZeroCountsAsOne) {
    sim_run_in_task([] {
        sb = xStreamBufferCreateStatic(16, 0, storage, &sbb);
        spawn("reader", 20, [] {
            uint8_t out[4];
            note("read " + std::to_string(xStreamBufferReceive(sb, out, 4, portMAX_DELAY)));
        });
        uint8_t b = 0;
        xStreamBufferSend(sb, &b, 1, 0);
        note("sent");
    });
    // With a trigger taken as 1, the single byte wakes the reader before the send returns.
    EXPECT_EQ(events(), (Strings{"read 1", "sent"}));
}

TEST(StreamBuffer, SendWaitsForTheRequiredSpaceThenCopiesWhatFits) {
    sim_run_in_task([] {
        sb = xStreamBufferCreateStatic(8, 1, storage, &sbb);
        uint8_t b[8] = {};
        xStreamBufferSend(sb, b, 6, 0);  // 1 byte left
        // The lower-priority reader starts when the send below blocks. After 2 ticks it takes 2
        // bytes, which raises the room from 1 to the 3 the sender needs, well before its timeout
        // of 10.
        spawn("reader", 10, [] {
            uint8_t out[2];
            vTaskDelay(2);
            xStreamBufferReceive(sb, out, 2, 0);  // 3 free now
        });
        TickType_t t0 = xTaskGetTickCount();
        EXPECT_EQ(xStreamBufferSend(sb, b, 3, 10), 3u) << "woken by the reader";
        EXPECT_EQ(xTaskGetTickCount() - t0, 2u);
    });
}

// A send of more than the buffer can hold (length - 1 bytes) waits only for that much room, then
// writes what fits: into an empty buffer at once, whatever the timeout.
struct LargeSend {
    const char* name;
    size_t length;  // of the static buffer
    size_t asked;
    TickType_t timeout;
    // Expected return value: the smaller of asked and length - 1.
    size_t sent;
};
class StreamBufferLargeSend : public testing::TestWithParam<LargeSend> {};

TEST_P(StreamBufferLargeSend, WaitsOnlyForTheRoomTheBufferCanHave) {
    // Static so that the captureless lambda can read it. It is assigned on a separate line because
    // a static's initializer runs once per process, which would keep the first parameter for the
    // later cases.
    static LargeSend c;
    c = GetParam();
    sim_run_in_task([] {
        sb = xStreamBufferCreateStatic(c.length, 1, storage, &sbb);
        // Must be at least as large as the largest asked value, now 32.
        static uint8_t b[64];
        const TickType_t t0 = xTaskGetTickCount();
        EXPECT_EQ(xStreamBufferSend(sb, b, c.asked, c.timeout), c.sent);
        EXPECT_EQ(xTaskGetTickCount() - t0, 0u) << "no wait into an empty buffer";
        EXPECT_EQ(xStreamBufferSpacesAvailable(sb), 0u);
    });
}
INSTANTIATE_TEST_SUITE_P(StreamBuffer, StreamBufferLargeSend,
                         testing::Values(LargeSend{"LengthWithATimeout", 16, 16, 10, 15},
                                         LargeSend{"LengthForEver", 16, 16, portMAX_DELAY, 15},
                                         LargeSend{"TwiceTheLengthWithATimeout", 16, 32, 10, 15},
                                         LargeSend{"TwiceTheLengthForEver", 16, 32, portMAX_DELAY, 15},
                                         LargeSend{"ThreeTimesASmallBuffer", 8, 20, 4, 7}),
                         [](const testing::TestParamInfo<LargeSend>& i) { return i.param.name; });

// With bytes stored, the larger send waits for the whole capacity's room (the reader to drain it),
// and without a reader for its whole timeout.
TEST(StreamBuffer, ALargerSendIntoAStoredBufferWaitsForTheWholeRoom) {
    sim_run_in_task([] {
        sb = xStreamBufferCreateStatic(8, 1, storage, &sbb);
        static uint8_t b[20] = {};
        xStreamBufferSend(sb, b, 2, 0);
        TickType_t t0 = xTaskGetTickCount();
        // The buffer holds 2 of its 7 bytes, so 5 are free. The send wants all 7 free, waits out
        // its 4 ticks, then writes 5 and leaves the buffer full.
        EXPECT_EQ(xStreamBufferSend(sb, b, 20, 4), 5u) << "what fits, at the timeout";
        EXPECT_EQ(xTaskGetTickCount() - t0, 4u);
        // The reader runs while the second send is blocked and empties all 7 bytes at once after 3
        // ticks. Taking fewer would leave the sender short of the room it waits for.
        spawn("reader", 10, [] {
            uint8_t out[8];
            vTaskDelay(3);
            xStreamBufferReceive(sb, out, 8, 0);
        });
        t0 = xTaskGetTickCount();
        EXPECT_EQ(xStreamBufferSend(sb, b, 20, 10), 7u) << "woken by the reader";
        EXPECT_EQ(xTaskGetTickCount() - t0, 3u);
    });
}

TEST(StreamBuffer, InterruptFormsReportTheWokenTask) {
    sim_run_in_task([] {
        sb = xStreamBufferCreateStatic(16, 2, storage, &sbb);
        spawn("reader", 20, [] {
            uint8_t out[8];
            note("read " + std::to_string(xStreamBufferReceive(sb, out, 8, portMAX_DELAY)));
        });
        // One byte is below the trigger of 2, so the flag stays pdFALSE. The second send brings
        // the total to 3 and sets it. The flag must start as pdFALSE because the calls set it but
        // don't clear it.
        sim_irq_inject(12, 7, [] {
            BaseType_t w = pdFALSE;
            uint8_t b[2] = {1, 2};
            EXPECT_EQ(xStreamBufferSendFromISR(sb, b, 1, &w), 1u);
            EXPECT_EQ(w, pdFALSE) << "below the trigger";
            EXPECT_EQ(xStreamBufferSendFromISR(sb, b, 2, &w), 2u);
            EXPECT_EQ(w, pdTRUE);
            note("isr");
            portYIELD_FROM_ISR(w);
        });
        // The reader has ended by now, so no task competes for these 4 bytes. The receive
        // returning 4, not 7, also shows that the first 3 were taken between the two interrupts.
        sim_irq_inject(12, 7, [] {
            BaseType_t w = pdFALSE;
            uint8_t b[4] = {1, 2, 3, 4};
            xStreamBufferSendFromISR(sb, b, 4, &w);
            uint8_t out[8];
            EXPECT_EQ(xStreamBufferReceiveFromISR(sb, out, 8, &w), 4u);
        });
        EXPECT_EQ(xStreamBufferBytesAvailable(sb), 0u);
    });
    // The woken reader waits for the handler to finish: "isr" is noted first, and the switch
    // follows at the yield.
    EXPECT_EQ(events(), (Strings{"isr", "read 3"}));
}

TEST(StreamBuffer, WaitsUseIndexZeroOnly) {
    sim_run_in_task([] {
        sb = xStreamBufferCreateStatic(16, 1, storage, &sbb);
        TaskHandle_t me = xTaskGetCurrentTaskHandle();
        // Both notifications are left pending on the task that is about to block. A stream buffer
        // wait that used either index would consume its state or change its value.
        xTaskNotifyIndexed(me, 1, 0x11, eSetBits);
        xTaskNotifyIndexed(me, 2, 0x22, eSetBits);
        spawn("writer", 10, [] {
            uint8_t b = 5;
            xStreamBufferSend(sb, &b, 1, 0);
        });
        uint8_t out;
        EXPECT_EQ(xStreamBufferReceive(sb, &out, 1, 10), 1u);
        // The buffer is empty again, so this covers a wait that times out, after one that was
        // woken by the writer.
        EXPECT_EQ(xStreamBufferReceive(sb, &out, 1, 3), 0u);
        // A clear mask of 0 returns the value without changing it, and leaves the pending state
        // for the two checks below. Those return pdPASS if a notification was pending, and clear
        // it.
        EXPECT_EQ(ulTaskNotifyValueClearIndexed(nullptr, 1, 0), 0x11u);
        EXPECT_EQ(ulTaskNotifyValueClearIndexed(nullptr, 2, 0), 0x22u);
        EXPECT_EQ(xTaskNotifyStateClearIndexed(nullptr, 1), pdPASS) << "still pending";
        EXPECT_EQ(xTaskNotifyStateClearIndexed(nullptr, 2), pdPASS) << "still pending";
    });
}

struct BadCreate {
    const char* name;
    size_t len;
    size_t trigger;
};
class StreamBufferCreate : public testing::TestWithParam<BadCreate> {};

TEST_P(StreamBufferCreate, AssertsOnBadLengths) {
    static BadCreate c;
    c = GetParam();
    // The failed assertion ends the process, so the creation runs in a death-test child, where the
    // exit status and the message are matched.
    EXPECT_EXIT(sim_run_in_task([] { xStreamBufferCreateStatic(c.len, c.trigger, storage, &sbb); }),
                testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "FreeRTOS Assert");
}
// A trigger of 9 could not be met by a buffer of length 8.
INSTANTIATE_TEST_SUITE_P(StreamBuffer, StreamBufferCreate,
                         testing::Values(BadCreate{"LengthZero", 0, 0},
                                         BadCreate{"TriggerAboveLength", 8, 9}),
                         [](const testing::TestParamInfo<BadCreate>& i) { return i.param.name; });

// Every length of one byte or more is created and keeps one byte free; a dynamic buffer adds that
// byte, so one of size 1 holds a byte.
class StreamBufferSmall : public testing::TestWithParam<size_t> {};

// Length 1 is the edge case: the buffer has no room, so send and receive both return 0 and memcmp
// compares nothing.
TEST_P(StreamBufferSmall, HoldsOneByteLessThanItsLength) {
    static size_t len;
    len = GetParam();
    sim_run_in_task([] {
        sb = xStreamBufferCreateStatic(len, 1, storage, &sbb);
        ASSERT_NE(sb, nullptr);
        EXPECT_EQ(xStreamBufferSpacesAvailable(sb), len - 1);
        static const uint8_t in[4] = {1, 2, 3, 4};
        EXPECT_EQ(xStreamBufferSend(sb, in, 4, 0), len - 1);
        uint8_t out[4] = {};
        EXPECT_EQ(xStreamBufferReceive(sb, out, 4, 0), len - 1);
        EXPECT_EQ(memcmp(out, in, len - 1), 0);
        // The same number gives one byte more here: for len 3, the static buffer has room for 2
        // bytes and this one for 3.
        StreamBufferHandle_t d = xStreamBufferCreate(len, 1);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(xStreamBufferSpacesAvailable(d), len);
        vStreamBufferDelete(d);
    });
}
// Length 5 is the largest that the 4-byte arrays in the test can fill.
INSTANTIATE_TEST_SUITE_P(StreamBuffer, StreamBufferSmall, testing::Values(1u, 2u, 3u, 4u, 5u));

// The size asked for is fully usable, 10 bytes for 10, unlike the length given to a static
// creation.
TEST(StreamBuffer, DynamicCreationHoldsTheRequestedSize) {
    sim_run_in_task([] {
        StreamBufferHandle_t d = xStreamBufferCreate(10, 1);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(xStreamBufferSpacesAvailable(d), 10u);
        vStreamBufferDelete(d);
    });
}
