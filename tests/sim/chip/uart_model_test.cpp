// UART models at register level: pacing at the programmed baud, FIFO depth, flow control both ways,
// overrun, FCR and IIR at one address, the clock gates, the DMA requests, and the burst mode.
#include <gtest/gtest.h>

#include <vector>

#include <unistd.h>

#include <chip_regs.h>
#include <cmsis_core.h>
#include <kit_clock.h>
#include <sim_control.h>
#include <sim_core.h>

#include "sim_chip.h"

namespace {

constexpr uint32_t kUsart0 = 0x44000000u;
constexpr uint32_t kUart1 = 0x45020000u;
constexpr uint32_t kUlp = 0x24041800u;

uint32_t rd(uint32_t base, uint32_t offset) {
    return reg_read32(base + offset);
}
void wr(uint32_t base, uint32_t offset, uint32_t value) {
    reg_write32(base + offset, value);
}

class UartModel : public testing::Test {
  protected:
    void SetUp() override {
        sim_chip_clock_reset();
        ASSERT_EQ(sim_kit_clock_run_pll(180000000u), 0);  // as the HAL's clock start leaves it
        sim_chip_dma_reset();
        sim_chip_uart_reset();
        // USART0 and UART1 gates, ULPSS_CLK, the low-power UART's two gates.
        reg_write32(SIM_CHIP_CLK_ENABLE_SET_REG1, 0x8000000Fu);
        reg_write32(SIM_CHIP_ULP_MISC_SOFT_SET_REG, 0x600u);
    }
    // 8N1 with divisor d (1/64 units), FIFOs on.
    static void program(uint32_t base, uint32_t d, uint32_t fcr = 0x01) {
        wr(base, 0x0C, 0x80);
        wr(base, 0x00, (d >> 6) & 0xFF);
        wr(base, 0x04, d >> 14);
        wr(base, 0xC0, d & 0x3F);
        wr(base, 0x0C, 0x03);
        wr(base, 0x08, fcr);
    }
    static void run(uint64_t ns) { sim_advance_time_ns(ns); }
};

TEST_F(UartModel, BytesLeaveOnePerByteTimeAtTheProgrammedBaud) {
    struct Case {
        SimChipUart port;
        uint32_t base;
        uint32_t d;
        uint64_t byte_ns;
    };
    // 180 MHz core: 10 bits of 16 samples of d/64 cycles.
    const Case cases[] = {
        {SimChipUartUsart0, kUsart0, 64, 888},    // 11 250 000 baud
        {SimChipUartUart1, kUart1, 3125, 43402},  // 230 400
        {SimChipUartUlp, kUlp, 75000, 1041666},   // 9 600
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        program(c.base, c.d);
        EXPECT_EQ(sim_chip_uart_byte_ns(c.port), c.byte_ns);
        const uint64_t start = sim_time_now_ns();
        for (uint32_t i = 0; i < 3; i++) wr(c.base, 0x00, 'A' + i);
        run(c.byte_ns - c.byte_ns / 10);
        EXPECT_EQ(sim_chip_uart_sent(c.port), 0u);
        EXPECT_EQ(rd(c.base, 0x7C) & 1u, 1u);  // busy
        while (sim_chip_uart_sent(c.port) < 3) run(c.byte_ns / 20 + 1);
        EXPECT_GE(sim_time_now_ns() - start, 3 * c.byte_ns);
        EXPECT_LE(sim_time_now_ns() - start, 3 * c.byte_ns + c.byte_ns / 10 + 100);
        uint8_t out[3];
        ASSERT_EQ(sim_chip_uart_take(c.port, out, 3), 3u);
        EXPECT_EQ(out[0], 'A');
        EXPECT_EQ(out[2], 'C');
        EXPECT_EQ(rd(c.base, 0x14) & 0x60u, 0x60u);  // THRE and TEMT
    }
}

TEST_F(UartModel, TransmitFifoHoldsSixteenAndStatusFollowsIt) {
    program(kUsart0, 64);
    sim_chip_uart_set_tx_stalled(SimChipUartUsart0, true);
    EXPECT_EQ(rd(kUsart0, 0x7C) & 0x6u, 0x6u);  // not full, empty
    for (int i = 0; i < 15; i++) wr(kUsart0, 0x00, i);
    EXPECT_EQ(rd(kUsart0, 0x7C) & 0x6u, 0x2u);
    wr(kUsart0, 0x00, 15);
    EXPECT_EQ(rd(kUsart0, 0x7C) & 0x6u, 0x0u);  // full
    EXPECT_DEATH(wr(kUsart0, 0x00, 16), "full transmit FIFO");
    // The transmit FIFO reset empties it at once.
    wr(kUsart0, 0x08, 0x05);
    EXPECT_EQ(rd(kUsart0, 0x7C) & 0x4u, 0x4u);
    sim_chip_uart_set_tx_stalled(SimChipUartUsart0, false);
    run(100000);
    EXPECT_EQ(sim_chip_uart_sent(SimChipUartUsart0), 0u);
}

TEST_F(UartModel, ReceiveWithoutFlowControlOverrunsAtSeventeen) {
    program(kUart1, 64);
    std::vector<uint8_t> in(20);
    for (size_t i = 0; i < in.size(); i++) in[i] = (uint8_t)i;
    sim_chip_uart_inject(SimChipUartUart1, in.data(), (uint32_t)in.size());
    run(25 * sim_chip_uart_byte_ns(SimChipUartUart1));
    SimChipUartInfo info;
    sim_chip_uart_info(SimChipUartUart1, &info);
    EXPECT_EQ(info.rx_level, 16u);
    EXPECT_EQ(info.overruns, 4u);
    EXPECT_EQ(rd(kUart1, 0x14) & 0x3u, 0x3u);  // data ready, overrun
    EXPECT_EQ(rd(kUart1, 0x14) & 0x2u, 0x0u);  // the read cleared overrun
    for (uint32_t i = 0; i < 16; i++) ASSERT_EQ(rd(kUart1, 0x00), i);
    EXPECT_EQ(rd(kUart1, 0x7C) & 0x8u, 0u);
}

TEST_F(UartModel, AutoRtsHoldsThePeerAtTheTriggerLevelAndLosesNothing) {
    program(kUsart0, 64, 0xC1);  // trigger 14
    wr(kUsart0, 0x10, 0x22);
    std::vector<uint8_t> in(40);
    for (size_t i = 0; i < in.size(); i++) in[i] = (uint8_t)(i + 100);
    sim_chip_uart_inject(SimChipUartUsart0, in.data(), (uint32_t)in.size());
    run(100 * sim_chip_uart_byte_ns(SimChipUartUsart0));
    EXPECT_FALSE(sim_chip_uart_rts(SimChipUartUsart0));
    SimChipUartInfo info;
    sim_chip_uart_info(SimChipUartUsart0, &info);
    EXPECT_GE(info.rx_level, 14u);
    EXPECT_LE(info.rx_level, 16u);
    std::vector<uint8_t> got;
    while (got.size() < in.size()) {
        while (rd(kUsart0, 0x7C) & 0x8u) got.push_back((uint8_t)rd(kUsart0, 0x00));
        run(sim_chip_uart_byte_ns(SimChipUartUsart0));
    }
    EXPECT_EQ(got, in);
    sim_chip_uart_info(SimChipUartUsart0, &info);
    EXPECT_EQ(info.overruns, 0u);
}

TEST_F(UartModel, AutoCtsPausesTheTransmitterAfterTheByteOnTheWire) {
    program(kUsart0, 640);
    wr(kUsart0, 0x10, 0x22);
    for (int i = 0; i < 5; i++) wr(kUsart0, 0x00, i);
    sim_chip_uart_set_peer_cts(SimChipUartUsart0, false);
    run(20 * sim_chip_uart_byte_ns(SimChipUartUsart0));
    EXPECT_EQ(sim_chip_uart_sent(SimChipUartUsart0), 1u);  // the byte already started
    sim_chip_uart_set_peer_cts(SimChipUartUsart0, true);
    run(20 * sim_chip_uart_byte_ns(SimChipUartUsart0));
    EXPECT_EQ(sim_chip_uart_sent(SimChipUartUsart0), 5u);
    // Without automatic flow control CTS is ignored.
    wr(kUsart0, 0x10, 0x00);
    sim_chip_uart_set_peer_cts(SimChipUartUsart0, false);
    wr(kUsart0, 0x00, 9);
    run(5 * sim_chip_uart_byte_ns(SimChipUartUsart0));
    EXPECT_EQ(sim_chip_uart_sent(SimChipUartUsart0), 6u);
}

TEST_F(UartModel, IirSharesItsAddressWithFcrAndReportsEnabledCauses) {
    program(kUlp, 64);
    EXPECT_EQ(rd(kUlp, 0x08), 0xC1u);  // FIFOs on, nothing pending
    wr(kUlp, 0x08, 0x00);
    EXPECT_EQ(rd(kUlp, 0x08), 0x01u);
    wr(kUlp, 0x08, 0x81);  // trigger 8
    wr(kUlp, 0x04, 0x05);  // IER: data and line status
    const uint8_t in[3] = {1, 2, 3};
    sim_chip_uart_inject(SimChipUartUlp, in, 3);
    run(3 * sim_chip_uart_byte_ns(SimChipUartUlp) + 10);
    EXPECT_EQ(rd(kUlp, 0x08) & 0xFu, 1u);  // below the trigger, not yet idle
    run(5 * sim_chip_uart_byte_ns(SimChipUartUlp));
    EXPECT_EQ(rd(kUlp, 0x08) & 0xFu, 0xCu);  // character timeout
    sim_chip_uart_line_error(SimChipUartUlp, 1u << 4);
    EXPECT_EQ(rd(kUlp, 0x08) & 0xFu, 6u);
    EXPECT_EQ(rd(kUlp, 0x14) & 0x10u, 0x10u);
    EXPECT_EQ(rd(kUlp, 0x08) & 0xFu, 0xCu);
}

// The character time-out raises the line four byte times after the last byte, by itself (no
// register read), whether the data interrupt was enabled before the bytes, while they waited, or
// only after the time-out passed (then at once). Before it, the line stays low.
TEST_F(UartModel, TheCharacterTimeOutRaisesTheLineOnTimeHoweverLateItsInterruptComes) {
    enum When { kBefore, kWhileWaiting, kAfter };
    constexpr unsigned kLine = 12;
    for (When when : {kBefore, kWhileWaiting, kAfter}) {
        SCOPED_TRACE(when);
        sim_chip_uart_reset();
        NVIC_ClearPendingIRQ((IRQn_Type)kLine);
        program(kUlp, 64, 0x81);  // trigger 8: three bytes raise no data interrupt
        const uint64_t w = sim_chip_uart_byte_ns(SimChipUartUlp);
        if (when == kBefore) wr(kUlp, 0x04, 0x01);
        const uint8_t in[3] = {1, 2, 3};
        const uint64_t t0 = sim_time_now_ns();
        sim_chip_uart_inject(SimChipUartUlp, in, 3);
        // The last byte ends 3 byte times on (give or take the carried nanoseconds), its
        // time-out 4 byte times later.
        const uint64_t due = t0 + 7 * w;
        if (when == kWhileWaiting) {
            run(t0 + 5 * w - sim_time_now_ns());
            wr(kUlp, 0x04, 0x01);
        }
        if (when == kAfter) {
            run(due + 2 * w - sim_time_now_ns());
            EXPECT_FALSE(NVIC_GetPendingIRQ((IRQn_Type)kLine));
            wr(kUlp, 0x04, 0x01);
            EXPECT_TRUE(NVIC_GetPendingIRQ((IRQn_Type)kLine));
            continue;
        }
        run(due - 50 - sim_time_now_ns());
        EXPECT_FALSE(NVIC_GetPendingIRQ((IRQn_Type)kLine));
        run(60);
        EXPECT_TRUE(NVIC_GetPendingIRQ((IRQn_Type)kLine));
    }
}

TEST_F(UartModel, BaudClockIsTheClockTreesNotTheFirmwaresBelief) {
    program(kUart1, 3125);  // 230 400 baud at 180 MHz
    const uint32_t believed = SystemCoreClock;
    SystemCoreClock = 1000000u;
    EXPECT_EQ(sim_chip_uart_byte_ns(SimChipUartUart1), 43402u);
    SimChipUartInfo info;
    sim_chip_uart_info(SimChipUartUart1, &info);
    EXPECT_EQ(info.baud, 230400u);
    SystemCoreClock = believed;
    // The SoC clock back on the 40 MHz reference: the port slows with it.
    ASSERT_EQ(clk_m4_soc_clk_config(M4CLK, M4_ULPREFCLK, 0), 0);
    EXPECT_EQ(sim_chip_uart_byte_ns(SimChipUartUart1), 195312u);
}

TEST_F(UartModel, DivisorLatchAndLineFormat) {
    program(kUart1, (4u << 14) | (147u << 6) | 56u);
    wr(kUart1, 0x0C, 0x80);
    EXPECT_EQ(rd(kUart1, 0x00), 147u);
    EXPECT_EQ(rd(kUart1, 0x04), 4u);
    wr(kUart1, 0x0C, 0x03);
    EXPECT_EQ(rd(kUart1, 0xC0), 56u);
    SimChipUartInfo info;
    sim_chip_uart_info(SimChipUartUart1, &info);
    EXPECT_EQ(info.baud, 9600u);
    EXPECT_EQ(info.format_errors, 0u);
    wr(kUart1, 0x0C, 0x1B);  // even parity
    sim_chip_uart_info(SimChipUartUart1, &info);
    EXPECT_EQ(info.format_errors, 1u);
}

TEST_F(UartModel, PeerAtAnotherRateSeesFramingErrors) {
    const struct {
        uint32_t peer_baud;
        bool mismatch;
    } cases[] = {{115200, false}, {117000, false}, {118000, true}, {112000, true}, {9600, true}};
    program(kUart1, 6250);  // 115 200 baud at 180 MHz
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peer_baud);
        sim_chip_uart_set_peer_baud(SimChipUartUart1, c.peer_baud);
        SimChipUartInfo before, after;
        sim_chip_uart_info(SimChipUartUart1, &before);
        const uint8_t in = 0x31;
        sim_chip_uart_inject(SimChipUartUart1, &in, 1);
        wr(kUart1, 0x00, 0x32);
        run(3 * sim_chip_uart_byte_ns(SimChipUartUart1));
        sim_chip_uart_info(SimChipUartUart1, &after);
        EXPECT_EQ(after.rate_mismatches - before.rate_mismatches, c.mismatch ? 2u : 0u);
        EXPECT_EQ((rd(kUart1, 0x14) & 0x8u) != 0, c.mismatch);
        EXPECT_EQ(rd(kUart1, 0x00), 0x31u);
        uint8_t out;
        EXPECT_EQ(sim_chip_uart_take(SimChipUartUart1, &out, 1), 1u);
    }
}

