// The BLE radio tests of the simulated processor, through the kit's calls and the board's "radio dtm"
// and "radio per": the direct test mode's rules and its scripted packet count, the PER engine's
// records, statistics and refusals, the region and WLAN radio switch, and the end of every test with
// the processor's shutdown.
#include <gtest/gtest.h>

#include <string>

#include <rsi_ble.h>
#include <sl_si91x_driver.h>
#include <sl_wifi.h>
#include <tovi/core/kernel.h>

#include "sim_ble.h"
#include "sim_ble_test_modes.h"
#include "sim_board_control.h"
#include "sim_nwp.h"
#include "sim_nwp_region.h"
#include "board_request.h"
#include "tovi_fixture.h"

namespace {

using test_board::request;

// Runs the simulated radio's two test engines, direct test mode and PER, with the kit's calls on
// one side and the board's text commands on the other. in_firmware resets the simulation and
// attaches the "radio" group; boot then starts the processor in a given coexistence mode, which
// decides whether the radio tests exist. The board sets what the tests will report (packet count,
// reception script, rate), even before boot, and the kit's calls read it back. One test runs at a
// time, and sl_wifi_deinit ends it.
void boot(uint32_t coex_mode) {
    sl_wifi_device_configuration_t c = {};
    c.boot_option = 0x31;
    c.region_code = SL_WIFI_REGION_US;
    c.boot_config.coex_mode = coex_mode;
    ASSERT_EQ(sl_wifi_init(&c, nullptr, nullptr), SL_STATUS_OK);
}

// A transmit record that is accepted as it stands while the radio is idle; a caller spoils one
// field to provoke a refusal. With enable 0 the same record is a stop request.
rsi_ble_per_transmit_t transmit(uint8_t enable, uint8_t mode = 0) {
    rsi_ble_per_transmit_t t = {};
    t.cmd_ix = 0x13;
    t.transmit_enable = enable;
    t.phy_rate = 2;
    t.rx_chnl_num = t.tx_chnl_num = 10;
    t.transmit_mode = mode;
    t.tx_power = 127;
    t.pkt_len[0] = 32;
    // The access address goes in low byte first: 29 41 76 71 is reported as 0x71764129.
    t.access_addr[0] = 0x29;
    t.access_addr[1] = 0x41;
    t.access_addr[2] = 0x76;
    t.access_addr[3] = 0x71;
    return t;
}

// The counterpart for reception. Its channel, 39, differs from the transmitter's 10, so the record
// read back at the end cannot be mistaken for the other.
rsi_ble_per_receive_t receive(uint8_t enable) {
    rsi_ble_per_receive_t r = {};
    r.cmd_ix = 0x14;
    r.receive_enable = enable;
    r.phy_rate = 8;
    r.rx_chnl_num = r.tx_chnl_num = 39;
    return r;
}

// The resets come before the body, so both tests can expect "none" and the default settings in
// their first replies.
void in_firmware(const std::function<void()>& body) {
    tovi_test::run_in_thread([&] {
        sim_nwp_reset();
        sim_ble_reset();
        sim_ble_test_modes_reset();
        sim_board_radio_attach();
        body();
    });
}

TEST(BleRadioControl, DirectTestModeAndItsPacketCount) {
    in_firmware([] {
        EXPECT_EQ(request("radio dtm"), "dtm none\nrx packets 0\nok\n");
        EXPECT_EQ(request("radio dtm 1234"), "dtm none\nrx packets 1234\nok\n");
        EXPECT_EQ(request("radio dtm 65536"), "usage: bad count '65536' (0 to 65535)\n");
        EXPECT_EQ(request("radio dtm -1"), "usage: bad count '-1' (0 to 65535)\n");
        EXPECT_EQ(request("radio dtm 1 2"), "usage: radio dtm [COUNT]\n");
        boot(SL_WIFI_SYSTEM_BLE_MODE);
        // A marker: the refused end in the table must leave it at 7.
        uint16_t packets = 7;
        struct Call {
            const char* what;
            int32_t got;
            int32_t want;
        };
        // The rows depend on their order. Initialisers in braces run from first to last, so "rx"
        // starts the test that the two rows after it collide with, and the rows before it meet an
        // idle radio.
        const Call calls[] = {
            {"end with no test", rsi_ble_end_test_mode(&packets), kSimBleStatusDisallowed},
            {"rx on channel 40", rsi_ble_rx_test_mode(40, 1, 0), kSimBleStatusInvalidParameter},
            {"rx with PHY 5", rsi_ble_rx_test_mode(16, 5, 0), kSimBleStatusInvalidParameter},
            {"tx with payload type 8", rsi_ble_tx_test_mode(16, 1, 32, 8), kSimBleStatusInvalidParameter},
            {"rx", rsi_ble_rx_test_mode(16, 1, 0), 0},
            {"tx while rx runs", rsi_ble_tx_test_mode(16, 1, 32, 0), kSimBleStatusDisallowed},
            {"PER while rx runs",
             [] {
                 // The call takes a pointer, so the record needs a name; the lambda gives it one
                 // inside the initialiser.
                 rsi_ble_per_transmit_t t = transmit(1);
                 return rsi_ble_per_transmit(&t);
             }(),
             kSimBleStatusDisallowed},
        };
        for (const Call& c : calls) EXPECT_EQ(c.got, c.want) << c.what;
        EXPECT_EQ(packets, 7) << "a refused end writes nothing";
        // The refused calls have not disturbed the running reception, and the 1234 set before boot
        // has outlived it.
        EXPECT_EQ(request("radio dtm"), "dtm rx channel=16 phy=1 modulation=0\nrx packets 1234\nok\n");
        EXPECT_EQ(rsi_ble_end_test_mode(&packets), 0);
        EXPECT_EQ(packets, 1234);
        // Channel 39 and payload type 7 sit one below the refused 40 and 8, so those limits are
        // checked from both sides.
        EXPECT_EQ(rsi_ble_tx_test_mode(39, 4, 251, 7), 0);
        EXPECT_EQ(request("radio dtm"),
                  "dtm tx channel=39 phy=4 length=251 payload=7\nrx packets 1234\nok\n");
        EXPECT_EQ(rsi_ble_end_test_mode(&packets), 0);
        EXPECT_EQ(packets, 0) << "a transmitter counts nothing";
        // The shutdown ends a running test.
        EXPECT_EQ(rsi_ble_rx_test_mode(0, 2, 0), 0);
        ASSERT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
        EXPECT_EQ(sim_ble_dtm().mode, SimBleDtmMode::None);
        EXPECT_EQ(rsi_ble_rx_test_mode(0, 2, 0), SL_STATUS_NOT_INITIALIZED);
        // Booted without Bluetooth, the radio tests are not there.
        boot(SL_WIFI_SYSTEM_WLAN_ONLY_MODE);
        EXPECT_EQ(rsi_ble_rx_test_mode(0, 2, 0), SL_STATUS_NOT_INITIALIZED);
        ASSERT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
    });
}

TEST(BleRadioControl, PerEngineRecordsStatisticsAndRefusals) {
    in_firmware([] {
        // Each step gives passed packets, failed packets and RSSI. The script is set before boot
        // and must still be there for the reception at the end.
        EXPECT_EQ(
            request("radio per 95/5/-67 1000/0/3"),
            "per none\nrx script 95/5/-67 1000/0/3\ntx rate 1000/s\nregion from the boot configuration\n"
            "wlan radio on\nok\n");
        EXPECT_EQ(request("radio per 1/2"),
                  "usage: bad step '1/2' (PASS/FAIL/RSSI, RSSI from -128 to 127)\n");
        EXPECT_EQ(request("radio per 1/2/-200"),
                  "usage: bad step '1/2/-200' (PASS/FAIL/RSSI, RSSI from -128 to 127)\n");
        EXPECT_EQ(request("radio per rate 0"), "usage: bad rate '0' (1 to 1000000 packets a second)\n");
        // Ten packets a second keep the later counts small: 500 ms make 5, 1500 ms make 15.
        EXPECT_NE(request("radio per rate 10").find("tx rate 10/s\n"), std::string::npos);
        boot(SL_WIFI_SYSTEM_WLAN_BLE_MODE);

        EXPECT_EQ(
            sl_si91x_set_device_region(SL_WIFI_CLIENT_MODE, SL_WIFI_BAND_MODE_2_4GHZ, SL_WIFI_REGION_US),
            SL_STATUS_OK);
        EXPECT_EQ(sl_si91x_disable_radio(), SL_STATUS_OK);
        std::string state = request("radio per");
        EXPECT_NE(state.find("region 1 band 0 mode 0\nwlan radio off\n"), std::string::npos) << state;
        EXPECT_EQ(sl_si91x_set_device_region(SL_WIFI_CLIENT_MODE, 1, SL_WIFI_REGION_US),
                  SL_STATUS_INVALID_PARAMETER);

        rsi_bt_per_stats_t stats = {};
        rsi_ble_per_transmit_t t = transmit(1);
        t.cmd_ix = 0x14;
        EXPECT_EQ(rsi_ble_per_transmit(&t), kSimBleStatusInvalidParameter) << "the transmit command is 0x13";
        rsi_ble_per_receive_t r = receive(1);
        r.cmd_ix = 0x13;
        EXPECT_EQ(rsi_ble_per_receive(&r), kSimBleStatusInvalidParameter) << "the receive command is 0x14";
        // A fresh record, so that only the one field changed next can be the reason for the
        // refusal.
        r = receive(1);
        r.phy_rate = 3;
        EXPECT_EQ(rsi_ble_per_receive(&r), kSimBleStatusInvalidParameter) << "PHY codes 1, 2, 4, 8";
        r = receive(0);
        EXPECT_EQ(rsi_ble_per_receive(&r), kSimBleStatusDisallowed) << "no reception to stop";
        EXPECT_EQ(rsi_bt_per_stats(7, &stats), kSimBleStatusInvalidParameter);
        EXPECT_EQ(rsi_bt_per_stats(8, &stats), 0);
        EXPECT_EQ(stats.crc_pass_cnt + stats.crc_fail_cnt + stats.tx_dones, 0) << "nothing runs";

        // A burst transmission counts its packets at the rate.
        t = transmit(1);
        ASSERT_EQ(rsi_ble_per_transmit(&t), 0);
        EXPECT_EQ(sim_ble_per_mode(), SimBlePerMode::Tx);
        // rfind with position 0 matches only at the start, so this tests the first line of the
        // reply and ignores the rest.
        EXPECT_EQ(request("radio per")
                      .rfind("per tx channel=10 phy=2 mode=0 power=127 length=32 access=0x71764129\n", 0),
                  0u);
        tovi_delay_ms(500);
        EXPECT_EQ(rsi_bt_per_stats(8, &stats), 0);
        EXPECT_EQ(stats.tx_dones, 5);
        tovi_delay_ms(1000);
        // Reading does not restart the count: 1.5 s at 10 a second give 15, not 10.
        EXPECT_EQ(rsi_bt_per_stats(8, &stats), 0);
        EXPECT_EQ(stats.tx_dones, 15);
        r = receive(1);
        EXPECT_EQ(rsi_ble_per_receive(&r), kSimBleStatusDisallowed) << "one test at a time";
        // The exclusion works both ways: direct test mode was shown to block PER, and here PER
        // blocks direct test mode.
        EXPECT_EQ(rsi_ble_rx_test_mode(1, 1, 0), kSimBleStatusDisallowed);
        t = transmit(0);
        EXPECT_EQ(rsi_ble_per_transmit(&t), 0);
        EXPECT_EQ(sim_ble_per_mode(), SimBlePerMode::None);

        // Continuous and CW count nothing.
        t = transmit(1, 1);
        ASSERT_EQ(rsi_ble_per_transmit(&t), 0);
        tovi_delay_ms(500);
        // The 0 also shows that the 15 packets of the burst before are not carried over.
        EXPECT_EQ(rsi_bt_per_stats(8, &stats), 0);
        EXPECT_EQ(stats.tx_dones, 0);
        t = transmit(0);
        EXPECT_EQ(rsi_ble_per_transmit(&t), 0);

        // A reception answers the script step by step, and again from its start.
        r = receive(1);
        ASSERT_EQ(rsi_ble_per_receive(&r), 0);
        // Three reads of a two-step script: the third is the first step again. The reads made
        // while idle or transmitting have not used up a step.
        const struct {
            uint16_t pass, fail;
            int8_t rssi;
        } steps[] = {{95, 5, -67}, {1000, 0, 3}, {95, 5, -67}};
        for (const auto& step : steps) {
            EXPECT_EQ(rsi_bt_per_stats(8, &stats), 0);
            EXPECT_EQ(stats.crc_pass_cnt, step.pass);
            EXPECT_EQ(stats.crc_fail_cnt, step.fail);
            EXPECT_EQ(stats.rssi, step.rssi);
        }
        EXPECT_EQ(sim_ble_per_receive_record().rx_chnl_num, 39);
        // Successful reads only: one idle, two in the burst, one in mode 1 and three of the
        // reception make 7; the refused call is not counted.
        EXPECT_EQ(sim_ble_per_stats_reads(), 7u);
        // The shutdown ends it and forgets the region and the radio switch.
        ASSERT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
        EXPECT_EQ(sim_ble_per_mode(), SimBlePerMode::None);
        EXPECT_FALSE(sim_nwp_region().set);
        EXPECT_FALSE(sim_nwp_wlan_radio_disabled());
        EXPECT_EQ(sl_si91x_disable_radio(), SL_STATUS_NOT_INITIALIZED);
    });
}

}  // namespace
