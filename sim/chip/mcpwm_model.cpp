// The MCPWM register block of the simulated chip (see sim_chip.h). The registers the status-light
// driver writes directly are mapped; the kit's stand-ins keep the rest of each channel's state here.
#include <cstdarg>
#include <cstdio>
#include <string>

#include <sim_core.h>

#include "mcpwm_internal.h"
#include "sim_chip.h"

namespace {

// Register accesses come in through read() and write(), kit calls through the sim_chip_mcpwm
// functions, and both act on one shared State that the extern "C" functions report to tests. A
// register access of the wrong width, with the clock off or to an unknown offset ends the run. Kit
// calls and register writes share one trace, which keeps their relative order; duty writes go to
// an optional hook instead. sim_chip_mcpwm_attach() has to run before the registers can be reached
// over the bus.
constexpr unsigned kGateBit = 18;  // MCPWM_PCLK in clock-enable register 2
constexpr uint32_t kSize = 0x14Cu;
constexpr uint32_t kDutyCtrlSet = 0x50u;
constexpr uint32_t kDutyCtrlReset = 0x54u;
constexpr uint32_t kDutyBase = 0x58u;
constexpr uint32_t kCommon = 0x148u;
constexpr uint32_t kHeld = 1u << 0;

// Offset of each channel's time-period control register (channel 1 has none modelled).
constexpr uint32_t kPeriodCtrl[SIM_CHIP_MCPWM_CHANNELS] = {0x34u, 0u, 0x124u, 0x13Cu};

// sim_chip_mcpwm_reset() replaces this as a whole, so a field added here is reset without further
// code.
struct State {
    SimChipPwmChannel channels[SIM_CHIP_MCPWM_CHANNELS];
    uint32_t period_ctrl[SIM_CHIP_MCPWM_CHANNELS];
    uint32_t duty_ctrl_set, duty_ctrl_reset;
    uint32_t common;
    bool polarity_low = true, polarity_high = true;
};

State g;
std::string g_trace;
// Kept outside State, so a hook survives a reset; installing nullptr turns it off.
SimChipPwmDutyHook g_duty_hook = nullptr;
void* g_duty_hook_context = nullptr;

int period_ctrl_channel(uint32_t offset) {
    for (unsigned ch = 0; ch < SIM_CHIP_MCPWM_CHANNELS; ch++) {
        // A zero entry means the channel has no such register. Without the first test, offset 0
        // would be taken for channel 1.
        if (kPeriodCtrl[ch] != 0 && kPeriodCtrl[ch] == offset) return (int)ch;
    }
    return -1;
}

void require_word(uint32_t offset, unsigned width) {
    if (width != 4) {
        sim_fatal("mcpwm: %u-byte access of 0x%08X: 32-bit accesses only", width,
                  SIM_CHIP_MCPWM_BASE + offset);
    }
}

uint32_t read(void*, uint32_t offset, unsigned width) {
    require_word(offset, width);
    sim_chip_mcpwm::require_clock("register read");
    // The duty registers are consecutive words, one per channel: offset 0x60 is (0x60 - 0x58) / 4
    // = channel 2.
    if (offset >= kDutyBase && offset < kDutyBase + 4 * SIM_CHIP_MCPWM_CHANNELS && offset % 4 == 0) {
        return g.channels[(offset - kDutyBase) / 4].duty;
    }
    const int ch = period_ctrl_channel(offset);
    // mcpwm_counter_reset() sets held without touching the stored word, so bit 0 has to come from
    // held. A stored 0x10 reads as 0x11 while the channel is held.
    if (ch >= 0) return (g.period_ctrl[ch] & ~kHeld) | (g.channels[ch].held ? kHeld : 0u);
    switch (offset) {
        case kDutyCtrlSet:
            return g.duty_ctrl_set;
        case kDutyCtrlReset:
            return g.duty_ctrl_reset;
        case kCommon:
            return g.common;
    }
    sim_fatal("mcpwm: read of 0x%08X, a register the model does not have", SIM_CHIP_MCPWM_BASE + offset);
}

void write(void*, uint32_t offset, unsigned width, uint32_t value) {
    require_word(offset, width);
    sim_chip_mcpwm::require_clock("register write");
    if (offset >= kDutyBase && offset < kDutyBase + 4 * SIM_CHIP_MCPWM_CHANNELS && offset % 4 == 0) {
        const unsigned ch = (offset - kDutyBase) / 4;
        // Only the low 16 bits count: 0x12345 is stored, and passed to the hook, as 0x2345. The
        // store comes first, so a hook that looks at the channel finds the new duty.
        g.channels[ch].duty = (uint16_t)value;
        if (g_duty_hook) g_duty_hook(ch, (uint16_t)value, g_duty_hook_context);
        return;  // duties change at every colour step: kept out of the trace
    }
    const int ch = period_ctrl_channel(offset);
    if (ch >= 0) {
        g.period_ctrl[ch] = value;
        g.channels[ch].held = (value & kHeld) != 0;
    } else if (offset == kDutyCtrlSet) {
        // The set and reset registers are two separate words: writing one leaves the other alone,
        // and each reads back its own last value.
        g.duty_ctrl_set = value;
    } else if (offset == kDutyCtrlReset) {
        g.duty_ctrl_reset = value;
    } else if (offset == kCommon) {
        g.common = value;
    } else {
        sim_fatal("mcpwm: write of 0x%08X to 0x%08X, a register the model does not have", value,
                  SIM_CHIP_MCPWM_BASE + offset);
    }
    sim_chip_mcpwm::trace("write +0x%X 0x%X", offset, value);
}

constexpr SimBusOps kOps = {read, write};

}  // namespace

