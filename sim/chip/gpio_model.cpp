// The GPIO blocks of the simulated chip and the pins' outside world (see sim_chip.h). After every
// register write and every change of the outside world the model recomputes every pad level,
// latches the edges that changed levels select, and sets the interrupt lines from the statuses.
#include <cstddef>

#include <sim_core.h>

#include "sim_chip.h"

namespace {

constexpr uint32_t kHpEgpio = 0x46130000u;
constexpr uint32_t kUlpEgpio = 0x2404C000u;
// Added to either EGPIO base it gives that block's first interrupt unit, for example 0x46130000 +
// 0x1200 = 0x46131200.
constexpr uint32_t kUnitOffset = 0x1200u;
constexpr uint32_t kHpPads = 0x46004000u;
constexpr uint32_t kUlpPads = 0x2404A000u;
constexpr uint32_t kUulpPads = 0x2404861Cu;
constexpr uint32_t kNpss = 0x12080000u;
constexpr uint32_t kUlpOnSoc = 0x24041460u;

constexpr unsigned kUnits = 8;
// Each Hp unit has a line of its own, 52 to 59. The Ulp units share kUlpLine, and the Uulp pins
// share kNpssLine.
constexpr unsigned kHpLineBase = 52;
constexpr unsigned kUlpLine = 18;
constexpr unsigned kNpssLine = 21;
constexpr uint32_t kNpssPinBits = 0x3Eu;  // pins 0-4 as bits 1-5

constexpr unsigned kHpGateBit = 16;   // EGPIO_CLK in clock-enable register 3
constexpr unsigned kUlpGateBit = 14;  // UlpEGPIO_CLK_EN in ULP_MISC_SOFT_SET_REG

// What the firmware wrote for a pin, what the outside world does to it, and the level that
// results.
struct Pin {
    uint32_t config;  // Hp/Ulp: GPIO_CONFIG_REG; Uulp: the pin's control register
    uint32_t latch;   // Hp/Ulp: BIT_LOAD_REG as written
    SimChipGpioDrive outside;
    SimChipGpioPullKind board;
    // The level of the last evaluation. refresh finds edges by comparing against it, so changing
    // it elsewhere would lose an edge.
    bool level;
};

// One interrupt unit, which watches the single pin its ctrl selects.
struct Unit {
    uint32_t ctrl;
    // Bit 0 is pending, bit 1 a rising and bit 2 a falling edge.
    uint32_t status;  // bits 0-2
    // Holds back the interrupt line only; edges are still latched in status while it is set.
    bool masked;
};

// units[0] belongs to the Hp pins and units[1] to the Ulp pins, the same numbers as their groups.
// Uulp pins have no units and report through the npss words.
struct State {
    Pin hp[SIM_CHIP_GPIO_HP_PINS];
    Pin ulp[SIM_CHIP_GPIO_ULP_PINS];
    Pin uulp[SIM_CHIP_GPIO_UULP_PINS];
    uint32_t hp_pad[SIM_CHIP_GPIO_HP_PINS];
    uint32_t ulp_pad[3];
    Unit units[2][kUnits];
    uint32_t npss_mask;
    uint32_t npss_status;
    // Bits 0-4 select rising and bits 8-12 falling edges of pins 0-4, whereas npss_mask and
    // npss_status keep pin n at bit n + 1.
    uint32_t npss_edges;
    uint32_t ulp_on_soc[SIM_CHIP_GPIO_ULP_PINS];
} g;

// Indexed by the group's number, so the order has to follow the group values that pins
// distinguishes.
const unsigned kPinCount[3] = {SIM_CHIP_GPIO_HP_PINS, SIM_CHIP_GPIO_ULP_PINS, SIM_CHIP_GPIO_UULP_PINS};

Pin* pins(SimChipGpioGroup group) {
    switch (group) {
        case SimChipGpioHp:
            return g.hp;
        case SimChipGpioUlp:
            return g.ulp;
        case SimChipGpioUulp:
            return g.uulp;
    }
    sim_fatal("gpio: group %d does not exist", (int)group);
}

// The checked way in for callers outside the model. The cast to unsigned makes a negative group
// fail the same comparison as one that is too large.
Pin& pin_of(SimChipGpioGroup group, unsigned n) {
    if ((unsigned)group > SimChipGpioUulp || n >= kPinCount[group]) {
        sim_fatal("gpio: pin %u of group %d does not exist", n, (int)group);
    }
    return pins(group)[n];
}

// Ulp pad settings are shared by four pins, 8 bits a group and two groups a word. Pin 6 is in
// group 1, so its fields are bits 8-15 of ulp_pad[0]; pin 9 is in group 2, bits 0-7 of ulp_pad[1].
uint32_t ulp_group_fields(unsigned n) {
    const unsigned group = n / 4;
    return (g.ulp_pad[group / 2] >> (8 * (group % 2))) & 0xFFu;
}

// Field value 1 is pull-up and 2 pull-down; 0 and 3 count as no pull. Uulp pins have no such field
// here, so they always give none.
SimChipGpioPullKind pad_pull(SimChipGpioGroup group, unsigned n) {
    uint32_t field = 0;
    if (group == SimChipGpioHp) field = (g.hp_pad[n] >> 6) & 3u;
    if (group == SimChipGpioUlp) field = (ulp_group_fields(n) >> 6) & 3u;
    return field == 1 ? SimChipGpioPullUp : field == 2 ? SimChipGpioPullDown : SimChipGpioPullNone;
}

// The receiver gates what the firmware can read from a pin. It does not affect the level itself,
// and edges are latched without looking at it.
bool receiver_on(SimChipGpioGroup group, unsigned n) {
    switch (group) {
        case SimChipGpioHp:
            return (g.hp_pad[n] & (1u << 4)) != 0;
        case SimChipGpioUlp:
            return (g.ulp_pad[2] & (1u << n)) != 0;
        case SimChipGpioUulp:
            return (g.uulp[n].config & (1u << 3)) != 0;
    }
    return false;
}

// The chip's own output: the pad in GPIO function with its output enabled.
bool chip_drives(SimChipGpioGroup group, const Pin& p, bool* value) {
    // A Uulp control register holds everything: function in bits 0-2, output disable in bit 4,
    // output value in bit 5. So 0x20 drives high, 0x00 drives low and 0x30 does not drive. *value
    // is written only when the result is true.
    if (group == SimChipGpioUulp) {
        if ((p.config & 7u) != 0 || (p.config & (1u << 4)) != 0) return false;
        *value = (p.config & (1u << 5)) != 0;
        return true;
    }
    // For Hp and Ulp the function is in bits 2-5 and bit 0 set means input; the value comes from
    // the latch, which keeps what was written even while the pin is an input.
    if (((p.config >> 2) & 0xFu) != 0 || (p.config & 1u) != 0) return false;
    *value = (p.latch & 1u) != 0;
    return true;
}

// Resolves a pin from the strongest source to the weakest: drivers, then the pad's pull, then the
// board's pull, then low. When chip and outside both drive, low wins: chip high against outside
// low reads low, and the level is high only if both are high.
bool compute_level(SimChipGpioGroup group, unsigned n) {
    const Pin& p = pins(group)[n];
    bool chip = false;
    const bool chip_on = chip_drives(group, p, &chip);
    const bool outside_on = p.outside != SimChipGpioDriveNone;
    const bool outside = p.outside == SimChipGpioDriveHigh;
    if (chip_on && outside_on) return chip && outside;
    if (chip_on) return chip;
    if (outside_on) return outside;
    const SimChipGpioPullKind pull = pad_pull(group, n);
    if (pull != SimChipGpioPullNone) return pull == SimChipGpioPullUp;
    if (p.board != SimChipGpioPullNone) return p.board == SimChipGpioPullUp;
    return false;
}

// Records an edge in each unit that selects this pin; several units may do so. The pin number is
// port (bits 12-13) times 16 plus pin (bits 8-11). With ctrl 0x2504 that is 2 * 16 + 5 = 37 and
// bit 2 enables rising edges, so a rise of pin 37 sets status bits 0 and 1.
void latch_units(unsigned type, unsigned n, bool rise) {
    for (Unit& u : g.units[type]) {
        const unsigned selected = ((u.ctrl >> 12) & 3u) * 16u + ((u.ctrl >> 8) & 0xFu);
        if (selected != n) continue;
        const uint32_t enable = rise ? (1u << 2) : (1u << 3);
        if ((u.ctrl & enable) == 0) continue;
        u.status |= 1u | (rise ? 2u : 4u);
    }
}

// Lines are levels derived afresh from status and mask, not pulses. A line therefore stays up
// until the firmware clears the status or masks it, and unmasking a pending status raises it at
// once.
void update_lines() {
    bool ulp = false;
    for (unsigned i = 0; i < kUnits; i++) {
        const Unit& hp = g.units[0][i];
        sim_nvic_set_level(kHpLineBase + i, (hp.status & 1u) != 0 && !hp.masked);
        const Unit& u = g.units[1][i];
        ulp = ulp || ((u.status & 1u) != 0 && !u.masked);
    }
    sim_nvic_set_level(kUlpLine, ulp);
    // Mask and status use the same bit positions, so an unmasked pending pin is simply a status
    // bit without its mask bit.
    sim_nvic_set_level(kNpssLine, (g.npss_status & ~g.npss_mask & kNpssPinBits) != 0);
}

// A callback that refresh runs, with the context it was registered with.
struct Watch {
    void (*fn)(void*);
    void* ctx;
};
Watch g_watches[4];
unsigned g_watch_count = 0;

// Everything that can alter a level or a status ends here. Edges are latched first, then the lines
// follow the statuses, and the watches run last so that they see settled levels. Running it again
// without a change latches nothing, because the stored levels already match.
void refresh() {
    for (unsigned group = 0; group < 3; group++) {
        for (unsigned n = 0; n < kPinCount[group]; n++) {
            Pin& p = pins((SimChipGpioGroup)group)[n];
            const bool level = compute_level((SimChipGpioGroup)group, n);
            if (level == p.level) continue;
            p.level = level;
            if (group < 2) {
                latch_units(group, n, level);
            } else {
                // For pin 2 a rise is selected by bit 2 and a fall by bit 10 of npss_edges; either
                // one sets status bit 3.
                const uint32_t edge = level ? (1u << n) : (1u << (n + 8));
                if ((g.npss_edges & edge) != 0) g.npss_status |= 1u << (n + 1);
            }
        }
    }
    update_lines();
    // Watches run after every refresh, even when no level changed, so a watch has to compare for
    // itself if it cares about changes. One that drives a pin enters refresh again from inside
    // this loop.
    for (unsigned i = 0; i < g_watch_count; i++) g_watches[i].fn(g_watches[i].ctx);
}

void require_word(const char* block, uint32_t address, unsigned width) {
    if (width != 4)
        sim_fatal("gpio: %u-byte access of 0x%08X (%s): 32-bit accesses only", width, address, block);
}

// EGPIO registers, reads included, stop the run while their block's clock gate is off. The Hp gate
// is in clock-enable register 3, the Ulp gate in the ULP register. The pad, Uulp and
// power-management handlers make no such check.
void require_gate(unsigned type, uint32_t address) {
    const bool on = type == 0 ? sim_chip_gate_on(SIM_CHIP_CLK_ENABLE_SET_REG3, kHpGateBit)
                              : sim_chip_gate_on(SIM_CHIP_ULP_MISC_SOFT_SET_REG, kUlpGateBit);
    if (!on) {
        sim_fatal("gpio: access of 0x%08X while the %s GPIO clock is off", address, type == 0 ? "Hp" : "Ulp");
    }
}

// ---- EGPIO pin registers (ctx: 0 Hp, 1 Ulp) ----
uint32_t egpio_pin_read(void* ctx, uint32_t offset, unsigned width) {
    const unsigned type = (unsigned)(uintptr_t)ctx;
    const uint32_t base = type == 0 ? kHpEgpio : kUlpEgpio;
    require_word("EGPIO", base + offset, width);
    require_gate(type, base + offset);
    // Each pin takes 16 bytes: offset 0x54 is pin 5, register offset 4.
    const unsigned n = offset / 16;
    const Pin& p = pins((SimChipGpioGroup)type)[n];
    switch (offset % 16) {
        case 0:
            return p.config;
        case 4:
            // Reads the pin, not the latch: an output that is held low from outside reads 0
            // although 1 was written, and any pin reads 0 while its receiver is off.
            return receiver_on((SimChipGpioGroup)type, n) && p.level ? 1u : 0u;
    }
    sim_fatal("gpio: read of 0x%08X: only GPIO_CONFIG_REG and BIT_LOAD_REG are modelled", base + offset);
}

void egpio_pin_write(void* ctx, uint32_t offset, unsigned width, uint32_t value) {
    const unsigned type = (unsigned)(uintptr_t)ctx;
    const uint32_t base = type == 0 ? kHpEgpio : kUlpEgpio;
    require_word("EGPIO", base + offset, width);
    require_gate(type, base + offset);
    Pin& p = pins((SimChipGpioGroup)type)[offset / 16];
    switch (offset % 16) {
        case 0:
            // Only the direction bit, the function field and bit 1 are kept; higher bits written
            // here read back as 0.
            p.config = value & 0x3Fu;
            break;
        case 4:
            p.latch = value & 1u;
            break;
        default:
            sim_fatal("gpio: write of 0x%08X: only GPIO_CONFIG_REG and BIT_LOAD_REG are modelled",
                      base + offset);
    }
    refresh();
}

// ---- EGPIO interrupt units ----
uint32_t unit_read(void* ctx, uint32_t offset, unsigned width) {
    const unsigned type = (unsigned)(uintptr_t)ctx;
    const uint32_t address = (type == 0 ? kHpEgpio : kUlpEgpio) + kUnitOffset + offset;
    require_word("EGPIO interrupt unit", address, width);
    require_gate(type, address);
    // Each unit takes 8 bytes, control at +0 and status at +4, so offset 0x1C is the status of
    // unit 3. The mask is not part of what a status read returns.
    const Unit& u = g.units[type][offset / 8];
    return offset % 8 == 0 ? u.ctrl : u.status;
}

void unit_write(void* ctx, uint32_t offset, unsigned width, uint32_t value) {
    const unsigned type = (unsigned)(uintptr_t)ctx;
    const uint32_t address = (type == 0 ? kHpEgpio : kUlpEgpio) + kUnitOffset + offset;
    require_word("EGPIO interrupt unit", address, width);
    require_gate(type, address);
    Unit& u = g.units[type][offset / 8];
    if (offset % 8 == 0) {
        // Keeps the pin selection (bits 8-13) and the two edge enables (bits 2 and 3).
        u.ctrl = value & 0x3F0Cu;
    } else {
        // Bit 3 masks and bit 4 unmasks the unit, so a write with both has no defined outcome in
        // the model and ends the run.
        if ((value & (3u << 3)) == (3u << 3))
            sim_fatal("gpio: 0x%08X: mask set and clear in one write", address);
        // Status bits are cleared by writing 1 to them. Writing 0x17 clears all three and unmasks
        // the unit in the same access.
        u.status &= ~(value & 7u);
        if (value & (1u << 3)) u.masked = true;
        if (value & (1u << 4)) u.masked = false;
    }
    refresh();
}

// ---- Pads ----
uint32_t hp_pad_read(void*, uint32_t offset, unsigned width) {
    require_word("Hp pad", kHpPads + offset, width);
    return g.hp_pad[offset / 4];
}
void hp_pad_write(void*, uint32_t offset, unsigned width, uint32_t value) {
    require_word("Hp pad", kHpPads + offset, width);
    // Bits 2 and 3 are not kept. The model uses bit 4, the receiver, and bits 6-7, the pull, so a
    // pad write can move a level and latch an edge.
    g.hp_pad[offset / 4] = value & 0xF3u;
    refresh();
}
uint32_t ulp_pad_read(void*, uint32_t offset, unsigned width) {
    require_word("Ulp pad", kUlpPads + offset, width);
    return g.ulp_pad[offset / 4];
}
void ulp_pad_write(void*, uint32_t offset, unsigned width, uint32_t value) {
    require_word("Ulp pad", kUlpPads + offset, width);
    // The three words differ: offset 0 holds the fields of two pin groups, offset 4 those of one,
    // and offset 8 one receiver bit per pin, hence a mask for each.
    g.ulp_pad[offset / 4] = offset == 8   ? (value & 0xFFFu)
                            : offset == 0 ? (value & 0xF3F3u)
                                          : (value & 0xF3u);
    refresh();
}
uint32_t uulp_pad_read(void*, uint32_t offset, unsigned width) {
    require_word("Uulp pin", kUulpPads + offset, width);
    return g.uulp[offset / 4].config;
}
void uulp_pad_write(void*, uint32_t offset, unsigned width, uint32_t value) {
    require_word("Uulp pin", kUulpPads + offset, width);
    // This one register carries function, receiver, output disable and output value, so the
    // refresh may change both the level and who drives it.
    g.uulp[offset / 4].config = value & 0x3Fu;
    refresh();
}

// ---- The power-management interrupt block ----
uint32_t npss_read(void*, uint32_t offset, unsigned width) {
    require_word("power-management GPIO interrupts", kNpss + offset, width);
    switch (offset) {
        case 0x00:
        case 0x04:
            return g.npss_mask;
        case 0x08:
            return 0;
        case 0x0C:
            return g.npss_status;
        case 0x10:
            return g.npss_edges;
        // Live levels with pin n at bit n, not at n + 1 as in the status word; a pin with its
        // receiver off reads 0.
        case 0x14: {
            uint32_t levels = 0;
            for (unsigned n = 0; n < SIM_CHIP_GPIO_UULP_PINS; n++) {
                if (receiver_on(SimChipGpioUulp, n) && g.uulp[n].level) levels |= 1u << n;
            }
            return levels;
        }
    }
    sim_fatal("gpio: read of 0x%08X", kNpss + offset);
}
// Writing 1 acts on a bit and 0 leaves it: offset 0x00 masks, 0x04 unmasks, 0x08 clears status.
// Unmasking pin 0 means writing 0x2 to offset 0x04. The edge selection at 0x10 is replaced as a
// whole.
void npss_write(void*, uint32_t offset, unsigned width, uint32_t value) {
    require_word("power-management GPIO interrupts", kNpss + offset, width);
    switch (offset) {
        case 0x00:
            g.npss_mask |= value & kNpssPinBits;
            break;
        case 0x04:
            g.npss_mask &= ~value;
            break;
        case 0x08:
            g.npss_status &= ~value;
            break;
        case 0x10:
            g.npss_edges = value & 0x1F1Fu;
            break;
        default:
            sim_fatal("gpio: write of 0x%08X to 0x%08X, a read-only register", value, kNpss + offset);
    }
    refresh();
}

uint32_t ulp_on_soc_read(void*, uint32_t offset, unsigned width) {
    require_word("Ulp-on-SoC function", kUlpOnSoc + offset, width);
    return g.ulp_on_soc[offset / 4];
}
// Only the 3-bit function is kept. No refresh follows because no level is computed from it.
void ulp_on_soc_write(void*, uint32_t offset, unsigned width, uint32_t value) {
    require_word("Ulp-on-SoC function", kUlpOnSoc + offset, width);
    g.ulp_on_soc[offset / 4] = value & 7u;
}

constexpr SimBusOps kEgpioPinOps = {egpio_pin_read, egpio_pin_write};
constexpr SimBusOps kUnitOps = {unit_read, unit_write};
constexpr SimBusOps kHpPadOps = {hp_pad_read, hp_pad_write};
constexpr SimBusOps kUlpPadOps = {ulp_pad_read, ulp_pad_write};
constexpr SimBusOps kUulpPadOps = {uulp_pad_read, uulp_pad_write};
constexpr SimBusOps kNpssOps = {npss_read, npss_write};
constexpr SimBusOps kUlpOnSocOps = {ulp_on_soc_read, ulp_on_soc_write};

// Builds the power-up state. The configurations and board pulls have to be in place before the
// levels are computed, and storing those levels directly keeps the first refresh from seeing false
// edges. Outside drives are dropped, while the watches survive because they are kept outside g.
void reset_state() {
    g = State{};
    for (unsigned group = 0; group < 3; group++) {
        for (unsigned n = 0; n < kPinCount[group]; n++) {
            // Hp/Ulp pins start as inputs; Uulp pins with their output disabled.
            pins((SimChipGpioGroup)group)[n].config = group < 2 ? 1u : (1u << 4);
        }
    }
    for (auto& type : g.units) {
        for (Unit& u : type) u.masked = true;
    }
    g.npss_mask = kNpssPinBits;
    // Uulp pins 0-3 and Ulp pin 1 are pulled up by the board, so after a reset they settle high;
    // the other pins, with nothing driving or pulling them, settle low.
    for (unsigned n = 0; n < 4; n++) g.uulp[n].board = SimChipGpioPullUp;
    g.ulp[1].board = SimChipGpioPullUp;
    // Levels as they settle at power-up: no edges.
    for (unsigned group = 0; group < 3; group++) {
        for (unsigned n = 0; n < kPinCount[group]; n++) {
            pins((SimChipGpioGroup)group)[n].level = compute_level((SimChipGpioGroup)group, n);
        }
    }
}

}  // namespace

