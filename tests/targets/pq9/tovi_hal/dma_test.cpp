// uDMA0 driver: controller set-up, descriptors, transfers to and from a peripheral through the
// model's engine, completion delivery, stopping, and the crash cases.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include <chip_regs.h>
#include <cmsis_core.h>
#include <sim_control.h>
#include <sim_core.h>

#include "hal_test_support.h"
#include "sim_chip.h"
#include <tovi_hal/tovi_hal_dma.h>

namespace {

// One bit per channel. It is set when that channel's transfer finishes, even with interrupts
// masked, and must read 0 again once the completion is delivered or the channel is stopped.
constexpr uint32_t kDoneStatus = 0x44030800u;
constexpr uint32_t kEnabled = 0x44030028u;
// Also one bit per channel: starting a transfer sets it, stopping the channel clears it.
constexpr uint32_t kRequestRouting = 0x4611000Cu;

// A peripheral's data register, served by the ports below.
constexpr uint32_t kDataRegister = 0x4F000000u;

// Bus handler for processor accesses to the data register. The engine goes through the connected
// port instead, so landing here means the driver touched the register itself. ADD_FAILURE does not
// stop the test, hence the dummy return value.
uint32_t never_read(void*, uint32_t, unsigned) {
    ADD_FAILURE() << "the data register is reached by the DMA only";
    return 0;
}
void never_write(void*, uint32_t, unsigned, uint32_t) {
    ADD_FAILURE() << "the data register is reached by the DMA only";
}

// The receive side: requests while it holds data.
struct RxPort {
    std::deque<uint32_t> fifo;
    static bool request(void* ctx) { return !static_cast<RxPort*>(ctx)->fifo.empty(); }
    // Relies on request() having just returned true: front() and pop_front() on an empty deque are
    // undefined behaviour.
    static uint32_t read(void* ctx, unsigned) {
        auto* p = static_cast<RxPort*>(ctx);
        const uint32_t v = p->fifo.front();
        p->fifo.pop_front();
        return v;
    }
    static void write(void*, unsigned, uint32_t) { ADD_FAILURE() << "write to a receive port"; }
};

// The transmit side: requests while it has room.
struct TxPort {
    std::vector<uint32_t> sent;
    // Practically unlimited unless a test lowers it, so a transmit transfer can run to its end
    // without further help. Each write uses up one unit, and request() turns false at 0.
    size_t room = SIZE_MAX;
    static bool request(void* ctx) { return static_cast<TxPort*>(ctx)->room > 0; }
    static uint32_t read(void*, unsigned) {
        ADD_FAILURE() << "read from a transmit port";
        return 0;
    }
    static void write(void* ctx, unsigned width, uint32_t value) {
        auto* p = static_cast<TxPort*>(ctx);
        // transmit() describes 8-bit elements, so every write must be one byte wide.
        EXPECT_EQ(width, 1u);
        p->sent.push_back(value);
        p->room--;
    }
};

const SimChipDmaPort kRxOps = {RxPort::request, RxPort::read, RxPort::write};
const SimChipDmaPort kTxOps = {TxPort::request, TxPort::read, TxPort::write};

// What the callbacks saw: the channels in order of delivery, and the exception number that was
// active during the latest one.
struct Completions {
    std::vector<int> order;
    uint32_t ipsr = 0;
};
// Points at the running fixture's record, set in SetUp. The callbacks are plain functions, so they
// reach the fixture through this or through their context argument.
Completions* completions;

// The channel is a template argument, so each channel gets its own function and the recorded
// number proves which callback ran. The context must be the pointer registered by on_completion(),
// which is the same object as the global.
template <int Channel>
void record(void* context) {
    completions->order.push_back(Channel);
    completions->ipsr = __get_IPSR();
    EXPECT_EQ(context, completions);
}

// The source address stays put because every byte comes from the same register, while the
// destination steps by one byte per element.
ToviHalDmaTransfer receive(void* buffer, uint32_t count) {
    return ToviHalDmaTransfer{kDataRegister,
                              tovi_hal_dma_address(buffer),
                              count,
                              ToviHalDmaTransferTypeSimple,
                              ToviHalDmaDataWidth8,
                              ToviHalDmaAddressIncrementNone,
                              ToviHalDmaDataWidth8,
                              ToviHalDmaAddressIncrement8};
}

// Mirror of receive(): the memory side steps and the register side stays fixed.
ToviHalDmaTransfer transmit(const void* buffer, uint32_t count) {
    return ToviHalDmaTransfer{tovi_hal_dma_address(buffer),
                              kDataRegister,
                              count,
                              ToviHalDmaTransferTypeSimple,
                              ToviHalDmaDataWidth8,
                              ToviHalDmaAddressIncrement8,
                              ToviHalDmaDataWidth8,
                              ToviHalDmaAddressIncrementNone};
}

// Fixture that gives each test a freshly reset controller model and driver state, one receive
// port, one transmit port and a completion record. A test connects a port, registers a callback,
// starts a transfer, then calls settle() to let the model act.
class Dma : public testing::Test {
  protected:
    void SetUp() override {
        // The death tests match the crash message against stderr, so the log has to go there.
        hal_test_log_to_stderr();
        // The fixture is rebuilt for each test but the bus mapping outlives it, so the register is
        // mapped once per process.
        static bool mapped = false;
        if (!mapped) {
            static const SimBusOps ops = {never_read, never_write};
            sim_bus_map(kDataRegister, 4, "test peripheral data register", &ops, nullptr);
            mapped = true;
        }
        sim_chip_clock_reset();
        sim_chip_dma_reset();
        // Clears the driver's channel state left by the previous test, which resetting the chip
        // model does not touch. Both resets come before the early init so that it starts from a
        // blank controller.
        for (ToviHalDmaChannelData& c : tovi_hal_dma_channel) c = {};
        completions = &done;
        tovi_hal_dma_init_early();
    }
    void TearDown() override {
        // The ports hold pointers into this fixture, which is about to be destroyed, so no channel
        // may stay connected.
        for (unsigned ch = 0; ch < 32; ch++) sim_chip_dma_disconnect(ch);
    }

