#include "tovi_hal_interrupt.h"

#include <stddef.h>

namespace {

constexpr uint32_t kFirstLine = 16;                    // exception number of interrupt line 0
constexpr uint32_t kExceptionCount = kFirstLine + 75;  // lines 0..74

// Indexed by exception number; unnamed entries stay NULL.
struct NameTable {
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

    constexpr void line(uint32_t n, const char* name) { names[kFirstLine + n] = name; }
};

constexpr NameTable kNames;

}  // namespace

const char* tovi_hal_interrupt_get_name(uint32_t exception_number) {
    if (exception_number >= kExceptionCount) return NULL;
    return kNames.names[exception_number];
}
