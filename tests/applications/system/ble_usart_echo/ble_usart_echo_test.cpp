// "ble_usart_echo" through its nested shell in virtual time, against the simulated processor and its
// central: the echo service as a central discovers it, a central's visit (link requests, the echo,
// a disconnection), writes of any length, refused link requests, the set-up's failures, and what the
// command leaves to the processor's other users.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <ble_usart_echo/ble_usart_echo.h>
#include <sim_ble.h>
#include <sim_nwp.h>
#include <tovi/core/kernel.h>
#include <tovi_fixture.h>
#include <tovi_hal/tovi_hal_nwp.h>

#include "ble_usart_echo_i.h"
#include "ble_app_fixture.h"
#include "nested_shell.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using Bytes = std::vector<uint8_t>;

const char kPrompt[] = "ble_usart";
// Printed when the set-up has got as far as advertising, and again after a disconnection, so the
// tests use it as the signal that a central may connect.
const char kAdvertising[] = "Start advertising ... Local Name : KVX_Usart_Echo";
const char kPeer[] = "66:55:44:33:22:11";
const char kServiceUuid[] = "6E400001-B5A3-F393-E0A9-E50E24DCCA9E";
const char kRxUuid[] = "6E400002-B5A3-F393-E0A9-E50E24DCCA9E";
const char kTxUuid[] = "6E400003-B5A3-F393-E0A9-E50E24DCCA9E";

constexpr auto in_firmware = in_ble_firmware;

// A notification line as the nested shell prints it.
std::string line(const std::string& text) {
    return notification_line(kPrompt, text);
}

// Runs the command in a nested shell and returns from its constructor only when `until` has been
// printed, so a test can use the service at once. A test that makes the set-up fail has to pass
// the failure's own line instead, because the default advertising line would not come. Injections
// aimed at the set-up are normally armed before the object is built, since the set-up runs while
// the constructor waits.
struct EchoShell : NestedShell {
    explicit EchoShell(const std::string& until = line(kAdvertising))
        : NestedShell([](PipeSide* pipe) { ble_usart_echo_command(pipe, nullptr, nullptr); }) {
        start = read_until(until);
        start += read();
    }
    std::string start;
};

// Collects the numeric arguments of each logged call of `name`, in call order; a call's data bytes
// are not included. The log reaches back to the start or to the last sim_ble_clear_calls(), so
// tests either clear it first or compare against a count taken earlier.
std::vector<std::vector<uint32_t>> args_of(const char* name) {
    std::vector<std::vector<uint32_t>> out;
    for (const SimBleCall& c : sim_ble_calls()) {
        if (c.name == name) out.push_back(c.args);
    }
    return out;
}

// The tests treat this as the handle of the echo service's own declaration and count the rest from
// it: s+1 and s+2 are the receive characteristic's declaration and value, s+3 and s+4 the transmit
// one's, s+5 the CCCD.
uint16_t start_handle() {
    return sim_ble_first_free_handle();
}

// Connects `peer` and waits until the worker has handled what a connection brings.
std::string visit(EchoShell& sh, const SimBlePeer& peer, const std::string& until) {
    // EXPECT rather than ASSERT, because an ASSERT can only be used in a function that returns
    // void and this one returns the text. After a refused connection the wait for `until` still
    // runs.
    EXPECT_TRUE(sim_ble_central_connect(peer));
    return sh.read_until(until);
}

