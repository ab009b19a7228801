// Pin configuration, reads, open-drain driving, the edge-interrupt table and the GPIO interrupt
// handlers of the three pin groups.
//
// The handlers acknowledge an interrupt before they call its callback: an edge that arrives while the
// callback runs then latches again and is delivered, where acknowledging afterwards would lose it.
#include <tovi_hal/tovi_hal_gpio.h>

#include <stddef.h>

#include <chip_regs.h>
#include <tovi/core/check.h>
#include <tovi/core/kernel.h>

namespace {

// Hp and Ulp groups: the same EGPIO layout at two bases.
constexpr uint32_t kEgpioBase[2] = {0x46130000u, 0x2404C000u};  // gpio_hp_ulp_peripheral
// Every Hp or Ulp pin has a 16-byte block, with the configuration word at offset 0 and the pin
// value word at offset 4. Ulp pin 3 is configured at 0x2404C030 and read at 0x2404C034.
constexpr uint32_t kPinStride = 16;
constexpr uint32_t kBitLoadOffset = 4;
// Interrupt units follow at 8-byte steps, a control word and then a status word: unit 3 has its
// control at base + 0x1218 and its status at base + 0x121C.
constexpr uint32_t kIntrUnitOffset = 0x1200u;
constexpr uint32_t kIntrUnitStride = 8;
constexpr uint32_t kIntrStatusOffset = 4;

constexpr uint32_t kConfigDirection = 1u << 0;  // 1: input
constexpr uint32_t kConfigModeShift = 2;
constexpr uint32_t kConfigModeMask = 0xFu << kConfigModeShift;

constexpr uint32_t kIntrCtrlRise = 1u << 2;
constexpr uint32_t kIntrCtrlFall = 1u << 3;
constexpr uint32_t kIntrCtrlPinShift = 8;
constexpr uint32_t kIntrCtrlPortShift = 12;
constexpr uint32_t kIntrStatusAck = 0x7u;  // interrupt, rise, fall: write 1 to clear
// Masking is inverted with respect to enabling: setting the mask silences the unit, clearing it
// lets interrupts through.
constexpr uint32_t kIntrStatusMaskSet = 1u << 3;
constexpr uint32_t kIntrStatusMaskClear = 1u << 4;
constexpr uint32_t kIntrStatusInterrupt = 1u << 0;

// The unit's port field is 2 bits wide: Hp pins from 64 on cannot be selected.
constexpr uint8_t kInterruptPinLimit = 64;

// Hp pads.
constexpr uint32_t kHpPadBase = 0x46004000u;
constexpr uint32_t kPadDriveMask = 0x3u;
constexpr uint32_t kPadReceiverEnable = 1u << 4;
constexpr uint32_t kPadSlewShift = 5;
constexpr uint32_t kPadPullShift = 6;
// The receiver enable bit is left out because the pad functions turn it on separately. The drive
// bits are in the mask but never in the new value, so they end up 0.
constexpr uint32_t kPadFieldMask = kPadDriveMask | (1u << kPadSlewShift) | (0x3u << kPadPullShift);

// Ulp pads: pull, slew and drive per group of four pins, receiver enable per pin.
constexpr uint32_t kUlpPadBase = 0x2404A000u;
constexpr uint32_t kUlpPadReceiverEnable = 0x2404A008u;

// Uulp pins and the power-management interrupt block.
constexpr uint32_t kUulpPadBase = 0x2404861Cu;
constexpr uint32_t kUulpModeMask = 0x7u;
constexpr uint32_t kUulpReceiverEnable = 1u << 3;
constexpr uint32_t kUulpOutputDisable = 1u << 4;
constexpr uint32_t kUulpOutputValue = 1u << 5;
constexpr uint32_t kNpssIntrBase = 0x12080000u;
// Bit positions differ between these registers. For pin n, mask, clear and status use bit n + 1,
// the input level uses bit n, and edge select uses bit n for rising and bit n + 8 for falling
// edges.
constexpr uint32_t kNpssMaskSet = kNpssIntrBase + 0x00u;
constexpr uint32_t kNpssMaskClear = kNpssIntrBase + 0x04u;
constexpr uint32_t kNpssClear = kNpssIntrBase + 0x08u;
constexpr uint32_t kNpssStatus = kNpssIntrBase + 0x0Cu;
constexpr uint32_t kNpssEdgeSelect = kNpssIntrBase + 0x10u;
constexpr uint32_t kNpssInputLevel = kNpssIntrBase + 0x14u;
constexpr uint32_t kNpssUnsupportedPin = 1u << 5;  // Uulp pin 4

// Ulp function offered to the SoC pads.
constexpr uint32_t kUlpOnSocBase = 0x24041460u;

// The pin type indexes the two-entry base table directly, so callers must have ruled out Uulp pins
// before they come here.
uint32_t config_reg(const GpioPin* pin) {
    return kEgpioBase[pin->type] + kPinStride * pin->pin;
}
uint32_t bit_load_reg(const GpioPin* pin) {
    return config_reg(pin) + kBitLoadOffset;
}
// The unit number is the same as the slot index in gpio_interrupt.hp_ulp; it has no fixed relation
// to the pin number.
uint32_t intr_ctrl_reg(GpioType type, uint32_t unit) {
    return kEgpioBase[type] + kIntrUnitOffset + kIntrUnitStride * unit;
}
uint32_t intr_status_reg(GpioType type, uint32_t unit) {
    return intr_ctrl_reg(type, unit) + kIntrStatusOffset;
}
uint32_t uulp_pad_reg(const GpioPin* pin) {
    return kUulpPadBase + 4u * pin->pin;
}

bool is_hp_or_ulp(const GpioPin* pin) {
    return pin->type == GpioTypeHp || pin->type == GpioTypeUlp;
}

// Holds the critical section from construction to the end of the enclosing scope, whichever way
// that is left. It must be a named local: an unnamed temporary would release it at the end of its
// own statement.
struct Critical {
    __ToviCriticalInfo info = __tovi_critical_enter();
    ~Critical() { __tovi_critical_exit(info); }
};

void init_hp_pad(const GpioPin* pin, GpioPull pull, GpioSpeed speed) {
    const uint32_t reg = kHpPadBase + 4u * pin->pin;
    // Speed goes to bit 5 and pull to bits 6 and 7: a speed value of 1 with a pull value of 2
    // gives 0xA0.
    const uint32_t fields = ((uint32_t)speed << kPadSlewShift) | ((uint32_t)pull << kPadPullShift);
    reg_modify32(reg, kPadFieldMask, kPadReceiverEnable | fields);
}

// Pull and speed apply to a whole group of four pins, so configuring one pin also changes its
// three neighbours; the last call wins. Only the receiver enable is individual.
void init_ulp_pad(const GpioPin* pin, GpioPull pull, GpioSpeed speed) {
    reg_set_bits32(kUlpPadReceiverEnable, 1u << pin->pin);
    // Each register holds two groups, one per byte. Pin 6 is in group 1, the second byte of the
    // first register (shift 8); pin 9 is in group 2, the first byte of the register at 0x2404A004
    // (shift 0).
    const uint32_t group = pin->pin / 4u;
    const uint32_t reg = kUlpPadBase + 4u * (group / 2u);
    const uint32_t shift = 8u * (group % 2u);
    const uint32_t fields = ((uint32_t)speed << kPadSlewShift) | ((uint32_t)pull << kPadPullShift);
    reg_modify32(reg, kPadFieldMask << shift, fields << shift);
}

void run_hp_ulp_callback(GpioType type, uint32_t slot) {
    volatile GpioHpUlpInterrupt& entry = gpio_interrupt.hp_ulp[type][slot];
    // The pointer is read from the volatile entry once, so the value tested for null is the value
    // called. The entry is not touched after the call, which lets a callback remove its own
    // registration.
    const GpioExtiCallback callback = entry.callback;
    if (callback != nullptr) callback(entry.context);
}

}  // namespace