TEST_F(UartModel, PeerWaitsWhileThePortIsUnclocked) {
    program(kUsart0, 64);
    reg_write32(SIM_CHIP_CLK_ENABLE_CLR_REG1, 0x2u);  // USART1_SCLK off
    const uint8_t in[2] = {7, 8};
    sim_chip_uart_inject(SimChipUartUsart0, in, 2);
    run(10000);
    EXPECT_EQ(sim_chip_uart_peer_pending(SimChipUartUsart0), 2u);
    EXPECT_DEATH(rd(kUsart0, 0x7C), "USART0: access of 0x4400007C while its clock is off");
    reg_write32(SIM_CHIP_CLK_ENABLE_SET_REG1, 0x2u);
    sim_chip_uart_inject(SimChipUartUsart0, nullptr, 0);  // a look at the line
    run(10000);
    EXPECT_EQ(sim_chip_uart_peer_pending(SimChipUartUsart0), 0u);
    EXPECT_EQ(rd(kUsart0, 0x00), 7u);
}

TEST_F(UartModel, UnmodelledRegisterStopsTheRun) {
    EXPECT_DEATH(rd(kUart1, 0x18), "UART1: read of 0x45020018");
    EXPECT_DEATH((void)reg_read8(kUart1), "32-bit accesses only");
}

