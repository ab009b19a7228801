// The board's "central" group in process: the requests a person or tools/board sends, over the
// simulated processor's central and a small GATT database added through the kit's calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "rsi_ble.h"
#include "sim_ble.h"
#include "board_request.h"
#include "sim_board_control.h"

namespace {

using testing::HasSubstr;

using test_board::request;

// The size is in bytes and tells the stack which union member holds the UUID, so it has to match
// val16.
uuid_t uuid16(uint16_t value) {
    uuid_t u{};
    u.size = 2;
    u.val.val16 = value;
    return u;
}

// The value is copied into the request's own array, so it must fit there; the callers pass at most
// six bytes. The function returns void because ASSERT_EQ needs that, and a failed assertion leaves
// only this helper, not the test calling it.
void add_att(void* serv, uint16_t handle, uint16_t type, uint8_t property,
             const std::vector<uint8_t>& value) {
    rsi_ble_req_add_att_t a{};
    a.serv_handler = serv;
    a.handle = handle;
    a.att_uuid = uuid16(type);
    a.property = property;
    a.data_len = static_cast<uint16_t>(value.size());
    memcpy(a.data, value.data(), value.size());
    ASSERT_EQ(rsi_ble_add_attribute(&a), 0);
}

class CentralControl : public testing::Test {
  protected:
    // Runs before each test, so none depends on a connection or database left by another.
    // Advertising is left to the tests, as some need it off.
    void SetUp() override {
        sim_ble_reset();
        sim_ble_set_powered(true);
        sim_board_central_attach();
    }
    // One service 0xFFF0 with one readable and writable characteristic 0xFFF1 holding "hi"; returns
    // the value's handle.
    uint16_t add_database() {
        rsi_ble_resp_add_serv_t r{};
        // EXPECT rather than ASSERT, since this function returns a value.
        EXPECT_EQ(rsi_ble_add_service(uuid16(0xFFF0), &r), 0);
        // The service's own declaration takes the start handle, so the characteristic's
        // declaration and value take the next two: a start of 10 gives 11 and 12.
        const uint16_t decl = r.start_handle + 1;
        const uint16_t value = decl + 1;
        // 0x2803 is the characteristic declaration, itself only readable. Its bytes are the
        // properties (read 0x02 plus write 0x08), a zero, then the value handle and the UUID, both
        // low byte first; handle 12 gives 0A 00 0C 00 F1 FF.
        add_att(r.serv_handler, decl, 0x2803, 0x02,
                {0x0A, 0, (uint8_t)value, (uint8_t)(value >> 8), 0xF1, 0xFF});
        // No CCCD follows the value; the "cccd 0" and the refused subscribe expected below depend
        // on that.
        add_att(r.serv_handler, value, 0xFFF1, 0x0A, {'h', 'i'});
        return value;
    }
};

TEST_F(CentralControl, WithoutAConnectionOnlyTheStateScanAndConnectAnswer) {
    EXPECT_EQ(request("central"), "connected no\nadvertising no\nmtu 23\nok\n");
    EXPECT_EQ(request("central scan"), "error: nothing advertises\n");
    EXPECT_EQ(request("central connect"), "error: nothing to connect to\n");
    EXPECT_EQ(request("central disconnect"), "error: not connected\n");
    EXPECT_EQ(request("central read 3"), "error: not connected\n");
    EXPECT_EQ(request("central discover"), "error: not connected\n");
}

TEST_F(CentralControl, ConnectedItDiscoversReadsAndWritesTheDatabase) {
    const uint16_t value = add_database();
    ASSERT_EQ(rsi_ble_start_advertising(), 0);
    EXPECT_EQ(request("central connect dle mtu 100"), "ok\n");
    // Connecting has ended the advertising, and the state still shows an MTU of 23 just after a
    // connect that asked for 100.
    EXPECT_EQ(request("central"), "connected yes\nadvertising no\nmtu 23\nok\n");
    EXPECT_THAT(request("central discover"),
                HasSubstr("  char " + std::to_string(value) + " props 0x0a FFF1 cccd 0\n"));
    const std::string at = " " + std::to_string(value);
    // 0x68 and 0x69 are 'h' and 'i'.
    EXPECT_EQ(request("central read" + at), "value 6869\nok\n");
    // Hex as mainctl takes it: bytes with or without separators and 0x prefixes.
    EXPECT_EQ(request("central write" + at + " 0x01:02"), "ok\n");
    EXPECT_EQ(request("central read" + at), "value 0102\nok\n");
    EXPECT_EQ(request("central write" + at + " a5"), "ok\n");
    // A shorter write also shortens the value: no 02 remains from the two bytes before.
    EXPECT_EQ(request("central read" + at), "value a5\nok\n");
    EXPECT_EQ(request("central disconnect"), "ok\n");
}

TEST_F(CentralControl, MalformedRequestsAreRefusedWithTheirReason) {
    const uint16_t value = add_database();
    ASSERT_EQ(rsi_ble_start_advertising(), 0);
    // An MTU below 23 is refused before any connection is made, so the advertising still serves
    // the plain connect that follows.
    EXPECT_EQ(request("central connect mtu 22"), "usage: unknown connect option 'mtu'\n");
    ASSERT_EQ(request("central connect"), "ok\n");
    const std::string at = " " + std::to_string(value);
    // These rows need the open connection, or they would answer "not connected". "0g" has a
    // non-hex digit and "012" an odd number of digits; ATT errors 0x0a and 0x01 mean attribute not
    // found and invalid handle.
    const struct {
        std::string line;
        std::string answer;
    } cases[] = {
        {"central read", "usage: read needs a handle\n"},
        {"central write x 01", "usage: write needs a handle\n"},
        {"central write" + at, "usage: write needs hex data\n"},
        {"central write" + at + " 0g", "usage: write needs hex data\n"},
        {"central write" + at + " 012", "usage: write needs hex data\n"},
        {"central subscribe" + at, "error: ATT error 0x0a\n"},  // no CCCD to write
        {"central read 999", "error: ATT error 0x01\n"},
        {"central mtu 22", "usage: mtu takes one size from 23 to 65535\n"},
        {"central bogus", "usage: unknown central request 'bogus'\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(request(c.line), c.answer) << c.line;
}

TEST_F(CentralControl, TheCentralsSignalStrengthIsSetWhenItConnects) {
    ASSERT_EQ(rsi_ble_start_advertising(), 0);
    for (const char* bad : {"30", "-128", "x", "-60dB"}) {
        EXPECT_EQ(request(std::string("central connect rssi ") + bad),
                  "usage: unknown connect option 'rssi'\n")
            << bad;
    }
    EXPECT_EQ(request("central connect rssi"), "usage: unknown connect option 'rssi'\n");
    const uint8_t peer[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    const struct {
        const char* line;
        int8_t rssi;
    } cases[] = {
        {"central connect", -50}, {"central connect 2m rssi -60", -60}, {"central connect rssi 20", 20}};
    for (const auto& c : cases) {
        ASSERT_EQ(request(c.line), "ok\n") << c.line;
        // Zero is none of the expected strengths, so a call that stored nothing would fail the
        // comparison.
        int8_t rssi = 0;
        ASSERT_EQ(rsi_bt_get_rssi(peer, &rssi), 0) << c.line;
        EXPECT_EQ(rssi, c.rssi) << c.line;
        ASSERT_EQ(request("central disconnect"), "ok\n");
        // Each connect uses up the advertising, so it is started again for the next row, after the
        // disconnect.
        ASSERT_EQ(rsi_ble_start_advertising(), 0);
    }
    EXPECT_THAT(request("help"), HasSubstr("[rssi DBM]"));
}

}  // namespace
