// What the tests of the BLE radio test applications share: a firmware thread with the simulated
// processor and its radio fresh, the boot configuration both give the processor, and the texts both
// print for a setting's arguments and for a setting made in the wrong state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <sim_ble.h>
#include <sim_ble_test_modes.h>
#include <sim_nwp.h>
#include <tovi_fixture.h>

#include "ble_radio_shell.h"

inline const std::string kRed = "\x1b[31m";
inline const std::string kEnd = "\x1b[0m";
inline const std::string kChannelUsage =
    "Usage: channel <0..39>\r\n  BLE channels 2402MHz to 2480MHz with 2MHz spacing";
inline const std::string kPhyUsage =
    "Usage: phy_rate <0..3>\r\n  PHY 0: 1Mbps, 1: 2Mbps, 2: 125Kbps, 3: 500Kbps";
inline const std::string kTypeUsage =
    "Usage: payload_type <0..7>\r\n  Payload type\r\n  0: PRBS9, 1: 11110000, 2: 10101010, 3: PRBS15, 4: "
    "11111111, 5: 00000000, 6: 00001111, 7: 01010101";

inline std::string bounds(int min, int max) {
    return kRed + "argument out of bounds; expected >= " + std::to_string(min) +
           ", <= " + std::to_string(max) + "\r\n" + kEnd;
}

inline std::string invalid_state(int state) {
    return kRed + "invalid state " + std::to_string(state) + "; expected to be in state 0\r\n" + kEnd;
}

// `body` on a firmware thread, the processor, its radio and the radio's test modes reset first.
inline void in_firmware(const std::function<void()>& body) {
    tovi_test::run_in_thread([&] {
        sim_nwp_reset();
        sim_ble_reset();
        sim_ble_test_modes_reset();
        body();
    });
}

// The processor's last boot configuration is the one both applications give it, with `coex_mode`
// and the TCP/IP feature bits each one's own.
inline void expect_ble_radio_boot(uint32_t coex_mode, uint32_t tcp_ip_feature_bit_map) {
    const sl_wifi_device_configuration_t* b = sim_nwp_boot_configuration();
    EXPECT_EQ(b->boot_option, 0x31);
    EXPECT_EQ(b->region_code, 1u);
    const sl_wifi_boot_configuration_t& c = b->boot_config;
    EXPECT_EQ(c.oper_mode, 0u);
    EXPECT_EQ(c.coex_mode, coex_mode);
    EXPECT_EQ(c.feature_bit_map, 0xB0u);
    EXPECT_EQ(c.tcp_ip_feature_bit_map, tcp_ip_feature_bit_map);
    EXPECT_EQ(c.custom_feature_bit_map, 0x80000000u);
    EXPECT_EQ(c.ext_custom_feature_bit_map, 0xA0480000u);
    EXPECT_EQ(c.bt_feature_bit_map, 0xC0000000u);
    EXPECT_EQ(c.ext_tcp_ip_feature_bit_map, 0x80000000u);
    EXPECT_EQ(c.ble_feature_bit_map, 0xC81E1A50u);
    EXPECT_EQ(c.ble_ext_feature_bit_map, 0x802u);
    EXPECT_EQ(c.config_feature_bit_map, 1u);
}