TEST_F(UartModel, DmaRequestsFollowTheFifos) {
    program(kUsart0, 64);
    // uDMA0 on, a descriptor table, channels 24 and 25 routed.
    alignas(1024) static uint32_t table[256];
    reg_write32(SIM_CHIP_CLK_ENABLE_SET_REG2, 1u << 6);
    reg_write32(0x44030008u, (uint32_t)(uintptr_t)table);
    reg_write32(0x44030004u, 1);
    reg_write32(0x46008058u, 1);
    reg_write32(0x4611000Cu, (1u << 24) | (1u << 25));
    static uint8_t out[20] = {};
    static uint8_t src[20];
    for (int i = 0; i < 20; i++) src[i] = (uint8_t)(0xC0 + i);
    // 24: 20 bytes from the data register; 25: 20 bytes to it (8-bit, basic cycle).
    table[24 * 4 + 0] = kUsart0;
    table[24 * 4 + 1] = (uint32_t)(uintptr_t)&out[19];
    table[24 * 4 + 2] = 0x0C000001u | (19u << 4);
    table[25 * 4 + 0] = (uint32_t)(uintptr_t)&src[19];
    table[25 * 4 + 1] = kUsart0;
    table[25 * 4 + 2] = 0xC0000001u | (19u << 4);
    reg_write32(0x44030028u, (1u << 24) | (1u << 25));
    sim_cpu_preempt_point();
    SimChipUartInfo info;
    sim_chip_uart_info(SimChipUartUsart0, &info);
    // The engine filled the FIFO behind the byte on the wire and waits for room.
    EXPECT_EQ(info.tx_level, 16u);
    EXPECT_EQ(sim_chip_dma_elements_moved(25), 17u);
    run(40 * sim_chip_uart_byte_ns(SimChipUartUsart0));
    EXPECT_EQ(sim_chip_dma_elements_moved(25), 20u);
    uint8_t sent[20];
    ASSERT_EQ(sim_chip_uart_take(SimChipUartUsart0, sent, 20), 20u);
    sim_chip_uart_inject(SimChipUartUsart0, sent, 20);
    run(40 * sim_chip_uart_byte_ns(SimChipUartUsart0));
    EXPECT_EQ(sim_chip_dma_elements_moved(24), 20u);
    for (int i = 0; i < 20; i++) EXPECT_EQ(out[i], src[i]) << i;
    EXPECT_EQ(reg_read32(0x44030800u), (1u << 24) | (1u << 25));
}