TEST(BleUsartEcho, BannerAdvertisingAndTheBootConfiguration) {
    in_firmware([] {
        EchoShell sh;
        EXPECT_THAT(sh.start,
                    HasSubstr("\r\n+-----------------------------+\r\n| Welcome to BLE USART shell! "
                              "|\r\n+-----------------------------+\r\n\r\nThis application emulates an "
                              "BLE USART named \"KVX_Usart_Echo\" with the ability to connect to it.\r\n"));
        EXPECT_THAT(sh.start, HasSubstr(line("Wireless Initialization Success")));
        EXPECT_THAT(sh.start, HasSubstr("]\x1b[0m Local device address "));
        // The name is spelled out in the advertising payload and is also the local name checked
        // below, which the set-up passes in a call of its own. A rename has to reach both, and the
        // banner and advertising texts too.
        const Bytes expected{0x02, 0x01, 0x06, 0x0F, 0x09, 'K', 'V', 'X', '_', 'U',
                             's',  'a',  'r',  't',  '_',  'E', 'c', 'h', 'o'};
        EXPECT_EQ(sim_ble_advertise_data(), expected);
        EXPECT_TRUE(sim_ble_advertising());
        EXPECT_EQ(sim_ble_local_name(), "KVX_Usart_Echo");
        const sl_wifi_boot_configuration_t& c = sim_nwp_boot_configuration()->boot_config;
        EXPECT_EQ(c.coex_mode, 13u);
        EXPECT_EQ(c.ble_feature_bit_map, 0xC81E1A50u);
        EXPECT_EQ(c.config_feature_bit_map, 0x1u);
        sh.finish();
        // The command's hold is the sole one in this test, so giving it back on leaving must shut
        // the processor down as well as bring the count to 0.
        EXPECT_FALSE(sim_nwp_is_booted());
        EXPECT_EQ(tovi_hal_nwp_get_holders_count(), 0u);
    });
}

// The kit's record is not one plain byte order. data1, data2 and data3 are numbers read from the
// text's first three groups. In data4 the next two byte pairs are each swapped and the last four
// bytes come reversed: 8899-AABBCCDDEEFF becomes 99 88, BB AA, FF EE DD CC. The last case has
// sixteen different bytes, so a misplaced one cannot go unnoticed.
TEST(BleUsartEcho, UuidConversionFillsTheKitsRecord) {
    struct Case {
        const char* text;
        uint32_t data1;
        uint16_t data2, data3;
        uint8_t data4[8];
    };
    const Case cases[] = {
        {kServiceUuid, 0x6E400001, 0xB5A3, 0xF393, {0xA9, 0xE0, 0x0E, 0xE5, 0x9E, 0xCA, 0xDC, 0x24}},
        {kRxUuid, 0x6E400002, 0xB5A3, 0xF393, {0xA9, 0xE0, 0x0E, 0xE5, 0x9E, 0xCA, 0xDC, 0x24}},
        {"00112233-4455-6677-8899-AABBCCDDEEFF",
         0x00112233,
         0x4455,
         0x6677,
         {0x99, 0x88, 0xBB, 0xAA, 0xFF, 0xEE, 0xDD, 0xCC}},
    };
    for (const Case& c : cases) {
        const SimBleUuid air = SimBleUuid::parse(c.text);
        uint8_t text_order[16];
        // The parsed UUID holds its bytes in the reverse of the written order, and the function
        // under test takes the written order, so byte 0 here is bytes[15] there.
        for (int i = 0; i < 16; i++) text_order[i] = air.bytes[15 - i];
        uuid_t uuid;
        // A field that the conversion left alone would keep 0xAA and fail its comparison, instead
        // of passing by chance on a zeroed record.
        memset(&uuid, 0xAA, sizeof(uuid));
        ble_usart_echo_app_prepare_128bit_uuid(text_order, &uuid);
        EXPECT_EQ(uuid.size, 16) << c.text;
        EXPECT_EQ(uuid.val.val128.data1, c.data1) << c.text;
        EXPECT_EQ(uuid.val.val128.data2, c.data2) << c.text;
        EXPECT_EQ(uuid.val.val128.data3, c.data3) << c.text;
        EXPECT_EQ(Bytes(uuid.val.val128.data4, uuid.val.val128.data4 + 8), Bytes(c.data4, c.data4 + 8))
            << c.text;
    }
}

