// Priority encoding, the slot table, the handlers this module dispatches (SysTick and the five slots,
// which count their cycles into the time-in-interrupts total), the handlers of the lines this system
// never enables, and the exception names.
#include <tovi_hal/tovi_hal_interrupt.h>

#include <stddef.h>

#include <tovi/core/check.h>
#include <tovi/core/log.h>

#include <tovi_hal/tovi_hal.h>
#include <tovi_hal/tovi_hal_interrupt_time.h>

namespace {

// Translates exception numbers to names and routes five interrupt lines to registered callbacks.
// The name table is built as a constant and read through tovi_hal_interrupt_get_name.
// tovi_hal_interrupt_set_isr_ex fills a slot and enables its line; the matching IRQ handler then
// calls dispatch, which runs the slot's callback under timing. Slots are shared between
// registering code and handlers, so a slot is filled before its line is enabled and emptied only
// after the line is disabled.
constexpr uint32_t kFirstLine = 16;                    // exception number of interrupt line 0
constexpr uint32_t kExceptionCount = kFirstLine + 75;  // lines 0..74

// Indexed by exception number; unnamed entries stay NULL.
struct NameTable {
    // The empty initialiser makes every entry null before the constructor body runs, so gaps such
    // as 7 to 10 and 13 need no code.
    const char* names[kExceptionCount] = {};

    constexpr NameTable() {
        names[2] = "NMI";
        names[3] = "HardFault";
        names[4] = "MemMgmt";
        names[5] = "BusFault";
        names[6] = "UsageFault";
        names[11] = "SVC";
        names[12] = "DebugMon";
        names[14] = "PendSV";
        names[15] = "SysTick";
        line(2, "TIMER0");
        line(3, "TIMER1");
        line(4, "TIMER2");
        line(5, "TIMER3");
        line(6, "CAP_SENSOR");
        line(7, "COMP2");
        line(8, "COMP1");
        line(10, "UDMA1");
        line(11, "ADC");
        line(12, "ULPSS_UART");
        line(13, "I2C2");
        line(14, "I2S1");
        line(15, "IR_DECODER");
        line(16, "SSI2");
        line(17, "FIM");
        line(18, "ULP_EGPIO_PIN");
        line(19, "ULP_EGPIO_GROUP");
        line(20, "NPSS_TO_MCU_WDT_INTR");
        line(21, "NPSS_TO_MCU_GPIO_INTR");
        line(22, "NPSS_TO_MCU_SYSRTC_INTR");
        line(23, "NPSS_TO_MCU_BOD_INTR");
        line(24, "NPSS_TO_MCU_BUTTON_INTR");
        line(25, "NPSS_TO_MCU_SDC_INTR");
        line(26, "NPSS_TO_MCU_WIRELESS_INTR");
        line(27, "NPSS_MCU_INTR");
        line(28, "MCU_CAL_ALARM");
        line(29, "MCU_CAL_RTC");
        line(31, "GPDMA");
        line(33, "UDMA0");
        line(34, "CT");
        line(35, "HIF0");
        line(36, "HIF1");
        line(37, "SIO");
        line(38, "USART0");
        line(39, "UART1");
        line(41, "EGPIO_WAKEUP");
        line(42, "I2C0");
        line(44, "SSISlave");
        line(46, "GSPI0");
        line(47, "SSI0");
        line(48, "MCPWM");
        line(49, "QEI");
        line(50, "EGPIO_GROUP_0");
        line(51, "EGPIO_GROUP_1");
        line(52, "EGPIO_PIN_0");
        line(53, "EGPIO_PIN_1");
        line(54, "EGPIO_PIN_2");
        line(55, "EGPIO_PIN_3");
        line(56, "EGPIO_PIN_4");
        line(57, "EGPIO_PIN_5");
        line(58, "EGPIO_PIN_6");
        line(59, "EGPIO_PIN_7");
        line(60, "QSPI");
        line(61, "I2C1");
        line(62, "MVP");
        line(63, "MVP_WAKEUP");
        line(64, "I2S0");
        line(69, "PLL_CLOCK");
        line(74, "TASS_P2P");
    }

    // n may be at most 74, which writes index 90, the last one. For a constexpr table a larger n
    // fails to compile.
    constexpr void line(uint32_t n, const char* name) { names[kFirstLine + n] = name; }
};

constexpr NameTable kNames;

}  // namespace

const char* tovi_hal_interrupt_get_name(uint32_t exception_number) {
    // The valid range is 0 to 90, as 16 + 75 = 91. The result points to a string literal, so
    // callers must not free it, and must expect NULL for gaps too.
    if (exception_number >= kExceptionCount) return NULL;
    return kNames.names[exception_number];
}

namespace {

static_assert(sizeof(ToviHalInterruptPriority) == 1 && sizeof(ToviHalInterruptId) == 1);

// A lower NVIC level is more urgent while a higher priority value is, so the level is 10 minus the
// priority: priority 2 gives level 8, priority -2 gives 12.
constexpr int kLevelOfNormal = 10;

// A null isr marks a free slot; static storage starts them all out free.
ToviHalInterruptISRPair slots[ToviHalInterruptIdMax];

bool priority_valid(ToviHalInterruptPriority priority) {
    return (priority >= ToviHalInterruptPriorityLowest && priority <= ToviHalInterruptPriorityHighest) ||
           priority == ToviHalInterruptPriorityKamiSama;
}

// Works on a copy of the pair, so a callback that frees or refills its own slot does not change
// the call in progress. The line must have a callback by the time it fires.
inline void dispatch(ToviHalInterruptId id) {
    const ToviHalInterruptISRPair pair = slots[id];
    tovi_check(pair.isr != nullptr);
    tovi_hal_interrupt_run_timed(pair.isr, pair.context);
}

}  // namespace

