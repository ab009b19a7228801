// Stream buffers: capacity, trigger level, blocking send and receive, the interrupt forms, the
// creation checks, and notification indexes 1 and 2 left alone.
#include <gtest/gtest.h>

#include <string.h>

#include "kernel_test_util.h"
#include "sim_control.h"
#include "stream_buffer.h"

using Strings = std::vector<std::string>;

namespace {
StaticStreamBuffer_t sbb;
uint8_t storage[16];
StreamBufferHandle_t sb;
}  // namespace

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
        EXPECT_EQ(xStreamBufferReceive(sb, out + 3, 10, 0), 4u);
        EXPECT_EQ(memcmp(in, out, 7), 0);
        EXPECT_EQ(xStreamBufferReceive(sb, out, 10, 0), 0u);
    });
}

TEST(StreamBuffer, ABlockedReceiverWakesOnlyAtTheTriggerLevel) {
    sim_run_in_task([] {
        sb = xStreamBufferCreateStatic(16, 4, storage, &sbb);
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
    EXPECT_EQ(events(), (Strings{"sent 3", "read 4", "sent 1"}));
}

TEST(StreamBuffer, AReceiverBelowTheTriggerTakesWhatIsThereAtItsTimeout) {
    sim_run_in_task([] {
        sb = xStreamBufferCreateStatic(16, 8, storage, &sbb);
        spawn("writer", 10, [] {
            uint8_t b[2] = {};
            xStreamBufferSend(sb, b, 2, 0);
        });
        uint8_t out[16];
        TickType_t t0 = xTaskGetTickCount();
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
    EXPECT_EQ(events(), (Strings{"read 1", "sent"}));
}

TEST(StreamBuffer, SendWaitsForTheRequiredSpaceThenCopiesWhatFits) {
    sim_run_in_task([] {
        sb = xStreamBufferCreateStatic(8, 1, storage, &sbb);
        uint8_t b[8] = {};
        xStreamBufferSend(sb, b, 6, 0);  // 1 byte left
        spawn("reader", 10, [] {
            uint8_t out[2];
            vTaskDelay(2);
            xStreamBufferReceive(sb, out, 2, 0);  // 3 free now
        });
        TickType_t t0 = xTaskGetTickCount();
        EXPECT_EQ(xStreamBufferSend(sb, b, 3, 10), 3u) << "woken by the reader";
        EXPECT_EQ(xTaskGetTickCount() - t0, 2u);
        // more than the length: the required space is the length, which never frees up
        xStreamBufferReceive(sb, b, 8, 0);
        t0 = xTaskGetTickCount();
        EXPECT_EQ(xStreamBufferSend(sb, b, 20, 4), 7u);
        EXPECT_EQ(xTaskGetTickCount() - t0, 4u);
    });
}

TEST(StreamBuffer, InterruptFormsReportTheWokenTask) {
    sim_run_in_task([] {
        sb = xStreamBufferCreateStatic(16, 2, storage, &sbb);
        spawn("reader", 20, [] {
            uint8_t out[8];
            note("read " + std::to_string(xStreamBufferReceive(sb, out, 8, portMAX_DELAY)));
        });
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
        sim_irq_inject(12, 7, [] {
            BaseType_t w = pdFALSE;
            uint8_t b[4] = {1, 2, 3, 4};
            xStreamBufferSendFromISR(sb, b, 4, &w);
            uint8_t out[8];
            EXPECT_EQ(xStreamBufferReceiveFromISR(sb, out, 8, &w), 4u);
        });
        EXPECT_EQ(xStreamBufferBytesAvailable(sb), 0u);
    });
    EXPECT_EQ(events(), (Strings{"isr", "read 3"}));
}

TEST(StreamBuffer, WaitsUseIndexZeroOnly) {
    sim_run_in_task([] {
        sb = xStreamBufferCreateStatic(16, 1, storage, &sbb);
        TaskHandle_t me = xTaskGetCurrentTaskHandle();
        xTaskNotifyIndexed(me, 1, 0x11, eSetBits);
        xTaskNotifyIndexed(me, 2, 0x22, eSetBits);
        spawn("writer", 10, [] {
            uint8_t b = 5;
            xStreamBufferSend(sb, &b, 1, 0);
        });
        uint8_t out;
        EXPECT_EQ(xStreamBufferReceive(sb, &out, 1, 10), 1u);
        EXPECT_EQ(xStreamBufferReceive(sb, &out, 1, 3), 0u);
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
    EXPECT_EXIT(sim_run_in_task([] { xStreamBufferCreateStatic(c.len, c.trigger, storage, &sbb); }),
                testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "FreeRTOS Assert");
}
INSTANTIATE_TEST_SUITE_P(StreamBuffer, StreamBufferCreate,
                         testing::Values(BadCreate{"LengthOfAChipSizeT", 4, 1},
                                         BadCreate{"TriggerAboveLength", 8, 9}),
                         [](const testing::TestParamInfo<BadCreate>& i) { return i.param.name; });

TEST(StreamBuffer, SmallestLengthIsFive) {
    sim_run_in_task([] {
        sb = xStreamBufferCreateStatic(5, 5, storage, &sbb);
        EXPECT_EQ(xStreamBufferSpacesAvailable(sb), 4u);
    });
}

TEST(StreamBuffer, DynamicCreationHoldsTheRequestedSize) {
    sim_run_in_task([] {
        StreamBufferHandle_t d = xStreamBufferCreate(10, 1);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(xStreamBufferSpacesAvailable(d), 10u);
        vStreamBufferDelete(d);
    });
}