TEST(BleUsartEcho, TheEchoServiceAsACentralDiscoversIt) {
    in_firmware([] {
        EchoShell sh;
        const uint16_t s = start_handle();
        const SimBleAttribute* service = sim_ble_attribute(s);
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(service->type, SimBleUuid::from16(0x2800));
        const SimBleUuid service_uuid = SimBleUuid::parse(kServiceUuid);
        EXPECT_EQ(service->value, Bytes(service_uuid.bytes, service_uuid.bytes + 16));

        // The declarations as the kit received them: properties, 0, the value handle, then the
        // characteristic's UUID in the kit's record.
        const std::vector<Bytes> declarations = [] {
            std::vector<Bytes> out;
            for (const SimBleCall& c : sim_ble_calls()) {
                // Twenty bytes are 4 for the properties, the zero and the handle, then the 16-byte
                // UUID record. The size and the second argument together pick the two declarations
                // out of the service's five attributes.
                if (c.name == "rsi_ble_add_attribute" && c.args[1] == 2 && c.data.size() == 20)
                    out.push_back(c.data);
            }
            return out;
        }();
        ASSERT_EQ(declarations.size(), 2u);
        const Bytes record_tail{0xA3, 0xB5, 0x93, 0xF3, 0xA9, 0xE0, 0x0E, 0xE5, 0x9E, 0xCA, 0xDC, 0x24};
        // The handle is written as one byte and a zero, which is right while the handles stay
        // below 256. The UUID record follows with data1 low byte first, so 0x6E400002 gives 02 00
        // 40 6E.
        Bytes rx{0x0A, 0x00, (uint8_t)(s + 2), 0x00, 0x02, 0x00, 0x40, 0x6E};
        rx.insert(rx.end(), record_tail.begin(), record_tail.end());
        Bytes tx{0x12, 0x00, (uint8_t)(s + 4), 0x00, 0x03, 0x00, 0x40, 0x6E};
        tx.insert(tx.end(), record_tail.begin(), record_tail.end());
        EXPECT_EQ(declarations[0], rx);
        EXPECT_EQ(declarations[1], tx);
        // The receive value keeps its 240 bytes, the sample text first.
        const SimBleAttribute* value = sim_ble_attribute(s + 2);
        ASSERT_NE(value, nullptr);
        ASSERT_EQ(value->value.size(), 240u);
        EXPECT_EQ(std::string(value->value.begin(), value->value.begin() + 18), "kvx_ble_sampletest");
        EXPECT_EQ(value->value[18], 0);

        ASSERT_TRUE(sim_ble_central_connect());
        std::vector<SimBleService> services;
        ASSERT_EQ(sim_ble_central_discover_services(&services), 0);
        ASSERT_EQ(services.size(), 3u);
        EXPECT_EQ(services[2].start, s);
        // Six handles, s to s+5: the service itself and the five attributes added to it. An
        // attribute more or less moves this end and the handles checked below.
        EXPECT_EQ(services[2].end, s + 5);
        EXPECT_EQ(services[2].uuid.text(), kServiceUuid);
        std::vector<SimBleCharacteristic> chars;
        ASSERT_EQ(sim_ble_central_discover_characteristics(services[2], &chars), 0);
        ASSERT_EQ(chars.size(), 2u);
        EXPECT_EQ(chars[0].decl_handle, s + 1);
        EXPECT_EQ(chars[0].value_handle, s + 2);
        EXPECT_EQ(chars[0].properties, 0x0A);
        EXPECT_EQ(chars[0].uuid.text(), kRxUuid);
        EXPECT_EQ(chars[0].value_type.text(), kRxUuid);
        // 0 is not a valid attribute handle, so it stands for a characteristic without a CCCD: the
        // receive value is written to and not subscribed to.
        EXPECT_EQ(chars[0].cccd_handle, 0);
        EXPECT_EQ(chars[1].decl_handle, s + 3);
        EXPECT_EQ(chars[1].value_handle, s + 4);
        EXPECT_EQ(chars[1].properties, 0x12);
        EXPECT_EQ(chars[1].uuid.text(), kTxUuid);
        EXPECT_EQ(chars[1].cccd_handle, s + 5);
        EXPECT_EQ(sim_ble_attribute(s + 5)->value, (Bytes{0, 0}));
        EXPECT_EQ(sim_ble_attribute(s + 5)->property, 0x0A);
        sh.finish();
    });
}