extern "C" {

// Indexed by ToviHalInterruptId. Each entry must name the same line as the IRQ handler that
// dispatches that id, or one line would be enabled while another slot is served.
const IRQn_Type tovi_hal_interrupt_irqn[ToviHalInterruptIdMax] = {
    (IRQn_Type)2, (IRQn_Type)3, (IRQn_Type)4, (IRQn_Type)5, (IRQn_Type)49,
};

// The level becomes the preemption priority, with subpriority 0. The grouping is read at each
// call, so a later grouping change does not re-encode levels already set.
void tovi_hal_interrupt_set_level(IRQn_Type irq, uint32_t level) {
    NVIC_SetPriority(irq, NVIC_EncodePriority(NVIC_GetPriorityGrouping(), level, 0));
}

void tovi_hal_interrupt_init(void) {
    tovi_hal_interrupt_set_level(SVCall_IRQn, TOVI_HAL_INTERRUPT_LEVEL_MOST_URGENT);
    tovi_hal_interrupt_set_level(PendSV_IRQn, TOVI_HAL_INTERRUPT_LEVEL_KERNEL);
    tovi_log_print_format(ToviLogLevelInfo, "ToviHalInterrupt", "Init OK");
}

// A non-null isr claims the slot and enables the line; a null one disables the line and frees the
// slot. The priority is checked in both cases, so it must be valid even when freeing.
void tovi_hal_interrupt_set_isr_ex(ToviHalInterruptId index, ToviHalInterruptPriority priority,
                                   ToviHalInterruptISR isr, void* context) {
    tovi_check((uint32_t)index < ToviHalInterruptIdMax);
    tovi_check(priority_valid(priority));
    const uint32_t level = (uint32_t)(kLevelOfNormal - priority);
    const IRQn_Type irq = tovi_hal_interrupt_irqn[index];
    ToviHalInterruptISRPair& slot = slots[index];

    if (isr != nullptr) {
        // A taken slot can't be overwritten: free it with a null isr first.
        tovi_check(slot.isr == nullptr);
        slot.isr = isr;
        slot.context = context;
        // The slot must be visible before the line is enabled, or the handler could find a null
        // isr.
        __DMB();
        // Drops a request latched while the line was off, so the new callback does not start with
        // a stale event.
        NVIC_ClearPendingIRQ(irq);
        tovi_hal_interrupt_set_level(irq, level);
        NVIC_EnableIRQ(irq);
    } else {
        NVIC_DisableIRQ(irq);
        // The barriers let the disable take effect before the slot is emptied; otherwise a late
        // interrupt could reach dispatch with no callback.
        __DSB();
        __ISB();
        NVIC_ClearPendingIRQ(irq);
        slot.isr = nullptr;
        slot.context = context;
        __DMB();
    }
}

void tovi_hal_interrupt_set_isr(ToviHalInterruptId index, ToviHalInterruptISR isr, void* context) {
    tovi_hal_interrupt_set_isr_ex(index, ToviHalInterruptPriorityNormal, isr, context);
}

void SysTick_Handler(void) {
    // Unsigned subtraction stays right across one counter wrap: from 0xFFFFFFF0 to 0x10 gives 0x20
    // cycles.
    const uint32_t start = DWT->CYCCNT;
    tovi_hal_os_tick();
    tovi_hal_interrupt_add_time_in_isr(DWT->CYCCNT - start);
}

// The number in the handler's name is the interrupt line, 2 for Timer0, as in
// tovi_hal_interrupt_irqn.
void IRQ002_Handler(void) {
    dispatch(ToviHalInterruptIdTimer0);
}
void IRQ003_Handler(void) {
    dispatch(ToviHalInterruptIdTimer1);
}
void IRQ004_Handler(void) {
    dispatch(ToviHalInterruptIdTimer2);
}
void IRQ005_Handler(void) {
    dispatch(ToviHalInterruptIdTimer3);
}
void IRQ049_Handler(void) {
    dispatch(ToviHalInterruptIdQEI);
}

// Lines this system never enables: a stray one is ignored.
void IRQ006_Handler(void) {}
void IRQ007_Handler(void) {}
void IRQ008_Handler(void) {}
void IRQ009_Handler(void) {}
void IRQ011_Handler(void) {}
void IRQ013_Handler(void) {}
void IRQ014_Handler(void) {}
void IRQ015_Handler(void) {}
void IRQ016_Handler(void) {}
void IRQ017_Handler(void) {}
void IRQ020_Handler(void) {}
void IRQ022_Handler(void) {}
void IRQ023_Handler(void) {}
void IRQ024_Handler(void) {}
void IRQ025_Handler(void) {}
void IRQ026_Handler(void) {}
void IRQ027_Handler(void) {}
void IRQ028_Handler(void) {}
void IRQ029_Handler(void) {}
void IRQ034_Handler(void) {}
void HIF1_IRQHandler(void) {}  // line 35
void HIF2_IRQHandler(void) {}  // line 36
void IRQ037_Handler(void) {}
void IRQ041_Handler(void) {}
void IRQ042_Handler(void) {}
void IRQ044_Handler(void) {}
void IRQ046_Handler(void) {}
void IRQ048_Handler(void) {}
void IRQ060_Handler(void) {}
void IRQ061_Handler(void) {}
void IRQ062_Handler(void) {}
void IRQ064_Handler(void) {}
void IRQ066_Handler(void) {}
void IRQ068_Handler(void) {}
void IRQ069_Handler(void) {}
void IRQ071_Handler(void) {}
void IRQ072_Handler(void) {}
void IRQ073_Handler(void) {}

}  // extern "C"
