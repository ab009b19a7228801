// The BLE worker with the simulated central: radio set-up, advertising, connection handling, the
// connected flag and CCCDs behind notifications, writes forwarded to the main controller, and the
// bounded retries of the data-length and PHY requests.
#include <gtest/gtest.h>

#include "ble_service_i.h"
#include "ble_test_support.h"
#include "ble_worker_i.h"
#include "rsi_ble.h"

using namespace ble_test;

namespace {

// Drives the BLE service from both ends: tests send channel-5 frames as the main controller and
// act as the central through the simulator, then check the radio calls, the log and the frames
// sent back. Most tests start a Harness and run bring_up before a central connects, since the
// peripheral must be advertising by then. The simulator's call list is shared state that grows
// through a test, so counts are either taken from the start, measured against a saved baseline, or
// preceded by a clear. Time is counted in kernel ticks, and settle() lets the service and worker
// threads run between a stimulus and its check.
enum : uint8_t { Req = 0, Rsp = 1, Ntf = 2 };
// Second byte of a frame, after the type: frame(Rsp, Enable, 0) is 01 00 00 00 00 00 00 00, the
// last four bytes being the data length, low byte first.
enum : uint8_t {
    Enable = 0,
    Disable = 1,
    GetStatus = 2,
    ServiceInit = 3,
    ServiceWrite = 5,
    ServiceNotify = 6
};

TEST(BleWorker, AdvertisingDataIsThe25BytesOfTheConfiguration) {
    tovi_test::run_in_thread([] {
        Harness h;
        h.start();
        // Waiting for this reply puts the checks after the radio set-up. Its 12 bytes are the
        // 8-byte header and 4 of data. No Enable is sent, so the advertising data must already be
        // set without it.
        ASSERT_EQ(h.request(frame(Req, GetStatus, 0)).size(), 12u);
        // Each field starts with a length that counts its type byte but not itself: the name's
        // 0x09 is one type byte, seven letters and the NUL. The fields take 3 + 4 + 10 + 4 + 4 =
        // 25 bytes.
        const Bytes expected{0x02, 0x01, 0x06,                                       // flags
                             0x03, 0x19, 0x80, 0x08,                                 // appearance 0x0880
                             0x09, 0x09, 'H',  'a',  'r', 'n', 'e', 'l', 'o', 0x00,  // name and its NUL
                             0x03, 0xFF, 0xFF, 0xFF,                                 // company identifier
                             0x03, 0x02, 0x8A, 0x30};                                // service class
        EXPECT_EQ(sim_ble_advertise_data(), expected);
        EXPECT_TRUE(sim_ble_scan_response_data().empty());
        EXPECT_EQ(sim_ble_local_name(), "Harnelo");
        // The GAP appearance value the worker writes.
        EXPECT_EQ(sim_ble_attribute(5)->value, (Bytes{0xC0, 0x00}));
        EXPECT_NE(tovi_test::log_text().find("Handle found: 0005"), std::string::npos);
        // Harness::start() gives the address lowest byte first, 5A to 00, so the log has to print
        // it in reverse.
        EXPECT_NE(tovi_test::log_text().find("Local device address 00:1e:2d:3c:4b:5a"), std::string::npos);
    });
}

// GetStatus, the UART service registered, and Enable: a peripheral a central can connect to.
void bring_up(Harness& h) {
    // A failed ASSERT here leaves bring_up, not the test that called it.
    ASSERT_EQ(h.request(frame(Req, GetStatus, 0)).size(), 12u);
    // Service 2 is the one service registered, with an entry count of zero. Tests that look it up
    // with services.back() depend on that.
    ASSERT_EQ(h.request(frame(Req, ServiceInit, 2, init_data({}))), (Bytes{1, 3, 2, 0, 0, 0, 0, 0}));
    ASSERT_EQ(h.request(frame(Req, Enable, 0)), frame(Rsp, Enable, 0));
    h.settle();
    ASSERT_TRUE(sim_ble_advertising());
}

// Gives the arguments of the first recorded call with this name, so clear the list beforehand when
// earlier calls could match. An empty result can mean no call or a call without arguments.
std::vector<uint32_t> args_of(const char* name) {
    for (const SimBleCall& c : sim_ble_calls()) {
        if (c.name == name) return c.args;
    }
    return {};
}

TEST(BleWorker, ConnectionAsksForMtuAndParametersAndConfiguresBuffersOnTheMtu) {
    tovi_test::run_in_thread([] {
        Harness h;
        h.start();
        bring_up(h);
        // Drops the calls made by the set-up, so that args_of finds those caused by the
        // connection.
        sim_ble_clear_calls();
        SimBlePeer peer;
        peer.mtu = 185;
        ASSERT_TRUE(sim_ble_central_connect(peer));
        h.settle();
        // The worker asks for 200 and the peer offers 185; the smaller value is the one in force
        // below.
        EXPECT_EQ(args_of("rsi_ble_mtu_exchange_event"), std::vector<uint32_t>{200});
        EXPECT_EQ(args_of("rsi_ble_conn_params_update"), (std::vector<uint32_t>{8, 8, 0, 2000}));
        EXPECT_EQ(args_of("rsi_ble_set_wo_resp_notify_buf_info"), (std::vector<uint32_t>{1, 25}));
        EXPECT_EQ(sim_ble_central_mtu(), 185);
        std::string log = tovi_test::log_text();
        EXPECT_NE(log.find("Connected, str_remote_address : 66:55:44:33:22:11"), std::string::npos);
        EXPECT_NE(log.find("MTU size received from remote device(66:55:44:33:22:11) is 185"),
                  std::string::npos);
        EXPECT_NE(log.find("Connection interval = 8, Latency = 0, Supervision Timeout = 2000"),
                  std::string::npos);
        // Without either feature no data-length or PHY request follows.
        EXPECT_EQ(sim_ble_count_calls("rsi_ble_set_data_len"), 0u);
        EXPECT_EQ(sim_ble_count_calls("rsi_ble_setphy"), 0u);
    });
}

// One peer's feature bytes and the requests they should lead to. A row sets at most one of the two
// PHY expectations, because the request comes either at once or after the data-length change.
struct FeatureCase {
    const char* name;
    uint8_t features0, features1;
    bool data_length;
    int phy_after_data_length;  // ticks from the data-length event to the PHY request; -1 none
    bool phy_at_once;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// FeatureCase; it makes failures show the case name.
void PrintTo(const FeatureCase& c, std::ostream* os) {
    *os << c.name;
}

class BleWorkerFeatures : public testing::TestWithParam<FeatureCase> {};

TEST_P(BleWorkerFeatures, PeerFeaturesDecideTheDataLengthAndPhyRequests) {
    const FeatureCase c = GetParam();
    tovi_test::run_in_thread([c] {
        Harness h;
        h.start();
        bring_up(h);
        sim_ble_clear_calls();
        SimBlePeer peer;
        peer.features[0] = c.features0;
        peer.features[1] = c.features1;
        // Taken before the connection, so the differences below include the 20 ticks of the first
        // settle.
        uint32_t t0 = tovi_get_tick();
        ASSERT_TRUE(sim_ble_central_connect(peer));
        h.settle(20);
        EXPECT_EQ(sim_ble_count_calls("rsi_ble_set_data_len"), c.data_length ? 1u : 0u);
        if (c.data_length) EXPECT_EQ(args_of("rsi_ble_set_data_len"), (std::vector<uint32_t>{251, 17040}));
        // Twenty ticks are enough for an immediate request and far too few for the one delayed by
        // 500, so "Both" still counts zero here.
        EXPECT_EQ(sim_ble_count_calls("rsi_ble_setphy"), c.phy_at_once ? 1u : 0u);
        if (c.phy_after_data_length >= 0) {
            // The data-length change came at once; the PHY request follows 500 ticks later.
            while (sim_ble_count_calls("rsi_ble_setphy") == 0 && tovi_get_tick() - t0 < 2000)
                tovi_delay_tick(1);
            // Polling at each tick allows an exact comparison. If no request comes, the loop ends
            // at about 2000 ticks and this check fails.
            EXPECT_EQ(tovi_get_tick() - t0, (uint32_t)c.phy_after_data_length);
        } else {
            // Waits well past the 500-tick delay to show that no late or second PHY request
            // follows.
            h.settle(1000);
            EXPECT_EQ(sim_ble_count_calls("rsi_ble_setphy"), c.phy_at_once ? 1u : 0u);
        }
        if (c.phy_at_once || c.phy_after_data_length >= 0) {
            EXPECT_EQ(args_of("rsi_ble_setphy"), (std::vector<uint32_t>{2, 2, 0}));
            h.settle(10);
            EXPECT_EQ(sim_ble_central_link().tx_phy, 2);
        }
    });
}

// The empty prefix keeps the suite name plain, and the last argument names each test after its
// row, so row names must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(, BleWorkerFeatures,
                         testing::Values(FeatureCase{"DataLengthOnly", 0x20, 0x00, true, -1, false},
                                         FeatureCase{"TwoMegabitOnly", 0x00, 0x01, false, -1, true},
                                         FeatureCase{"Both", 0x20, 0x01, true, 500, false}),
                         [](const testing::TestParamInfo<FeatureCase>& info) { return info.param.name; });

TEST(BleWorker, FailedDataLengthRequestIsRetriedBoundedWithADelayAndStopsOnDisconnection) {
    tovi_test::run_in_thread([] {
        Harness h;
        h.start();
        bring_up(h);
        SimBlePeer peer;
        peer.features[0] = 0x20;
        // At one try per 100 ticks, about 20 fit in the loop below, so 100 queued failures outlast
        // it and leave some for the second connection.
        sim_ble_fail_next("rsi_ble_set_data_len", 0x4E3B, 100);
        std::vector<uint32_t> ticks;
        uint32_t t0 = tovi_get_tick();
        ASSERT_TRUE(sim_ble_central_connect(peer));
        for (int i = 0; i < 2000; i++) {
            // Notes the tick at which the count grows, one entry per pass, which works because
            // tries are many ticks apart.
            if (sim_ble_count_calls("rsi_ble_set_data_len") > ticks.size())
                ticks.push_back(tovi_get_tick() - t0);
            tovi_delay_tick(1);
        }
        // The first try plus the retries. The loop must run longer than the limit times 100 ticks,
        // or it would end before the worker gives up.
        ASSERT_EQ(ticks.size(), 1u + BLE_WORKER_RETRY_LIMIT);
        for (size_t i = 1; i < ticks.size(); i++) EXPECT_NEAR(ticks[i] - ticks[i - 1], 100, 1) << i;
        EXPECT_NE(tovi_test::log_text().find("Giving up the data length request"), std::string::npos);

        // A second connection fails again and its peer leaves: the tries stop with it.
        ASSERT_TRUE(sim_ble_central_disconnect());
        h.settle();
        ASSERT_TRUE(sim_ble_advertising());
        size_t before = sim_ble_count_calls("rsi_ble_set_data_len");
        ASSERT_TRUE(sim_ble_central_connect(peer));
        // Room for the try at the connection and the retry at 100 ticks, but not for the one due
        // at 200. Two tries also show that the count starts afresh after the first connection used
        // it up.
        h.settle(150);
        ASSERT_TRUE(sim_ble_central_disconnect());
        h.settle(1000);
        EXPECT_EQ(sim_ble_count_calls("rsi_ble_set_data_len") - before, 2u);
    });
}

TEST(BleWorker, FailedPhyRequestIsRetriedEvery500TicksBoundedAndNotFor4E0C) {
    tovi_test::run_in_thread([] {
        Harness h;
        h.start();
        bring_up(h);
        SimBlePeer peer;
        peer.features[1] = 0x01;
        sim_ble_fail_next("rsi_ble_setphy", 0x4E3B, 100);
        uint32_t t0 = tovi_get_tick();
        std::vector<uint32_t> ticks;
        ASSERT_TRUE(sim_ble_central_connect(peer));
        // Retries are 500 ticks apart here, hence the longer loop; a higher retry limit would need
        // more passes.
        for (int i = 0; i < 4000; i++) {
            if (sim_ble_count_calls("rsi_ble_setphy") > ticks.size()) ticks.push_back(tovi_get_tick() - t0);
            tovi_delay_tick(1);
        }
        ASSERT_EQ(ticks.size(), 1u + BLE_WORKER_RETRY_LIMIT);
        for (size_t i = 1; i < ticks.size(); i++) EXPECT_NEAR(ticks[i] - ticks[i - 1], 500, 1) << i;

        ASSERT_TRUE(sim_ble_central_disconnect());
        h.settle();
        sim_ble_clear_calls();
        sim_ble_fail_next("rsi_ble_setphy", (int32_t)RSI_ERROR_BLE_PHY_UPDATE_NOT_SUPPORTED, 100);
        ASSERT_TRUE(sim_ble_central_connect(peer));
        // Four retry periods pass, yet the count stays at one: this error code ends the tries at
        // once.
        h.settle(2000);
        EXPECT_EQ(sim_ble_count_calls("rsi_ble_setphy"), 1u);
        EXPECT_NE(tovi_test::log_text().find("Failed to set phy, error code : 0x00004e0c"),
                  std::string::npos);
    });
}

TEST(BleWorker, DisconnectionRestartsAdvertisingAndDisableWhileConnectedStopsIt) {
    tovi_test::run_in_thread([] {
        Harness h;
        h.start();
        bring_up(h);
        ASSERT_TRUE(sim_ble_central_connect());
        h.settle();
        EXPECT_FALSE(sim_ble_advertising());
        ASSERT_TRUE(sim_ble_central_disconnect());
        h.settle();
        EXPECT_TRUE(sim_ble_advertising());
        EXPECT_NE(tovi_test::log_text().find("Disconnected, str_remote_address : 66:55:44:33:22:11"),
                  std::string::npos);

        ASSERT_TRUE(sim_ble_central_connect());
        h.settle();
        EXPECT_EQ(h.request(frame(Req, Disable, 0)), frame(Rsp, Disable, 0));
        // Counted from the start of the test, so neither the connections nor the disconnection
        // made this call; Disable makes it even though advertising has already ended.
        EXPECT_EQ(sim_ble_count_calls("rsi_ble_stop_advertising"), 1u);
        EXPECT_TRUE(sim_ble_central_connected());  // the connection itself stays
        EXPECT_NE(tovi_test::log_text().find("[BleWorker] \x1b[0mStopped"), std::string::npos);
    });
}

// The peer gets a value only once connected and subscribed through the CCCD, and not after it left.
TEST(BleWorker, NotificationsFollowTheConnectionAndTheCccd) {
    tovi_test::run_in_thread([] {
        Harness h;
        h.start();
        bring_up(h);
        // Index 1 selects the service's second characteristic, chars[1] below; the data is 01 02
        // 'a' 'b'.
        Bytes notify = frame(Ntf, ServiceNotify, 2, notify_data(1, {'a', 'b'}));
        h.receive(notify);
        h.settle();
        EXPECT_EQ(sim_ble_count_calls("rsi_ble_notify_value"), 0u);

        ASSERT_TRUE(sim_ble_central_connect());
        h.settle();
        h.receive(notify);
        h.settle();
        EXPECT_EQ(sim_ble_count_calls("rsi_ble_notify_value"), 0u);  // connected, not subscribed

        std::vector<SimBleService> services;
        ASSERT_EQ(sim_ble_central_discover_services(&services), 0);
        std::vector<SimBleCharacteristic> chars;
        // The processor's own services come first in the list, so the last one is the service that
        // bring_up registered.
        ASSERT_EQ(sim_ble_central_discover_characteristics(services.back(), &chars), 0);
        ASSERT_EQ(chars.size(), 2u);
        ASSERT_EQ(sim_ble_central_subscribe(chars[1], true), 0);
        h.settle();
        // A value unlike the two sent earlier: receiving just 'c' shows that those were dropped,
        // not held until the subscription.
        h.receive(frame(Ntf, ServiceNotify, 2, notify_data(1, {'c'})));
        h.settle();
        auto got = sim_ble_central_take_notifications();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].handle, chars[1].value_handle);
        EXPECT_EQ(got[0].value, Bytes{'c'});
        EXPECT_NE(tovi_test::log_text().find("Notify value of 0x"), std::string::npos);

        ASSERT_EQ(sim_ble_central_subscribe(chars[1], false), 0);
        h.settle();
        h.receive(notify);
        h.settle();
        EXPECT_EQ(sim_ble_count_calls("rsi_ble_notify_value"), 1u);

        // The peer leaves while subscribed, so the value is not held back by an unsubscribe.
        ASSERT_EQ(sim_ble_central_subscribe(chars[1], true), 0);
        ASSERT_TRUE(sim_ble_central_disconnect());
        h.settle();
        h.receive(notify);
        h.settle();
        EXPECT_EQ(sim_ble_count_calls("rsi_ble_notify_value"), 1u);
    });
}