TEST(BleUsartEcho, AConnectionAsksForTheMtuParametersAndBuffers) {
    in_firmware([] {
        EchoShell sh;
        sim_ble_clear_calls();
        const std::string out = visit(sh, {}, "max buff count =25");
        EXPECT_THAT(out, HasSubstr(line(std::string("Connected, str_remote_address : ") + kPeer)));
        EXPECT_THAT(
            out, HasSubstr(line(std::string("MTU size received from remote device(") + kPeer + ") is 240")));
        EXPECT_THAT(out,
                    HasSubstr(line("Buffer configuration done for notify and set_att cmds buf mode = 1 , max "
                                   "buff count =25")));
        EXPECT_EQ(args_of("rsi_ble_mtu_exchange_event"), (std::vector<std::vector<uint32_t>>{{240}}));
        EXPECT_EQ(args_of("rsi_ble_conn_params_update"),
                  (std::vector<std::vector<uint32_t>>{{8, 8, 0, 2000}}));
        // The parameter update may be reported after the buffer line that visit() waited for, so
        // it gets a wait of its own. `seen` is then checked because a line can have come with
        // either read.
        sh.read_until("Supervision Timeout = 2000");
        sh.read();
        EXPECT_THAT(sh.seen, HasSubstr(line("Connection parameters update completed ")));
        EXPECT_THAT(sh.seen,
                    HasSubstr(line(" Connection interval = 8, Latency = 0, Supervision Timeout = 2000")));
        // A peer without data length or 2M gets neither request.
        EXPECT_THAT(sh.seen, HasSubstr(line("Feature received is 0x0")));
        EXPECT_TRUE(args_of("rsi_ble_set_data_len").empty());
        EXPECT_TRUE(args_of("rsi_ble_setphy").empty());
        sh.finish();
    });
}

TEST(BleUsartEcho, APeersFeaturesChooseDataLengthOrThe2MPhy) {
    in_firmware([] {
        EchoShell sh;
        // Data length (and 2M): the data-length request, then the PHY after the data-length event.
        SimBlePeer both;
        // The printed feature value covers features[0] only. This peer shows 0x20 from the
        // data-length bit, while the 2M bit in features[1] is not in the number, so the 2M-only
        // peer below shows 0x0 and still gets its PHY request.
        both.features[0] = kSimBleFeatureDataLength;
        both.features[1] = kSimBleFeature2MPhy;
        std::string out = visit(sh, both, "Tx Phy rate = 0x2  and Rx Phy rate = 0x2");
        EXPECT_THAT(out, HasSubstr(line("Feature received is 0x20")));
        EXPECT_THAT(out, HasSubstr("Max_tx_octets: 251\x1b[0m"));
        EXPECT_THAT(out, HasSubstr(line("Max_tx_time: 17040")));
        EXPECT_THAT(out, HasSubstr(line("Max_rx_octets: 251")));
        EXPECT_THAT(out, HasSubstr(line("Max_rx_time: 17040")));
        EXPECT_EQ(args_of("rsi_ble_set_data_len"), (std::vector<std::vector<uint32_t>>{{251, 17040}}));
        EXPECT_EQ(args_of("rsi_ble_setphy"), (std::vector<std::vector<uint32_t>>{{2, 2, 0}}));
        ASSERT_TRUE(sim_ble_central_disconnect());
        sh.read_until(line(kAdvertising));

        // 2M only: the PHY at once, no data length.
        sim_ble_clear_calls();
        SimBlePeer two_m;
        two_m.features[1] = kSimBleFeature2MPhy;
        out = visit(sh, two_m, "Tx Phy rate = 0x2  and Rx Phy rate = 0x2");
        EXPECT_THAT(out, HasSubstr(line("Feature received is 0x0")));
        EXPECT_TRUE(args_of("rsi_ble_set_data_len").empty());
        EXPECT_EQ(args_of("rsi_ble_setphy"), (std::vector<std::vector<uint32_t>>{{2, 2, 0}}));
        EXPECT_EQ(sim_ble_central_link().tx_phy, 2);
        sh.finish();
    });
}

