// UART driver against the UART and DMA models: set-up of the three ports, polled transmit and
// receive at the programmed baud, timeouts, FIFO reset, DMA transfers and the crash cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <chip_regs.h>
#include <sim_control.h>
#include <sim_core.h>

#include "hal_test_support.h"
#include "sim_chip.h"
#include <tovi_hal/tovi_hal_bus.h>
#include <tovi_hal/tovi_hal_cortex.h>
#include <tovi_hal/tovi_hal_dma.h>
#include <tovi_hal/tovi_hal_resources.h>
#include <tovi_hal/tovi_hal_serial.h>

// Exercises the UART driver on three simulated ports, with a scripted peer at the other end of
// each line. Time advances when a test asks for it or when the driver itself waits, so transfer
// times and timeouts can be checked. The fixture restores the 180 MHz clock, the models and the
// driver's global tables, since an init on a port that still has a handle crashes. Polled tests
// use the FIFO directly. DMA and interrupt tests register callbacks that record events through a
// shared pointer to the fixture's store. Crash cases each run in their own child process.
extern "C" void IRQ038_Handler(void);
extern "C" void IRQ039_Handler(void);

namespace {

constexpr uint64_t kMs = 1000000;

// Collects what the callbacks saw. The sent count and exception number are captured inside the
// transmit callback, because both would have changed by the time the test looks.
struct Events {
    std::vector<uint32_t> tx, rx;
    uint32_t sent_at_tx_complete = 0;
    uint32_t ipsr = 0;
};
Events* events;

void on_tx(ToviHalSerialHandle*, ToviHalSerialTxEvent event, void* context) {
    EXPECT_EQ(context, events);
    events->tx.push_back(event);
    // The count is read from USART0 whichever port made the call, so it has meaning just for tests
    // on that port.
    events->sent_at_tx_complete = sim_chip_uart_sent(SimChipUartUsart0);
    events->ipsr = __get_IPSR();
}
void on_rx(ToviHalSerialHandle*, ToviHalSerialRxEvent event, void* context) {
    EXPECT_EQ(context, events);
    events->rx.push_back(event);
}

std::string take(SimChipUart port) {
    std::string s(sim_chip_uart_sent(port), '\0');
    sim_chip_uart_take(port, reinterpret_cast<uint8_t*>(s.data()), (uint32_t)s.size());
    return s;
}

class Serial : public testing::Test {
  protected:
    void SetUp() override {
        // The crash cases match their message against the child's standard error, so the log has
        // to go there.
        hal_test_log_to_stderr();
        sim_chip_clock_reset();
        // The baud divisors are computed from this clock, so it must run before a port is
        // initialised.
        ASSERT_EQ(sim_kit_clock_run_pll(180000000u), 0);  // as the HAL's clock start leaves it
        sim_chip_gpio_reset();
        sim_chip_dma_reset();
        sim_chip_uart_reset();
        // The driver's tables outlive a test. A handle left over from one test would make the next
        // init of that port crash.
        for (ToviHalSerial& s : tovi_hal_serial) s = {};
        for (ToviHalDmaChannelData& c : tovi_hal_dma_channel) c = {};
        events = &ev;
        tovi_hal_cortex_init_early();
        tovi_hal_dma_init_early();
        tovi_hal_bus_enable(ToviHalBusEGPIO_CLK);
        tovi_hal_bus_enable(ToviHalBusUlpEGPIO_CLK_EN);
        // Handles are stored by id, and the port enum uses the same numbering, so h() can index
        // with either.
        for (int i = 0; i < 3; i++) handles[i] = {(ToviHalSerialId)i, true};
    }
    ToviHalSerialHandle* h(SimChipUart port) { return &handles[port]; }
    // Lets the line run until `done` or `limit_ns` of simulated time have passed.
    template <typename F>
    static void run_until(F done, uint64_t limit_ns = 100 * kMs) {
        // The wait ends at the deadline without reporting a failure, so each caller must check its
        // condition afterwards. Time moves in steps of 1 us, which is also the precision of the
        // moment it returns.
        const uint64_t end = sim_time_now_ns() + limit_ns;
        while (!done() && sim_time_now_ns() < end) sim_advance_time_ns(1000);
    }

