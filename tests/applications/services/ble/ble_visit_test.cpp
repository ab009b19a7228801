// A central's visit, end to end in virtual time: the main controller sets the peripheral up over
// channel 5, a phone-like central finds it, discovers the four services, reads, subscribes, writes
// and leaves, and the peripheral advertises again.
#include <gtest/gtest.h>

#include "ble_test_support.h"

using namespace ble_test;

namespace {

enum : uint8_t { Req = 0, Rsp = 1, Ntf = 2 };
enum : uint8_t { Enable = 0, GetStatus = 2, ServiceInit = 3, ServiceWrite = 5, ServiceNotify = 6 };

const char* kUart = "6E400001-B5A3-F393-E0A9-E50E24DCCA9E";
const char* kHm10 = "0000FFE0-0000-1000-8000-00805F9B34FB";

TEST(BleVisit, CentralDiscoversReadsSubscribesWritesAndLeaves) {
    tovi_test::run_in_thread([] {
        Harness h;
        h.start();
        // The main controller's order: GetStatus, one ServiceInit per service, Enable.
        ASSERT_EQ(h.request(frame(Req, GetStatus, 0)).size(), 12u);
        const Bytes serial{'S', 'N', '-', '0', '0', '4', '2'};
        const std::pair<uint8_t, Bytes> inits[] = {
            {0, init_data({{0, serial}, {1, {'r', 'e', 'v', 'B'}}, {2, {'1', '.', '2', '.', '3'}}})},
            {1, init_data({{0, {0x64}}, {1, {0, 0, 0}}})},
            {2, init_data({})},
            {3, init_data({})},
        };
        for (const auto& [service, data] : inits) {
            ASSERT_EQ(h.request(frame(Req, ServiceInit, service, data)),
                      (Bytes{1, 3, service, 0, 0, 0, 0, 0}));
        }
        ASSERT_EQ(h.request(frame(Req, Enable, 0)), frame(Rsp, Enable, 0));
        h.settle();

        // What a scanner sees.
        ASSERT_TRUE(sim_ble_advertising());
        Bytes adv = sim_ble_advertise_data();
        Bytes name = sim_ble_ad_field(adv, 0x09);
        EXPECT_EQ(std::string(name.begin(), name.end()), std::string("Harnelo\0", 8));
        EXPECT_EQ(sim_ble_ad_field(adv, 0x19), (Bytes{0x80, 0x08}));

        SimBlePeer phone;
        phone.features[0] = kSimBleFeatureDataLength;
        phone.features[1] = kSimBleFeature2MPhy;
        ASSERT_TRUE(sim_ble_central_connect(phone));
        h.settle(700);  // MTU, parameters, data length, then the PHY after 500 ticks
        EXPECT_EQ(sim_ble_central_mtu(), 200);
        EXPECT_EQ(sim_ble_central_link().tx_phy, 2);

        std::vector<SimBleService> services;
        ASSERT_EQ(sim_ble_central_discover_services(&services), 0);
        ASSERT_EQ(services.size(), 6u);  // the processor's GAP and GATT services, then the four
        const char* expect_services[] = {"1800", "1801", "180A", "180F", kUart, kHm10};
        const size_t expect_chars[] = {2, 1, 3, 2, 2, 2};
        std::vector<std::vector<SimBleCharacteristic>> chars(services.size());
        for (size_t i = 0; i < services.size(); i++) {
            EXPECT_EQ(services[i].uuid.text(), expect_services[i]) << i;
            ASSERT_EQ(sim_ble_central_discover_characteristics(services[i], &chars[i]), 0) << i;
            EXPECT_EQ(chars[i].size(), expect_chars[i]) << i;
            for (const auto& c : chars[i]) EXPECT_EQ(c.uuid.text(), c.value_type.text()) << i;
        }
        // The appearance the GAP service gives.
        Bytes value;
        ASSERT_EQ(sim_ble_central_read(chars[0][1].value_handle, &value), 0);
        EXPECT_EQ(value, (Bytes{0xC0, 0x00}));
        // Device Information as the main controller set it.
        const char* dis[] = {"2A25", "2A27", "2A26"};
        const Bytes dis_values[] = {serial, {'r', 'e', 'v', 'B'}, {'1', '.', '2', '.', '3'}};
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(chars[2][i].uuid.text(), dis[i]);
            EXPECT_EQ(chars[2][i].properties, 0x02);
            ASSERT_EQ(sim_ble_central_read(chars[2][i].value_handle, &value), 0);
            EXPECT_EQ(value, dis_values[i]) << i;
        }
        // Both HM10 characteristics carry FFE1; the main controller tells them apart by index.
        EXPECT_EQ(chars[5][0].uuid.text(), "0000FFE1-0000-1000-8000-00805F9B34FB");
        EXPECT_EQ(chars[5][1].uuid.text(), chars[5][0].uuid.text());

        // Subscribe to Uart Tx and get the main controller's value.
        const SimBleCharacteristic& uart_rx = chars[4][0];
        const SimBleCharacteristic& uart_tx = chars[4][1];
        EXPECT_EQ(uart_tx.uuid.text(), "6E400003-B5A3-F393-E0A9-E50E24DCCA9E");
        ASSERT_NE(uart_tx.cccd_handle, 0);
        ASSERT_EQ(sim_ble_central_subscribe(uart_tx, true), 0);
        h.settle();
        h.receive(frame(Ntf, ServiceNotify, 2, notify_data(1, {'p', 'i', 'n', 'g'})));
        h.settle();
        auto got = sim_ble_central_take_notifications();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].handle, uart_tx.value_handle);
        EXPECT_EQ(got[0].value, (Bytes{'p', 'i', 'n', 'g'}));

        // Write Uart Rx: the main controller gets it.
        size_t before = link().sent.size();
        ASSERT_EQ(sim_ble_central_write(uart_rx.value_handle, {'p', 'o', 'n', 'g'}), 0);
        Bytes forwarded = h.wait_frame(before);
        EXPECT_EQ(forwarded, frame(Ntf, ServiceWrite, 2, {0, 4, 'p', 'o', 'n', 'g'}));

        // Leave: advertising again.
        ASSERT_TRUE(sim_ble_central_disconnect());
        h.settle();
        EXPECT_TRUE(sim_ble_advertising());
    });
}

}  // namespace
