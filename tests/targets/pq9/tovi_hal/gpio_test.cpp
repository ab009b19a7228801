// GPIO: pad and direction set-up, open-drain lines, edge interrupts to callbacks through the three
// interrupt paths, slot bookkeeping and the crash cases.
#include <gtest/gtest.h>

#include <chip_regs.h>
#include <cmsis_core.h>
#include <sim_control.h>
#include <sim_core.h>

#include "hal_test_support.h"
#include "sim_chip.h"
#include <tovi/core/semaphore.h>

#include <tovi_hal/tovi_hal_bus.h>
#include <tovi_hal/tovi_hal_gpio.h>
#include <tovi_hal/tovi_hal_pins.h>
#include <tovi_hal/tovi_hal_resources.h>

namespace {

// A few pins of each group beyond the board's, for slot tests.
const GpioPin hp_pins[9] = {{GpioTypeHp, 0}, {GpioTypeHp, 1},  {GpioTypeHp, 2},
                            {GpioTypeHp, 3}, {GpioTypeHp, 4},  {GpioTypeHp, 5},
                            {GpioTypeHp, 6}, {GpioTypeHp, 10}, {GpioTypeHp, 12}};
// Ports are 16 pins wide, so a 2-bit port number ends at pin 3 * 16 + 15 = 63; pin 64 would need
// port 4.
const GpioPin hp_64 = {GpioTypeHp, 64};
// Has no entry in the driver's Uulp table, so adding or removing a callback on it must stop at an
// assert.
const GpioPin uulp_4 = {GpioTypeUulp, 4};
// A group value outside the Hp, Ulp and Uulp groups. The driver calls that get it here must end in
// "Fatal Error".
const GpioPin bad_group = {(GpioType)3, 0};

// The cast relies on the driver and the simulator numbering the groups alike. If either enum
// changes, the tests would drive a pin of another group.
SimChipGpioGroup group_of(const GpioPin& pin) {
    return (SimChipGpioGroup)pin.type;
}

// What count_call saw: count adds up over calls, while ipsr and context hold the values of the
// latest call.
struct Calls {
    int count = 0;
    uint32_t ipsr = 0;
    void* context = nullptr;
};

// IPSR is read inside the callback because it names the exception being served at that moment: 16
// plus the interrupt line, or 0 in thread mode.
void count_call(void* context) {
    Calls* c = static_cast<Calls*>(context);
    c->count++;
    c->ipsr = __get_IPSR();
    c->context = context;
}

// Simulated interrupts stay pending until the core reaches a preempt point, so a test has to pass
// through here before it checks a callback's effect.
void take_interrupts() {
    sim_cpu_preempt_point();
}

// The simulated chip and the driver's slot table are globals that outlive a test, so SetUp puts
// both back to a known state before each one.
class Gpio : public testing::Test {
  protected:
    void SetUp() override {
        hal_test_log_to_stderr();
        sim_chip_clock_reset();
        sim_chip_gpio_reset();
        // The driver's bookkeeping is ordinary memory that is cleared separately from the chip.
        // Without this, slots left taken by one test, such as the eight Hp slots of the
        // ninth-interrupt test, would shift or exhaust those of the next.
        for (auto& group : gpio_interrupt.hp_ulp) {
            for (auto& slot : group) {
                slot.gpio = nullptr;
                slot.callback = nullptr;
                slot.context = nullptr;
            }
        }
        for (auto& entry : gpio_interrupt.uulp) {
            entry.callback = nullptr;
            entry.context = nullptr;
        }
        // The clocks of the two GPIO blocks are enabled after the clock reset, so that it cannot
        // undo them, and before the tests touch the pins.
        tovi_hal_bus_enable(ToviHalBusEGPIO_CLK);
        tovi_hal_bus_enable(ToviHalBusUlpEGPIO_CLK_EN);
        tovi_hal_resources_init();  // the GPIO lines at level 5, enabled
    }

