// Clock gates: ids 0-78 live in the M4 clock block's three set/clear register pairs, ids 79-106 in the
// ultra-low-power block's plain read-write register.
#include <tovi_hal/tovi_hal_bus.h>

#include <tovi/core/check.h>
#include <tovi/core/kernel.h>

#include <chip_regs.h>

namespace {

constexpr uint32_t kClkEnableSetReg1 = 0x46000000u;
constexpr uint32_t kClkEnableSetReg2 = 0x46000008u;
constexpr uint32_t kClkEnableSetReg3 = 0x46000010u;
constexpr uint32_t kClearOffset = 4;  // each clear register sits 4 bytes above its set register
constexpr uint32_t kUlpMiscSoftSetReg = 0x24041400u;

constexpr uint32_t kFirstReg2 = ToviHalBusGEN_SPI_MST1_HCLK;
constexpr uint32_t kFirstReg3 = ToviHalBusBUS_CLK;
constexpr uint32_t kFirstUlp = ToviHalBusUlpTOUCH_SENSOR_PCLK;
static_assert(kFirstReg2 == 29 && kFirstReg3 == 56 && kFirstUlp == 79);

// The set register of an M4 gate, or 0 for an ultra-low-power gate.
uint32_t set_register(uint32_t bus) {
    if (bus < kFirstReg2) return kClkEnableSetReg1;
    if (bus < kFirstReg3) return kClkEnableSetReg2;
    if (bus < kFirstUlp) return kClkEnableSetReg3;
    return 0;
}

void change(ToviHalBus bus, bool on) {
    tovi_check((uint32_t)bus < ToviHalBusMAX);
    const uint32_t mask = tovi_hal_bus[bus];
    if (mask == 0) return;

    // Read-check-write on registers shared with every other driver, from threads and interrupts.
    __ToviCriticalInfo critical = __tovi_critical_enter();
    const uint32_t set = set_register(bus);
    const uint32_t address = set != 0 ? set : kUlpMiscSoftSetReg;
    const uint32_t bits = reg_read32(address);
    tovi_check(((bits & mask) != 0) != on);
    if (set != 0) {
        reg_write32(on ? set : set + kClearOffset, mask);
    } else {
        reg_write32(kUlpMiscSoftSetReg, on ? (bits | mask) : (bits & ~mask));
    }
    __tovi_critical_exit(critical);
}

}  // namespace