TEST(BleWorker, ValuesACentralWritesReachTheMainController) {
    tovi_test::run_in_thread([] {
        Harness h;
        h.start();
        bring_up(h);
        ASSERT_TRUE(sim_ble_central_connect());
        h.settle();
        std::vector<SimBleService> services;
        ASSERT_EQ(sim_ble_central_discover_services(&services), 0);
        std::vector<SimBleCharacteristic> chars;
        ASSERT_EQ(sim_ble_central_discover_characteristics(services.back(), &chars), 0);
        // Replies from the set-up are already in the list, so new frames are found from this
        // position.
        size_t before = link().sent.size();
        ASSERT_EQ(sim_ble_central_write(chars[0].value_handle, {'h', 'e', 'y'}), 0);
        ASSERT_EQ(sim_ble_central_write(chars[0].value_handle, {'!'}), 0);
        // A CCCD write is the peripheral's own business.
        ASSERT_EQ(sim_ble_central_subscribe(chars[1], true), 0);
        h.settle();
        // Exactly two more: each write gets its own frame, in order, and the CCCD write adds none.
        ASSERT_EQ(link().sent.size(), before + 2);
        // The data is the characteristic's index, the size and the bytes: 0, 3, "hey".
        EXPECT_EQ(link().sent[before], frame(Ntf, ServiceWrite, 2, {0, 3, 'h', 'e', 'y'}));
        EXPECT_EQ(link().sent[before + 1], frame(Ntf, ServiceWrite, 2, {0, 1, '!'}));
        EXPECT_NE(tovi_test::log_text().find("Received packet type = 18"), std::string::npos);
    });
}

}  // namespace