TEST(BleUsartEcho, WritesToTheReceiveValueComeBackAsNotifications) {
    in_firmware([] {
        EchoShell sh;
        const uint16_t s = start_handle();
        visit(sh, {}, "max buff count =25");
        const Bytes hello{'h', 'e', 'l', 'l', 'o'};

        // Not subscribed yet: the echo goes out and the central drops it.
        ASSERT_EQ(sim_ble_central_write(s + 2, hello), 0);
        std::string out = sh.read_until(line("Received data: hello"));
        EXPECT_THAT(out, HasSubstr(line("Received packet type = 18")));
        sh.read();
        EXPECT_TRUE(sim_ble_central_take_notifications().empty());

        // The CCCD: only a write response.
        const size_t responses = args_of("rsi_ble_gatt_write_response").size();
        const size_t notified = args_of("rsi_ble_notify_value").size();
        ASSERT_EQ(sim_ble_central_write(s + 5, {0x01, 0x00}), 0);
        out = sh.read_until(line("Received packet type = 18"));
        out += sh.read();
        EXPECT_THAT(out, Not(HasSubstr("Received data")));
        EXPECT_EQ(args_of("rsi_ble_gatt_write_response").size(), responses + 1);
        EXPECT_EQ(args_of("rsi_ble_gatt_write_response").back(), std::vector<uint32_t>{0});
        EXPECT_EQ(args_of("rsi_ble_notify_value").size(), notified);

        ASSERT_EQ(sim_ble_central_write(s + 2, hello), 0);
        sh.read_until(line("Received data: hello"));
        sh.read();
        // Exactly one: the echo dropped before the subscription is not delivered afterwards. It
        // arrives on the transmit value's handle, s+4, although the write went to s+2.
        const std::vector<SimBleNotification> n = sim_ble_central_take_notifications();
        ASSERT_EQ(n.size(), 1u);
        EXPECT_EQ(n[0].handle, s + 4);
        EXPECT_EQ(n[0].value, hello);
        EXPECT_EQ(args_of("rsi_ble_gatt_write_response").size(), responses + 2);
        sh.finish();
    });
}

TEST(BleUsartEcho, AWriteShowsExactlyItsBytes) {
    in_firmware([] {
        EchoShell sh;
        const uint16_t s = start_handle();
        visit(sh, {}, "max buff count =25");
        // Room for a write of the value's whole 240 bytes.
        sim_ble_central_exchange_mtu(247);
        sh.read_until(") is 247");
        std::vector<SimBleCharacteristic> chars;
        std::vector<SimBleService> services;
        ASSERT_EQ(sim_ble_central_discover_services(&services), 0);
        ASSERT_EQ(sim_ble_central_discover_characteristics(services.back(), &chars), 0);
        ASSERT_EQ(sim_ble_central_subscribe(chars[1], true), 0);
        sh.read_until(line("Received packet type = 18"));

        Bytes full(240);
        // The letters repeat every 26 bytes, so a lost or shifted byte changes the text. Positions
        // 3 to 6 then get a zero, which would end a C string, the values on either side of
        // printable ASCII, 0x1F and 0x7F, and one above ASCII, 0xC3.
        for (size_t i = 0; i < full.size(); i++) full[i] = (uint8_t)('a' + i % 26);
        full[3] = 0x00;
        full[4] = 0x1F;
        full[5] = 0x7F;
        full[6] = 0xC3;
        std::string shown(full.begin(), full.end());
        for (int i = 3; i <= 6; i++) shown[i] = '?';
        ASSERT_EQ(sim_ble_central_write(s + 2, full), 0);
        EXPECT_THAT(sh.read_until(line("Received data: " + shown)),
                    HasSubstr(line("Received data: " + shown)));
        sh.read();
        std::vector<SimBleNotification> n = sim_ble_central_take_notifications();
        ASSERT_EQ(n.size(), 1u);
        EXPECT_EQ(n[0].value, full);

        // A shorter write after it shows no tail of the longer one.
        ASSERT_EQ(sim_ble_central_write(s + 2, {'h', 'i'}), 0);
        EXPECT_THAT(sh.read_until("Received data: hi"), HasSubstr(line("Received data: hi")));
        n = sim_ble_central_take_notifications();
        ASSERT_EQ(n.size(), 1u);
        EXPECT_EQ(n[0].value, (Bytes{'h', 'i'}));
        sh.finish();
    });
}

