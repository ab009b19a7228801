// The simulated chip's three UARTs and the peers on their lines (see sim_chip.h).
//
// Bytes move one per event at the programmed baud: a byte leaves the transmit FIFO when the line is
// free and reaches the peer one byte time later; a byte of the peer reaches the receive FIFO one byte
// time after it started. Flow control is checked when a byte starts, as a real peer does, so a byte
// already on the wire still lands.
//
// The byte time is the exact ratio of the divisor to the baud clock: kept as whole nanoseconds and
// a remainder carried from byte to byte, so the line keeps the programmed baud on average (at
// 11.25 Mbaud bytes take 888 or 889 ns, 10^6 of them 888 888 888 ns). It is worked out again only
// when the divisor or the clock changes.
//
// A byte follows the one before it on the line when it was waiting for it. The event that ends a
// byte may run late (real time: the host woke late); the next byte then still starts where the
// line put the end of the last one, so the line catches up, its bytes keeping their spacing, as long
// as it is at most kCatchUpNs behind (a loaded host wakes 0.2-2 ms late, thousands of byte times at
// the intercom's rate). Further behind, it starts that far back and counts the rest as given up: a
// host that falls behind for good runs the line slower, never faster than the line's own pace.
//
// The character time-out is an event only while the port has an interrupt enabled: with IER clear
// the line stays low whatever the time-out says, so its event would change nothing (a DMA-driven
// port receives without one). Enabling an interrupt arms the time-out still ahead of the last byte.
//
// In burst mode (a fuzz harness's, sim_chip_uart_set_burst) one event moves a run of bytes: a byte
// ending on the receive wire brings with it the bytes behind it that the FIFO has room for (and,
// with flow control, that RTS lets start), and one ending on the transmit wire the whole transmit
// FIFO. Each byte keeps its place on the line (its end time is where the line's pace puts it, the
// line's rate is unchanged); only the bytes after the first of a run land before their time.
#include <cstddef>
#include <deque>
#include <vector>

#include <sim_core.h>

#include "sim_chip.h"

namespace {

constexpr uint32_t kDepth = SIM_CHIP_UART_FIFO_DEPTH;
constexpr uint32_t kMapSize = 0x100u;

constexpr uint32_t kLcrDlab = 0x80u;
constexpr uint32_t kMcrRts = 1u << 1;
constexpr uint32_t kMcrAuto = 1u << 5;
constexpr uint32_t kFcrEnable = 1u << 0;
constexpr uint32_t kLsrOverrun = 1u << 1;
constexpr uint32_t kLsrFraming = 1u << 3;
constexpr uint32_t kLsrBreak = 1u << 4;
constexpr uint32_t kIerData = 1u << 0;
constexpr uint32_t kIerTxEmpty = 1u << 1;
constexpr uint32_t kIerLine = 1u << 2;
constexpr uint32_t kTimeoutBytes = 4;      // character timeout: four byte times without a new byte
constexpr uint64_t kCatchUpNs = SIM_TIME_MAX_LAG_NS;

struct Gate {
    uint32_t set_register;
    unsigned bit;
};

struct Config {
    const char* name;
    uint32_t base;
    unsigned line;
    int rx_channel;
    int tx_channel;
    Gate gates[3];
    unsigned gate_count;
};

constexpr Config kConfigs[SimChipUartCount] = {
    {"USART0",
     0x44000000u,
     38,
     24,
     25,
     {{SIM_CHIP_CLK_ENABLE_SET_REG1, 0}, {SIM_CHIP_CLK_ENABLE_SET_REG1, 1}, {}},
     2},
    {"UART1",
     0x45020000u,
     39,
     26,
     27,
     {{SIM_CHIP_CLK_ENABLE_SET_REG1, 2}, {SIM_CHIP_CLK_ENABLE_SET_REG1, 3}, {}},
     2},
    {"ULP_UART",
     0x24041800u,
     12,
     -1,
     -1,
     {{SIM_CHIP_CLK_ENABLE_SET_REG1, 31},
      {SIM_CHIP_ULP_MISC_SOFT_SET_REG, 9},
      {SIM_CHIP_ULP_MISC_SOFT_SET_REG, 10}},
     3},
};

// The byte time as whole nanoseconds and a remainder in 1/den ns, for one divisor and clock, and
// the baud rate they make.
struct ByteTime {
    uint32_t divisor = 0, clock = 0;
    uint64_t whole = 0, rem = 0, den = 1;
    uint64_t baud = 0;
};

// A hardware FIFO: at most kDepth bytes, in a ring.
class Fifo {
  public:
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    uint8_t front() const { return bytes_[head_]; }
    void pop_front() {
        head_ = head_ + 1 == kDepth ? 0 : head_ + 1;
        count_--;
    }
    void push_back(uint8_t byte) {
        const uint32_t at = head_ + count_;
        bytes_[at >= kDepth ? at - kDepth : at] = byte;
        count_++;
    }
    void clear() { head_ = count_ = 0; }