    // Drives a pin from the outside and lets the interrupts it raises run.
    static void drive(const GpioPin& pin, bool high) {
        // The level stays until the next drive. An edge needs a change of level, which is why
        // tests first bring a pin to the opposite level.
        sim_chip_gpio_drive(group_of(pin), pin.pin, high ? SimChipGpioDriveHigh : SimChipGpioDriveLow);
        take_interrupts();
    }
};

// Results are read back at literal addresses instead of through the driver, so a wrong base or
// stride in the driver shows up. The pins differ from case to case, since nothing is reset between
// them.
TEST_F(Gpio, InitWritesPadDirectionAndFunctionOfEachGroup) {
    struct Case {
        const GpioPin* pin;
        GpioMode mode;
        GpioPull pull;
        GpioSpeed speed;
        GpioAltFn alt_fn;
        uint32_t reg;       // the pin's direction/function register
        uint32_t expected;  // its value
        uint32_t pad_reg;   // 0: none
        uint32_t pad_mask;
        uint32_t pad_expected;
    };
    // The first row traced: Hp pin 50 has its config at 0x46130000 + 16 * 50 = 0x46130320 and its
    // pad at 0x46004000 + 4 * 50 = 0x460040C8. The pad value 0x50 is the receiver, 0x10, plus
    // pull-up, 1 << 6. Pull-down is 2 << 6, which gives 0x90 for the red PWM pin.
    const Case cases[] = {
        // Hp: config at 0x46130000 + 16n, pad at 0x46004000 + 4n (receiver 0x10, slew 0x20, pull << 6)
        {&gpio_sw_vexa, GpioModeInput, GpioPullUp, GpioSpeedLow, GpioAltFnUnused, 0x46130320u, 0x01u,
         0x460040C8u, 0xFFu, 0x50u},
        {&gpio_usart0_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn2USART0_TX, 0x46130360u,
         0x08u, 0x460040D8u, 0xFFu, 0x30u},
        {&gpio_pwm_red, GpioModeOutputPushPull, GpioPullDown, GpioSpeedLow, GpioAltFn10PWM_0H, 0x46130070u,
         0x28u, 0x4600401Cu, 0xFFu, 0x90u},
        // Ulp: config at 0x2404C000 + 16n; pins 8-11 share 0x2404A004 bits 0-7
        {&gpio_uart1_tx, GpioModeOutputPushPull, GpioPullUp, GpioSpeedHigh, GpioAltFn9UART1_TX, 0x2404C0B0u,
         0x24u, 0x2404A004u, 0xE3u, 0x60u},
        {&gpio_u5_irq, GpioModeOutputOpenDrain, GpioPullNo, GpioSpeedLow, GpioAltFnUnused, 0x2404C010u, 0x01u,
         0x2404A008u, 0x02u, 0x02u},
        // Uulp: 0x2404861C + 4n: mode 0-2, receiver 3, output disable 4, output value 5
        {&gpio_sw_ok, GpioModeInput, GpioPullNo, GpioSpeedHigh, GpioAltFnUnused, 0x24048620u, 0x18u, 0, 0, 0},
        {&gpio_sw_back, GpioModeOutputPushPull, GpioPullNo, GpioSpeedLow, GpioAltFn3, 0x24048628u, 0x0Bu, 0,
         0, 0},
        {&gpio_sw_off, GpioModeOutputOpenDrain, GpioPullNo, GpioSpeedLow, GpioAltFnUnused, 0x2404861Cu, 0x18u,
         0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "group " << (int)c.pin->type << " pin " << (int)c.pin->pin);
        tovi_hal_gpio_init_ex(c.pin, c.mode, c.pull, c.speed, c.alt_fn);
        // For Hp and Ulp, bit 0 set means input and the function number starts at bit 2: function
        // 10 as output gives 10 << 2 = 0x28. An open-drain Ulp pin reads 0x01 after init because a
        // released line is set to input.
        EXPECT_EQ(reg_read32(c.reg) & 0x3Fu, c.expected);
        if (c.pad_reg != 0) EXPECT_EQ(reg_read32(c.pad_reg) & c.pad_mask, c.pad_expected);
    }
}

// One pad field serves four Ulp pins, so configuring a pin also changes the pull and slew of its
// three neighbours. Code that needs a certain pull on one of them has to take the whole group into
// account.
TEST_F(Gpio, UlpPullAndSlewAreSharedByGroupsOfFourAndTheLastPinConfiguredWins) {
    tovi_hal_gpio_init(&gpio_sw_apps, GpioModeInput, GpioPullUp, GpioSpeedHigh);  // Ulp 6
    // Covers the groups on both sides of pins 4 to 7 as well, so a write that spills into a
    // neighbouring field fails.
    for (unsigned n = 0; n < 12; n++) {
        EXPECT_EQ(sim_chip_gpio_pad_pull(SimChipGpioUlp, n),
                  n >= 4 && n < 8 ? SimChipGpioPullUp : SimChipGpioPullNone)
            << n;
    }
    EXPECT_EQ(reg_read32(0x2404A000u), 0x6000u);          // pins 4-7: slew bit 13, pull-up in bits 14-15
    EXPECT_TRUE(sim_chip_gpio_level(SimChipGpioUlp, 5));  // pulled up, though never configured itself

    // Pin 7 asks for no pull and low speed, which clears the shared field; pin 6 loses the pull-up
    // it was given above.
    tovi_hal_gpio_init(&gpio_sw_status, GpioModeInput, GpioPullNo, GpioSpeedLow);  // Ulp 7
    for (unsigned n = 4; n < 8; n++)
        EXPECT_EQ(sim_chip_gpio_pad_pull(SimChipGpioUlp, n), SimChipGpioPullNone) << n;
    EXPECT_EQ(reg_read32(0x2404A000u), 0u);
}

// An open-drain high is not driven: the chip lets go of the line and the pull raises it. A read
// must therefore return the level on the line and not the value last written, or a peer holding it
// low would go unnoticed.
TEST_F(Gpio, OpenDrainReleasesOrDrivesLowAndTheReadFollowsTheLine) {
    struct Case {
        const GpioPin* pin;
    };
    // One pin from each group, since each group releases its line through different registers.
    const Case cases[] = {{&gpio_u5_irq}, {&gpio_sw_vexa}, {&gpio_sw_ok}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "group " << (int)c.pin->type << " pin " << (int)c.pin->pin);
        const SimChipGpioGroup group = group_of(*c.pin);
        // The pin is configured without a pull of its own, so the board's pull-up is what makes
        // the released line read high.
        sim_chip_gpio_set_board_pull(group, c.pin->pin, SimChipGpioPullUp);
        tovi_hal_gpio_init(c.pin, GpioModeOutputOpenDrain, GpioPullNo, GpioSpeedLow);
        // Init must leave the line released. Starting out low would pull down a line that a peer
        // may be using.
        EXPECT_FALSE(sim_chip_gpio_chip_drives(group, c.pin->pin));
        EXPECT_TRUE(tovi_hal_gpio_read(c.pin));

        tovi_hal_gpio_write_open_drain(c.pin, false);
        EXPECT_TRUE(sim_chip_gpio_chip_drives(group, c.pin->pin));
        EXPECT_FALSE(tovi_hal_gpio_read(c.pin));

        tovi_hal_gpio_write_open_drain(c.pin, true);
        EXPECT_FALSE(sim_chip_gpio_chip_drives(group, c.pin->pin));
        EXPECT_TRUE(tovi_hal_gpio_read(c.pin));

        // The peer pulls the released line low.
        sim_chip_gpio_drive(group, c.pin->pin, SimChipGpioDriveLow);
        EXPECT_FALSE(tovi_hal_gpio_read(c.pin));
        sim_chip_gpio_drive(group, c.pin->pin, SimChipGpioDriveNone);
        EXPECT_TRUE(tovi_hal_gpio_read(c.pin));
    }
}

