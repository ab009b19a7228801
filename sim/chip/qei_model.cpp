// The quadrature encoder interface of the simulated chip (see sim_chip.h): the registers, the decoder
// that follows the two phase pads, and the velocity counter's windows on the time base.
#include <sim_core.h>

#include "sim_chip.h"

namespace {

// Pin changes reach on_gpio(), which turns phase edges into steps of the position and of the
// velocity window's tally. A time-base event closes each window and schedules the next while the
// run bit is set, and the bus handlers give access to the registers. These paths share one State.
// The interrupt line is worked out from status and mask by update_line(), so code that changes
// either must call it afterwards. sim_chip_qei_attach() maps the registers and adds the pin watch.
constexpr unsigned kGateBit = 17;  // QEI_PCLK in clock-enable register 2
constexpr uint32_t kSize = 0x50u;

constexpr uint32_t kCtrlSet = 0x04u;
constexpr uint32_t kCtrlReset = 0x08u;
constexpr uint32_t kInit = 0x0Cu;
constexpr uint32_t kPosition = 0x18u;
constexpr uint32_t kStatus = 0x28u;
constexpr uint32_t kAck = 0x2Cu;
constexpr uint32_t kMask = 0x30u;
constexpr uint32_t kUnmask = 0x34u;
constexpr uint32_t kClkFreq = 0x38u;
constexpr uint32_t kDeltaTime = 0x3Cu;
constexpr uint32_t kVelocity = 0x44u;
constexpr uint32_t kMatch = 0x4Cu;

constexpr uint32_t kVelocityRun = 1u << 11;
constexpr uint32_t kInterruptBits = 0x39u;

// Phase A on Ulp 9 through Hp 73, phase B on Ulp 10 through Hp 74.
constexpr unsigned kPadA = 9, kPadB = 10, kSocA = 73, kSocB = 74;
constexpr unsigned kPadFunction = 6, kSocFunction = 3;

struct State {
    uint32_t ctrl;
    uint32_t init;
    uint32_t position;  // 16 bits
    uint32_t status;
    // A set bit blocks its interrupt, so after a reset the line stays low until kUnmask is
    // written.
    uint32_t mask = kInterruptBits;
    uint32_t clk_freq, delta_time, velocity, match;
    uint32_t counts;
    uint32_t window_counts;
    uint32_t position_writes;
    // Handle of the pending window event, 0 when there is none.
    uint64_t window_event;
    bool a = true, b = true;  // the phases as the decoder saw them last
};

State g;

bool clock_on() {
    return sim_chip_gate_on(SIM_CHIP_CLK_ENABLE_SET_REG2, kGateBit);
}

void update_line() {
    // With status 0x08 and mask 0x39 the line is low; unmasking 0x08 leaves mask 0x31 and the line
    // goes high.
    sim_nvic_set_level(SIM_CHIP_QEI_LINE, (g.status & ~g.mask & kInterruptBits) != 0);
}

void window_end(void*);

// The length is widened to 64 bits before the multiplication, since a window above 4,294,967
// microseconds would wrap in 32 bits.
void schedule_window() {
    // The window is in microseconds; an empty window register would spin, so it counts as one.
    const uint64_t length = (uint64_t)(g.delta_time == 0 ? 1 : g.delta_time) * 1000u;
    g.window_event = sim_event_schedule(sim_time_now_ns() + length, window_end, nullptr);
}

void window_end(void*) {
    // This event has fired, so its handle is dropped before anything could try to cancel it.
    g.window_event = 0;
    if ((g.ctrl & kVelocityRun) == 0) return;
    g.status |= SIM_CHIP_QEI_VELOCITY_OVER;
    // Strictly fewer: with a velocity of 10, nine counts set the bit and ten do not.
    if (g.window_counts < g.velocity) g.status |= SIM_CHIP_QEI_VELOCITY_LESS;
    g.window_counts = 0;
    update_line();
    schedule_window();
}

void set_ctrl(uint32_t value) {
    const bool was_running = (g.ctrl & kVelocityRun) != 0;
    g.ctrl = value;
    const bool running = (g.ctrl & kVelocityRun) != 0;
    // Only a change of the run bit matters. Setting it again while it is on leaves the current
    // window and its tally alone.
    if (running && !was_running) {
        g.window_counts = 0;
        schedule_window();
    } else if (!running && was_running && g.window_event != 0) {
        sim_event_cancel(g.window_event);
        g.window_event = 0;
    }
}

void count(bool forward) {
    const uint32_t before = g.position;
    // Adding 0xFFFF and masking steps back by one: 5 becomes 0x10004, then 4, and 0 becomes
    // 0xFFFF.
    g.position = (g.position + (forward ? 1u : 0xFFFFu)) & 0xFFFFu;
    // Both tallies rise in either direction, so they measure steps, not net travel.
    g.counts++;
    g.window_counts++;
    if ((forward && before == 0xFFFFu) || (!forward && before == 0)) g.status |= SIM_CHIP_QEI_POSITION_RESET;
    if (g.position == (g.match & 0xFFFFu)) g.status |= SIM_CHIP_QEI_POSITION_MATCH;
}

bool routed() {
    return sim_chip_gpio_function(SimChipGpioUlp, kPadA) == kPadFunction &&
           sim_chip_gpio_function(SimChipGpioUlp, kPadB) == kPadFunction &&
           sim_chip_gpio_function(SimChipGpioHp, kSocA) == kSocFunction &&
           sim_chip_gpio_function(SimChipGpioHp, kSocB) == kSocFunction;
}

// Runs after every change of the pins: decodes the edges of the two phases.
void on_gpio(void*) {
    const bool a = sim_chip_gpio_level(SimChipGpioUlp, kPadA);
    const bool b = sim_chip_gpio_level(SimChipGpioUlp, kPadB);
    const bool a_edge = a != g.a, b_edge = b != g.b;
    // Stored before the early return, so edges seen with the clock off or the pads unrouted are
    // dropped and not counted later.
    g.a = a;
    g.b = b;
    if ((!a_edge && !b_edge) || !clock_on() || !routed()) return;
    // Modes 0 and 3 count every edge of both phases, mode 1 both edges of A, mode 2 only A's
    // rising edge: 4, 2 and 1 counts for a full cycle.
    const uint32_t mode = g.init & 3u;
    // Forward is A leading B: after an edge of A the phases differ, after an edge of B they agree.
    if (a_edge && (mode != 2 || a)) count(a != b);
    // If both phases changed at once, the two calls step opposite ways: the position ends where it
    // was, yet counts rises by two.
    if (b_edge && (mode == 0 || mode == 3)) count(a == b);
    update_line();
}

void require_access(uint32_t offset, unsigned width) {
    if (width != 4)
        sim_fatal("qei: %u-byte access of 0x%08X: 32-bit accesses only", width, SIM_CHIP_QEI_BASE + offset);
    if (!clock_on())
        sim_fatal("qei: access of 0x%08X while the QEI clock is off", SIM_CHIP_QEI_BASE + offset);
}

uint32_t read(void*, uint32_t offset, unsigned width) {
    require_access(offset, width);
    switch (offset) {
        case kCtrlSet:
        case kCtrlReset:
            return g.ctrl;
        case kInit:
            return g.init;
        case kPosition:
            return g.position;
        case kStatus:
            // Reading clears nothing; status bits go away when ones are written to kAck.
            return g.status;
        case kMask:
        case kUnmask:
            return g.mask;
        case kClkFreq:
            return g.clk_freq;
        case kDeltaTime:
            return g.delta_time;
        case kVelocity:
            return g.velocity;
        case kMatch:
            return g.match;
    }
    sim_fatal("qei: read of 0x%08X, a register the model does not have", SIM_CHIP_QEI_BASE + offset);
}

void write(void*, uint32_t offset, unsigned width, uint32_t value) {
    require_access(offset, width);
    switch (offset) {
        case kCtrlSet:
            set_ctrl(g.ctrl | value);
            break;
        case kCtrlReset:
            set_ctrl(g.ctrl & ~value);
            break;
        case kInit:
            g.init = value;
            break;
        case kPosition:
            // The match is tested only in count(), so writing a position equal to it sets no
            // status bit.
            g.position = value & 0xFFFFu;
            g.position_writes++;
            break;
        case kAck:
            g.status &= ~value;
            break;
        case kMask:
            g.mask |= value & kInterruptBits;
            break;
        case kUnmask:
            g.mask &= ~value;
            break;
        case kClkFreq:
            g.clk_freq = value & 0x1FFu;
            break;
        case kDeltaTime:
            g.delta_time = value;
            break;
        case kVelocity:
            g.velocity = value;
            break;
        case kMatch:
            g.match = value;
            break;
        default:
            sim_fatal("qei: write of 0x%08X to 0x%08X, a register the model does not have or a read-only one",
                      value, SIM_CHIP_QEI_BASE + offset);
    }
    // Acknowledging, masking or unmasking can change the line, so it is worked out after every
    // write.
    update_line();
}

constexpr SimBusOps kOps = {read, write};

void reset_state() {
    // Must come before State is replaced, which would lose the handle and let the old window end
    // in the fresh state.
    if (g.window_event != 0) sim_event_cancel(g.window_event);
    g = State{};
    // Taking the present levels keeps a low pad from looking like an edge against the default of
    // true.
    g.a = sim_chip_gpio_level(SimChipGpioUlp, kPadA);
    g.b = sim_chip_gpio_level(SimChipGpioUlp, kPadB);
}

}  // namespace

