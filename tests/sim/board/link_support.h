// The firmware's side of the link tests: USART0 and the sync line as the intercom link sets them up,
// driven by the serial and GPIO drivers, and a record of the sync line's level as the chip sees it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sim_core.h>

#include "sim_chip.h"
#include <tovi_hal/tovi_hal_bus.h>
#include <tovi_hal/tovi_hal_cortex.h>
#include <tovi_hal/tovi_hal_dma.h>
#include <tovi_hal/tovi_hal_gpio.h>
#include <tovi_hal/tovi_hal_pins.h>
#include <tovi_hal/tovi_hal_serial.h>

namespace link_test {

constexpr uint32_t kLinkBaud = 11250000;

inline ToviHalSerialHandle& usart0() {
    static ToviHalSerialHandle handle = {ToviHalSerialIdUsart0, true};
    return handle;
}

// Level changes of the sync line (Ulp 1) with their times, as the pad sees them.
inline std::vector<std::pair<uint64_t, bool>>& sync_levels() {
    static std::vector<std::pair<uint64_t, bool>> levels;
    return levels;
}

inline void watch_sync_level(void*) {
    auto& levels = sync_levels();
    const bool level = sim_chip_gpio_level(SimChipGpioUlp, 1);
    if (levels.empty() || levels.back().second != level) levels.push_back({sim_time_now_ns(), level});
}

// In a firmware task: the clock tree as the HAL sets it (the UARTs' baud clock), the port at the
// link's rate with RTS/CTS, the sync line open drain, released.
inline void firmware_link_up() {
    ASSERT_EQ(sim_kit_clock_run_pll(180000000u), 0);
    tovi_hal_cortex_init_early();
    tovi_hal_dma_init_early();
    tovi_hal_bus_enable(ToviHalBusEGPIO_CLK);
    tovi_hal_bus_enable(ToviHalBusUlpEGPIO_CLK_EN);
    tovi_hal_serial_init(&usart0(), kLinkBaud);
    tovi_hal_serial_set_hw_flow_control(&usart0(), ToviHalSerialHwFlowControlRtsCts);
    tovi_hal_gpio_init(&gpio_u5_irq, GpioModeOutputOpenDrain, GpioPullUp, GpioSpeedHigh);
    tovi_hal_gpio_write_open_drain(&gpio_u5_irq, true);
    sync_levels().clear();
    watch_sync_level(nullptr);
    sim_chip_gpio_add_watch(watch_sync_level, nullptr);
}

inline std::string pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i++) s[i] = (char)((i * 7 + seed + i / 251) & 0xFF);
    return s;
}

// Reads what has arrived, without waiting.
inline void firmware_read_available(std::string& into) {
    while (tovi_hal_serial_rx_available(&usart0())) into += (char)tovi_hal_serial_rx(&usart0());
}

inline uint32_t overruns() {
    SimChipUartInfo info;
    sim_chip_uart_info(SimChipUartUsart0, &info);
    return info.overruns;
}

}  // namespace link_test
