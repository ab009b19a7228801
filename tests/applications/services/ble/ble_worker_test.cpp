// The BLE worker with the simulated central: radio set-up, advertising, connection handling, the
// connected flag and CCCDs behind notifications, writes forwarded to the main controller, and the
// bounded retries of the data-length and PHY requests.
#include <gtest/gtest.h>

#include "ble_service.h"
#include "ble_test_support.h"
#include "ble_worker.h"
#include "rsi_ble.h"

using namespace ble_test;

namespace {

enum : uint8_t { Req = 0, Rsp = 1, Ntf = 2 };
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
        ASSERT_EQ(h.request(frame(Req, GetStatus, 0)).size(), 12u);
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
        EXPECT_NE(tovi_test::log_text().find("Local device address 00:1E:2D:3C:4B:5A"), std::string::npos);
    });
}

}  // namespace