    void connect_rx(ToviHalDmaChannel channel) { sim_chip_dma_connect(channel, kDataRegister, &kRxOps, &rx); }
    void connect_tx(ToviHalDmaChannel channel) { sim_chip_dma_connect(channel, kDataRegister, &kTxOps, &tx); }
    template <int Channel>
    void on_completion() {
        tovi_hal_dma_set_callback((ToviHalDmaChannel)Channel, record<Channel>, &done);
    }
    // Lets the model run: requested transfers move and, if interrupts are enabled, completions are
    // delivered. Under __disable_irq() the data still moves but the callbacks wait.
    static void settle() { sim_cpu_preempt_point(); }

    RxPort rx;
    TxPort tx;
    Completions done;
};

TEST_F(Dma, InitEarlyClocksTheControllerPointsItAtAnEmptyTableAndEnablesLine33AtLevel10) {
    EXPECT_TRUE(sim_chip_gate_on(SIM_CHIP_CLK_ENABLE_SET_REG2, 6));  // UDMA_HCLK
    EXPECT_EQ(reg_read32(0x44030008u), tovi_hal_dma_address(tovi_hal_dma_descriptor));
    EXPECT_EQ(tovi_hal_dma_address(tovi_hal_dma_descriptor) % 1024u, 0u);
    EXPECT_EQ(reg_read32(0x44030004u), 1u);
    EXPECT_EQ(reg_read32(0x44030828u), 1u);
    // The NVIC has one priority byte per line from 0xE000E400. The level sits in the upper bits,
    // so level 10 reads back as 10 << 2 = 40.
    EXPECT_EQ(reg_read8(0xE000E400u + 33u), 10u << 2);
    EXPECT_EQ(NVIC_GetEnableIRQ((IRQn_Type)33), 1u);
    const ToviHalDmaDescriptor zero = {};
    for (const ToviHalDmaDescriptor& d : tovi_hal_dma_descriptor)
        EXPECT_EQ(std::memcmp(&d, &zero, sizeof d), 0);
}

// The descriptor stores the address of the last element, not the one past it: start + (count - 1)
// * step. Ten 16-bit elements from buf end at buf + 9 * 2 = buf + 18, and a side that does not
// increment keeps its start address. The control word holds count - 1 from bit 4 and the transfer
// type in its lowest bits, so ten elements in auto mode end in 0x92.
TEST_F(Dma, DescriptorHoldsEndAddressesAndTheControlWord) {
    struct Case {
        const char* what;
        ToviHalDmaTransfer t;
        uint32_t src_end;
        uint32_t dst_end;
        // The top byte packs four two-bit fields, from the low end: source width, source
        // increment, destination width, destination increment. A fixed address is 3, so the byte
        // receive gives 0x0C and the 16-bit case with a fixed destination gives 0xD5.
        uint32_t control;
    };
    const uint32_t buf = 0x20001000u;
    const Case cases[] = {
        {"one element",
         {buf, buf + 0x100u, 1, ToviHalDmaTransferTypeSimple, ToviHalDmaDataWidth8,
          ToviHalDmaAddressIncrement8, ToviHalDmaDataWidth8, ToviHalDmaAddressIncrement8},
         buf,
         buf + 0x100u,
         0x00000001u},
        {"1024-byte receive from a register",
         {kDataRegister, buf, 1024, ToviHalDmaTransferTypeSimple, ToviHalDmaDataWidth8,
          ToviHalDmaAddressIncrementNone, ToviHalDmaDataWidth8, ToviHalDmaAddressIncrement8},
         kDataRegister,
         buf + 1023u,
         0x0C003FF1u},
        {"16-bit elements",
         {buf, kDataRegister, 10, ToviHalDmaTransferTypeAuto, ToviHalDmaDataWidth16,
          ToviHalDmaAddressIncrement16, ToviHalDmaDataWidth16, ToviHalDmaAddressIncrementNone},
         buf + 18u,
         kDataRegister,
         0xD5000092u},
        {"32-bit elements",
         {buf, buf + 0x200u, 4, ToviHalDmaTransferTypeSimple, ToviHalDmaDataWidth32,
          ToviHalDmaAddressIncrement32, ToviHalDmaDataWidth32, ToviHalDmaAddressIncrement32},
         buf + 12u,
         buf + 0x20Cu,
         0xAA000031u},
    };
    // The cases reuse channel 5 without stopping it in between, so each start must fully replace
    // the descriptor of a transfer that is still waiting.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No peripheral on channel 5: the transfer waits for requests that never come.
        tovi_hal_dma_init_channel((ToviHalDmaChannel)5, &c.t);
        settle();
        const ToviHalDmaDescriptor& d = tovi_hal_dma_descriptor[5];
        EXPECT_EQ(d.src_end_addr, c.src_end);
        EXPECT_EQ(d.dst_end_addr, c.dst_end);
        uint32_t control;
        // Copies the bit-field struct into one word, so that all its bits are compared at once.
        std::memcpy(&control, &d.config, sizeof control);
        EXPECT_EQ(control, c.control) << std::hex << control;
        // Compares the whole register, so no other channel may have been enabled along the way.
        EXPECT_EQ(reg_read32(kEnabled), 1u << 5);
        EXPECT_EQ(reg_read32(kRequestRouting), 1u << 5);
        EXPECT_EQ(reg_read32(0x46008058u) & 1u, 1u);
    }
}