// Each pin has its own register, the two lying 4 bytes apart, and the value is the plain function
// number, 3 for both.
TEST_F(Gpio, UlpOnSocFunctionGoesIntoTheUlpPinsRegister) {
    tovi_hal_gpio_enable_ulp_on_hp(&gpio_ulp_2, GpioAltFn3ULP_UART_RX);
    tovi_hal_gpio_enable_ulp_on_hp(&gpio_ulp_i_3, GpioAltFn3ULP_UART_TX);
    EXPECT_EQ(reg_read32(0x24041468u), 3u);
    EXPECT_EQ(reg_read32(0x2404146Cu), 3u);
}

TEST_F(Gpio, EdgesReachTheCallbackInTheGroupsHandlerOnlyForTheChosenCondition) {
    struct Case {
        const GpioPin* pin;
        GpioCondition cond;
        // Interrupt line of the pin's group. The Hp rows all expect 52, the line of slot 0,
        // because each case removes its callback and so frees that slot for the next.
        uint32_t line;
        // Running totals, not calls per edge: with RiseFall the count is 1 after the fall and 2
        // after the rise.
        int after_fall;
        int after_rise;
    };
    const Case cases[] = {
        {&gpio_sw_vexa, GpioConditionRise, 52, 0, 1},     {&gpio_sw_vexa, GpioConditionFall, 52, 1, 1},
        {&gpio_sw_vexa, GpioConditionRiseFall, 52, 1, 2}, {&gpio_sw_apps, GpioConditionRise, 18, 0, 1},
        {&gpio_sw_apps, GpioConditionFall, 18, 1, 1},     {&gpio_sw_apps, GpioConditionRiseFall, 18, 1, 2},
        {&gpio_sw_ok, GpioConditionRise, 21, 0, 1},       {&gpio_sw_ok, GpioConditionFall, 21, 1, 1},
        {&gpio_sw_ok, GpioConditionRiseFall, 21, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pin " << (int)c.pin->pin << " cond " << (int)c.cond);
        // Uulp pins are set up without a pull here; asking for a pull-up on one fails a
        // tovi_check, as the death tests show.
        const GpioPull pull = c.pin->type == GpioTypeUulp ? GpioPullNo : GpioPullUp;
        tovi_hal_gpio_init(c.pin, GpioModeInput, pull, GpioSpeedLow);
        // Brings the line high before the callback exists, so this edge is not counted and the
        // next drive is a true falling edge.
        drive(*c.pin, true);
        Calls calls;
        tovi_hal_gpio_add_int_callback(c.pin, c.cond, count_call, &calls);
        drive(*c.pin, false);
        EXPECT_EQ(calls.count, c.after_fall);
        drive(*c.pin, true);
        EXPECT_EQ(calls.count, c.after_rise);
        EXPECT_EQ(calls.ipsr, 16u + c.line);
        EXPECT_EQ(calls.context, &calls);
        // The slot holds a pointer to calls, which lives on this iteration's stack, so the
        // callback has to be gone before the iteration ends. The two edges that follow must leave
        // the count alone.
        tovi_hal_gpio_remove_int_callback(c.pin);
        drive(*c.pin, false);
        drive(*c.pin, true);
        EXPECT_EQ(calls.count, c.after_rise);
    }
}

TEST_F(Gpio, HpSlotIRaisesLine52PlusIAndUlpUnitsShareLine18) {
    Calls a, b, ulp;
    tovi_hal_gpio_add_int_callback(&hp_pins[0], GpioConditionFall, count_call, &a);
    tovi_hal_gpio_add_int_callback(&hp_pins[1], GpioConditionFall, count_call, &b);
    tovi_hal_gpio_add_int_callback(&gpio_sw_status, GpioConditionFall, count_call, &ulp);
    // The pins go high after the callbacks were added; these rising edges do not count, because
    // the callbacks ask for falls.
    drive(hp_pins[0], true);
    drive(hp_pins[1], true);
    drive(gpio_sw_status, true);

    // With interrupts masked, the preempt point inside drive takes nothing, so the pending bits
    // can be checked before a handler clears them.
    __disable_irq();
    drive(hp_pins[1], false);
    drive(gpio_sw_status, false);
    // Pin 0 never fell, so its line must stay quiet while its neighbour's is pending.
    EXPECT_EQ(NVIC_GetPendingIRQ((IRQn_Type)52), 0u);
    EXPECT_EQ(NVIC_GetPendingIRQ((IRQn_Type)53), 1u);
    EXPECT_EQ(NVIC_GetPendingIRQ((IRQn_Type)18), 1u);
    __enable_irq();
    take_interrupts();
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(b.count, 1);
    EXPECT_EQ(b.ipsr, 16u + 53u);
    EXPECT_EQ(ulp.count, 1);
    EXPECT_EQ(NVIC_GetPendingIRQ((IRQn_Type)53), 0u);  // acknowledged: the level line dropped
    // The units' registers lie 8 bytes apart, so the added 8 selects unit 1, the one serving
    // hp_pins[1]. Its three low bits must read 0 once the handler has run.
    EXPECT_EQ(reg_read32(0x46131204u + 8u) & 7u, 0u);
}

TEST_F(Gpio, NinthHpInterruptCrashesAndARemovalFreesTheLowestSlot) {
    Calls calls;
    // Fills slots 0 to 7, which is the whole Hp table.
    for (int i = 0; i < 8; i++)
        tovi_hal_gpio_add_int_callback(&hp_pins[i], GpioConditionFall, count_call, &calls);
    // The crash happens in a child process, so the parent goes on with its eight slots unchanged.
    EXPECT_EXIT(tovi_hal_gpio_add_int_callback(&hp_pins[8], GpioConditionFall, count_call, &calls),
                testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS),
                "Maximum HP/ULP interrupt count exceeded");

    // Slot 5 is freed before slot 2, so the index 2 expected next shows that the search goes by
    // lowest index and not by the order of removal.
    tovi_hal_gpio_remove_int_callback(&hp_pins[5]);
    tovi_hal_gpio_remove_int_callback(&hp_pins[2]);
    EXPECT_EQ(tovi_hal_gpio_get_free_interrupt_index_hp_ulp(&hp_pins[8]), 2u);
    tovi_hal_gpio_add_int_callback(&hp_pins[8], GpioConditionFall, count_call, &calls);
    // The slot keeps the address of the GpioPin it was given, so that object must outlive the
    // registration.
    EXPECT_EQ(gpio_interrupt.hp_ulp[GpioTypeHp][2].gpio, &hp_pins[8]);
    // Unit 2 now selects pin 12 (port 0, pin 12) on its falling edge.
    EXPECT_EQ(reg_read32(0x46131200u + 16u), (12u << 8) | (1u << 3));
    drive(hp_pins[8], true);
    drive(hp_pins[8], false);
    EXPECT_EQ(calls.count, 1);
    // The line follows the slot and not the pin number: slot 2 gives 52 + 2 = 54, although the pin
    // is number 12.
    EXPECT_EQ(calls.ipsr, 16u + 54u);
}