extern "C" {

const uint32_t tovi_hal_bus[ToviHalBusMAX] = {
    // clock-enable register 1 (set 0x46000000, clear 0x46000004)
    1u << 0,   // USART1_PCLK
    1u << 1,   // USART1_SCLK
    1u << 2,   // USART2_PCLK
    1u << 3,   // USART2_SCLK
    1u << 4,   // QSPI_2_CLK
    1u << 5,   // QSPI_2_HCLK
    1u << 6,   // QSPI_2_M4_SOC_SYNC
    1u << 7,   // QSPI_2_CLK_ONEHOT
    1u << 9,   // CT_CLK
    1u << 10,  // CT_PCLK
    1u << 11,  // ICACHE_CLK
    1u << 12,  // ICACHE_CLK_2X
    1u << 13,  // RPDMA_HCLK
    1u << 14,  // SOC_PLL_SPI_CLK
    1u << 16,  // IID_CLK
    1u << 17,  // SDIO_SYS_HCLK
    1u << 18,  // CRC_CLK_M4
    1u << 19,  // M4SS_UM_CLK_STATIC_EN
    1u << 21,  // ETH_HCLK
    1u << 22,  // HWRNG_PCLK
    1u << 23,  // GNSS_MEM_CLK
    1u << 24,  // CCI_PCLK
    1u << 25,  // CCI_HCLK
    1u << 26,  // CCI_CLK
    1u << 27,  // MASK_HOST_CLK_WAIT_FIX
    1u << 28,  // MASK31_HOST_CLK_CNT
    1u << 29,  // SD_MEM_INTF_CLK
    1u << 30,  // MASK_HOST_CLK_AVAILABLE_FIX
    1u << 31,  // ULPSS_CLK
    // clock-enable register 2 (set 0x46000008, clear 0x4600000C)
    1u << 0,   // GEN_SPI_MST1_HCLK
    1u << 2,   // CAN1_PCLK
    1u << 3,   // CAN1_CLK
    1u << 6,   // UDMA_HCLK
    1u << 7,   // I2C_BUS_CLK
    1u << 8,   // I2C_2_BUS_CLK
    1u << 9,   // SSI_SLV_PCLK
    1u << 10,  // SSI_SLV_SCLK
    1u << 11,  // QSPI_CLK
    1u << 12,  // QSPI_HCLK
    1u << 13,  // I2SM_SCLK
    1u << 14,  // I2SM_INTF_SCLK
    1u << 15,  // I2SM_PCLK
    1u << 17,  // QEI_PCLK
    1u << 18,  // MCPWM_PCLK
    1u << 20,  // SGPIO_PCLK
    1u << 21,  // EGPIO_PCLK
    1u << 22,  // ARM_CLK
    1u << 23,  // SSI_MST_PCLK
    1u << 24,  // SSI_MST_SCLK
    1u << 25,  // MEM2_CLK
    1u << 26,  // MEM_CLK_ULP
    1u << 27,  // ROM_CLK
    1u << 28,  // PLL_INTF_CLK
    1u << 29,  // SEMAPHORE_CLK
    1u << 30,  // TOT_CLK
    1u << 31,  // RMII_SOFT_RESET
    // clock-enable register 3 (set 0x46000010, clear 0x46000014)
    1u << 0,   // BUS_CLK
    1u << 1,   // M4_CORE_CLK
    1u << 2,   // CM_BUS_CLK
    1u << 4,   // MISC_CONFIG_PCLK
    1u << 5,   // EFUSE_CLK
    1u << 6,   // ICM_CLK
    1u << 7,   // MEM1_CLK
    1u << 8,   // MEM3_CLK
    1u << 12,  // USB_PHY_CLK_IN
    1u << 13,  // QSPI_CLK_ONEHOT
    1u << 14,  // QSPI_M4_SOC_SYNC
    1u << 16,  // EGPIO_CLK
    1u << 17,  // I2C_CLK
    1u << 18,  // I2C_2_CLK
    1u << 19,  // EFUSE_PCLK
    1u << 20,  // SGPIO_CLK
    1u << 21,  // TASS_M4SS_64K_SWITCH_CLK
    1u << 22,  // TASS_M4SS_128K_SWITCH_CLK
    1u << 23,  // TASS_M4SS_SDIO_SWITCH_CLK
    1u << 24,  // TASS_M4SS_USB_SWITCH_CLK
    1u << 25,  // ROM_MISC_STATIC
    1u << 26,  // M4_SOC_CLK_FOR_OTHER
    1u << 27,  // ICACHE
    // ULP_MISC_SOFT_SET_REG (0x24041400, read-modify-write)
    1u << 31,  // UlpTOUCH_SENSOR_PCLK
    1u << 30,  // UlpFIM_AHB_CLK
    1u << 27,  // UlpULPSS_TASS_QUASI_SYNC
    1u << 26,  // UlpULPSS_M4SS_SLV_SEL
    1u << 25,  // UlpAUX_SOC_EXT_TRIG_2_SEL
    1u << 24,  // UlpAUX_SOC_EXT_TRIG_1_SEL
    1u << 23,  // UlpAUX_ULP_EXT_TRIG_2_SEL
    1u << 22,  // UlpAUX_ULP_EXT_TRIG_1_SEL
    1u << 21,  // UlpTIMER_PCLK_EN
    1u << 20,  // UlpEGPIO_PCLK_EN
    1u << 19,  // UlpEGPIO_PCLK_DYN_CTRL_DISABLE_ULP
    1u << 18,  // UlpCLK_ULP_MEMORIES
    1u << 17,  // UlpVAD_CLK_EN
    1u << 16,  // UlpFIM_CLK_EN
    1u << 15,  // UlpREG_ACCESS_SPI_CLK_EN
    1u << 14,  // UlpEGPIO_CLK_EN
    1u << 13,  // UlpCLK_TIMER
    1u << 12,  // UlpVAD_PCLK
    1u << 11,  // UlpFIM_PCLK
    1u << 10,  // UlpSCLK_UART
    1u << 9,   // UlpPCLK_UART
    1u << 8,   // UlpSCLK_SSI_MASTER
    1u << 7,   // UlpPCLK_SSI_MASTER
    1u << 6,   // UlpCLK_I2S
    1u << 5,   // UlpPCLK_I2C
    1u << 4,   // UlpIR_PCLK_EN
    1u << 1,   // UlpPCM_FSYNC_START
    1u << 0,   // UlpPCM
};

void tovi_hal_bus_init_early(void) {}

void tovi_hal_bus_enable(ToviHalBus bus) {
    change(bus, true);
}

void tovi_hal_bus_disable(ToviHalBus bus) {
    change(bus, false);
}

}  // extern "C"