// Calls the function directly, with no processor or shell. The event is filled with 'x'
// throughout, so a copy that relied on a terminator would run beyond the data. Lengths 241 and 255
// are more than the value's 240 bytes and are cut to 240.
TEST(BleUsartEcho, PrintableTextOfAWriteEventIsBoundedByItsLength) {
    rsi_ble_event_write_t write;
    memset(&write, 'x', sizeof(write));  // no terminator anywhere
    char out[BLE_USART_ECHO_MAX_DATA + 1];
    const struct {
        uint8_t length;
        size_t shown;
    } cases[] = {{0, 0}, {5, 5}, {240, 240}, {241, 240}, {255, 240}};
    for (const auto& c : cases) {
        write.length = c.length;
        // The filler makes a missing terminator visible: for length 5, without a zero written at
        // index 5, strlen would run on over the '#' characters.
        memset(out, '#', sizeof(out));
        ble_usart_echo_app_printable(&write, out);
        EXPECT_EQ(strlen(out), c.shown) << (int)c.length;
    }
}

TEST(BleUsartEcho, ADisconnectionRestartsAdvertising) {
    in_firmware([] {
        EchoShell sh;
        visit(sh, {}, "max buff count =25");
        EXPECT_FALSE(sim_ble_advertising());
        ASSERT_TRUE(sim_ble_central_disconnect());
        const std::string out = sh.read_until(line(kAdvertising));
        EXPECT_THAT(out, HasSubstr(line(std::string("Disconnected, str_remote_address : ") + kPeer)));
        EXPECT_TRUE(sim_ble_advertising());
        sh.finish();
    });
}

// The times (ticks) of the kit's calls of `name` from the processor's call log.
std::vector<uint64_t> call_ms(const char* name) {
    std::vector<uint64_t> out;
    for (uint32_t i = 0; i < sim_nwp_call_log_size(); i++) {
        if (std::string(sim_nwp_call_log_at(i)) == name) out.push_back(sim_nwp_call_time_ns_at(i) / 1000000);
    }
    return out;
}

TEST(BleUsartEcho, ARefusedDataLengthRequestIsAskedThreeTimesMoreAtAPace) {
    in_firmware([] {
        EchoShell sh;
        // 100 refusals are far more than the echo will ask for, so the count of four calls comes
        // from its own limit and not from the injection running out.
        sim_nwp_inject_status("rsi_ble_set_data_len", 0x4E12, 100);
        SimBlePeer peer;
        peer.features[0] = kSimBleFeatureDataLength;
        visit(sh, peer, "Failed to set data length");
        // Three repeats at the 500 ms pace need at least 1500 ms; waiting 3000 leaves room for a
        // fifth call to show up if the limit failed.
        tovi_delay_ms(3000);
        const std::string out = sh.read();
        const std::vector<uint64_t> at = call_ms("rsi_ble_set_data_len");
        ASSERT_EQ(at.size(), 4u);
        for (size_t i = 1; i < at.size(); i++) EXPECT_GE(at[i] - at[i - 1], 500u) << i;
        EXPECT_EQ(count(sh.seen, line("\x1b[31mFailed to set data length, error code : 0x00004e12\x1b[0m")),
                  4u);
        sh.finish();
    });
}

TEST(BleUsartEcho, NoRequestIsAskedAgainOnceThePeerHasGone) {
    in_firmware([] {
        EchoShell sh;
        sim_nwp_inject_status("rsi_ble_set_data_len", 0x4E12, 100);
        SimBlePeer peer;
        peer.features[0] = kSimBleFeatureDataLength;
        visit(sh, peer, "Failed to set data length");
        ASSERT_TRUE(sim_ble_central_disconnect());
        sh.read_until(line(kAdvertising));
        tovi_delay_ms(3000);
        // The same wait as in the test above, where it yields four calls. Here the count stays at
        // the first one, because the disconnection drops the repeats.
        EXPECT_EQ(call_ms("rsi_ble_set_data_len").size(), 1u);
        sh.finish();
    });
}