extern "C" {

// Sets the power-up state before mapping, so the first access already finds valid registers. The
// context 0 or 1 tells the shared EGPIO handlers which block they serve. Later calls do nothing
// and do not reset the state.
void sim_chip_gpio_attach(void) {
    static bool attached = false;
    if (attached) return;
    attached = true;
    reset_state();
    sim_bus_map(kHpEgpio, 16 * SIM_CHIP_GPIO_HP_PINS, "Hp EGPIO pins", &kEgpioPinOps, (void*)0);
    sim_bus_map(kHpEgpio + kUnitOffset, 8 * kUnits, "Hp EGPIO interrupt units", &kUnitOps, (void*)0);
    sim_bus_map(kUlpEgpio, 16 * SIM_CHIP_GPIO_ULP_PINS, "Ulp EGPIO pins", &kEgpioPinOps, (void*)1);
    sim_bus_map(kUlpEgpio + kUnitOffset, 8 * kUnits, "Ulp EGPIO interrupt units", &kUnitOps, (void*)1);
    sim_bus_map(kHpPads, 4 * SIM_CHIP_GPIO_HP_PINS, "Hp pads", &kHpPadOps, nullptr);
    sim_bus_map(kUlpPads, 12, "Ulp pads", &kUlpPadOps, nullptr);
    sim_bus_map(kUulpPads, 4 * SIM_CHIP_GPIO_UULP_PINS, "Uulp pins", &kUulpPadOps, nullptr);
    sim_bus_map(kNpss, 0x18, "power-management GPIO interrupts", &kNpssOps, nullptr);
    sim_bus_map(kUlpOnSoc, 4 * SIM_CHIP_GPIO_ULP_PINS, "Ulp-on-SoC functions", &kUlpOnSocOps, nullptr);
}

// reset_state clears the statuses without touching the interrupt lines, so they are brought in
// step here. The watches are not called.
void sim_chip_gpio_reset(void) {
    reset_state();
    update_lines();
}

// Goes through refresh, so a changed level latches edges and raises interrupts just as a register
// write would. SimChipGpioDriveNone lets go of the pin, which then follows the chip's output or
// the pulls.
void sim_chip_gpio_drive(SimChipGpioGroup group, unsigned pin, SimChipGpioDrive drive) {
    pin_of(group, pin).outside = drive;
    refresh();
}

// The electrical level, whether or not the pin's receiver lets the firmware see it.
bool sim_chip_gpio_level(SimChipGpioGroup group, unsigned pin) {
    return pin_of(group, pin).level;
}

bool sim_chip_gpio_chip_drives(SimChipGpioGroup group, unsigned pin) {
    bool value = false;
    return chip_drives(group, pin_of(group, pin), &value);
}

// What the chip tries to output. It can differ from sim_chip_gpio_level when the outside holds the
// pin low against a high output.
SimChipGpioDrive sim_chip_gpio_chip_output(SimChipGpioGroup group, unsigned pin) {
    bool value = false;
    if (!chip_drives(group, pin_of(group, pin), &value)) return SimChipGpioDriveNone;
    return value ? SimChipGpioDriveHigh : SimChipGpioDriveLow;
}

// There is room for four watches and no way to remove one, so ctx has to stay valid for the rest
// of the run. The callback is first run at the next refresh, not at registration.
void sim_chip_gpio_add_watch(void (*fn)(void* ctx), void* ctx) {
    if (g_watch_count == sizeof(g_watches) / sizeof(g_watches[0])) sim_fatal("gpio: too many watches");
    g_watches[g_watch_count++] = {fn, ctx};
}

SimChipGpioPullKind sim_chip_gpio_pad_pull(SimChipGpioGroup group, unsigned pin) {
    // Called only for its range check, since pad_pull indexes the pad words without one.
    pin_of(group, pin);
    return pad_pull(group, pin);
}

// The board's pull counts only while nothing drives the pin and the pad's own pull is off.
// Changing it can then flip the level and latch an edge.
void sim_chip_gpio_set_board_pull(SimChipGpioGroup group, unsigned pin, SimChipGpioPullKind pull) {
    pin_of(group, pin).board = pull;
    refresh();
}

}  // extern "C"

extern "C" {

unsigned sim_chip_gpio_function(SimChipGpioGroup group, unsigned pin) {
    const Pin& p = pin_of(group, pin);
    return group == SimChipGpioUulp ? (p.config & 7u) : ((p.config >> 2) & 0xFu);
}

// Both bits mean "no output" when set: bit 4 for Uulp, bit 0 for the others. The function is not
// considered, so this can be true for a pin that sim_chip_gpio_chip_drives reports as not driven.
bool sim_chip_gpio_output_enabled(SimChipGpioGroup group, unsigned pin) {
    const Pin& p = pin_of(group, pin);
    return group == SimChipGpioUulp ? (p.config & (1u << 4)) == 0 : (p.config & 1u) == 0;
}

}  // extern "C"
