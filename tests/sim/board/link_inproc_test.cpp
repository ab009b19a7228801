// The intercom port with a peer inside the test program, in virtual time: bytes both ways at the
// link's rate with RTS/CTS, the peer's CTS, and the sync line wired-AND, pulses included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sim_control.h>

#include <tovi/core/kernel.h>
#include <tovi_fixture.h>

#include "link_support.h"
#include "sim_board_link.h"

using namespace link_test;
using ::testing::ElementsAre;
using ::testing::Pair;

namespace {

struct Peer : SimBoardLinkPeer {
    std::string data;
    std::vector<uint64_t> data_times;
    std::vector<std::pair<uint64_t, bool>> syncs;
    void on_data(uint64_t time_ns, uint8_t byte) override {
        data += (char)byte;
        data_times.push_back(time_ns);
    }
    void on_sync(uint64_t time_ns, bool low) override { syncs.push_back({time_ns, low}); }
};
Peer* peer;

void run(std::function<void()> body) {
    tovi_test::run_in_thread([&] {
        firmware_link_up();
        static Peer p;
        peer = &p;
        sim_board_link_attach(peer);
        body();
        sim_board_link_detach();
    });
}

}  // namespace

TEST(LinkInProcess, BytesCrossBothWaysAtTheLinkRateAndASlowReaderLosesNone) {
    static std::string received;
    static std::string sent = pattern(3000, 1);
    static uint32_t lost;
    static uint64_t byte_ns;
    run([] {
        const std::string from_peer = pattern(3000, 2);
        sim_board_link_peer_send(reinterpret_cast<const uint8_t*>(from_peer.data()), from_peer.size());
        // Reads in bursts with pauses far longer than the FIFO lasts: RTS holds the peer meanwhile.
        while (received.size() < 3000 && sim_time_now_ns() < 1000000000ull) {
            firmware_read_available(received);
            if (received.size() % 100 > 90) tovi_delay_tick(1);
        }
        tovi_hal_serial_tx(&usart0(), reinterpret_cast<const uint8_t*>(sent.data()), (uint32_t)sent.size(),
                           ToviWaitForever);
        tovi_delay_tick(5);
        lost = overruns();
        byte_ns = sim_chip_uart_byte_ns(SimChipUartUsart0);
    });
    EXPECT_EQ(received, pattern(3000, 2));
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(peer->data, sent);
    ASSERT_EQ(peer->data_times.size(), sent.size());
    EXPECT_NEAR((double)byte_ns, 10e9 / kLinkBaud, 1.0);
    for (size_t i = 1; i < peer->data_times.size(); i++) {
        ASSERT_GE(peer->data_times[i] - peer->data_times[i - 1], byte_ns) << i;
    }
}

TEST(LinkInProcess, WithheldCtsMakesTheFirmwareTransmitWait) {
    static uint32_t accepted, delivered_while_held;
    static std::string sent = pattern(200, 3);
    run([] {
        sim_board_link_peer_cts(false);
        accepted = tovi_hal_serial_tx(&usart0(), reinterpret_cast<const uint8_t*>(sent.data()),
                                      (uint32_t)sent.size(), 5);
        delivered_while_held = (uint32_t)peer->data.size();
        sim_board_link_peer_cts(true);
        tovi_hal_serial_tx(&usart0(), reinterpret_cast<const uint8_t*>(sent.data()) + accepted,
                           (uint32_t)sent.size() - accepted, ToviWaitForever);
        tovi_delay_tick(2);
    });
    EXPECT_EQ(accepted, SIM_CHIP_UART_FIFO_DEPTH);
    EXPECT_EQ(delivered_while_held, 0u);
    EXPECT_EQ(peer->data, sent);
}

TEST(LinkInProcess, SyncLineIsAWiredAndAndPulsesArriveWhole) {
    static bool peer_low_seen, both_then_peer_holds, released;
    static std::vector<std::pair<uint64_t, bool>> levels;
    static uint64_t pulse_start;
    run([] {
        // The firmware's 10 us pulse: the peer hears a low and a release 10 us apart.
        pulse_start = sim_time_now_ns();
        tovi_hal_gpio_write_open_drain(&gpio_u5_irq, false);
        tovi_hal_cortex_delay_us(10);
        tovi_hal_gpio_write_open_drain(&gpio_u5_irq, true);
        tovi_delay_tick(1);

        // Either side pulls the line low.
        sim_board_link_peer_sync(true);
        peer_low_seen = !tovi_hal_gpio_read(&gpio_u5_irq);
        tovi_hal_gpio_write_open_drain(&gpio_u5_irq, false);
        tovi_hal_gpio_write_open_drain(&gpio_u5_irq, true);
        both_then_peer_holds = !tovi_hal_gpio_read(&gpio_u5_irq);
        sim_board_link_peer_sync(false);
        released = tovi_hal_gpio_read(&gpio_u5_irq);
        tovi_delay_tick(1);

        // The peer's 10 us pulse, sent as two changes at once: the line keeps its width.
        levels.clear();
        sync_levels().clear();
        const uint64_t now = sim_time_now_ns();
        sim_board_link_peer_sync_at(now, true);
        sim_board_link_peer_sync_at(now + 10000, false);
        tovi_delay_tick(1);
        levels = sync_levels();
    });
    ASSERT_GE(peer->syncs.size(), 2u);
    EXPECT_TRUE(peer->syncs[0].second);
    EXPECT_FALSE(peer->syncs[1].second);
    EXPECT_GE(peer->syncs[0].first, pulse_start);
    EXPECT_GE(peer->syncs[1].first - peer->syncs[0].first, 10000u);
    EXPECT_LT(peer->syncs[1].first - peer->syncs[0].first, 12000u);
    // The firmware's low while the peer held the line low was heard too: each side sends its own.
    EXPECT_EQ(peer->syncs.size(), 4u);
    EXPECT_TRUE(peer_low_seen);
    EXPECT_TRUE(both_then_peer_holds);
    EXPECT_TRUE(released);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_FALSE(levels[0].second);
    EXPECT_TRUE(levels[1].second);
    EXPECT_EQ(levels[1].first - levels[0].first, 10000u);
}