// The driver does not look for an existing registration of an Hp pin, so one edge runs both
// callbacks. Removal is given just the pin and cannot choose between them: it frees the lower
// slot, and the second callback goes on counting.
TEST_F(Gpio, PinAddedTwiceHoldsTwoSlotsAndRemovalFreesTheFirst) {
    Calls first, second;
    tovi_hal_gpio_add_int_callback(&gpio_sw_settings, GpioConditionFall, count_call, &first);
    tovi_hal_gpio_add_int_callback(&gpio_sw_settings, GpioConditionFall, count_call, &second);
    // Pin 51 is port 3, pin 3 within it.
    EXPECT_EQ(reg_read32(0x46131208u), (3u << 12) | (3u << 8) | (1u << 3));
    drive(gpio_sw_settings, true);
    drive(gpio_sw_settings, false);
    EXPECT_EQ(first.count, 1);
    EXPECT_EQ(second.count, 1);
    tovi_hal_gpio_remove_int_callback(&gpio_sw_settings);
    EXPECT_EQ(gpio_interrupt.hp_ulp[GpioTypeHp][0].callback, nullptr);
    drive(gpio_sw_settings, true);
    drive(gpio_sw_settings, false);
    EXPECT_EQ(first.count, 1);
    EXPECT_EQ(second.count, 2);
}

