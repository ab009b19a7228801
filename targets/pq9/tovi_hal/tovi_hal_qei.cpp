// The encoder's interrupt-driven state machine: a position-reset or position-match interrupt means
// the knob started to move; from then on the velocity counter's windows report the movement, and a
// window below the velocity compare value means it stopped.
#include <tovi_hal/tovi_hal_qei.h>

#include <chip_regs.h>
#include <tovi/core/check.h>

#include <tovi_hal/tovi_hal_bus.h>
#include <tovi_hal/tovi_hal_gpio.h>
#include <tovi_hal/tovi_hal_interrupt.h>
#include <tovi_hal/tovi_hal_pins.h>

namespace {

constexpr uint32_t kBase = 0x47060000u;
constexpr uint32_t kCtrlSet = kBase + 0x04u;
constexpr uint32_t kCtrlReset = kBase + 0x08u;
constexpr uint32_t kCntlrInit = kBase + 0x0Cu;
constexpr uint32_t kPositionCnt = kBase + 0x18u;
constexpr uint32_t kIntrStatus = kBase + 0x28u;
constexpr uint32_t kIntrAck = kBase + 0x2Cu;
constexpr uint32_t kIntrMask = kBase + 0x30u;
constexpr uint32_t kIntrUnmask = kBase + 0x34u;
constexpr uint32_t kClkFreq = kBase + 0x38u;
constexpr uint32_t kDeltaTime = kBase + 0x3Cu;
constexpr uint32_t kVelocity = kBase + 0x44u;
constexpr uint32_t kPositionMatch = kBase + 0x4Cu;

constexpr uint32_t kStartVelocityCounter = 1u << 11;
constexpr uint32_t kEncodingModeMask = 0x3u;

constexpr uint32_t kIntrPositionReset = 0x01u;
constexpr uint32_t kIntrVelocityLess = 0x08u;
constexpr uint32_t kIntrPositionMatch = 0x10u;
constexpr uint32_t kIntrVelocityOver = 0x20u;
// Movement and velocity interrupts take turns: the first pair is unmasked while the knob rests,
// the second while it turns.
constexpr uint32_t kIntrMovementBegins = kIntrPositionReset | kIntrPositionMatch;
constexpr uint32_t kIntrVelocity = kIntrVelocityLess | kIntrVelocityOver;

uint16_t position() {
    // Cut to 16 bits to match the wrapping subtraction in tovi_hal_qei_process.
    return (uint16_t)reg_read32(kPositionCnt);
}

}  // namespace