TEST(BleUsartEcho, ARefusedPhyRequestIsAskedAgainUnlessTheControllerSaidNo) {
    struct Case {
        sl_status_t status;
        size_t calls;
        size_t lines;
    };
    // 0x4E12 is asked again, 1 call and 3 repeats; 0x4E0C is taken as the controller's answer and
    // not repeated. Both print a single line.
    const Case cases[] = {{0x4E12, 4, 1}, {0x4E0C, 1, 1}};
    in_firmware([&] {
        for (const Case& c : cases) {
            // Starts each case from a fresh simulator: without it the second case's call count
            // would include the first case's four.
            sim_nwp_reset();
            sim_ble_reset();
            EchoShell sh;
            sim_nwp_inject_status("rsi_ble_setphy", c.status, 100);
            SimBlePeer peer;
            peer.features[1] = kSimBleFeature2MPhy;
            visit(sh, peer, "max buff count =25");
            tovi_delay_ms(3000);
            sh.read();
            const std::vector<uint64_t> at = call_ms("rsi_ble_setphy");
            EXPECT_EQ(at.size(), c.calls) << c.status;
            for (size_t i = 1; i < at.size(); i++) EXPECT_GE(at[i] - at[i - 1], 500u) << i;
            char text[80];
            snprintf(text, sizeof(text), "\x1b[31mFailed to set phy, error code : 0x%08lx\x1b[0m",
                     (unsigned long)c.status);
            EXPECT_EQ(count(sh.seen, line(text)), c.lines) << c.status;
            EXPECT_EQ(count(sh.seen, "Max_tx_octets"), 0u) << "no data-length line for a PHY retry";
            sh.finish();
        }
    });
}

// Each step that the echo cannot do without: its line, the worker ends and gives its hold back,
// and leaving the shell returns.
TEST(BleUsartEcho, AFailedSetUpStepEndsTheWorkerWithTheProcessorDown) {
    struct Case {
        const char* function;
        bool core;       // a call of the processor's core, not of its BLE part
        // 4 is used for the attributes, which makes the fifth, the CCCD, fail while the service
        // and both characteristics are already in place.
        unsigned after;  // calls that succeed first
        const char* line;
    };
    const Case cases[] = {
        {"sl_net_init", true, 0, "\x1b[31mWi-Fi Initialization Failed, Error Code : 0x0x00000021\x1b[0m"},
        {"rsi_bt_get_local_device_address", true, 0,
         "\x1b[31mGet local device address failed = 0x00000021\x1b[0m"},
        {"rsi_ble_add_service", false, 0,
         "\x1b[31mFailed to add the echo service, error code : 0x00000021\x1b[0m"},
        {"rsi_ble_add_attribute", false, 0,
         "\x1b[31mFailed to add the echo service, error code : 0x00000021\x1b[0m"},
        {"rsi_ble_add_attribute", false, 4,
         "\x1b[31mFailed to add the echo service, error code : 0x00000021\x1b[0m"},
        {"rsi_bt_set_local_name", false, 0,
         "\x1b[31mFailed to set local name, error code : 0x00000021\x1b[0m"},
    };
    in_firmware([&] {
        for (const Case& c : cases) {
            sim_nwp_reset();
            sim_ble_reset();
            if (c.core) {
                sim_nwp_inject_status(c.function, 0x21, 1);
            } else if (c.after == 0) {
                sim_ble_fail_next(c.function, 0x21);
            } else {
                sim_ble_set_call_duration(c.function, 100);
            }
            // With `after` set the refusal is not armed yet, so the constructor waits for the
            // address line, printed before the service is added; the failure line is read further
            // down.
            EchoShell sh(c.after ? std::string("Local device address") : std::string(c.line));
            if (c.after) {
                // The last attribute (the transmit value's CCCD) is refused: each call takes a while,
                // so the refusal is armed before the fifth call is answered.
                while (sim_ble_count_calls(c.function) < c.after) tovi_delay_ms(1);
                sim_ble_fail_next(c.function, 0x21);
                sh.start += sh.read_until(c.line);
            }
            // The worker may give its hold back some time after printing the line, so this polls
            // for up to 100 x 10 ms, one second, before the checks.
            for (int i = 0; i < 100 && tovi_hal_nwp_get_holders_count() != 0; i++) tovi_delay_ms(10);
            EXPECT_EQ(tovi_hal_nwp_get_holders_count(), 0u) << c.function;
            EXPECT_FALSE(sim_nwp_is_booted()) << c.function;
            EXPECT_THAT(sh.start, HasSubstr(line(c.line))) << c.function;
            EXPECT_THAT(sh.start, Not(HasSubstr("Start advertising"))) << c.function;
            sh.finish();
        }
    });
}