TEST_F(Dma, MemoryToPeripheralTransferRunsOnTheRequestsAndCompletesOnce) {
    connect_tx(ToviHalDmaChannelDstUsart0);
    on_completion<ToviHalDmaChannelDstUsart0>();
    static uint8_t data[300];
    // The factor 7 is odd, so the byte values repeat only after 256 elements and a skipped or
    // doubled byte shows up. Element 37 is 260, stored as 4.
    for (size_t i = 0; i < sizeof data; i++) data[i] = (uint8_t)(i * 7 + 1);
    tx.room = 0;  // the transmit FIFO is full
    const ToviHalDmaTransfer t = transmit(data, sizeof data);
    tovi_hal_dma_init_channel(ToviHalDmaChannelDstUsart0, &t);
    settle();
    EXPECT_TRUE(tx.sent.empty());
    // At most 16 bytes fit per round, so 300 bytes take at least 19 rounds. Before each round the
    // transfer is unfinished and no completion may have been recorded.
    while (tx.sent.size() < sizeof data) {
        EXPECT_TRUE(done.order.empty());
        tx.room = 16;
        sim_chip_dma_request_changed(ToviHalDmaChannelDstUsart0);
        settle();
    }
    ASSERT_EQ(tx.sent.size(), sizeof data);
    for (size_t i = 0; i < sizeof data; i++) ASSERT_EQ(tx.sent[i], data[i]) << i;
    EXPECT_EQ(done.order, std::vector<int>{ToviHalDmaChannelDstUsart0});
    EXPECT_EQ(done.ipsr, 16u + 33u);
    EXPECT_EQ(reg_read32(kDoneStatus), 0u);
    EXPECT_EQ(tovi_hal_dma_descriptor[ToviHalDmaChannelDstUsart0].config.transfer_type,
              (uint32_t)ToviHalDmaTransferTypeStop);
}