TEST(LinkInProcess, APeerSyncChangeWaitsForTheBytesSentBeforeIt) {
    static std::string received;
    static std::vector<std::pair<uint64_t, bool>> levels;
    static uint64_t start, byte_ns, last_byte_in;
    run([] {
        const std::string from_peer = pattern(500, 4);
        start = sim_time_now_ns();
        byte_ns = sim_chip_uart_byte_ns(SimChipUartUsart0);
        sim_board_link_peer_send(reinterpret_cast<const uint8_t*>(from_peer.data()), from_peer.size());
        sim_board_link_peer_sync(true);
        // The firmware reads slowly: RTS holds the rest of the bytes, and the sync change with them.
        while (received.size() < 500 && sim_time_now_ns() - start < 100000000ull) {
            const size_t before = received.size();
            firmware_read_available(received);
            if (received.size() != before) last_byte_in = sim_time_now_ns();
            tovi_delay_tick(1);
        }
        tovi_delay_tick(1);
        levels = sync_levels();
        sim_board_link_peer_sync(false);
    });
    EXPECT_EQ(received, pattern(500, 4));
    ASSERT_GE(levels.size(), 2u);
    EXPECT_FALSE(levels[1].second);
    // Not before the line carried the 500 bytes, which the slow reader stretched over many ticks.
    EXPECT_GE(levels[1].first - start, 500 * byte_ns);
    EXPECT_GT(levels[1].first + 1000000, last_byte_in);
}

// Real time: the host wakes 3 ms late, and the receive line catches up by its own time, so the
// board's refills must come by the line's time too: a refill due by the clock would come after the
// line had run dry (the 1 024 bytes handed ahead are 0.9 ms of line), and what the line then
// started afresh would lose the rest. The firmware takes no bytes (no flow control, the FIFO
// overruns): what counts is how far the line went.
TEST(LinkInProcess, AfterALateWakeUpTheBoardsRefillsKeepTheCatchingUpLineBusy) {
    constexpr size_t kSize = 16000;
    constexpr uint64_t kLateNs = 3000000;
    static uint64_t line_ns, line_after_ns, crossed, byte_ns;
    run([] {
        sim_set_time_mode(SIM_TIME_REAL);
        tovi_hal_serial_set_hw_flow_control(&usart0(), ToviHalSerialHwFlowControlNone);
        byte_ns = sim_chip_uart_byte_ns(SimChipUartUsart0);
        const std::string from_peer = pattern(kSize, 6);
        for (int attempt = 1; attempt <= 5; attempt++) {
            const size_t before = sim_board_link_peer_pending();
            sim_board_link_peer_send(reinterpret_cast<const uint8_t*>(from_peer.data()), from_peer.size());
            const uint64_t start = sim_chip_uart_rx_end_ns(SimChipUartUsart0) - byte_ns;
            const uint64_t until = sim_time_now_ns() + kLateNs;
            while (sim_time_now_ns() < until) usleep(100);  // no preemption point: nothing runs
            const uint64_t woke = sim_time_now_ns();
            sim_cpu_preempt_point();
            crossed = before + kSize - sim_board_link_peer_pending();
            line_ns = woke - start;
            line_after_ns = sim_time_now_ns() - start;
            // A host that overslept past what the peer sent (14 ms) runs short: try again.
            if (line_ns < 12000000) break;
        }
        sim_set_time_mode(SIM_TIME_VIRTUAL);
    });
    // Every byte time (888.9 ns) up to the wake-up carried a byte, the one on the wire counted as
    // crossed; the handlers the wake-up ran let the line go on a little.
    EXPECT_GE((double)crossed, (double)line_ns / 888.9 - 1);
    EXPECT_LE((double)crossed, (double)line_after_ns / 888.9 + 2);
}