TEST(BleUsartEcho, AFailedFirstAdvertisingIsShownAndTheEchoGoesOn) {
    in_firmware([] {
        // Armed before the shell is built, because advertising starts during the constructor.
        // Unlike the steps in the table above, this refusal leaves the worker running and the
        // processor held until the shell is left.
        sim_ble_fail_next("rsi_ble_start_advertising", 0x4E0C);
        EchoShell sh(line("\x1b[31mFailed to start advertising, error code : 0x00004e0c\x1b[0m"));
        EXPECT_TRUE(sim_nwp_is_booted());
        EXPECT_FALSE(sim_ble_advertising());
        sh.finish();
        EXPECT_FALSE(sim_nwp_is_booted());
    });
}

TEST(BleUsartEcho, LeavingWhileConnectedEndsTheConnection) {
    in_firmware([] {
        EchoShell sh;
        visit(sh, {}, "max buff count =25");
        ASSERT_TRUE(sim_ble_central_connected());
        sh.finish();
        EXPECT_FALSE(sim_ble_central_connected());
        EXPECT_FALSE(sim_nwp_is_booted());
        // The global instance pointer must be cleared on leaving, so that nothing reaches the
        // finished app through it.
        EXPECT_EQ(ble_usart_echo_app_instance, nullptr);
    });
}

TEST(BleUsartEcho, AProcessorHeldByTheBleServiceIsLeftToIt) {
    in_firmware([] {
        // The first hold returns 0 and brings the processor up, so the echo finds it taken and its
        // own initialization ends with 0x12.
        ASSERT_EQ(tovi_hal_nwp_hold(ToviHalNwpUserBle), 0u);
        {
            EchoShell sh("0x0x00000012");
            EXPECT_THAT(
                sh.start,
                HasSubstr(line("\x1b[31mWi-Fi Initialization Failed, Error Code : 0x0x00000012\x1b[0m")));
            sh.finish();
        }
        EXPECT_TRUE(sim_nwp_is_booted());
        EXPECT_EQ(tovi_hal_nwp_get_holders_count(), 1u);
        EXPECT_FALSE(tovi_hal_nwp_is_held_by(ToviHalNwpUserShellApp));
        tovi_hal_nwp_release(ToviHalNwpUserBle);
        EXPECT_FALSE(sim_nwp_is_booted());
    });
}

TEST(BleUsartEcho, LeavingStopsAdvertisingForAnotherHolder) {
    in_firmware([] {
        EchoShell sh;
        // Taken second, this hold returns 0x12 where a first one returns 0. It still counts: the
        // processor is booted even after the echo has left.
        ASSERT_EQ(tovi_hal_nwp_hold(ToviHalNwpUserBle), 0x12u);
        ASSERT_TRUE(sim_ble_advertising());
        sh.finish();
        EXPECT_TRUE(sim_nwp_is_booted());
        // With the processor staying up, advertising does not end by itself, so the command has to
        // stop it explicitly.
        EXPECT_FALSE(sim_ble_advertising());
        tovi_hal_nwp_release(ToviHalNwpUserBle);
    });
}

}  // namespace