TEST_F(Dma, PeripheralToMemoryReceiveOf1024BytesIsByteExact) {
    connect_rx(ToviHalDmaChannelSrcUsart0);
    on_completion<ToviHalDmaChannelSrcUsart0>();
    static uint8_t buffer[1024 + 1];
    buffer[1024] = 0xEE;  // guard
    // 1024 is the largest count the driver accepts; the death test below shows 1025 crashing.
    const ToviHalDmaTransfer t = receive(buffer, 1024);
    tovi_hal_dma_init_channel(ToviHalDmaChannelSrcUsart0, &t);
    for (int chunk = 0; chunk < 64; chunk++) {
        // The cast comes before the XOR, yet this matches the check below because 0x5A affects the
        // low byte alone. Byte 300 is 0x2C ^ 0x5A = 0x76 here and the low byte of 0x12C ^ 0x5A =
        // 0x176 there.
        for (int i = 0; i < 16; i++) rx.fifo.push_back((uint8_t)(chunk * 16 + i) ^ 0x5A);
        sim_chip_dma_request_changed(ToviHalDmaChannelSrcUsart0);
        settle();
    }
    rx.fifo.push_back(0x11);  // beyond the transfer: stays in the peripheral
    sim_chip_dma_request_changed(ToviHalDmaChannelSrcUsart0);
    settle();
    for (int i = 0; i < 1024; i++) ASSERT_EQ(buffer[i], (uint8_t)(i ^ 0x5A)) << i;
    EXPECT_EQ(buffer[1024], 0xEE);
    EXPECT_EQ(rx.fifo.size(), 1u);
    EXPECT_EQ(done.order, std::vector<int>{ToviHalDmaChannelSrcUsart0});
}

// The transfers finish in the order 27, 24, 26 while interrupts are masked, so delivery as 24, 26,
// 27 must come from the handler's scan and not from the order of finishing.
TEST_F(Dma, CompletionsOfSeveralChannelsArriveInAscendingChannelOrder) {
    static uint8_t data[4] = {1, 2, 3, 4};
    static uint8_t in[3][4] = {};
    connect_tx(ToviHalDmaChannelDstUart1);
    on_completion<ToviHalDmaChannelSrcUsart0>();
    on_completion<ToviHalDmaChannelSrcUart1>();
    on_completion<ToviHalDmaChannelDstUart1>();
    RxPort rx26;
    sim_chip_dma_connect(ToviHalDmaChannelSrcUart1, kDataRegister, &kRxOps, &rx26);
    connect_rx(ToviHalDmaChannelSrcUsart0);

    // Holds all three completions back, so that a single unmasking finds them pending together.
    __disable_irq();
    const ToviHalDmaTransfer t27 = transmit(data, 4);
    // The port already has room when the transfer starts, so no request change needs to be
    // signalled. The receive ports below are filled after the start and do need it.
    tovi_hal_dma_init_channel(ToviHalDmaChannelDstUart1, &t27);
    settle();
    const ToviHalDmaTransfer t24 = receive(in[0], 2);
    tovi_hal_dma_init_channel(ToviHalDmaChannelSrcUsart0, &t24);
    rx.fifo = {9, 9};
    sim_chip_dma_request_changed(ToviHalDmaChannelSrcUsart0);
    settle();
    const ToviHalDmaTransfer t26 = receive(in[1], 1);
    tovi_hal_dma_init_channel(ToviHalDmaChannelSrcUart1, &t26);
    rx26.fifo = {7};
    sim_chip_dma_request_changed(ToviHalDmaChannelSrcUart1);
    settle();
    EXPECT_EQ(reg_read32(kDoneStatus), (1u << 24) | (1u << 26) | (1u << 27));
    EXPECT_TRUE(done.order.empty());
    __enable_irq();
    settle();
    EXPECT_EQ(done.order, (std::vector<int>{24, 26, 27}));
    EXPECT_EQ(reg_read32(kDoneStatus), 0u);
}