  private:
    uint8_t bytes_[kDepth] = {};
    uint32_t head_ = 0, count_ = 0;
};

struct Uart {
    const char* name = nullptr;
    uint32_t base = 0;
    unsigned line = 0;
    int rx_channel = -1;
    int tx_channel = -1;
    Gate gates[3] = {};
    unsigned gate_count = 0;
    const uint32_t* gate_words[3] = {};  // the gates' bits, read on every access and every byte
    uint32_t gate_masks[3] = {};

    // registers
    uint32_t dll = 0, dlh = 0, dlf = 0, lcr = 0, mcr = 0, ier = 0, fcr = 0;
    uint32_t lsr_errors = 0;
    Fifo tx_fifo, rx_fifo;
    bool shifting = false;
    uint8_t shift_byte = 0;
    uint64_t last_rx_ns = 0;

    // the peer
    std::deque<uint8_t> peer_out;
    std::vector<uint8_t> peer_in;
    bool peer_cts = true;
    bool stalled = false;
    void (*sink)(void*, uint8_t) = nullptr;
    void* sink_ctx = nullptr;

    uint64_t tx_event = 0, rx_event = 0, timeout_event = 0;
    // When the byte on each wire ends: the next byte starts there at the earliest, so events that run
    // late (real time) do not slow the line down.
    uint64_t tx_end_ns = 0, rx_end_ns = 0;
    uint64_t tx_carry = 0, rx_carry = 0;  // the remainders carried, in 1/den ns
    ByteTime byte_time;
    uint32_t overruns = 0, format_errors = 0;
    uint32_t peer_baud = 0;  // the rate the peer expects; 0 follows the port
    uint32_t rate_mismatches = 0;
    uint64_t tx_given_up_ns = 0, rx_given_up_ns = 0;
};

bool burst = false;  // for every port, kept over a reset

// Made on first use: the models are attached from a constructor that may run before this file's
// own dynamic initialisation.
Uart* all_uarts() {
    static Uart* uarts = [] {
        Uart* u = new Uart[SimChipUartCount];
        for (unsigned i = 0; i < SimChipUartCount; i++) {
            const Config& c = kConfigs[i];
            u[i].name = c.name;
            u[i].base = c.base;
            u[i].line = c.line;
            u[i].rx_channel = c.rx_channel;
            u[i].tx_channel = c.tx_channel;
            for (unsigned g = 0; g < 3; g++) u[i].gates[g] = c.gates[g];
            u[i].gate_count = c.gate_count;
            for (unsigned g = 0; g < c.gate_count; g++) {
                u[i].gate_words[g] = sim_chip_gate_word(c.gates[g].set_register);
                u[i].gate_masks[g] = 1u << c.gates[g].bit;
            }
        }
        return u;
    }();
    return uarts;
}

Uart& port(SimChipUart p) {
    if ((unsigned)p >= SimChipUartCount) sim_fatal("UART: port %u does not exist", (unsigned)p);
    return all_uarts()[p];
}

bool clocked(const Uart& u) {
    for (unsigned i = 0; i < u.gate_count; i++) {
        if ((*u.gate_words[i] & u.gate_masks[i]) == 0) return false;
    }
    return true;
}

uint32_t divisor(const Uart& u) {
    return ((u.dlh & 0xFFu) << 14) | ((u.dll & 0xFFu) << 6) | (u.dlf & 0x3Fu);
}

// The port's baud clock, from the clock tree.
uint32_t clock_hz() {
    const uint32_t hz = sim_kit_clock_peripheral_hz();
    return hz ? hz : 1;
}

// Worked out again only when the divisor or the clock changed.
const ByteTime& byte_time(Uart& u) {
    ByteTime& t = u.byte_time;
    const uint32_t d = divisor(u);
    const uint32_t clk = clock_hz();
    if (d == t.divisor && clk == t.clock) return t;
    t.divisor = d;
    t.clock = clk;
    // 10 bits of 16 samples of d/64 clock cycles each.
    t.den = 4ull * clk;
    const uint64_t num = 10ull * d * 1000000000ull;
    t.whole = num / t.den;
    t.rem = num % t.den;
    if (t.whole == 0) {
        t.whole = 1;
        t.rem = 0;
    }
    t.baud = d == 0 ? 0 : t.den / d;
    u.tx_carry = u.rx_carry = 0;
    return t;
}

// The byte time in whole nanoseconds (the rounding left out), 0 without a divisor.
uint64_t byte_ns(const Uart& u) {
    if (divisor(u) == 0) return 0;
    return byte_time(const_cast<Uart&>(u)).whole;
}

// The next byte's time on one wire, the remainder carried.
uint64_t next_byte_ns(const ByteTime& t, uint64_t& carry) {
    carry += t.rem;
    if (carry < t.den) return t.whole;
    carry -= t.den;
    return t.whole + 1;
}

// Where a byte starts: after the last one's end, or now if the line was idle. `follows` when the
// byte was waiting for the last one to end (the event that ended it may have run late).
// What lies beyond the catch-up bound is added to `given_up`.
uint64_t byte_start(uint64_t last_end, uint64_t now, bool follows, uint64_t& given_up) {
    if (last_end >= now) return last_end;
    if (!follows) return now;
    if (now - last_end <= kCatchUpNs) return last_end;
    given_up += now - kCatchUpNs - last_end;
    return now - kCatchUpNs;
}

bool can_run(const Uart& u) {
    return clocked(u) && divisor(u) != 0;
}

// Beyond about 2 % apart, the sampling point drifts out of the last bits of a frame.
bool rate_mismatch(const Uart& u) {
    if (u.peer_baud == 0 || divisor(u) == 0) return false;
    const uint64_t port_baud = byte_time(const_cast<Uart&>(u)).baud;
    const uint64_t diff = port_baud > u.peer_baud ? port_baud - u.peer_baud : u.peer_baud - port_baud;
    return diff * 50u > u.peer_baud;
}

uint32_t depth(const Uart& u) {
    return (u.fcr & kFcrEnable) ? kDepth : 1u;
}

uint32_t trigger(const Uart& u) {
    static constexpr uint32_t levels[4] = {1, 4, 8, 14};
    return levels[(u.fcr >> 6) & 3u];
}

bool auto_flow(const Uart& u) {
    return (u.mcr & kMcrAuto) != 0;
}

bool rts(const Uart& u) {
    if ((u.mcr & kMcrRts) == 0) return false;
    return !auto_flow(u) || u.rx_fifo.size() < trigger(u);
}

uint32_t iir(const Uart& u) {
    uint32_t iid = 1;
    if ((u.ier & kIerLine) && u.lsr_errors) {
        iid = 6;
    } else if ((u.ier & kIerData) && u.rx_fifo.size() >= trigger(u)) {
        iid = 4;
    } else if ((u.ier & kIerData) && !u.rx_fifo.empty() &&
               sim_time_now_ns() - u.last_rx_ns >= kTimeoutBytes * byte_ns(u)) {
        iid = 0xC;
    } else if ((u.ier & kIerTxEmpty) && u.tx_fifo.empty()) {
        iid = 2;
    }
    return iid | ((u.fcr & kFcrEnable) ? 0xC0u : 0u);
}

void update_line(Uart& u) {
    sim_nvic_set_level(u.line, (iir(u) & 0xFu) != 1);
}

void dma_changed(int channel) {
    if (channel >= 0) sim_chip_dma_request_changed((unsigned)channel);
}

void kick(Uart& u, bool follows = false);

void hand_to_peer(Uart& u, uint8_t byte) {
    if (rate_mismatch(u)) u.rate_mismatches++;
    if (u.sink) {
        u.sink(u.sink_ctx, byte);
    } else {
        u.peer_in.push_back(byte);
    }
}

void tx_done(void* ctx) {
    Uart& u = *static_cast<Uart*>(ctx);
    u.tx_event = 0;
    u.shifting = false;
    hand_to_peer(u, u.shift_byte);
    if (burst) {
        // The rest of the FIFO follows on the line's pace, each byte handed over with its own end.
        const ByteTime& t = byte_time(u);
        while (!u.tx_fifo.empty() && !u.stalled && (!auto_flow(u) || u.peer_cts)) {
            const uint8_t byte = u.tx_fifo.front();
            u.tx_fifo.pop_front();
            u.tx_end_ns += next_byte_ns(t, u.tx_carry);
            hand_to_peer(u, byte);
        }
        dma_changed(u.tx_channel);
    }
    kick(u, true);
}

void timeout_due(void* ctx);

uint64_t timeout_at(const Uart& u) {
    return u.last_rx_ns + kTimeoutBytes * byte_ns(u);
}

// The time-out of the last byte received, if any, when an interrupt may see it and it is still ahead.
void arm_timeout(Uart& u, uint64_t now) {
    if (u.timeout_event || u.ier == 0 || u.last_rx_ns == 0) return;
    const uint64_t due = timeout_at(u);
    if (due > now) u.timeout_event = sim_event_schedule(due, timeout_due, &u);
}

// One event serves a run of bytes: when it comes before the last byte's time-out, it moves there.
void timeout_due(void* ctx) {
    Uart& u = *static_cast<Uart*>(ctx);
    u.timeout_event = 0;
    if (u.ier == 0) return;
    const uint64_t due = timeout_at(u);
    if (due > sim_event_time_ns()) {
        u.timeout_event = sim_event_schedule(due, timeout_due, &u);
        return;
    }
    update_line(u);
}

// The peer's next byte into the receive FIFO (or lost at a full one).
void receive_one(Uart& u) {
    const uint8_t byte = u.peer_out.front();
    u.peer_out.pop_front();
    if (rate_mismatch(u)) {
        u.rate_mismatches++;
        u.lsr_errors |= kLsrFraming;
    }
    if (u.rx_fifo.size() >= depth(u)) {
        u.overruns++;
        u.lsr_errors |= kLsrOverrun;
    } else {
        u.rx_fifo.push_back(byte);
    }
}

void rx_done(void* ctx) {
    Uart& u = *static_cast<Uart*>(ctx);
    u.rx_event = 0;
    if (!can_run(u) || u.peer_out.empty()) {
        kick(u, true);
        return;
    }
    receive_one(u);
    if (burst) {
        // The bytes behind it, as far as the FIFO has room and flow control lets them start.
        const ByteTime& t = byte_time(u);
        while (!u.peer_out.empty() && u.rx_fifo.size() < depth(u) && (!auto_flow(u) || rts(u))) {
            u.rx_end_ns += next_byte_ns(t, u.rx_carry);
            receive_one(u);
        }
    }
    u.last_rx_ns = u.rx_end_ns;
    if (!u.timeout_event && u.ier != 0) u.timeout_event = sim_event_schedule(timeout_at(u), timeout_due, &u);
    dma_changed(u.rx_channel);
    kick(u, true);
}

// Starts what the line can do now and brings the interrupt line up to date.
void kick(Uart& u, bool follows) {
    if (can_run(u)) {
        const bool tx = u.tx_event == 0 && !u.shifting && !u.tx_fifo.empty() && !u.stalled &&
                        (!auto_flow(u) || u.peer_cts);
        const bool rx = u.rx_event == 0 && !u.peer_out.empty() && (!auto_flow(u) || rts(u));
        if (!tx && !rx) {
            update_line(u);
            return;
        }
        const uint64_t now = sim_time_now_ns();
        const ByteTime& t = byte_time(u);
        if (tx) {
            u.shift_byte = u.tx_fifo.front();
            u.tx_fifo.pop_front();
            u.shifting = true;
            const uint64_t start = byte_start(u.tx_end_ns, now, follows, u.tx_given_up_ns);
            u.tx_end_ns = start + next_byte_ns(t, u.tx_carry);
            u.tx_event = sim_event_schedule(u.tx_end_ns, tx_done, &u);
            dma_changed(u.tx_channel);
        }
        if (rx) {
            const uint64_t start = byte_start(u.rx_end_ns, now, follows, u.rx_given_up_ns);
            u.rx_end_ns = start + next_byte_ns(t, u.rx_carry);
            u.rx_event = sim_event_schedule(u.rx_end_ns, rx_done, &u);
        }
    }
    update_line(u);
}

uint8_t pop_rx(Uart& u) {
    if (u.rx_fifo.empty()) return 0;
    const uint8_t byte = u.rx_fifo.front();
    u.rx_fifo.pop_front();
    return byte;
}

void push_tx(Uart& u, uint8_t byte) {
    if (u.tx_fifo.size() >= depth(u)) sim_fatal("%s: write to a full transmit FIFO", u.name);
    u.tx_fifo.push_back(byte);
}

void require(const Uart& u, uint32_t offset, unsigned width) {
    if (width != 4) {
        sim_fatal("%s: %u-byte access of 0x%08X: 32-bit accesses only", u.name, width, u.base + offset);
    }
    if (!clocked(u)) sim_fatal("%s: access of 0x%08X while its clock is off", u.name, u.base + offset);
}

uint32_t uart_read(void* ctx, uint32_t offset, unsigned width) {
    Uart& u = *static_cast<Uart*>(ctx);
    require(u, offset, width);
    const bool dlab = (u.lcr & kLcrDlab) != 0;
    uint32_t value = 0;
    switch (offset) {
        case 0x00:
            if (dlab) return u.dll;
            value = pop_rx(u);
            dma_changed(u.rx_channel);
            kick(u);
            return value;
        case 0x04:
            return dlab ? u.dlh : u.ier;
        case 0x08:
            return iir(u);
        case 0x0C:
            return u.lcr;
        case 0x10:
            return u.mcr;
        case 0x14:
            value = (u.rx_fifo.empty() ? 0u : 1u) | u.lsr_errors | (u.tx_fifo.empty() ? 0x20u : 0u) |
                    (u.tx_fifo.empty() && !u.shifting ? 0x40u : 0u);
            u.lsr_errors = 0;
            update_line(u);
            return value;
        case 0x7C:
            return ((u.shifting || !u.tx_fifo.empty()) ? 1u : 0u) | (u.tx_fifo.size() < depth(u) ? 2u : 0u) |
                   (u.tx_fifo.empty() ? 4u : 0u) | (u.rx_fifo.empty() ? 0u : 8u) |
                   (u.rx_fifo.size() >= depth(u) ? 0x10u : 0u);
        case 0xC0:
            return u.dlf;
    }
    sim_fatal("%s: read of 0x%08X, a register not modelled", u.name, u.base + offset);
}

void uart_write(void* ctx, uint32_t offset, unsigned width, uint32_t value) {
    Uart& u = *static_cast<Uart*>(ctx);
    require(u, offset, width);
    const bool dlab = (u.lcr & kLcrDlab) != 0;
    switch (offset) {
        case 0x00:
            if (dlab) {
                u.dll = value & 0xFFu;
            } else {
                push_tx(u, (uint8_t)value);
            }
            break;
        case 0x04:
            (dlab ? u.dlh : u.ier) = value & 0xFFu;
            if (!dlab) arm_timeout(u, sim_time_now_ns());
            break;
        case 0x08: {
            const bool was_on = (u.fcr & kFcrEnable) != 0;
            u.fcr = value & 0xC9u;
            const bool now_on = (u.fcr & kFcrEnable) != 0;
            if ((value & 2u) || was_on != now_on) u.rx_fifo.clear();
            if ((value & 4u) || was_on != now_on) u.tx_fifo.clear();
            dma_changed(u.rx_channel);
            dma_changed(u.tx_channel);
            break;
        }
        case 0x0C:
            u.lcr = value & 0xFFu;
            if ((u.lcr & kLcrDlab) == 0 && u.lcr != 0x03u) u.format_errors++;
            break;
        case 0x10:
            u.mcr = value & 0x3Fu;
            break;
        case 0xC0:
            u.dlf = value & 0x3Fu;
            break;
        default:
            sim_fatal("%s: write of 0x%08X to 0x%08X, a register not modelled", u.name, value,
                      u.base + offset);
    }
    kick(u);
}

bool dma_rx_request(void* ctx) {
    const Uart& u = *static_cast<Uart*>(ctx);
    return clocked(u) && !u.rx_fifo.empty();
}

bool dma_tx_request(void* ctx) {
    const Uart& u = *static_cast<Uart*>(ctx);
    return clocked(u) && u.tx_fifo.size() < depth(u);
}

uint32_t dma_read(void* ctx, unsigned width) {
    Uart& u = *static_cast<Uart*>(ctx);
    if (width != 1) sim_fatal("%s: %u-byte DMA read of the data register", u.name, width);
    const uint8_t byte = pop_rx(u);
    kick(u);
    return byte;
}

void dma_write(void* ctx, unsigned width, uint32_t value) {
    Uart& u = *static_cast<Uart*>(ctx);
    if (width != 1) sim_fatal("%s: %u-byte DMA write of the data register", u.name, width);
    push_tx(u, (uint8_t)value);
    kick(u);
}

constexpr SimBusOps kOps = {uart_read, uart_write};
constexpr SimChipDmaPort kRxPort = {dma_rx_request, dma_read, dma_write};
constexpr SimChipDmaPort kTxPort = {dma_tx_request, dma_read, dma_write};

void connect_dma(Uart& u) {
    if (u.rx_channel >= 0) sim_chip_dma_connect((unsigned)u.rx_channel, u.base, &kRxPort, &u);
    if (u.tx_channel >= 0) sim_chip_dma_connect((unsigned)u.tx_channel, u.base, &kTxPort, &u);
}

void reset_port(Uart& u) {
    if (u.tx_event) sim_event_cancel(u.tx_event);
    if (u.rx_event) sim_event_cancel(u.rx_event);
    if (u.timeout_event) sim_event_cancel(u.timeout_event);
    u.dll = u.dlh = u.dlf = u.lcr = u.mcr = u.ier = u.fcr = 0;
    u.lsr_errors = 0;
    u.tx_fifo.clear();
    u.rx_fifo.clear();
    u.shifting = false;
    u.shift_byte = 0;
    u.last_rx_ns = 0;
    u.peer_out.clear();
    u.peer_in.clear();
    u.peer_cts = true;
    u.stalled = false;
    u.sink = nullptr;
    u.sink_ctx = nullptr;
    u.tx_event = u.rx_event = u.timeout_event = 0;
    u.tx_end_ns = u.rx_end_ns = 0;
    u.tx_carry = u.rx_carry = 0;
    u.byte_time = ByteTime{};
    u.overruns = u.format_errors = 0;
    u.peer_baud = 0;
    u.rate_mismatches = 0;
    u.tx_given_up_ns = u.rx_given_up_ns = 0;
    sim_nvic_set_level(u.line, 0);
}

}  // namespace