extern "C" {

ToviHalQei tovi_hal_qei;

void tovi_hal_qei_init(void) {
    // Each phase needs two pins set up: the ULP pin carries the pull-up, and the second one,
    // without a pull, takes the QEI function.
    tovi_hal_gpio_init_ex(&gpio_encoder_a, GpioModeInput, GpioPullUp, GpioSpeedHigh,
                          GpioAltFn6SOCPERH_ON_ULP_GPIO_9);
    tovi_hal_gpio_init_ex(&gpio_i_encoder_a, GpioModeInput, GpioPullNo, GpioSpeedHigh, GpioAltFn3QEI_PHA);
    tovi_hal_gpio_init_ex(&gpio_encoder_b, GpioModeInput, GpioPullUp, GpioSpeedHigh,
                          GpioAltFn6SOCPERH_ON_ULP_GPIO_10);
    tovi_hal_gpio_init_ex(&gpio_i_encoder_b, GpioModeInput, GpioPullNo, GpioSpeedHigh, GpioAltFn3QEI_PHB);

    tovi_hal_bus_enable(ToviHalBusQEI_PCLK);

    reg_modify32(kCntlrInit, kEncodingModeMask, 1u);
    reg_write32(kClkFreq, 0x1FFu);
    reg_write32(kDeltaTime, 10000u);  // the velocity window: 10 ms
    // With the counter resting at 0, a match at 1 fires on the first count away from it.
    reg_write32(kPositionMatch, 1u);
    // A compare value of 1 makes a window without any count the one that means stopped.
    reg_write32(kVelocity, 1u);

    reg_write32(kIntrUnmask, kIntrMovementBegins);
    // Velocity interrupts have no meaning at rest; the handler unmasks them when a movement
    // begins.
    reg_write32(kIntrMask, kIntrVelocityOver);

    tovi_hal_interrupt_set_isr(ToviHalInterruptIdQEI, tovi_qei_irq_callback, nullptr);
}

void tovi_hal_qei_set_delta_pos_callback(ToviHalQeiDeltaPosCallback callback, void* context) {
    // A null callback crashes, so a callback can be replaced but not removed. It is called from
    // the interrupt handler and must be fit to run there.
    if (callback == nullptr) tovi_crash("ToviHalQei callback pointer NULL");
    tovi_hal_qei.delta_pos_callback = callback;
    tovi_hal_qei.context = context;
}

void tovi_qei_irq_callback(void* context) {
    (void)context;
    if ((reg_read32(kIntrStatus) & kIntrMovementBegins) != 0) {
        // The switch to velocity windows is made once per movement; in the other states the flags
        // are just acknowledged below.
        if (tovi_hal_qei.state == HalQeiStateIDLE) {
            tovi_hal_qei.state = HalQeiStateStart;
            // The state has already left IDLE, so this reports the first step: a counter at 1
            // against the baseline 0 gives +1, and 0xFFFF gives -1.
            tovi_hal_qei_process(position());
            reg_write32(kIntrMask, kIntrMovementBegins);
            reg_write32(kIntrUnmask, kIntrVelocity);
            reg_write32(kCtrlSet, kStartVelocityCounter);
            // Drops velocity flags left from before this movement, so that the checks further down
            // do not take them for a fresh window.
            reg_write32(kIntrAck, kIntrVelocity);
        }
        reg_write32(kIntrAck, kIntrMovementBegins);
    }
    // While the knob turns, each window that raises this flag reports the counts gathered since
    // the previous report.
    if ((reg_read32(kIntrStatus) & kIntrVelocityOver) != 0) {
        tovi_hal_qei.state = HalQeiStateRotation;
        tovi_hal_qei_process(position());
        reg_write32(kIntrAck, kIntrVelocityOver);
    }
    if ((reg_read32(kIntrStatus) & kIntrVelocityLess) != 0) {
        // What moved since the last report is reported before the baseline goes back to 0.
        tovi_hal_qei_process(position());
        // The state must change between the two process calls: the one before reports the
        // remainder, the one after sees IDLE and only zeroes the baseline.
        tovi_hal_qei.state = HalQeiStateIDLE;
        tovi_hal_qei_process(position());
        reg_write32(kCtrlReset, kStartVelocityCounter);
        reg_write32(kIntrAck, kIntrVelocity);
        reg_write32(kIntrMask, kIntrVelocity);
        // The counter must return to 0 along with the baseline. Left at 40, say, it would make the
        // next movement report 40 counts too many.
        reg_write32(kPositionCnt, 0);
        reg_write32(kPositionCnt, reg_read32(kPositionCnt));
        // Unmasked last, once counter and baseline agree, so the next movement starts from a known
        // zero.
        reg_write32(kIntrUnmask, kIntrMovementBegins);
    }
}

void tovi_hal_qei_process(uint16_t position) {
    if (tovi_hal_qei.state == HalQeiStateIDLE) {
        tovi_hal_qei.pos = 0;
        return;
    }
    // The subtraction wraps at 16 bits and is then read as signed: from 0xFFFE to 2 gives +4, from
    // 2 to 0xFFFE gives -4. It holds as long as the knob moves no more than 32767 counts between
    // two reports.
    const int16_t delta = (int16_t)(uint16_t)(position - (uint16_t)tovi_hal_qei.pos);
    if (delta != 0 && tovi_hal_qei.delta_pos_callback != nullptr) {
        tovi_hal_qei.delta_pos_callback(delta, tovi_hal_qei.context);
    }
    // The baseline moves on even without a callback, so one set later does not receive old
    // movement in a lump.
    tovi_hal_qei.pos = position;
}

}  // extern "C"