extern "C" {

void sim_chip_qei_attach(void) {
    static bool attached = false;
    if (attached) return;
    attached = true;
    reset_state();
    sim_bus_map(SIM_CHIP_QEI_BASE, kSize, "QEI", &kOps, nullptr);
    sim_chip_gpio_add_watch(on_gpio, nullptr);
}

void sim_chip_qei_reset(void) {
    reset_state();
    update_line();
}

uint32_t sim_chip_qei_position(void) {
    return g.position;
}

void sim_chip_qei_set_position(uint32_t value) {
    // Does not add to position_writes, which counts register writes only.
    g.position = value & 0xFFFFu;
}

uint32_t sim_chip_qei_status(void) {
    return g.status;
}

uint32_t sim_chip_qei_mask(void) {
    return g.mask;
}

void sim_chip_qei_raise(uint32_t bits) {
    // Bits outside kInterruptBits are dropped; the clock gate is not checked here.
    g.status |= bits & kInterruptBits;
    update_line();
}

bool sim_chip_qei_velocity_running(void) {
    return (g.ctrl & kVelocityRun) != 0;
}

uint32_t sim_chip_qei_counts(void) {
    return g.counts;
}

uint32_t sim_chip_qei_position_writes(void) {
    return g.position_writes;
}

}  // extern "C"