// ---- the line's timing: exact on average, and catching up after late events ----

std::vector<uint64_t> g_ends;  // the line times the sink saw
SimChipUart g_sink_port = SimChipUartUsart0;

void record_end(void*, uint8_t) {
    g_ends.push_back(sim_chip_uart_tx_end_ns(g_sink_port));
}

void keep_fifo_full(uint32_t base) {
    while (rd(base, 0x7C) & 2u) wr(base, 0x00, 0x55);
}

TEST_F(UartModel, OverAMillionBytesTheLineKeepsTheExactBaud) {
    struct Case {
        SimChipUart port;
        uint32_t base;
        uint32_t d;
        uint64_t million_bytes_ns;  // 10^7 bits at the baud
    };
    const Case cases[] = {
        {SimChipUartUsart0, kUsart0, 64, 888888888},    // 11 250 000 baud
        {SimChipUartUart1, kUart1, 3125, 43402777777},  // 230 400
    };
    constexpr uint32_t kBytes = 1000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        program(c.base, c.d);
        g_ends.clear();
        g_ends.reserve(kBytes + 32);
        g_sink_port = c.port;
        sim_chip_uart_set_sink(c.port, record_end, nullptr);
        const uint64_t whole = sim_chip_uart_byte_ns(c.port);
        while (g_ends.size() < kBytes) {
            keep_fifo_full(c.base);
            run(whole * 8);
        }
        sim_chip_uart_set_sink(c.port, nullptr, nullptr);
        // The first byte started when the line was idle and took the whole nanoseconds.
        EXPECT_EQ(g_ends[kBytes - 1] - g_ends[0] + whole, c.million_bytes_ns);
        for (uint32_t i = 1; i < kBytes; i += 9973) {
            const uint64_t gap = g_ends[i] - g_ends[i - 1];
            EXPECT_TRUE(gap == whole || gap == whole + 1) << i << ": " << gap;
        }
        sim_chip_uart_reset();
        reg_write32(SIM_CHIP_CLK_ENABLE_SET_REG1, 0x8000000Fu);
    }
}