    ToviHalSerialHandle handles[3];
    Events ev;
};

TEST_F(Serial, InitClocksSelectsTheSourceAndProgramsTheDivisorOfEachPort) {
    struct Case {
        SimChipUart port;
        uint32_t baud;
        uint32_t dll, dlh, dlf;
    };
    const Case cases[] = {
        {SimChipUartUsart0, 11250000, 1, 0, 0},
        {SimChipUartUart1, 230400, 48, 0, 53},
        {SimChipUartUlp, 9600, 147, 4, 56},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        tovi_hal_serial_init(h(c.port), c.baud);
        EXPECT_EQ(tovi_hal_serial[c.port].handle, h(c.port));
        SimChipUartInfo info;
        sim_chip_uart_info(c.port, &info);
        // The divisor is split into a high byte, a low byte and a six-bit fraction. For 230400
        // baud, 48 * 64 + 53 = 3125. For 9600 baud, 4 * 16384 + 147 * 64 + 56 = 75000.
        EXPECT_EQ(info.divisor, (c.dlh << 14) | (c.dll << 6) | c.dlf);
        EXPECT_EQ(info.baud, c.baud);
        // In the 16550 layout 0x03 means 8 data bits, no parity and one stop bit. It also shows
        // that the divisor latch was closed again, without which data accesses would hit the
        // divisor.
        EXPECT_EQ(info.lcr, 0x03u);
        EXPECT_EQ(info.format_errors, 0u);
        EXPECT_EQ(info.mcr, 0u);
        // FIFO reset wrote back IIR (0xC1 with nothing pending): FIFOs on, receive trigger 14.
        EXPECT_EQ(info.fcr, 0xC1u);
        EXPECT_FALSE(tovi_hal_serial_rx_available(h(c.port)));
    }
    uint32_t reg2 = 0, gen = 0;
    ASSERT_TRUE(sim_chip_store_get(SIM_CHIP_CLK_CONFIG_REG2, &reg2));
    EXPECT_EQ(reg2 & 0x3FFFu, (1u << 0) | (1u << 7));  // both selects 1, both dividers 0
    ASSERT_TRUE(sim_chip_store_get(SIM_CHIP_ULP_UART_CLK_GEN_REG, &gen));
    EXPECT_EQ(gen & 0x1Eu, 6u << 1);
    EXPECT_EQ(sim_chip_gate_bits(SIM_CHIP_CLK_ENABLE_SET_REG1) & 0x8000000Fu, 0x8000000Fu);
    EXPECT_EQ(sim_chip_gate_bits(SIM_CHIP_ULP_MISC_SOFT_SET_REG) & 0x600u, 0x600u);
}

// The top rate is the clock divided by 16: 180000000 / 16 = 11250000, where the divisor is exactly
// 1.
TEST_F(Serial, BaudRangeIsInclusive) {
    const struct {
        uint32_t baud;
        bool ok;
    } cases[] = {{9599, false},    {9600, true},      {115200, true},
                 {11250000, true}, {11250001, false}, {0, false}};
    for (int port = 0; port < 3; port++) {
        for (const auto& c : cases) {
            EXPECT_EQ(tovi_hal_serial_is_baud_rate_supported(h((SimChipUart)port), c.baud), c.ok) << c.baud;
        }
    }
}

TEST_F(Serial, DivisorGivesTheRateWithinOneDivisorStep) {
    tovi_hal_serial_init(h(SimChipUartUsart0), 115200);
    for (uint32_t baud = 9600; baud <= 11250000; baud = baud * 5 / 4) {
        // The rate is changed on a port that is already running, without a new init.
        tovi_hal_serial_set_baud_rate(h(SimChipUartUsart0), baud);
        SimChipUartInfo info;
        sim_chip_uart_info(SimChipUartUsart0, &info);
        // The 16550 relation: baud = clock / (16 * divisor), the divisor in 1/64 steps. The divisor is
        // truncated, so the rate is at most one step fast.
        const double ratio = 180e6 / (16.0 * info.divisor / 64.0) / baud;
        // At 23437 baud the exact divisor is 30720.66 steps, cut to 30720. The line then runs at
        // 23437.5 baud, a ratio just above 1 and well within one step of 1/30720.
        EXPECT_GE(ratio, 1.0) << baud;
        EXPECT_LT(ratio - 1.0, 1.0 / info.divisor) << baud;
    }
}

TEST_F(Serial, PolledBytesCrossEachPortInBothDirectionsAtTheBaud) {
    for (int p = 0; p < 3; p++) {
        const SimChipUart port = (SimChipUart)p;
        SCOPED_TRACE(p);
        tovi_hal_serial_init(h(port), 115200);
        const uint64_t byte_ns = sim_chip_uart_byte_ns(port);
        // A byte is ten bits on the wire with its start and stop bits, so at 115200 baud it takes
        // about 86.8 us.
        EXPECT_NEAR((double)byte_ns, 1e10 / 115200, 100.0);

        const uint64_t start = sim_time_now_ns();
        const char text[] = "hello, peer";
        EXPECT_EQ(tovi_hal_serial_tx(h(port), reinterpret_cast<const uint8_t*>(text), 11, ToviWaitForever),
                  11u);
        EXPECT_TRUE(tovi_hal_serial_tx_wait_complete(h(port), 100));
        run_until([&] { return sim_chip_uart_sent(port) == 11; });
        EXPECT_EQ(take(port), "hello, peer");
        // Eleven bytes cannot arrive in less than eleven byte times. The upper bound of thirteen
        // leaves room for polling but would catch gaps between bytes.
        EXPECT_GE(sim_time_now_ns() - start, 11 * byte_ns);
        EXPECT_LT(sim_time_now_ns() - start, 13 * byte_ns);

        // 0x00 and 0xFF show that no value is treated as special and that all eight bits pass.
        const uint8_t in[] = {0x00, 0xFF, 0x55, 'x'};
        sim_chip_uart_inject(port, in, sizeof in);
        std::vector<uint8_t> got;
        run_until([&] {
            while (tovi_hal_serial_rx_available(h(port))) got.push_back(tovi_hal_serial_rx(h(port)));
            return got.size() == sizeof in;
        });
        EXPECT_EQ(got, std::vector<uint8_t>(in, in + sizeof in));
    }
}

TEST_F(Serial, WaitForeverReturnsOnceTheLastByteIsInTheFifo) {
    tovi_hal_serial_init(h(SimChipUartUlp), 115200);
    std::string text;
    for (int i = 0; i < 100; i++) text += (char)('0' + i % 10);
    EXPECT_EQ(tovi_hal_serial_tx(h(SimChipUartUlp), reinterpret_cast<const uint8_t*>(text.data()), 100,
                                 ToviWaitForever),
              100u);
    SimChipUartInfo info;
    sim_chip_uart_info(SimChipUartUlp, &info);
    EXPECT_EQ(info.tx_level, SIM_CHIP_UART_FIFO_DEPTH);  // the last byte just went in
    // Sixteen bytes are still queued, which takes about 1.4 ms at this rate, so 10 ms is enough.
    EXPECT_TRUE(tovi_hal_serial_tx_wait_complete(h(SimChipUartUlp), 10));
    run_until([] { return sim_chip_uart_sent(SimChipUartUlp) == 100; });
    EXPECT_EQ(take(SimChipUartUlp), text);
}

TEST_F(Serial, FiniteTimeoutStopsAtTheFifoDepthWhenTheLineNeverDrains) {
    // USART0 held by the peer's CTS, the low-power UART's transmitter stalled outright.
    tovi_hal_serial_init(h(SimChipUartUsart0), 115200);
    tovi_hal_serial_set_hw_flow_control(h(SimChipUartUsart0), ToviHalSerialHwFlowControlRtsCts);
    sim_chip_uart_set_peer_cts(SimChipUartUsart0, false);
    tovi_hal_serial_init(h(SimChipUartUlp), 115200);
    sim_chip_uart_set_tx_stalled(SimChipUartUlp, true);
    uint8_t data[40];
    std::memset(data, 'a', sizeof data);
    for (SimChipUart port : {SimChipUartUsart0, SimChipUartUlp}) {
        SCOPED_TRACE(port);
        const uint64_t start = sim_time_now_ns();
        // Of the 40 bytes only the 16 that fit the FIFO are accepted, and the return value says
        // so. The other 24 are not queued anywhere; the caller has to send them again.
        EXPECT_EQ(tovi_hal_serial_tx(h(port), data, sizeof data, 5), SIM_CHIP_UART_FIFO_DEPTH);
        EXPECT_GE(sim_time_now_ns() - start, 5 * kMs);
        EXPECT_FALSE(tovi_hal_serial_tx_wait_complete(h(port), 2));
        // The accepted bytes are still in the FIFO, so the return value counts bytes handed over
        // and not bytes sent.
        EXPECT_EQ(sim_chip_uart_sent(port), 0u);
    }
    // Released, the FIFO drains in order.
    sim_chip_uart_set_peer_cts(SimChipUartUsart0, true);
    EXPECT_TRUE(tovi_hal_serial_tx_wait_complete(h(SimChipUartUsart0), 10));
    run_until([] { return sim_chip_uart_sent(SimChipUartUsart0) == 16; });
    EXPECT_EQ(take(SimChipUartUsart0), std::string(16, 'a'));
}

// A timeout of 0 does not act as a plain poll: it yields false even on an idle line. Callers that
// want to ask once must pass at least 1.
TEST_F(Serial, WaitCompleteWithTimeout0IsFalseEvenWhenIdle) {
    tovi_hal_serial_init(h(SimChipUartUart1), 115200);
    EXPECT_FALSE(tovi_hal_serial_tx_wait_complete(h(SimChipUartUart1), 0));
    EXPECT_TRUE(tovi_hal_serial_tx_wait_complete(h(SimChipUartUart1), 1));
}

TEST_F(Serial, FlowControlSetsMcrAndRoutesTheUsart0HandshakePins) {
    tovi_hal_serial_init(h(SimChipUartUsart0), 115200);
    tovi_hal_serial_set_hw_flow_control(h(SimChipUartUsart0), ToviHalSerialHwFlowControlRtsCts);
    SimChipUartInfo info;
    sim_chip_uart_info(SimChipUartUsart0, &info);
    // Bit 1 is the request-to-send output, which the next check sees on the line.
    EXPECT_EQ(info.mcr, 0x22u);
    EXPECT_TRUE(sim_chip_uart_rts(SimChipUartUsart0));
    EXPECT_EQ(sim_chip_gpio_pad_pull(SimChipGpioHp, 56), SimChipGpioPullUp);  // CTS
    tovi_hal_serial_set_hw_flow_control(h(SimChipUartUsart0), ToviHalSerialHwFlowControlNone);
    sim_chip_uart_info(SimChipUartUsart0, &info);
    EXPECT_EQ(info.mcr, 0u);
    EXPECT_FALSE(sim_chip_uart_rts(SimChipUartUsart0));
    // Turning flow control off must also undo the pull-up on the CTS pad.
    EXPECT_EQ(sim_chip_gpio_pad_pull(SimChipGpioHp, 56), SimChipGpioPullNone);
}

TEST_F(Serial, ClearDropsQueuedBytesAndEndsWhileThePeerKeepsSending) {
    tovi_hal_serial_init(h(SimChipUartUsart0), 11250000);
    std::vector<uint8_t> flood(4000, 0x42);
    sim_chip_uart_inject(SimChipUartUsart0, flood.data(), (uint32_t)flood.size());
    // More than a hundred bytes have arrived unread by now, far beyond the FIFO's depth, so the
    // clears start from a full FIFO.
    run_until([] { return sim_chip_uart_peer_pending(SimChipUartUsart0) < 3900; });
    EXPECT_TRUE(tovi_hal_serial_rx_available(h(SimChipUartUsart0)));
    // A peer that never pauses: resets at offsets across a whole byte time, so some land just before
    // a byte arrives; every one returns.
    for (int i = 0; i < 100; i++) {
        // A byte takes about 889 ns at this rate. Steps of 37 ns therefore shift the moment of the
        // reset through the byte time in roughly 24 positions.
        sim_advance_time_ns(37);
        tovi_hal_serial_clear(h(SimChipUartUsart0), ToviHalSerialDirectionTxRx);
    }
    // Bytes still waiting at the peer prove that the line was busy during the whole loop.
    EXPECT_GT(sim_chip_uart_peer_pending(SimChipUartUsart0), 0u);

    // With a quiet peer the FIFO ends empty.
    tovi_hal_serial_init(h(SimChipUartUart1), 115200);
    const uint8_t three[] = {1, 2, 3};
    sim_chip_uart_inject(SimChipUartUart1, three, 3);
    run_until([] { return sim_chip_uart_peer_pending(SimChipUartUart1) == 0; });
    // The peer's queue is empty as soon as the last byte starts, so one more byte time is needed
    // before it reaches the FIFO.
    sim_advance_time_ns(sim_chip_uart_byte_ns(SimChipUartUart1));
    tovi_hal_serial_clear(h(SimChipUartUart1), ToviHalSerialDirectionRx);
    EXPECT_FALSE(tovi_hal_serial_rx_available(h(SimChipUartUart1)));
}

TEST_F(Serial, TransmitResetWhileAnInterruptIsPendingKeepsTheFifosOn) {
    tovi_hal_serial_init(h(SimChipUartUart1), 115200);
    reg_write32(0x45020004u, 0x01u);  // IER: data available
    // Fourteen bytes reach the receive trigger level, which makes the data interrupt pending.
    const uint8_t in[14] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    sim_chip_uart_inject(SimChipUartUart1, in, sizeof in);
    run_until([] { return sim_chip_uart_peer_pending(SimChipUartUart1) == 0; });
    sim_advance_time_ns(sim_chip_uart_byte_ns(SimChipUartUart1));
    ASSERT_EQ(reg_read32(0x45020008u), 0xC4u);  // data available pending
    tovi_hal_serial_clear(h(SimChipUartUart1), ToviHalSerialDirectionTx);
    SimChipUartInfo info;
    sim_chip_uart_info(SimChipUartUart1, &info);
    // The identification register reads 0xC4 here. Written back unchanged, its clear bit 0 would
    // switch the FIFOs off, so the reset must replace the interrupt id and keep just the upper
    // bits.
    EXPECT_EQ(info.fcr, 0xC1u);
    EXPECT_EQ(info.rx_level, 14u);  // only the transmit side was reset
}

TEST_F(Serial, DeinitTurnsTheGatesOffAndInitWorksAgain) {
    for (int p = 0; p < 3; p++) {
        const SimChipUart port = (SimChipUart)p;
        SCOPED_TRACE(p);
        tovi_hal_serial_set_callback(h(port), on_tx, on_rx, events);
        tovi_hal_serial_init(h(port), 115200);
        tovi_hal_serial_deinit(h(port));
        EXPECT_EQ(tovi_hal_serial[port].handle, nullptr);
        EXPECT_EQ(tovi_hal_serial[port].tx_callback, on_tx);  // callbacks persist
        // The second init works because deinit cleared the handle; otherwise it would crash as a
        // double init.
        tovi_hal_serial_init(h(port), 230400);
        const uint8_t byte = 0x7E;
        EXPECT_EQ(tovi_hal_serial_tx(h(port), &byte, 1, 10), 1u);
        run_until([&] { return sim_chip_uart_sent(port) == 1; });
        EXPECT_EQ(take(port), "\x7e");
    }
    EXPECT_EQ(sim_chip_gate_bits(SIM_CHIP_CLK_ENABLE_SET_REG1) & 0x8000000Fu, 0x8000000Fu);
    tovi_hal_serial_deinit(h(SimChipUartUsart0));
    tovi_hal_serial_deinit(h(SimChipUartUlp));
    // UART1 is still up at this point, so the mask is narrower than the one checked above.
    EXPECT_EQ(sim_chip_gate_bits(SIM_CHIP_CLK_ENABLE_SET_REG1) & 0x80000003u, 0u);
    EXPECT_EQ(sim_chip_gate_bits(SIM_CHIP_ULP_MISC_SOFT_SET_REG) & 0x600u, 0u);
}

TEST_F(Serial, DmaTransmitOf1024BytesCompletesWhenTheLastByteEntersTheFifo) {
    tovi_hal_serial_init(h(SimChipUartUsart0), 11250000);
    tovi_hal_serial_set_hw_flow_control(h(SimChipUartUsart0), ToviHalSerialHwFlowControlRtsCts);
    tovi_hal_serial_set_callback(h(SimChipUartUsart0), on_tx, on_rx, events);
    static uint8_t data[1024];
    // The factor 13 is odd, so any 256 bytes in a row all differ and a lost, doubled or swapped
    // byte shows up in the comparison.
    for (size_t i = 0; i < sizeof data; i++) data[i] = (uint8_t)(i * 13 + 5);
    // The peer pauses the line for a while in the middle.
    tovi_hal_serial_dma_tx(h(SimChipUartUsart0), data, sizeof data);
    run_until([] { return sim_chip_uart_sent(SimChipUartUsart0) >= 300; });
    sim_chip_uart_set_peer_cts(SimChipUartUsart0, false);
    sim_advance_time_ns(kMs);
    // With the line held the FIFO stays full and the DMA cannot hand over its last byte, so
    // completion must not be reported yet.
    EXPECT_TRUE(ev.tx.empty());
    sim_chip_uart_set_peer_cts(SimChipUartUsart0, true);
    run_until([&] { return !ev.tx.empty(); });
    ASSERT_EQ(ev.tx, std::vector<uint32_t>{ToviHalSerialTxEventComplete});
    // The exception number is the interrupt number plus 16. The callback thus comes from interrupt
    // 33 and not from the UART's own handler, 38.
    EXPECT_EQ(ev.ipsr, 16u + 33u);
    // The FIFO and the byte on the wire were still to go.
    EXPECT_GE(ev.sent_at_tx_complete, 1024u - SIM_CHIP_UART_FIFO_DEPTH - 1u);
    // Completion means that the buffer may be reused, not that the line is quiet. Up to 17 bytes
    // can still be on their way, so the count lies between 1007 and 1023.
    EXPECT_LT(ev.sent_at_tx_complete, 1024u);
    run_until([] { return sim_chip_uart_sent(SimChipUartUsart0) == 1024; });
    std::vector<uint8_t> out(1024);
    ASSERT_EQ(sim_chip_uart_take(SimChipUartUsart0, out.data(), 1024), 1024u);
    EXPECT_EQ(std::memcmp(out.data(), data, 1024), 0);
}

TEST_F(Serial, DmaReceiveReportsOnlyWhenEveryByteIsIn) {
    for (SimChipUart port : {SimChipUartUsart0, SimChipUartUart1}) {
        SCOPED_TRACE(port);
        // The store is emptied for the second port; its address stays the same, so the shared
        // pointer remains valid.
        ev = {};
        tovi_hal_serial_init(h(port), 2000000);
        tovi_hal_serial_set_hw_flow_control(h(port), ToviHalSerialHwFlowControlRtsCts);
        tovi_hal_serial_set_callback(h(port), on_tx, on_rx, events);
        static uint8_t buffer[1024 + 1];
        std::memset(buffer, 0, sizeof buffer);
        // A guard byte behind the transfer shows whether the DMA writes beyond the requested
        // length.
        buffer[1024] = 0xEE;
        tovi_hal_serial_dma_rx_start(h(port), buffer, 1024);
        std::vector<uint8_t> in(1030);
        for (size_t i = 0; i < in.size(); i++) in[i] = (uint8_t)(i ^ 0xA5);
        // One byte short of the transfer. The pause that follows shows that a partly filled buffer
        // is not reported, however long the line is idle.
        sim_chip_uart_inject(port, in.data(), 1023);
        run_until([&] { return sim_chip_uart_peer_pending(port) == 0; });
        sim_advance_time_ns(kMs);
        EXPECT_TRUE(ev.rx.empty());
        // The first of these seven bytes completes the transfer, and the other six stay in the
        // FIFO for polled reads.
        sim_chip_uart_inject(port, in.data() + 1023, 7);
        run_until([&] { return !ev.rx.empty(); });
        ASSERT_EQ(ev.rx, std::vector<uint32_t>{ToviHalSerialRxEventData});
        EXPECT_EQ(std::memcmp(buffer, in.data(), 1024), 0);
        EXPECT_EQ(buffer[1024], 0xEE);
        // The rest waits in the FIFO for the next reader; none was lost.
        run_until([&] { return sim_chip_uart_peer_pending(port) == 0; });
        SimChipUartInfo info;
        sim_chip_uart_info(port, &info);
        EXPECT_EQ(info.overruns, 0u);
        std::vector<uint8_t> rest;
        while (tovi_hal_serial_rx_available(h(port))) rest.push_back(tovi_hal_serial_rx(h(port)));
        EXPECT_EQ(rest, std::vector<uint8_t>(in.begin() + 1024, in.end()));
    }
}

TEST_F(Serial, DmaReceiveStoppedMidwayGivesNoCallback) {
    tovi_hal_serial_init(h(SimChipUartUsart0), 1000000);
    tovi_hal_serial_set_callback(h(SimChipUartUsart0), on_tx, on_rx, events);
    static uint8_t buffer[8] = {};
    tovi_hal_serial_dma_rx_start(h(SimChipUartUsart0), buffer, 8);
    const uint8_t in[] = {1, 2, 3};
    sim_chip_uart_inject(SimChipUartUsart0, in, 3);
    run_until([] { return sim_chip_uart_peer_pending(SimChipUartUsart0) == 0; });
    sim_advance_time_ns(kMs);
    tovi_hal_serial_dma_rx_stop(h(SimChipUartUsart0));
    // These five bytes would have completed the transfer of eight had it still been active.
    const uint8_t more[] = {4, 5, 6, 7, 8};
    sim_chip_uart_inject(SimChipUartUsart0, more, 5);
    run_until([] { return sim_chip_uart_peer_pending(SimChipUartUsart0) == 0; });
    sim_advance_time_ns(kMs);
    EXPECT_TRUE(ev.rx.empty());
    // The last five elements are zero, so the comparison also shows that nothing was written after
    // the stop.
    const uint8_t expected[8] = {1, 2, 3};
    EXPECT_EQ(std::memcmp(buffer, expected, 8), 0);
    // The later bytes are not lost: they stay in the FIFO for a polled reader. Code that restarts
    // a receive would find them first.
    EXPECT_TRUE(tovi_hal_serial_rx_available(h(SimChipUartUsart0)));
}

TEST_F(Serial, InterruptHandlerReportsEachPendingCauseToTheReceiveCallback) {
    tovi_hal_serial_init(h(SimChipUartUart1), 115200);
    tovi_hal_serial_set_callback(h(SimChipUartUart1), on_tx, on_rx, events);
    // Bits 3 and 4 of a 16550 line status are the framing error and the break.
    sim_chip_uart_line_error(SimChipUartUart1, (1u << 3) | (1u << 4));
    reg_write32(0x45020004u, 0x05u);  // IER: data and line status
    // The handler is called as a plain function, so neither the interrupt controller nor its
    // priorities play a part here.
    IRQ039_Handler();
    // Both errors come in one callback as combined flags. A receiver has to test the bits and not
    // compare with a single event.
    EXPECT_EQ(ev.rx, std::vector<uint32_t>{ToviHalSerialRxEventFrameError | ToviHalSerialRxEventBreak});
    ev.rx.clear();
    const uint8_t b[14] = {};
    sim_chip_uart_inject(SimChipUartUart1, b, 14);  // the trigger level
    run_until([] { return sim_chip_uart_peer_pending(SimChipUartUart1) == 0; });
    sim_advance_time_ns(sim_chip_uart_byte_ns(SimChipUartUart1));
    // The handler reads IIR again after each callback; here the callback drains the FIFO.
    tovi_hal_serial_set_callback(
        h(SimChipUartUart1), on_tx,
        [](ToviHalSerialHandle* handle, ToviHalSerialRxEvent event, void* context) {
            // Reading the data is what removes the cause. A callback that left the bytes in the
            // FIFO would find the same interrupt still pending when the handler looks again.
            on_rx(handle, event, context);
            while (tovi_hal_serial_rx_available(handle)) tovi_hal_serial_rx(handle);
        },
        events);
    IRQ039_Handler();
    EXPECT_EQ(ev.rx, std::vector<uint32_t>{ToviHalSerialRxEventData});
}

class SerialDeathTest : public Serial {};

// Each case runs in a child process, so a port set up in one case is unused again in the next. The
// runners are captureless lambdas that receive the fixture's handles as an argument.
TEST_F(SerialDeathTest, ProgrammingErrorsCrash) {
    struct Case {
        const char* what;
        void (*run)(ToviHalSerialHandle* handles);
        const char* message;
    };
    // Static so that the lambdas can use it without a capture. It is one byte larger than the
    // longest DMA transfer, so the oversized case still names real memory.
    static uint8_t buffer[1025];
    const Case cases[] = {
        {"NULL handle", [](ToviHalSerialHandle*) { tovi_hal_serial_rx_available(nullptr); },
         "tovi_check failed"},
        {"init twice",
         [](ToviHalSerialHandle* hs) {
             tovi_hal_serial_init(&hs[0], 115200);
             tovi_hal_serial_init(&hs[0], 115200);
         },
         "tovi_check failed"},
        {"init of id 3",
         [](ToviHalSerialHandle*) {
             // The id one past the last port is 3, and the name lookup table of ports ends before
             // it.
             ToviHalSerialHandle bad = {ToviHalSerialIdMax, true};
             tovi_hal_serial_init(&bad, 115200);
         },
         "Invalid serial id"},
        {"deinit of id 3",
         [](ToviHalSerialHandle*) {
             ToviHalSerialHandle bad = {ToviHalSerialIdMax, true};
             tovi_hal_serial_deinit(&bad);
         },
         "Invalid serial id"},
        {"rx of id 3",
         [](ToviHalSerialHandle*) {
             // Receiving fails on a general check, while init and deinit name the bad id in their
             // message.
             ToviHalSerialHandle bad = {ToviHalSerialIdMax, true};
             tovi_hal_serial_rx(&bad);
         },
         "tovi_check failed"},
        {"bad flow control",
         [](ToviHalSerialHandle* hs) {
             tovi_hal_serial_init(&hs[0], 115200);
             tovi_hal_serial_set_hw_flow_control(&hs[0], (ToviHalSerialHwFlowControl)2);
         },
         "Fatal Error"},
        {"tx of a NULL buffer",
         [](ToviHalSerialHandle* hs) {
             tovi_hal_serial_init(&hs[0], 115200);
             tovi_hal_serial_tx(&hs[0], nullptr, 1, 10);
         },
         "tovi_check failed"},
        {"tx of 0 bytes",
         [](ToviHalSerialHandle* hs) {
             tovi_hal_serial_init(&hs[0], 115200);
             tovi_hal_serial_tx(&hs[0], buffer, 0, 10);
         },
         "tovi_check failed"},
        {"tx timeout beyond the cycle timer",
         [](ToviHalSerialHandle* hs) {
             tovi_hal_serial_init(&hs[0], 115200);
             // The cycle counter has 32 bits and wraps after 2^32 / 180000000 = 23.86 s. 23861 ms
             // needs 4294980000 cycles, just more than it can count.
             tovi_hal_serial_tx(&hs[0], buffer, 1, 23861);
         },
         "tovi_check failed"},
        {"tx timeout whose microseconds wrap 32 bits",
         [](ToviHalSerialHandle* hs) {
             tovi_hal_serial_init(&hs[0], 115200);
             // 4294968 ms is 4294968000 us, which wraps to 704 in 32 bits. Checked after that
             // multiplication, it would pass as a very short timeout.
             tovi_hal_serial_tx(&hs[0], buffer, 1, 4294968);
         },
         "tovi_check failed"},
        {"wait complete for ever",
         [](ToviHalSerialHandle* hs) {
             tovi_hal_serial_init(&hs[0], 115200);
             // Transmit accepts the endless wait, but waiting for completion takes a finite
             // timeout.
             tovi_hal_serial_tx_wait_complete(&hs[0], ToviWaitForever);
         },
         "tovi_check failed"},
        {"baud 0",
         [](ToviHalSerialHandle* hs) {
             tovi_hal_serial_init(&hs[0], 115200);
             tovi_hal_serial_set_baud_rate(&hs[0], 0);
         },
         "tovi_check failed"},
        {"DMA transmit of 1025 bytes",
         [](ToviHalSerialHandle* hs) {
             tovi_hal_serial_init(&hs[0], 115200);
             tovi_hal_serial_dma_tx(&hs[0], buffer, 1025);
         },
         "tovi_check failed"},
        {"DMA transmit of 0 bytes",
         [](ToviHalSerialHandle* hs) {
             tovi_hal_serial_init(&hs[0], 115200);
             tovi_hal_serial_dma_tx(&hs[0], buffer, 0);
         },
         "tovi_check failed"},
        {"DMA receive of a NULL buffer",
         [](ToviHalSerialHandle* hs) {
             tovi_hal_serial_init(&hs[1], 115200);
             tovi_hal_serial_dma_rx_start(&hs[1], nullptr, 4);
         },
         "tovi_check failed"},
        {"DMA on the low-power UART",
         [](ToviHalSerialHandle* hs) {
             // The length is valid here, so the crash comes from the port: the low-power UART has
             // no DMA transfers in this driver.
             tovi_hal_serial_init(&hs[2], 115200);
             tovi_hal_serial_dma_tx(&hs[2], buffer, 4);
         },
         "tovi_check failed"},
        {"unexpected interrupt id",
         [](ToviHalSerialHandle* hs) {
             tovi_hal_serial_init(&hs[0], 115200);
             // The transmit FIFO is empty right after init, so enabling this cause makes it
             // pending at once. The handler does not expect that id and stops.
             reg_write32(0x44000004u, 0x02u);  // IER: transmit FIFO empty, id 2
             IRQ038_Handler();
         },
         "Fatal Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(c.run(handles), testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), c.message);
    }
}

TEST_F(Serial, DmaOf1024BytesIsAccepted) {
    // The largest transfer in both directions at once on one port.
    tovi_hal_serial_init(h(SimChipUartUart1), 2000000);
    tovi_hal_serial_set_callback(h(SimChipUartUart1), on_tx, on_rx, events);
    static uint8_t out[1024], in[1024];
    std::vector<uint8_t> peer(1024);
    for (size_t i = 0; i < 1024; i++) {
        out[i] = (uint8_t)(i * 7 + 1);
        peer[i] = (uint8_t)(i ^ 0x5A);
    }
    std::memset(in, 0, sizeof in);
    // Receive is armed before the peer sends, so the first bytes do not have to wait in the FIFO.
    tovi_hal_serial_dma_rx_start(h(SimChipUartUart1), in, sizeof in);
    tovi_hal_serial_dma_tx(h(SimChipUartUart1), out, sizeof out);
    sim_chip_uart_inject(SimChipUartUart1, peer.data(), (uint32_t)peer.size());
    // The two directions finish independently, so the wait needs both events, whichever comes
    // first.
    run_until([&] { return !ev.tx.empty() && !ev.rx.empty(); });
    EXPECT_EQ(ev.tx, std::vector<uint32_t>{ToviHalSerialTxEventComplete});
    EXPECT_EQ(ev.rx, std::vector<uint32_t>{ToviHalSerialRxEventData});
    EXPECT_EQ(std::memcmp(in, peer.data(), sizeof in), 0);
    // Transmit completion leaves the last bytes in the FIFO, so the line must run on before the
    // peer's data is compared.
    run_until([] { return sim_chip_uart_sent(SimChipUartUart1) == 1024; });
    std::vector<uint8_t> sent(1024);
    ASSERT_EQ(sim_chip_uart_take(SimChipUartUart1, sent.data(), 1024), 1024u);
    EXPECT_EQ(std::memcmp(sent.data(), out, sizeof out), 0);
}

}  // namespace