// A Uulp pin has a single entry, unlike an Hp pin, which can hold several slots. A second add
// overwrites the callback, but its edge setting is added to the earlier one, so a caller that
// asked for falls also gets rises.
TEST_F(Gpio, UulpSecondAddReplacesTheCallbackAndKeepsBothEdges) {
    Calls first, second;
    tovi_hal_gpio_init(&gpio_sw_start_pause, GpioModeInput, GpioPullNo, GpioSpeedLow);
    tovi_hal_gpio_add_int_callback(&gpio_sw_start_pause, GpioConditionRise, count_call, &first);
    tovi_hal_gpio_add_int_callback(&gpio_sw_start_pause, GpioConditionFall, count_call, &second);
    // Two edge bits are set, one from each add.
    EXPECT_EQ(reg_read32(0x12080010u), (1u << 2) | (1u << 10));
    drive(gpio_sw_start_pause, false);
    drive(gpio_sw_start_pause, true);
    EXPECT_EQ(first.count, 0);
    // One fall and one rise, both delivered to the second callback.
    EXPECT_EQ(second.count, 2);
    tovi_hal_gpio_remove_int_callback(&gpio_sw_start_pause);
    EXPECT_EQ(reg_read32(0x12080010u), 0u);
    EXPECT_EQ(reg_read32(0x12080000u) & (1u << 3), 1u << 3);  // masked again
}

