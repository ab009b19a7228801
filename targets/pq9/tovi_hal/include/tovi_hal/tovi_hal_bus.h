// Peripheral clock gates of the application core. Every peripheral's clock is off until its driver
// turns the gate on, and each gate has exactly one owner: turning on a gate that is already on (or
// off one that is already off) is a programming error and crashes.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One id per gate. The chip's names count USART instances from 1: USART1_* gates the port called
// USART0 elsewhere, USART2_* gates UART1.
typedef enum {
    // clock-enable register 1 (set 0x46000000, clear 0x46000004)
    ToviHalBusUSART1_PCLK = 0,
    ToviHalBusUSART1_SCLK = 1,
    ToviHalBusUSART2_PCLK = 2,
    ToviHalBusUSART2_SCLK = 3,
    ToviHalBusQSPI_2_CLK = 4,
    ToviHalBusQSPI_2_HCLK = 5,
    ToviHalBusQSPI_2_M4_SOC_SYNC = 6,
    ToviHalBusQSPI_2_CLK_ONEHOT = 7,
    ToviHalBusCT_CLK = 8,
    ToviHalBusCT_PCLK = 9,
    ToviHalBusICACHE_CLK = 10,
    ToviHalBusICACHE_CLK_2X = 11,
    ToviHalBusRPDMA_HCLK = 12,
    ToviHalBusSOC_PLL_SPI_CLK = 13,
    ToviHalBusIID_CLK = 14,
    ToviHalBusSDIO_SYS_HCLK = 15,
    ToviHalBusCRC_CLK_M4 = 16,
    ToviHalBusM4SS_UM_CLK_STATIC_EN = 17,
    ToviHalBusETH_HCLK = 18,
    ToviHalBusHWRNG_PCLK = 19,
    ToviHalBusGNSS_MEM_CLK = 20,
    ToviHalBusCCI_PCLK = 21,
    ToviHalBusCCI_HCLK = 22,
    ToviHalBusCCI_CLK = 23,
    ToviHalBusMASK_HOST_CLK_WAIT_FIX = 24,
    ToviHalBusMASK31_HOST_CLK_CNT = 25,
    ToviHalBusSD_MEM_INTF_CLK = 26,
    ToviHalBusMASK_HOST_CLK_AVAILABLE_FIX = 27,
    ToviHalBusULPSS_CLK = 28,
    // clock-enable register 2 (set 0x46000008, clear 0x4600000C)
    ToviHalBusGEN_SPI_MST1_HCLK = 29,
    ToviHalBusCAN1_PCLK = 30,
    ToviHalBusCAN1_CLK = 31,
    ToviHalBusUDMA_HCLK = 32,
    ToviHalBusI2C_BUS_CLK = 33,
    ToviHalBusI2C_2_BUS_CLK = 34,
    ToviHalBusSSI_SLV_PCLK = 35,
    ToviHalBusSSI_SLV_SCLK = 36,
    ToviHalBusQSPI_CLK = 37,
    ToviHalBusQSPI_HCLK = 38,
    ToviHalBusI2SM_SCLK = 39,
    ToviHalBusI2SM_INTF_SCLK = 40,
    ToviHalBusI2SM_PCLK = 41,
    ToviHalBusQEI_PCLK = 42,
    ToviHalBusMCPWM_PCLK = 43,
    ToviHalBusSGPIO_PCLK = 44,
    ToviHalBusEGPIO_PCLK = 45,
    ToviHalBusARM_CLK = 46,
    ToviHalBusSSI_MST_PCLK = 47,
    ToviHalBusSSI_MST_SCLK = 48,
    ToviHalBusMEM2_CLK = 49,
    ToviHalBusMEM_CLK_ULP = 50,
    ToviHalBusROM_CLK = 51,
    ToviHalBusPLL_INTF_CLK = 52,
    ToviHalBusSEMAPHORE_CLK = 53,
    ToviHalBusTOT_CLK = 54,
    ToviHalBusRMII_SOFT_RESET = 55,
    // clock-enable register 3 (set 0x46000010, clear 0x46000014)
    ToviHalBusBUS_CLK = 56,
    ToviHalBusM4_CORE_CLK = 57,
    ToviHalBusCM_BUS_CLK = 58,
    ToviHalBusMISC_CONFIG_PCLK = 59,
    ToviHalBusEFUSE_CLK = 60,
    ToviHalBusICM_CLK = 61,
    ToviHalBusMEM1_CLK = 62,
    ToviHalBusMEM3_CLK = 63,
    ToviHalBusUSB_PHY_CLK_IN = 64,
    ToviHalBusQSPI_CLK_ONEHOT = 65,
    ToviHalBusQSPI_M4_SOC_SYNC = 66,
    ToviHalBusEGPIO_CLK = 67,
    ToviHalBusI2C_CLK = 68,
    ToviHalBusI2C_2_CLK = 69,
    ToviHalBusEFUSE_PCLK = 70,
    ToviHalBusSGPIO_CLK = 71,
    ToviHalBusTASS_M4SS_64K_SWITCH_CLK = 72,
    ToviHalBusTASS_M4SS_128K_SWITCH_CLK = 73,
    ToviHalBusTASS_M4SS_SDIO_SWITCH_CLK = 74,
    ToviHalBusTASS_M4SS_USB_SWITCH_CLK = 75,
    ToviHalBusROM_MISC_STATIC = 76,
    ToviHalBusM4_SOC_CLK_FOR_OTHER = 77,
    ToviHalBusICACHE = 78,
    // ULP_MISC_SOFT_SET_REG (0x24041400, read-modify-write)
    ToviHalBusUlpTOUCH_SENSOR_PCLK = 79,
    ToviHalBusUlpFIM_AHB_CLK = 80,
    ToviHalBusUlpULPSS_TASS_QUASI_SYNC = 81,
    ToviHalBusUlpULPSS_M4SS_SLV_SEL = 82,
    ToviHalBusUlpAUX_SOC_EXT_TRIG_2_SEL = 83,
    ToviHalBusUlpAUX_SOC_EXT_TRIG_1_SEL = 84,
    ToviHalBusUlpAUX_ULP_EXT_TRIG_2_SEL = 85,
    ToviHalBusUlpAUX_ULP_EXT_TRIG_1_SEL = 86,
    ToviHalBusUlpTIMER_PCLK_EN = 87,
    ToviHalBusUlpEGPIO_PCLK_EN = 88,
    ToviHalBusUlpEGPIO_PCLK_DYN_CTRL_DISABLE_ULP = 89,
    ToviHalBusUlpCLK_ULP_MEMORIES = 90,
    ToviHalBusUlpVAD_CLK_EN = 91,
    ToviHalBusUlpFIM_CLK_EN = 92,
    ToviHalBusUlpREG_ACCESS_SPI_CLK_EN = 93,
    ToviHalBusUlpEGPIO_CLK_EN = 94,
    ToviHalBusUlpCLK_TIMER = 95,
    ToviHalBusUlpVAD_PCLK = 96,
    ToviHalBusUlpFIM_PCLK = 97,
    ToviHalBusUlpSCLK_UART = 98,
    ToviHalBusUlpPCLK_UART = 99,
    ToviHalBusUlpSCLK_SSI_MASTER = 100,
    ToviHalBusUlpPCLK_SSI_MASTER = 101,
    ToviHalBusUlpCLK_I2S = 102,
    ToviHalBusUlpPCLK_I2C = 103,
    ToviHalBusUlpIR_PCLK_EN = 104,
    ToviHalBusUlpPCM_FSYNC_START = 105,
    ToviHalBusUlpPCM = 106,
    ToviHalBusMAX = 107,
} ToviHalBus;

// Single-bit mask of each gate within its register, indexed by ToviHalBus.
extern const uint32_t tovi_hal_bus[ToviHalBusMAX];

// Nothing to prepare: every gate is off at reset.
void tovi_hal_bus_init_early(void);

// Turns a gate on; a gate that is already on, or an id of ToviHalBusMAX or more, crashes.
void tovi_hal_bus_enable(ToviHalBus bus);

// Turns a gate off; a gate that is already off, or an id of ToviHalBusMAX or more, crashes.
void tovi_hal_bus_disable(ToviHalBus bus);

#ifdef __cplusplus
}
#endif