extern "C" {

// Shared between the add and remove functions, which change it inside a critical section, and the
// interrupt handlers. It starts zeroed, so every slot begins free. Hp and Ulp entries are assigned
// by search, Uulp entries are indexed by pin number.
volatile GpioInterrupt gpio_interrupt;

// Takes no critical section itself; tovi_hal_gpio_init_ex already holds one around the register
// updates.
void tovi_hal_gpio_init_hp_ulp(const GpioPin* pin, GpioMode mode, GpioAltFn alt_fn) {
    tovi_assert(is_hp_or_ulp(pin));
    const uint32_t config = config_reg(pin);
    const uint32_t mode_bits = ((uint32_t)alt_fn << kConfigModeShift) & kConfigModeMask;
    switch (mode) {
        case GpioModeInput:
            reg_modify32(config, kConfigModeMask, mode_bits | kConfigDirection);
            break;
        case GpioModeOutputPushPull:
            // Clearing the direction bit makes the pin drive at once, with whatever output value
            // it already holds.
            reg_modify32(config, kConfigModeMask | kConfigDirection, mode_bits);
            break;
        case GpioModeOutputOpenDrain:
            // The output value is preset to 0 before the line is ever driven.
            reg_modify32(config, kConfigModeMask, mode_bits | kConfigDirection);
            reg_write32(bit_load_reg(pin), 0);
            break;
        default:
            tovi_crash(TOVI_CRASH_KIND_FATAL);
    }
}

void tovi_hal_gpio_init_uulp(const GpioPin* pin, GpioMode mode, GpioAltFn alt_fn) {
    tovi_assert(pin->type == GpioTypeUulp);
    const uint32_t reg = uulp_pad_reg(pin);
    const uint32_t base = ((uint32_t)alt_fn & kUulpModeMask) | kUulpReceiverEnable;
    // The mode and receiver bits are rebuilt from the arguments; the other bits, including the
    // output value, are carried over unless the chosen mode changes them.
    const uint32_t keep = reg_read32(reg) & ~(kUulpModeMask | kUulpReceiverEnable);
    switch (mode) {
        case GpioModeInput:
            reg_write32(reg, keep | base | kUulpOutputDisable);
            break;
        case GpioModeOutputPushPull:
            reg_write32(reg, (keep & ~kUulpOutputDisable) | base);
            break;
        case GpioModeOutputOpenDrain:
            // Output value 0 and output disable go out in one write, so the pin is released and
            // ready to pull low as soon as its output is enabled.
            reg_write32(reg, (keep & ~kUulpOutputValue) | base | kUulpOutputDisable);
            break;
        default:
            tovi_crash(TOVI_CRASH_KIND_FATAL);
    }
}

void tovi_hal_gpio_init_ex(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed,
                           GpioAltFn alt_fn) {
    tovi_check(pin != nullptr);
    // Needed because some registers are shared between pins, such as the Ulp pad groups and the
    // Ulp receiver enable: an interrupted read-modify-write could undo another pin's setting.
    Critical critical;
    switch (pin->type) {
        case GpioTypeHp:
            init_hp_pad(pin, pull, speed);
            tovi_hal_gpio_init_hp_ulp(pin, mode, alt_fn);
            break;
        case GpioTypeUlp:
            init_ulp_pad(pin, pull, speed);
            tovi_hal_gpio_init_hp_ulp(pin, mode, alt_fn);
            break;
        case GpioTypeUulp:
            // Uulp pins get no pull setting here, so a request for one is refused instead of being
            // dropped silently. The speed argument is ignored for them.
            tovi_check(pull == GpioPullNo);
            tovi_hal_gpio_init_uulp(pin, mode, alt_fn);
            break;
        default:
            tovi_crash(TOVI_CRASH_KIND_FATAL);
    }
}

void tovi_hal_gpio_init(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    tovi_hal_gpio_init_ex(pin, mode, pull, speed, GpioAltFnUnused);
}

void tovi_hal_gpio_init_simple(const GpioPin* pin, GpioMode mode) {
    tovi_hal_gpio_init(pin, mode, GpioPullNo, GpioSpeedLow);
}

void tovi_hal_gpio_enable_ulp_on_hp(const GpioPin* pin, GpioAltFn alt_fn) {
    tovi_check(pin != nullptr);
    tovi_check(pin->type == GpioTypeUlp);
    // One word per pin, so pin 5 is at 0x24041474. Only the low three bits of the function number
    // are kept.
    reg_modify32(kUlpOnSocBase + 4u * pin->pin, 0x7u, (uint32_t)alt_fn & 0x7u);
}

// The pin must have been set up as open drain first, which fixes its output value at 0. From then
// on only the driver is switched: true releases the line, so a pull-up or another device decides
// its level, and false pulls it low.
void tovi_hal_gpio_write_open_drain(const GpioPin* pin, bool state) {
    tovi_check(pin != nullptr);
    switch (pin->type) {
        case GpioTypeHp:
        case GpioTypeUlp:
            reg_modify32(config_reg(pin), kConfigDirection, state ? kConfigDirection : 0u);
            break;
        case GpioTypeUulp:
            reg_modify32(uulp_pad_reg(pin), kUulpOutputDisable, state ? kUulpOutputDisable : 0u);
            break;
        default:
            tovi_crash(TOVI_CRASH_KIND_FATAL);
    }
}

bool tovi_hal_gpio_read(const GpioPin* pin) {
    tovi_check(pin != nullptr);
    switch (pin->type) {
        case GpioTypeHp:
        case GpioTypeUlp:
            return reg_read32(bit_load_reg(pin)) != 0;
        case GpioTypeUulp:
            // The level register has pin n at bit n, unlike the status register: pin 2 is bit 2
            // here but bit 3 there.
            return ((reg_read32(kNpssInputLevel) >> pin->pin) & 1u) != 0;
        default:
            tovi_crash(TOVI_CRASH_KIND_FATAL);
    }
}

// A null callback marks a slot as free. The search and the filling of the entry must happen in the
// same critical section, or two callers could be given the same slot.
uint8_t tovi_hal_gpio_get_free_interrupt_index_hp_ulp(const GpioPin* pin) {
    tovi_assert(is_hp_or_ulp(pin));
    for (uint8_t i = 0; i < TOVI_HAL_GPIO_HP_ULP_SLOTS; i++) {
        if (gpio_interrupt.hp_ulp[pin->type][i].callback == nullptr) return i;
    }
    tovi_crash("Maximum HP/ULP interrupt count exceeded");
}

// Matches the GpioPin pointer, not the pin number, so removal needs the same object that was
// registered. A pin registered twice occupies two slots, and the lowest one is found first.
uint8_t tovi_hal_gpio_get_configured_interrupt_index_hp_ulp(const GpioPin* pin) {
    tovi_assert(is_hp_or_ulp(pin));
    for (uint8_t i = 0; i < TOVI_HAL_GPIO_HP_ULP_SLOTS; i++) {
        if (gpio_interrupt.hp_ulp[pin->type][i].gpio == pin) return i;
    }
    tovi_crash("HP/ULP Gpio not configured as interrupt source");
}

void tovi_hal_gpio_add_int_callback_hp_ulp(const GpioPin* pin, GpioCondition cond, GpioExtiCallback callback,
                                           void* context) {
    tovi_assert(is_hp_or_ulp(pin));
    tovi_check(pin->pin < kInterruptPinLimit);
    uint32_t edges;
    switch (cond) {
        case GpioConditionRise:
            edges = kIntrCtrlRise;
            break;
        case GpioConditionFall:
            edges = kIntrCtrlFall;
            break;
        case GpioConditionRiseFall:
            edges = kIntrCtrlRise | kIntrCtrlFall;
            break;
        default:
            tovi_crash(TOVI_CRASH_KIND_FATAL);
    }
    const uint8_t slot = tovi_hal_gpio_get_free_interrupt_index_hp_ulp(pin);
    volatile GpioHpUlpInterrupt& entry = gpio_interrupt.hp_ulp[pin->type][slot];
    // The entry is complete before the unit is programmed and unmasked, so an interrupt that fires
    // immediately finds its callback and context.
    entry.gpio = pin;
    entry.context = context;
    entry.callback = callback;
    // Pin 37 becomes port 2, pin 5; with the rising edge selected the control word is 0x2504.
    const uint32_t port = pin->pin / 16u;
    const uint32_t pin_in_port = pin->pin % 16u;
    reg_write32(intr_ctrl_reg(pin->type, slot),
                (port << kIntrCtrlPortShift) | (pin_in_port << kIntrCtrlPinShift) | edges);
    // A plain write, not a read-modify-write: writing back latched status bits as 1 would
    // acknowledge them.
    reg_write32(intr_status_reg(pin->type, slot), kIntrStatusMaskClear);
}

void tovi_hal_gpio_add_int_callback_uulp(const GpioPin* pin, GpioCondition cond, GpioExtiCallback callback,
                                         void* context) {
    tovi_assert(pin->type == GpioTypeUulp);
    tovi_assert(pin->pin < TOVI_HAL_GPIO_UULP_SLOTS);
    const uint32_t n = pin->pin;
    uint32_t edges;
    switch (cond) {
        case GpioConditionRise:
            edges = 1u << n;
            break;
        case GpioConditionFall:
            edges = 1u << (n + 8u);
            break;
        case GpioConditionRiseFall:
            edges = (1u << n) | (1u << (n + 8u));
            break;
        default:
            tovi_crash(TOVI_CRASH_KIND_FATAL);
    }
    // The pin number is the index, so adding a callback again for the same pin replaces the
    // earlier one.
    volatile GpioUulpInterrupt& entry = gpio_interrupt.uulp[n];
    entry.context = context;
    entry.callback = callback;
    // Edge bits are added to those already set. Pin 2 on both edges sets 0x404 here and then
    // clears mask bit 3. Unmasking comes last, once the entry and the edges are in place.
    reg_set_bits32(kNpssEdgeSelect, edges);
    reg_write32(kNpssMaskClear, 1u << (n + 1u));
}

void tovi_hal_gpio_add_int_callback(const GpioPin* pin, GpioCondition cond, GpioExtiCallback callback,
                                    void* context) {
    tovi_check(pin != nullptr);
    // A null callback would leave the slot looking free while its unit is live, and the next
    // registration would take it over.
    tovi_check(callback != nullptr);
    Critical critical;
    switch (pin->type) {
        case GpioTypeHp:
        case GpioTypeUlp:
            tovi_hal_gpio_add_int_callback_hp_ulp(pin, cond, callback, context);
            break;
        case GpioTypeUulp:
            tovi_hal_gpio_add_int_callback_uulp(pin, cond, callback, context);
            break;
        default:
            tovi_crash(TOVI_CRASH_KIND_FATAL);
    }
}

void tovi_hal_gpio_remove_int_callback(const GpioPin* pin) {
    tovi_check(pin != nullptr);
    Critical critical;
    switch (pin->type) {
        case GpioTypeHp:
        case GpioTypeUlp: {
            const uint8_t slot = tovi_hal_gpio_get_configured_interrupt_index_hp_ulp(pin);
            // The unit is silenced before its entry is cleared and the slot can be handed out
            // again. A pin that was never registered has already crashed in the lookup above.
            reg_write32(intr_status_reg(pin->type, slot), kIntrStatusMaskSet);
            reg_clear_bits32(intr_ctrl_reg(pin->type, slot), kIntrCtrlRise | kIntrCtrlFall);
            volatile GpioHpUlpInterrupt& entry = gpio_interrupt.hp_ulp[pin->type][slot];
            entry.callback = nullptr;
            entry.context = nullptr;
            // Cleared so that a later lookup of this pin cannot match the released slot.
            entry.gpio = nullptr;
            break;
        }
        case GpioTypeUulp: {
            // Entries exist for pins 0-3 only.
            tovi_assert(pin->pin < TOVI_HAL_GPIO_UULP_SLOTS);
            const uint32_t n = pin->pin;
            // All Uulp pins share this register, so the update relies on the critical section.
            // Removing a pin that has no callback is harmless here, unlike for Hp and Ulp.
            reg_clear_bits32(kNpssEdgeSelect, (1u << n) | (1u << (n + 8u)));
            reg_write32(kNpssMaskSet, 1u << (n + 1u));
            volatile GpioUulpInterrupt& entry = gpio_interrupt.uulp[n];
            entry.callback = nullptr;
            entry.context = nullptr;
            break;
        }
        default:
            tovi_crash(TOVI_CRASH_KIND_FATAL);
    }
}

// Hp pin units 0-7, one line each.
#define TOVI_HAL_GPIO_HP_HANDLER(line, unit)                            \
    void IRQ0##line##_Handler(void) {                                   \
        reg_write32(intr_status_reg(GpioTypeHp, unit), kIntrStatusAck); \
        run_hp_ulp_callback(GpioTypeHp, unit);                          \
    }