// The intercom link's sync line: its callback detaches itself.
struct SelfRemoving {
    int count = 0;
};
void remove_self(void* context) {
    static_cast<SelfRemoving*>(context)->count++;
    // Runs inside the interrupt handler, so the handler has to cope with its slot being emptied
    // while the callback it called is still running.
    tovi_hal_gpio_remove_int_callback(&gpio_u5_irq);
}

TEST_F(Gpio, CallbackThatRemovesItselfGetsNoFurtherEdges) {
    tovi_hal_gpio_init(&gpio_u5_irq, GpioModeOutputOpenDrain, GpioPullNo, GpioSpeedLow);
    SelfRemoving s;
    tovi_hal_gpio_add_int_callback(&gpio_u5_irq, GpioConditionFall, remove_self, &s);
    drive(gpio_u5_irq, false);
    EXPECT_EQ(s.count, 1);
    drive(gpio_u5_irq, true);
    drive(gpio_u5_irq, false);
    EXPECT_EQ(s.count, 1);
    // The slot is usable again after the self-removal, and the callback fires once more before it
    // detaches itself again.
    tovi_hal_gpio_add_int_callback(&gpio_u5_irq, GpioConditionFall, remove_self, &s);
    drive(gpio_u5_irq, true);
    drive(gpio_u5_irq, false);
    EXPECT_EQ(s.count, 2);
}

// An edge that arrives while the callback runs is delivered after it, in each group.
struct EdgeInCallback {
    const GpioPin* pin;
    int count = 0;
};
void edge_in_callback(void* context) {
    EdgeInCallback* e = static_cast<EdgeInCallback*>(context);
    // Just the first call makes a new edge; otherwise each call would cause another and the
    // handler would never finish.
    if (++e->count == 1) {
        // The line is low when the callback starts, so it has to rise before it can fall again.
        // There is no preempt point here: the new edge stays pending until the running handler has
        // returned.
        sim_chip_gpio_drive(group_of(*e->pin), e->pin->pin, SimChipGpioDriveHigh);
        sim_chip_gpio_drive(group_of(*e->pin), e->pin->pin, SimChipGpioDriveLow);
    }
}

