// Clock bring-up. The kit switches clock sources and programs the PLL; the HAL writes the few
// clock-tree registers the kit leaves to the application and programs SysTick itself.
#include <tovi_hal/tovi_hal_clock.h>

#include <cmsis_core.h>
#include <kit_clock.h>
#include <tovi/core/check.h>
#include <tovi/core/log.h>

#include <tovi_hal/tovi_hal_interrupt.h>
#include <chip_regs.h>

namespace {

constexpr uint32_t kSocPllHz = 180000000u;
constexpr uint32_t kCrystalHz = 40000000u;
constexpr uint32_t kTickHz = 1000u;
constexpr uint32_t kSysTickMaxReload = 0x00FFFFFFu;

constexpr uint32_t kClockTreeReg = 0x20280024u;
constexpr uint32_t kM4MiscConfigReg = 0x46008018u;
constexpr uint32_t kM4MiscReg44 = 0x46008044u;
constexpr uint32_t kMcuFsmClkEnsAndFirstBootup = 0x24048120u;
constexpr uint32_t kXtal32kEnable = 1u << 18;

void start_tick(void) {
    const uint32_t reload = SystemCoreClock / kTickHz - 1u;
    if (reload <= kSysTickMaxReload) {
        SysTick->LOAD = reload;
        NVIC_SetPriority(SysTick_IRQn, (1u << __NVIC_PRIO_BITS) - 1u);
        SysTick->VAL = 0;
        SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;
    }
    tovi_hal_interrupt_set_level(SysTick_IRQn, TOVI_HAL_INTERRUPT_LEVEL_KERNEL);
}

}  // namespace

extern "C" {

void tovi_hal_clock_init_early(void) {
    SystemCoreClockUpdate();
}

void tovi_hal_clock_init(void) {
    // Off the PLL while it is reprogrammed.
    tovi_check(clk_m4_soc_clk_config(M4CLK, M4_ULPREFCLK, 0) == 0);

    reg_write32(kClockTreeReg, 0x00200000u);
    reg_write32(kM4MiscConfigReg, 0x10u);
    reg_set_bits32(kM4MiscReg44, 0x10u);

    tovi_check(RSI_CLK_SetSocPllFreq(M4CLK, kSocPllHz, kCrystalHz) == 0);
    // The kit updates SystemCoreClock with the switch.
    tovi_check(clk_m4_soc_clk_config(M4CLK, M4_SOCPLLCLK, 0) == 0);

    start_tick();

    reg_set_bits32(kMcuFsmClkEnsAndFirstBootup, kXtal32kEnable);

    tovi_log_print_format(ToviLogLevelInfo, "ToviHalClock", "Init OK");
}

}  // extern "C"