TOVI_HAL_GPIO_HP_HANDLER(52, 0)
TOVI_HAL_GPIO_HP_HANDLER(53, 1)
TOVI_HAL_GPIO_HP_HANDLER(54, 2)
TOVI_HAL_GPIO_HP_HANDLER(55, 3)
TOVI_HAL_GPIO_HP_HANDLER(56, 4)
TOVI_HAL_GPIO_HP_HANDLER(57, 5)
TOVI_HAL_GPIO_HP_HANDLER(58, 6)
TOVI_HAL_GPIO_HP_HANDLER(59, 7)
#undef TOVI_HAL_GPIO_HP_HANDLER

// All eight Ulp units share one line.
void IRQ018_Handler(void) {
    // Status is read afresh for each unit. An edge that latches in a later unit while an earlier
    // callback runs is therefore served in the same pass.
    for (uint32_t unit = 0; unit < TOVI_HAL_GPIO_HP_ULP_SLOTS; unit++) {
        const uint32_t status = intr_status_reg(GpioTypeUlp, unit);
        if ((reg_read32(status) & kIntrStatusInterrupt) == 0) continue;
        reg_write32(status, kIntrStatusAck);
        run_hp_ulp_callback(GpioTypeUlp, unit);
    }
}

// The power-management block's pins; pin n is status bit n + 1.
void IRQ021_Handler(void) {
    for (uint32_t n = 0; n < TOVI_HAL_GPIO_UULP_SLOTS; n++) {
        const uint32_t bit = 1u << (n + 1u);
        if ((reg_read32(kNpssStatus) & bit) == 0) continue;
        // Only this pin's bit is written, so events pending on the other pins stay latched for
        // their own turn.
        reg_write32(kNpssClear, bit);
        volatile GpioUulpInterrupt& entry = gpio_interrupt.uulp[n];
        const GpioExtiCallback callback = entry.callback;
        if (callback != nullptr) callback(entry.context);
    }
    // Checked after the supported pins have been served. Pin 4 has no entry in the table, so there
    // is no callback its event could go to.
    if ((reg_read32(kNpssStatus) & kNpssUnsupportedPin) != 0) tovi_crash("Not present");
}

// Group interrupts: never enabled in this system.
void IRQ050_Handler(void) {
    tovi_crash("Not implemented");
}
void IRQ051_Handler(void) {
    tovi_crash("Not implemented");
}
void IRQ019_Handler(void) {
    tovi_crash("Not implemented");
}

}  // extern "C"