// Real time, so the events really run late: the host sleeps while bytes wait in the FIFO.
class UartModelRealTime : public UartModel {
  protected:
    void SetUp() override {
        UartModel::SetUp();
        sim_set_time_mode(SIM_TIME_REAL);
    }
    void TearDown() override { sim_set_time_mode(SIM_TIME_VIRTUAL); }
    static void late(uint64_t host_ns) {
        const uint64_t until = sim_time_now_ns() + host_ns;
        while (sim_time_now_ns() < until) usleep(100);  // no preemption point: nothing runs
    }
};

// The line catches up events that run up to the clock's lag bound late, whatever its rate: a loaded
// host wakes 0.2-2 ms late, more than a few hundred byte times at 11.25 Mbaud.
constexpr uint64_t kCatchUpNs = SIM_TIME_MAX_LAG_NS;

TEST_F(UartModelRealTime, AfterALateWakeUpTheLineCatchesUpKeepingItsSpacing) {
    struct Case {
        SimChipUart port;
        uint32_t base;
        uint32_t d;
        uint64_t whole;    // the byte time's whole nanoseconds
        uint64_t late_ns;  // how late the host wakes
    };
    const Case cases[] = {
        {SimChipUartUsart0, kUsart0, 64, 888, 1500000},    // 11.25 Mbaud: 1 687 byte times
        {SimChipUartUart1, kUart1, 3125, 43402, 3000000},  // 230 400: 69 byte times
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        // A host loaded enough to oversleep the bound rightly gives time up: it then tries again.
        for (int attempt = 1;; attempt++) {
            program(c.base, c.d);
            g_ends.clear();
            g_sink_port = c.port;
            sim_chip_uart_set_sink(c.port, record_end, nullptr);
            sim_chip_uart_set_tx_stalled(c.port, true);  // the FIFO fills before the line starts
            for (uint32_t i = 0; i < 16; i++) wr(c.base, 0x00, 'a' + i);
            sim_chip_uart_set_tx_stalled(c.port, false);
            const uint64_t first_end = sim_chip_uart_tx_end_ns(c.port);
            late(c.late_ns);
            const bool within_bound = sim_time_now_ns() - first_end < kCatchUpNs - 16 * c.whole;
            sim_cpu_preempt_point();
            sim_chip_uart_set_sink(c.port, nullptr, nullptr);
            if (!within_bound && attempt < 5) {
                sim_chip_uart_reset();
                reg_write32(SIM_CHIP_CLK_ENABLE_SET_REG1, 0x8000000Fu);
                continue;
            }
            ASSERT_EQ(g_ends.size(), 16u);  // the whole FIFO was due: the line caught up
            EXPECT_EQ(g_ends[0], first_end);
            for (uint32_t i = 1; i < 16; i++) {
                const uint64_t gap = g_ends[i] - g_ends[i - 1];
                EXPECT_TRUE(gap == c.whole || gap == c.whole + 1) << i << ": " << gap;
            }
            SimChipUartInfo info;
            sim_chip_uart_info(c.port, &info);
            EXPECT_EQ(info.tx_given_up_ns, 0u);
            break;
        }
        sim_chip_uart_reset();
        reg_write32(SIM_CHIP_CLK_ENABLE_SET_REG1, 0x8000000Fu);
    }
}