// Guards the order of acknowledging and calling back. A handler that cleared the edge status after
// the callback would wipe out the second edge, and the count would stay at 1.
TEST_F(Gpio, EdgeDuringTheCallbackIsNotLost) {
    for (const GpioPin* pin : {&gpio_sw_vexa, &gpio_sw_apps, &gpio_sw_back}) {
        SCOPED_TRACE((int)pin->type);
        drive(*pin, true);
        EdgeInCallback e{pin};
        tovi_hal_gpio_add_int_callback(pin, GpioConditionFall, edge_in_callback, &e);
        drive(*pin, false);
        EXPECT_EQ(e.count, 2);
        tovi_hal_gpio_remove_int_callback(pin);
    }
}

// Shares the fixture but carries the DeathTest suffix, by which googletest runs it before the
// ordinary suites.
class GpioDeathTest : public Gpio {};

// A valid callback for calls that must fail because of another argument.
void nop(void*) {}

TEST_F(GpioDeathTest, ProgrammingErrorsCrashWithTheirMessage) {
    struct Case {
        const char* message;
        // A plain function pointer, so the lambdas in the table cannot capture and work on the
        // file's constant pins.
        void (*run)();
    };
    const Case cases[] = {
        {"tovi_check failed", [] { tovi_hal_gpio_init_simple(nullptr, GpioModeInput); }},
        {"tovi_check failed",
         [] { tovi_hal_gpio_init(&gpio_sw_ok, GpioModeInput, GpioPullUp, GpioSpeedLow); }},
        {"tovi_check failed",
         [] { tovi_hal_gpio_add_int_callback(nullptr, GpioConditionFall, nop, nullptr); }},
        {"tovi_check failed",
         [] { tovi_hal_gpio_add_int_callback(&gpio_sw_vexa, GpioConditionFall, nullptr, nullptr); }},
        {"tovi_check failed", [] { tovi_hal_gpio_remove_int_callback(nullptr); }},
        {"tovi_check failed", [] { tovi_hal_gpio_enable_ulp_on_hp(&gpio_sw_vexa, GpioAltFn3); }},
        {"tovi_check failed", [] { tovi_hal_gpio_enable_ulp_on_hp(nullptr, GpioAltFn3); }},
        // The unit's 2-bit port field cannot reach Hp pins from 64 on.
        {"tovi_check failed",
         [] { tovi_hal_gpio_add_int_callback(&hp_64, GpioConditionFall, nop, nullptr); }},
        {"Fatal Error", [] { tovi_hal_gpio_init_simple(&gpio_sw_vexa, (GpioMode)3); }},
        {"Fatal Error", [] { tovi_hal_gpio_init_simple(&gpio_sw_ok, (GpioMode)3); }},
        {"Fatal Error", [] { tovi_hal_gpio_init_simple(&bad_group, GpioModeInput); }},
        {"Fatal Error", [] { tovi_hal_gpio_read(&bad_group); }},
        {"Fatal Error", [] { tovi_hal_gpio_write_open_drain(&bad_group, true); }},
        {"Fatal Error", [] { tovi_hal_gpio_add_int_callback(&bad_group, GpioConditionFall, nop, nullptr); }},
        {"Fatal Error", [] { tovi_hal_gpio_remove_int_callback(&bad_group); }},
        {"Fatal Error",
         [] { tovi_hal_gpio_add_int_callback(&gpio_sw_vexa, (GpioCondition)3, nop, nullptr); }},
        {"Fatal Error", [] { tovi_hal_gpio_add_int_callback(&gpio_sw_ok, (GpioCondition)3, nop, nullptr); }},
        {"tovi_assert failed",
         [] { tovi_hal_gpio_add_int_callback(&uulp_4, GpioConditionFall, nop, nullptr); }},
        {"tovi_assert failed", [] { tovi_hal_gpio_remove_int_callback(&uulp_4); }},
        {"tovi_assert failed",
         [] { tovi_hal_gpio_init_hp_ulp(&gpio_sw_ok, GpioModeInput, GpioAltFnUnused); }},
        {"tovi_assert failed",
         [] { tovi_hal_gpio_init_uulp(&gpio_sw_vexa, GpioModeInput, GpioAltFnUnused); }},
        {"tovi_assert failed", [] { tovi_hal_gpio_get_free_interrupt_index_hp_ulp(&gpio_sw_ok); }},
        {"HP/ULP Gpio not configured as interrupt source",
         [] { tovi_hal_gpio_remove_int_callback(&gpio_sw_vexa); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A case runs and halts in its own child process, so it starts from the state SetUp left
        // and not from that of the case before.
        EXPECT_EXIT(c.run(), testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), c.message);
    }
}

TEST_F(GpioDeathTest, UnusedInterruptSourcesCrashInTheirHandler) {
    struct Case {
        const char* message;
        void (*run)();
    };
    const Case cases[] = {
        // An edge on Uulp pin 4, which has no entry.
        {"\\[ISR NPSS_TO_MCU_GPIO_INTR\\] Not present",
         [] {
             // Sets up the edge through the registers, because tovi_hal_gpio_add_int_callback
             // would stop at its assert for this pin before the interrupt could occur.
             reg_write32(0x12080010u, 1u << 4);
             reg_write32(0x12080004u, 1u << 5);
             drive(uulp_4, true);
         }},
        {"\\[ISR EGPIO_GROUP_0\\] Not implemented", [] { sim_irq_pend(50); }},
        {"\\[ISR EGPIO_GROUP_1\\] Not implemented", [] { sim_irq_pend(51); }},
        {"\\[ISR ULP_EGPIO_GROUP\\] Not implemented", [] { sim_irq_pend(19); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The lines are enabled inside the child because a pending interrupt is taken only if its
        // line is enabled; without that the statement would run to its end and not halt.
        EXPECT_EXIT(
            {
                for (uint32_t line : {50u, 51u, 19u}) NVIC_EnableIRQ((IRQn_Type)line);
                c.run();
                take_interrupts();
            },
            testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), c.message);
    }
}

// A button press reaches a waiting thread: the callback, at level 5, hands the event over with an
// interrupt-safe call.
TEST(GpioInThreads, PressWakesAThreadThroughTheCallback) {
    // This test does not use the Gpio fixture, so it does the log and chip resets itself. The
    // early resource init runs before the task exists, the full one inside it.
    hal_test_log_to_stderr();
    sim_chip_clock_reset();
    sim_chip_gpio_reset();
    tovi_hal_resources_init_early();
    // The body needs a task because acquiring the semaphore blocks.
    sim_run_in_task([] {
        tovi_hal_resources_init();
        // The semaphore starts empty, so the acquire below has to wait for the press. ipsr is
        // static so that the callback, a lambda without captures, can write to it.
        static ToviSemaphore* pressed = tovi_semaphore_alloc(1, 0);
        static uint32_t ipsr;
        tovi_hal_gpio_add_int_callback(
            &gpio_sw_ok, GpioConditionFall,
            [](void* context) {
                ipsr = __get_IPSR();
                EXPECT_EQ(tovi_semaphore_release(static_cast<ToviSemaphore*>(context)), ToviStatusOk);
            },
            pressed);
        // The press is a simulator event 5,000,000 ns, or 5 ms, ahead, so it arrives while the
        // thread is already waiting.
        sim_event_schedule(
            sim_time_now_ns() + 5'000'000,
            [](void*) { sim_chip_gpio_drive(SimChipGpioUulp, 1, SimChipGpioDriveLow); }, nullptr);
        const TickType_t start = xTaskGetTickCount();
        EXPECT_EQ(tovi_semaphore_acquire(pressed, 100), ToviStatusOk);
        // With a 1 ms tick the wait takes 5 ticks, and one more is allowed for where in a tick it
        // began. A wait that ended by its timeout would last 100.
        EXPECT_GE(xTaskGetTickCount() - start, 5u);
        EXPECT_LE(xTaskGetTickCount() - start, 6u);
        // 16 + 21 = 37 shows that the release was made from the Uulp interrupt handler and not
        // from thread code.
        EXPECT_EQ(ipsr, 16u + 21u);
        EXPECT_FALSE(tovi_hal_gpio_read(&gpio_sw_ok));
    });
}

}  // namespace