// With interrupts masked the transfer finishes and its done bit is set, but the callback has not
// run. Stopping the channel must drop that bit, or the callback would fire later for a channel its
// owner has given up. The bytes already moved stay in the buffer.
TEST_F(Dma, StoppingAfterTheCompletionButBeforeItsInterruptDiscardsIt) {
    connect_rx(ToviHalDmaChannelSrcUsart0);
    on_completion<ToviHalDmaChannelSrcUsart0>();
    static uint8_t buffer[2] = {};
    __disable_irq();
    const ToviHalDmaTransfer t = receive(buffer, 2);
    tovi_hal_dma_init_channel(ToviHalDmaChannelSrcUsart0, &t);
    rx.fifo = {0x41, 0x42};
    sim_chip_dma_request_changed(ToviHalDmaChannelSrcUsart0);
    settle();
    EXPECT_EQ(reg_read32(kDoneStatus), 1u << 24);
    tovi_hal_dma_deinit_channel(ToviHalDmaChannelSrcUsart0);
    __enable_irq();
    settle();
    EXPECT_TRUE(done.order.empty());
    EXPECT_EQ(buffer[0], 0x41);
    EXPECT_EQ(buffer[1], 0x42);
    EXPECT_EQ(reg_read32(kDoneStatus), 0u);
    EXPECT_EQ(reg_read32(kRequestRouting) & (1u << 24), 0u);
}

TEST_F(Dma, StoppingARunningTransferKeepsWhatMovedAndMovesNoMore) {
    connect_rx(ToviHalDmaChannelSrcUart1);
    on_completion<ToviHalDmaChannelSrcUart1>();
    static uint8_t buffer[8] = {};
    const ToviHalDmaTransfer t = receive(buffer, 8);
    tovi_hal_dma_init_channel(ToviHalDmaChannelSrcUart1, &t);
    rx.fifo = {1, 2, 3};
    sim_chip_dma_request_changed(ToviHalDmaChannelSrcUart1);
    settle();
    tovi_hal_dma_deinit_channel(ToviHalDmaChannelSrcUart1);
    EXPECT_EQ(tovi_hal_dma_descriptor[ToviHalDmaChannelSrcUart1].config.transfer_type,
              (uint32_t)ToviHalDmaTransferTypeStop);
    // Replaces the drained FIFO with the five bytes the transfer was still short of. All five must
    // remain, since a stopped channel ignores requests.
    rx.fifo = {4, 5, 6, 7, 8};
    sim_chip_dma_request_changed(ToviHalDmaChannelSrcUart1);
    settle();
    const uint8_t expected[8] = {1, 2, 3, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof buffer), 0);
    EXPECT_EQ(rx.fifo.size(), 5u);
    EXPECT_TRUE(done.order.empty());
}

// A receiver that starts its next one-byte transfer from the completion, with the next byte already
// waiting: the new transfer completes before the callback returns.
struct Rearm {
    uint8_t buffer[4] = {};
    // Counts deliveries and doubles as the index of the next byte to receive.
    int completions = 0;
    ToviHalDmaTransfer transfer;
};
void rearm(void* context) {
    Rearm* r = static_cast<Rearm*>(context);
    // Incremented first: the first completion makes it 1 and arms buffer[1], and the fourth
    // returns before buffer[4] could be used.
    if (++r->completions >= 4) return;
    r->transfer = receive(&r->buffer[r->completions], 1);
    tovi_hal_dma_init_channel(ToviHalDmaChannelSrcUsart0, &r->transfer);
    // Lets the new transfer finish while the handler is still in this callback. If the handler
    // cleared the done bit after the callback instead of before, this second completion would be
    // lost and the count would stop short of 4.
    sim_cpu_preempt_point();
}