TEST_F(UartModelRealTime, FarBehindTheLineStartsAtMostItsBoundBackAndNeverRunsFaster) {
    // 11.25 Mbaud: 888.9 ns a byte; the host wakes 10 ms past the bound.
    program(kUsart0, 64);
    g_ends.clear();
    g_sink_port = SimChipUartUsart0;
    sim_chip_uart_set_sink(SimChipUartUsart0, record_end, nullptr);
    sim_chip_uart_set_tx_stalled(SimChipUartUsart0, true);
    for (uint32_t i = 0; i < 16; i++) wr(kUsart0, 0x00, 'a' + i);
    sim_chip_uart_set_tx_stalled(SimChipUartUsart0, false);
    late(kCatchUpNs + 10000000);
    const uint64_t woke = sim_time_now_ns();
    sim_cpu_preempt_point();
    sim_chip_uart_set_sink(SimChipUartUsart0, nullptr, nullptr);
    ASSERT_EQ(g_ends.size(), 16u);  // 15 bytes of 889 ns fit in the time caught up
    // The byte after the late one started no more than the bound before the host woke, so the
    // rest of the lost time stays lost; no byte follows the one before sooner than the baud allows
    // (at the bound, a slow host spaces them wider).
    EXPECT_GE(g_ends[1] - 889, woke - kCatchUpNs);
    EXPECT_GT(g_ends[1] - g_ends[0], 10000000u);
    for (size_t i = 2; i < g_ends.size(); i++) EXPECT_GE(g_ends[i] - g_ends[i - 1], 888u) << i;
    // What was given up is the gap before the second byte, less its own byte time.
    SimChipUartInfo info;
    sim_chip_uart_info(SimChipUartUsart0, &info);
    EXPECT_NEAR((double)info.tx_given_up_ns, (double)(g_ends[1] - g_ends[0] - 888), 1.0);
    EXPECT_EQ(info.rx_given_up_ns, 0u);
}

}  // namespace