namespace sim_chip_mcpwm {

SimChipPwmChannel& channel(unsigned ch) {
    if (ch >= SIM_CHIP_MCPWM_CHANNELS) sim_fatal("mcpwm: channel %u does not exist", ch);
    return g.channels[ch];
}

void set_polarity(bool low, bool high) {
    g.polarity_low = low;
    g.polarity_high = high;
}

void require_clock(const char* what) {
    if (!sim_chip_gate_on(SIM_CHIP_CLK_ENABLE_SET_REG2, kGateBit)) {
        sim_fatal("mcpwm: %s while the MCPWM clock is off", what);
    }
}

void trace(const char* format, ...) {
    char line[128];
    va_list args;
    va_start(args, format);
    // A longer text is cut to 127 characters; the newline is added afterwards, so a cut line still
    // ends properly.
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    g_trace += line;
    g_trace += '\n';
}

}  // namespace sim_chip_mcpwm

extern "C" {

void sim_chip_mcpwm_attach(void) {
    static bool attached = false;
    if (attached) return;
    attached = true;
    sim_bus_map(SIM_CHIP_MCPWM_BASE, kSize, "MCPWM", &kOps, nullptr);
}

void sim_chip_mcpwm_reset(void) {
    // The bus mapping and the duty hook are left in place.
    g = State{};
    g_trace.clear();
}

void sim_chip_mcpwm_channel(unsigned ch, SimChipPwmChannel* out) {
    *out = sim_chip_mcpwm::channel(ch);
}

void sim_chip_mcpwm_polarity(bool* low, bool* high) {
    *low = g.polarity_low;
    *high = g.polarity_high;
}

uint32_t sim_chip_mcpwm_common(void) {
    return g.common;
}

bool sim_chip_mcpwm_output_active(unsigned ch) {
    const SimChipPwmChannel& c = sim_chip_mcpwm::channel(ch);
    // Both conditions matter: a started channel that is still held gives no output.
    return c.running && !c.held;
}

// The pointer goes into the live string, so copy the text before the next trace line or reset
// changes it.
const char* sim_chip_mcpwm_trace(void) {
    return g_trace.c_str();
}

void sim_chip_mcpwm_on_duty(SimChipPwmDutyHook hook, void* context) {
    g_duty_hook = hook;
    g_duty_hook_context = context;
}

}  // extern "C"