extern "C" {

void sim_chip_uart_attach(void) {
    static bool attached = false;
    if (attached) return;
    attached = true;
    for (unsigned i = 0; i < SimChipUartCount; i++) {
        Uart& u = all_uarts()[i];
        sim_bus_map(u.base, kMapSize, u.name, &kOps, &u);
        connect_dma(u);
    }
}

void sim_chip_uart_reset(void) {
    for (unsigned i = 0; i < SimChipUartCount; i++) {
        Uart& u = all_uarts()[i];
        reset_port(u);
        connect_dma(u);
    }
}

void sim_chip_uart_inject(SimChipUart p, const uint8_t* data, uint32_t size) {
    Uart& u = port(p);
    u.peer_out.insert(u.peer_out.end(), data, data + size);
    kick(u);
}

uint32_t sim_chip_uart_peer_pending(SimChipUart p) {
    return (uint32_t)port(p).peer_out.size();
}

uint32_t sim_chip_uart_take(SimChipUart p, uint8_t* out, uint32_t max) {
    Uart& u = port(p);
    const uint32_t n = u.peer_in.size() < max ? (uint32_t)u.peer_in.size() : max;
    for (uint32_t i = 0; i < n; i++) out[i] = u.peer_in[i];
    u.peer_in.erase(u.peer_in.begin(), u.peer_in.begin() + n);
    return n;
}

uint32_t sim_chip_uart_sent(SimChipUart p) {
    return (uint32_t)port(p).peer_in.size();
}

void sim_chip_uart_set_sink(SimChipUart p, void (*sink)(void* ctx, uint8_t byte), void* ctx) {
    Uart& u = port(p);
    u.sink = sink;
    u.sink_ctx = ctx;
}

void sim_chip_uart_set_peer_cts(SimChipUart p, bool ready) {
    Uart& u = port(p);
    u.peer_cts = ready;
    kick(u);
}

bool sim_chip_uart_rts(SimChipUart p) {
    return rts(port(p));
}

void sim_chip_uart_set_tx_stalled(SimChipUart p, bool stalled) {
    Uart& u = port(p);
    u.stalled = stalled;
    kick(u);
}

void sim_chip_uart_line_error(SimChipUart p, uint32_t lsr_bits) {
    Uart& u = port(p);
    u.lsr_errors |= lsr_bits & (kLsrFraming | kLsrBreak);
    update_line(u);
}

void sim_chip_uart_info(SimChipUart p, SimChipUartInfo* info) {
    const Uart& u = port(p);
    const uint32_t d = divisor(u);
    info->divisor = d;
    info->baud = d == 0 ? 0u : (uint32_t)(((uint64_t)clock_hz() * 4u) / d);
    info->lcr = u.lcr;
    info->mcr = u.mcr;
    info->fcr = u.fcr;
    info->ier = u.ier;
    info->tx_level = (uint32_t)u.tx_fifo.size();
    info->rx_level = (uint32_t)u.rx_fifo.size();
    info->overruns = u.overruns;
    info->format_errors = u.format_errors;
    info->rate_mismatches = u.rate_mismatches;
    info->tx_given_up_ns = u.tx_given_up_ns;
    info->rx_given_up_ns = u.rx_given_up_ns;
}

void sim_chip_uart_set_burst(bool on) {
    burst = on;
}

void sim_chip_uart_set_peer_baud(SimChipUart p, uint32_t baud) {
    port(p).peer_baud = baud;
}

void sim_chip_uart_flush_tx(SimChipUart p) {
    Uart& u = port(p);
    const bool was_stalled = u.stalled;
    u.stalled = true;  // nothing new starts while the rest is handed over
    if (u.tx_event) {
        sim_event_cancel(u.tx_event);
        tx_done(&u);
    }
    while (!u.tx_fifo.empty()) {
        u.shift_byte = u.tx_fifo.front();
        u.tx_fifo.pop_front();
        tx_done(&u);
    }
    u.stalled = was_stalled;
    update_line(u);
}

uint64_t sim_chip_uart_byte_ns(SimChipUart p) {
    return byte_ns(port(p));
}

uint32_t sim_chip_uart_tx_level(SimChipUart p) {
    return (uint32_t)port(p).tx_fifo.size();
}

uint64_t sim_chip_uart_tx_end_ns(SimChipUart p) {
    return port(p).tx_end_ns;
}

uint64_t sim_chip_uart_rx_end_ns(SimChipUart p) {
    return port(p).rx_end_ns;
}

}  // extern "C"
