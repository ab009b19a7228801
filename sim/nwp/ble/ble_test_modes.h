// The radio test engines behind the kit's test-mode and PER calls (ble_kit.cpp logs and refuses the
// call first, then asks these for the answer). See sim_ble_test_modes.h for what they answer.
#pragma once

#include <stdint.h>

#include "rsi_ble.h"

namespace sim_ble_test_modes {

int32_t rx_test_mode(uint8_t channel, uint8_t phy, uint8_t modulation);
int32_t tx_test_mode(uint8_t channel, uint8_t phy, uint8_t length, uint8_t payload_type);
int32_t end_test_mode(uint16_t* packets);
int32_t per_transmit(const rsi_ble_per_transmit_t* transmit);
int32_t per_receive(const rsi_ble_per_receive_t* receive);
int32_t per_stats(uint8_t command, rsi_bt_per_stats_t* stats);

}  // namespace sim_ble_test_modes