TEST_F(Dma, TransferStartedFromTheCompletionCallbackDeliversItsOwnCompletion) {
    connect_rx(ToviHalDmaChannelSrcUsart0);
    static Rearm r;  // its buffer is a DMA target: static, as the firmware's are
    tovi_hal_dma_set_callback(ToviHalDmaChannelSrcUsart0, rearm, &r);
    rx.fifo = {0xA1, 0xA2, 0xA3, 0xA4};
    r.transfer = receive(&r.buffer[0], 1);
    tovi_hal_dma_init_channel(ToviHalDmaChannelSrcUsart0, &r.transfer);
    settle();
    EXPECT_EQ(r.completions, 4);
    const uint8_t expected[4] = {0xA1, 0xA2, 0xA3, 0xA4};
    EXPECT_EQ(std::memcmp(r.buffer, expected, 4), 0);
}

TEST_F(Dma, CompletionWithoutCallbackIsOnlyAcknowledged) {
    connect_tx(ToviHalDmaChannelDstUsart0);
    // The callback is explicitly null, so the handler has to skip the call and still clear the
    // done bit, which is checked at the end.
    tovi_hal_dma_set_callback(ToviHalDmaChannelDstUsart0, nullptr, nullptr);
    static const uint8_t data[3] = {1, 2, 3};
    const ToviHalDmaTransfer t = transmit(data, 3);
    tovi_hal_dma_init_channel(ToviHalDmaChannelDstUsart0, &t);
    settle();
    EXPECT_EQ(tx.sent.size(), 3u);
    EXPECT_EQ(reg_read32(kDoneStatus), 0u);
}

// Googletest runs suites whose names end in DeathTest ahead of the others. The set-up is inherited
// unchanged.
class DmaDeathTest : public Dma {};

TEST_F(DmaDeathTest, BadArgumentsCrash) {
    struct Case {
        const char* what;
        // The lambdas capture nothing, so they convert to plain function pointers and can sit in a
        // table.
        void (*run)();
    };
    const Case cases[] = {
        {"callback on channel 32", [] { tovi_hal_dma_set_callback(ToviHalDmaChannelMax, nullptr, nullptr); }},
        {"transfer on channel 32",
         [] {
             static uint8_t b[1];
             const ToviHalDmaTransfer t = receive(b, 1);
             tovi_hal_dma_init_channel(ToviHalDmaChannelMax, &t);
         }},
        {"NULL transfer", [] { tovi_hal_dma_init_channel(ToviHalDmaChannelSrcUsart0, nullptr); }},
        {"no elements",
         [] {
             static uint8_t b[1];
             // The descriptor stores count - 1, so zero elements cannot be expressed.
             const ToviHalDmaTransfer t = receive(b, 0);
             tovi_hal_dma_init_channel(ToviHalDmaChannelSrcUsart0, &t);
         }},
        {"1025 elements",
         [] {
             static uint8_t b[1025];
             // 1024 elements already fill the count field with 0x3FF; one more would need 0x400
             // and spill into the next bits.
             const ToviHalDmaTransfer t = receive(b, 1025);
             tovi_hal_dma_init_channel(ToviHalDmaChannelSrcUsart0, &t);
         }},
        {"stop on channel 32", [] { tovi_hal_dma_deinit_channel(ToviHalDmaChannelMax); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The call runs in a child process, so a crash leaves the parent free to try the next
        // case. Both the exit status and the message have to match.
        EXPECT_EXIT(c.run(), testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "tovi_check failed");
    }
}

TEST_F(DmaDeathTest, UnusedControllersInterruptsAreFatal) {
    // Neither line has a driver behind it here. Enabling and pending one must end in its fatal
    // handler, and the message has to name the controller that belongs to that line.
    for (unsigned line : {10u, 31u}) {
        SCOPED_TRACE(line);
        EXPECT_EXIT(
            {
                NVIC_EnableIRQ((IRQn_Type)line);
                sim_irq_pend(line);
                settle();
            },
            testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS),
            line == 10 ? "\\[ISR UDMA1\\] Fatal Error" : "\\[ISR GPDMA\\] Fatal Error");
    }
}

}  // namespace