// ---- burst mode: a run of bytes an event, each byte still where the line's pace puts it ----

class UartModelBurst : public UartModel {
  protected:
    void SetUp() override {
        UartModel::SetUp();
        sim_chip_uart_set_burst(true);
    }
    void TearDown() override { sim_chip_uart_set_burst(false); }
};

TEST_F(UartModelBurst, TheTransmitFifoLeavesWithTheFirstByteAtTheLinesPace) {
    program(kUsart0, 64);
    g_ends.clear();
    g_sink_port = SimChipUartUsart0;
    sim_chip_uart_set_sink(SimChipUartUsart0, record_end, nullptr);
    const uint64_t whole = sim_chip_uart_byte_ns(SimChipUartUsart0);
    const uint64_t start = sim_time_now_ns();
    keep_fifo_full(kUsart0);
    run(whole);  // the first byte's end: the 16 the FIFO held behind it come along
    ASSERT_EQ(g_ends.size(), 17u);
    EXPECT_GE(g_ends[0], start + whole);
    EXPECT_LT(g_ends[0], start + 2 * whole);
    for (size_t i = 1; i < g_ends.size(); i++) {
        const uint64_t gap = g_ends[i] - g_ends[i - 1];
        EXPECT_TRUE(gap == whole || gap == whole + 1) << i << ": " << gap;
    }
    // The next byte starts where the run ended, not where its event ran.
    wr(kUsart0, 0x00, 0x55);
    run(18 * whole);
    ASSERT_EQ(g_ends.size(), 18u);
    EXPECT_GE(g_ends[17] - g_ends[16], whole);
    EXPECT_LE(g_ends[17] - g_ends[16], whole + 1);
    sim_chip_uart_set_sink(SimChipUartUsart0, nullptr, nullptr);
}

TEST_F(UartModelBurst, AutoCtsStillHoldsTheRestOfTheFifo) {
    program(kUsart0, 640);
    wr(kUsart0, 0x10, 0x22);
    for (int i = 0; i < 5; i++) wr(kUsart0, 0x00, i);
    sim_chip_uart_set_peer_cts(SimChipUartUsart0, false);
    run(20 * sim_chip_uart_byte_ns(SimChipUartUsart0));
    EXPECT_EQ(sim_chip_uart_sent(SimChipUartUsart0), 1u);
    sim_chip_uart_set_peer_cts(SimChipUartUsart0, true);
    run(20 * sim_chip_uart_byte_ns(SimChipUartUsart0));
    EXPECT_EQ(sim_chip_uart_sent(SimChipUartUsart0), 5u);
}

TEST_F(UartModelBurst, ReceiveFillsTheFifoAtOnceAndOverrunsOnlyPastIt) {
    program(kUart1, 64);
    std::vector<uint8_t> in(20);
    for (size_t i = 0; i < in.size(); i++) in[i] = (uint8_t)i;
    const uint64_t start = sim_time_now_ns();
    sim_chip_uart_inject(SimChipUartUart1, in.data(), (uint32_t)in.size());
    const uint64_t whole = sim_chip_uart_byte_ns(SimChipUartUart1);
    run(whole);
    SimChipUartInfo info;
    sim_chip_uart_info(SimChipUartUart1, &info);
    EXPECT_EQ(info.rx_level, 16u);
    EXPECT_EQ(info.overruns, 0u);
    // The line's time has the run's 16 bytes on it, and the next one on the wire.
    EXPECT_GE(sim_chip_uart_rx_end_ns(SimChipUartUart1) - start, 17 * whole);
    EXPECT_LE(sim_chip_uart_rx_end_ns(SimChipUartUart1) - start, 17 * (whole + 1));
    run(25 * whole);
    sim_chip_uart_info(SimChipUartUart1, &info);
    EXPECT_EQ(info.overruns, 4u);
    for (uint32_t i = 0; i < 16; i++) ASSERT_EQ(rd(kUart1, 0x00), i);
}

TEST_F(UartModelBurst, AutoRtsStopsTheRunAtTheTriggerLevelAndLosesNothing) {
    program(kUsart0, 64, 0x81);  // trigger 8
    wr(kUsart0, 0x10, 0x22);
    std::vector<uint8_t> in(40);
    for (size_t i = 0; i < in.size(); i++) in[i] = (uint8_t)(i + 100);
    sim_chip_uart_inject(SimChipUartUsart0, in.data(), (uint32_t)in.size());
    run(100 * sim_chip_uart_byte_ns(SimChipUartUsart0));
    EXPECT_FALSE(sim_chip_uart_rts(SimChipUartUsart0));
    SimChipUartInfo info;
    sim_chip_uart_info(SimChipUartUsart0, &info);
    EXPECT_EQ(info.rx_level, 8u);  // RTS is checked as each byte of the run starts
    std::vector<uint8_t> got;
    while (got.size() < in.size()) {
        while (rd(kUsart0, 0x7C) & 0x8u) got.push_back((uint8_t)rd(kUsart0, 0x00));
        run(sim_chip_uart_byte_ns(SimChipUartUsart0));
    }
    EXPECT_EQ(got, in);
    sim_chip_uart_info(SimChipUartUsart0, &info);
    EXPECT_EQ(info.overruns, 0u);
}
