// The simulated processor's BLE part: kit calls over the GATT database, advertising, and the central
// that reads the database over ATT as a phone would.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "rsi_ble.h"
#include "sim_ble.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What the firmware's callbacks saw, in order.
struct Seen {
    // Each callback appends one short text, so a test can compare the kind, number and order of
    // events in one go.
    std::vector<std::string> events;
    // A copy of the last write event only. Clearing the events leaves it in place.
    rsi_ble_event_write_t write;
    rsi_ble_event_remote_features_t features;
    uint16_t mtu;
};
// The kit takes plain function pointers, so the callbacks can only reach their results through a
// global. SetUp empties it before each fixture test.
Seen seen;

void on_connect(rsi_ble_event_conn_status_t*) {
    seen.events.push_back("connect");
}
void on_enhanced(rsi_ble_event_enhance_conn_status_t*) {
    seen.events.push_back("enhanced");
}
void on_disconnect(rsi_ble_event_disconnect_t*, uint16_t reason) {
    seen.events.push_back("disconnect " + std::to_string(reason));
}
void on_phy(rsi_ble_event_phy_update_t* e) {
    seen.events.push_back("phy " + std::to_string(e->TxPhy) + " " + std::to_string(e->RxPhy));
}
void on_data_length(rsi_ble_event_data_length_update_t* e) {
    seen.events.push_back("data_length " + std::to_string(e->MaxTxOctets));
}
void on_conn_update(rsi_ble_event_conn_update_t* e, uint16_t) {
    seen.events.push_back("conn_update " + std::to_string(e->conn_interval));
}
void on_features(rsi_ble_event_remote_features_t* e) {
    seen.features = *e;
    seen.events.push_back("features");
}
void on_write(uint16_t, rsi_ble_event_write_t* e) {
    seen.write = *e;
    // The handle arrives as two bytes, low byte first: {0x12, 0x00} is logged as "write 18".
    seen.events.push_back("write " + std::to_string(e->handle[0] | e->handle[1] << 8));
}
void on_mtu(rsi_ble_event_mtu_t* e) {
    seen.mtu = e->mtu_size;
    seen.events.push_back("mtu " + std::to_string(e->mtu_size));
}

// Both connect callbacks are registered, so the event text shows which one a peer caused. A failed
// ASSERT leaves only this function, not the test that called it.
void register_all() {
    ASSERT_EQ(rsi_ble_gap_register_callbacks(nullptr, on_connect, on_disconnect, nullptr, on_phy,
                                             on_data_length, on_enhanced, nullptr, on_conn_update, nullptr),
              0);
    ASSERT_EQ(rsi_ble_gap_extended_register_callbacks(on_features, nullptr), 0);
    // The callbacks are told apart by position alone: of the 14, the write callback is the eighth
    // and the MTU callback the twelfth.
    ASSERT_EQ(rsi_ble_gatt_register_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              on_write, nullptr, nullptr, nullptr, on_mtu, nullptr, nullptr),
              0);
}

// A uuid_t as the firmware builds it from a UUID written b0..b15.
uuid_t kit_uuid(const std::string& text) {
    // The parsed UUID holds its bytes in air order, least significant first. A 16-bit UUID goes
    // into val16 as a number and needs no reordering.
    SimBleUuid air = SimBleUuid::parse(text);
    uuid_t u{};
    u.size = air.size;
    if (air.size == 2) {
        u.val.val16 = air.value16();
        return u;
    }
    uint8_t b[16];
    // Back to the written order: for 6E400001-..., b[0] is 0x6E, the last byte on air.
    for (int i = 0; i < 16; i++) b[i] = air.bytes[15 - i];
    // The first three fields are numbers in the host's byte order, so for the UART service data1
    // is 0x6E400001, data2 is 0xB5A3 and data3 is 0xF393.
    u.val.val128.data1 = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    u.val.val128.data2 = uint16_t(b[4] << 8 | b[5]);
    u.val.val128.data3 = uint16_t(b[6] << 8 | b[7]);
    // The last eight bytes are swapped in two pairs and then reversed as a group of four: E0 A9 E5
    // 0E 24 DC CA 9E becomes A9 E0 0E E5 9E CA DC 24. The kit's layout is therefore neither the
    // written order nor the air order, and a plain reversal would not match it.
    const uint8_t d4[8] = {b[9], b[8], b[11], b[10], b[15], b[14], b[13], b[12]};
    memcpy(u.val.val128.data4, d4, 8);
    return u;
}

struct Added {
    void* serv;
    uint16_t start;
};

// A refused service is reported as a test failure but does not stop the test; the result is then
// whatever the call left in the zeroed response.
Added add_service(const std::string& uuid) {
    rsi_ble_resp_add_serv_t r{};
    EXPECT_EQ(rsi_ble_add_service(kit_uuid(uuid), &r), 0);
    return {r.serv_handler, r.start_handle};
}

// Returns the status unchecked, because some tests expect the attribute to be refused.
int32_t add_att(void* serv, uint16_t handle, const uuid_t& type, uint8_t property, const Bytes& value) {
    rsi_ble_req_add_att_t a{};
    a.serv_handler = serv;
    a.handle = handle;
    a.att_uuid = type;
    a.property = property;
    // This length also sets the capacity: an attribute added with five bytes later refuses a write
    // of six.
    a.data_len = static_cast<uint16_t>(value.size());
    // The value has to fit in a.data. The longest one used here is a declaration with a 128-bit
    // UUID, 4 + 16 = 20 bytes.
    memcpy(a.data, value.data(), value.size());
    return rsi_ble_add_attribute(&a);
}

// A characteristic as the firmware adds it: declaration in the kit's record, value, and a CCCD when
// it notifies. Returns the value handle.
uint16_t add_char(void* serv, uint16_t decl, const std::string& uuid, uint8_t props, const Bytes& value) {
    // Takes handles decl and decl + 1, and decl + 2 for the CCCD. The caller places the next
    // declaration at the returned handle + 1, or + 2 when there is a CCCD.
    uuid_t u = kit_uuid(uuid);
    // The kit's record has a zero byte after the properties, which the declaration on air does not
    // have. The value handle follows low byte first: decl 0x0B gives 0x0C, 0x00.
    Bytes rec{props, 0, uint8_t(decl + 1), uint8_t((decl + 1) >> 8)};
    // The UUID is copied as it lies in memory, so a 128-bit one enters the record in the kit's
    // mixed order and the simulated processor has to convert it.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&u.val);
    rec.insert(rec.end(), p, p + u.size);
    EXPECT_EQ(add_att(serv, decl, kit_uuid("2803"), 0x02, rec), 0);
    EXPECT_EQ(add_att(serv, uint16_t(decl + 1), u, props, value), 0);
    // 0x30 covers notify (0x10) and indicate (0x20): properties 0x12 get a CCCD, 0x0A do not. The
    // CCCD is readable and writable and starts at zero, unsubscribed.
    if (props & 0x30) EXPECT_EQ(add_att(serv, uint16_t(decl + 2), kit_uuid("2902"), 0x0A, {0, 0}), 0);
    return uint16_t(decl + 1);
}

// Every test on this fixture starts with a powered processor, the built-in services only, no
// connection and all callbacks above registered.
class SimBle : public testing::Test {
  protected:
    void SetUp() override {
        sim_ble_reset();
        seen = {};
        sim_ble_set_powered(true);
        // Registration comes after power-up, since a power cycle drops the callbacks.
        register_all();
    }
    // Advertising has to start first, as a central can connect only while it is on.
    void advertise_and_connect(SimBlePeer peer = {}) {
        ASSERT_EQ(rsi_ble_start_advertising(), 0);
        ASSERT_TRUE(sim_ble_central_connect(peer));
    }
};

const char* kNus = "6E400001-B5A3-F393-E0A9-E50E24DCCA9E";
const char* kNusRx = "6E400002-B5A3-F393-E0A9-E50E24DCCA9E";
const char* kNusTx = "6E400003-B5A3-F393-E0A9-E50E24DCCA9E";

// Uses no fixture, because SetUp would already have powered the processor.
TEST(SimBlePower, EveryCallFailsUntilTheProcessorIsUp) {
    sim_ble_reset();
    rsi_ble_resp_add_serv_t r{};
    rsi_ble_resp_local_att_value_t v{};
    const uint8_t b[2] = {1, 2};
    EXPECT_EQ(rsi_ble_start_advertising(), (int32_t)SL_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(rsi_ble_set_advertise_data(b, 2), (int32_t)SL_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(rsi_ble_add_service(kit_uuid("180F"), &r), (int32_t)SL_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(rsi_ble_set_local_att_value(5, 2, b), (int32_t)SL_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(rsi_ble_get_local_att_value(5, &v), (int32_t)SL_STATUS_NOT_INITIALIZED);
    EXPECT_FALSE(sim_ble_advertising());
    // Refused calls are recorded too: five kit calls were made, and the query for advertising does
    // not count.
    EXPECT_EQ(sim_ble_calls().size(), 5u);
}

TEST_F(SimBle, PowerCycleClearsTheDatabaseAndCallbacks) {
    Added s = add_service("180F");
    add_char(s.serv, uint16_t(s.start + 1), "2A19", 0x12, {0x64});
    ASSERT_EQ(rsi_ble_start_advertising(), 0);
    sim_ble_set_powered(false);
    sim_ble_set_powered(true);
    EXPECT_EQ(sim_ble_attribute(s.start), nullptr);
    EXPECT_FALSE(sim_ble_advertising());
    // Advertising and connecting must succeed here, or the empty event list below would prove
    // nothing about the callbacks.
    ASSERT_EQ(rsi_ble_start_advertising(), 0);
    ASSERT_TRUE(sim_ble_central_connect());
    EXPECT_TRUE(seen.events.empty());  // no callbacks registered since the power cycle
}

TEST_F(SimBle, BuiltinGapServiceHoldsTheAppearanceInTheFirstHandles) {
    // The firmware's search walks the local values of handles 1 to 30 for the Appearance declaration.
    const SimBleAttribute* decl = sim_ble_attribute(4);
    ASSERT_NE(decl, nullptr);
    // A declaration in air form: read property, value handle 0x0005, type 0x2A01, numbers low byte
    // first. The value written next is therefore at handle 5.
    EXPECT_EQ(decl->value, (Bytes{0x02, 0x05, 0x00, 0x01, 0x2A}));
    const uint8_t c0[2] = {0xC0, 0x00};
    EXPECT_EQ(rsi_ble_set_local_att_value(5, 2, c0), 0);
    const uint8_t name[] = "Harnelo";
    EXPECT_EQ(rsi_bt_set_local_name(name), 0);
    advertise_and_connect();
    std::vector<SimBleService> services;
    ASSERT_EQ(sim_ble_central_discover_services(&services), 0);
    ASSERT_GE(services.size(), 2u);
    EXPECT_EQ(services[0].uuid.text(), "1800");
    std::vector<SimBleCharacteristic> chars;
    ASSERT_EQ(sim_ble_central_discover_characteristics(services[0], &chars), 0);
    ASSERT_EQ(chars.size(), 2u);
    Bytes value;
    ASSERT_EQ(sim_ble_central_read(chars[0].value_handle, &value), 0);
    // The name is read back without its terminating zero, which would make this string one
    // character longer.
    EXPECT_EQ(std::string(value.begin(), value.end()), "Harnelo");
    ASSERT_EQ(sim_ble_central_read(chars[1].value_handle, &value), 0);
    EXPECT_EQ(value, (Bytes{0xC0, 0x00}));
}

TEST_F(SimBle, DeclarationInTheKitsRecordIsReadInAirOrder) {
    // The third UUID lies on the Bluetooth base UUID and could be shortened to FFE1; it must keep
    // its 16 bytes.
    struct Case {
        const char* uuid;
        Bytes air_uuid;  // least significant first
    } cases[] = {
        {"2A19", {0x19, 0x2A}},
        {kNusRx,
         {0x9E, 0xCA, 0xDC, 0x24, 0x0E, 0xE5, 0xA9, 0xE0, 0x93, 0xF3, 0xA3, 0xB5, 0x02, 0x00, 0x40, 0x6E}},
        {"0000FFE1-0000-1000-8000-00805F9B34FB",
         {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80, 0x00, 0x10, 0x00, 0x00, 0xE1, 0xFF, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uuid);
        // All cases share one database, so each one adds a service of its own behind the last and
        // takes its handles from there.
        Added s = add_service("180F");
        uint16_t vh = add_char(s.serv, uint16_t(s.start + 1), c.uuid, 0x0A, {1});
        // The zero byte of the kit's record is gone and the UUID is in air order: 6 bytes become 5
        // for a 16-bit UUID, 20 become 19 for a 128-bit one.
        Bytes expect{0x0A, uint8_t(vh), uint8_t(vh >> 8)};
        expect.insert(expect.end(), c.air_uuid.begin(), c.air_uuid.end());
        EXPECT_EQ(sim_ble_attribute(uint16_t(s.start + 1))->value, expect);
        // The value attribute's type is converted on its own path, from a uuid_t rather than from
        // record bytes, so it is checked separately.
        EXPECT_EQ(sim_ble_attribute(vh)->type.text(), SimBleUuid::parse(c.uuid).text());
    }
}

TEST_F(SimBle, AttributesFollowTheirServiceInOrder) {
    Added a = add_service("180F");
    EXPECT_EQ(a.start, sim_ble_first_free_handle());
    struct Case {
        uint16_t handle;
        int32_t status;
    } cases[] = {
        {a.start, kSimBleStatusInvalidHandle},                // the declaration's own handle
        {uint16_t(a.start + 2), kSimBleStatusInvalidHandle},  // a gap
        {uint16_t(a.start + 1), 0},                           // next in order
        {uint16_t(a.start + 1), kSimBleStatusInvalidHandle},  // taken
    };
    // The order of the cases matters: the third takes the handle that the fourth then finds taken.
    // It also shows that the two refusals before it used up no handle.
    for (const Case& c : cases) {
        EXPECT_EQ(add_att(a.serv, c.handle, kit_uuid("2A19"), 0x02, {1}), c.status) << c.handle;
    }
    Added b = add_service("180A");
    // The first service holds its declaration and one attribute, so the next one starts two
    // handles on.
    EXPECT_EQ(b.start, a.start + 2);
    // The earlier service is closed once the next one begins.
    EXPECT_EQ(add_att(a.serv, uint16_t(b.start + 1), kit_uuid("2A19"), 0x02, {1}),
              kSimBleStatusInvalidHandle);
    // The handle is the next free one, so only the unknown service pointer can be the reason for
    // the refusal, and it has its own status.
    EXPECT_EQ(add_att(reinterpret_cast<void*>(0x1234), uint16_t(b.start + 1), kit_uuid("2A19"), 0x02, {1}),
              kSimBleStatusInvalidParameter);
}

// A database of two services, as a phone discovers it over the smallest MTU (answers are paged).
TEST_F(SimBle, CentralDiscoversServicesCharacteristicsAndDescriptors) {
    Added bat = add_service("180F");
    uint16_t level = add_char(bat.serv, uint16_t(bat.start + 1), "2A19", 0x12, {0x64});
    // The battery level has a CCCD at level + 1, so the next declaration goes to level + 2. With
    // the service at handle S, level is S + 2 and status S + 5.
    uint16_t status = add_char(bat.serv, uint16_t(level + 2), "2BED", 0x12, {1, 2, 3});
    Added nus = add_service(kNus);
    uint16_t rx = add_char(nus.serv, uint16_t(nus.start + 1), kNusRx, 0x0A, Bytes(5));
    // The RX characteristic does not notify and has no CCCD, so the next declaration follows its
    // value directly.
    uint16_t tx = add_char(nus.serv, uint16_t(rx + 1), kNusTx, 0x12, Bytes(5));
    advertise_and_connect();

    std::vector<SimBleService> services;
    ASSERT_EQ(sim_ble_central_discover_services(&services), 0);
    ASSERT_EQ(services.size(), 4u);  // GAP, GATT, Battery, UART
    EXPECT_EQ(services[2].uuid.text(), "180F");
    EXPECT_EQ(services[2].start, bat.start);
    // A service ends at its last attribute, here the CCCD behind the status value.
    EXPECT_EQ(services[2].end, status + 1);
    EXPECT_EQ(services[3].uuid.text(), kNus);
    EXPECT_EQ(services[3].end, tx + 1);

    std::vector<SimBleCharacteristic> chars;
    ASSERT_EQ(sim_ble_central_discover_characteristics(services[2], &chars), 0);
    ASSERT_EQ(chars.size(), 2u);
    EXPECT_EQ(chars[0].value_handle, level);
    EXPECT_EQ(chars[0].cccd_handle, level + 1);
    EXPECT_EQ(chars[1].uuid.text(), "2BED");
    EXPECT_EQ(chars[1].properties, 0x12);

    // The same vector is used again; the count of two below holds only if discovery replaces the
    // earlier results.
    ASSERT_EQ(sim_ble_central_discover_characteristics(services[3], &chars), 0);
    ASSERT_EQ(chars.size(), 2u);
    EXPECT_EQ(chars[0].uuid.text(), kNusRx);
    // The UUID in the declaration and the type of the value attribute are read separately and have
    // to agree.
    EXPECT_EQ(chars[0].value_type.text(), kNusRx);
    // Zero means no CCCD; it is never a valid attribute handle.
    EXPECT_EQ(chars[0].cccd_handle, 0);
    EXPECT_EQ(chars[1].uuid.text(), kNusTx);
    EXPECT_EQ(chars[1].cccd_handle, tx + 1);
}

TEST_F(SimBle, ReadsAndWritesKeepPermissionsAndCapacity) {
    Added nus = add_service(kNus);
    uint16_t rx = add_char(nus.serv, uint16_t(nus.start + 1), kNusRx, 0x0A, {1, 2, 3, 4, 5});
    uint16_t tx = add_char(nus.serv, uint16_t(rx + 1), kNusTx, 0x12, Bytes(5));
    Added dis = add_service("180A");
    uint16_t serial = add_char(dis.serv, uint16_t(dis.start + 1), "2A25", 0x02, {'S', 'N'});
    // Properties 0x06 are read and write without response, while RX with 0x0A takes write requests
    // only. The write commands below depend on this difference.
    uint16_t cmd = add_char(dis.serv, uint16_t(serial + 1), "2A26", 0x06, {0});
    advertise_and_connect();
    struct Case {
        uint16_t handle;
        Bytes value;
        uint8_t code;
    } cases[] = {
        {rx, {'h', 'i'}, 0},
        {rx, Bytes(6, 'x'), kSimAttInvalidLength},  // above the attribute's capacity
        {tx, {'n'}, kSimAttWriteNotPermitted},
        {serial, {'X'}, kSimAttWriteNotPermitted},
        {0x00EE, {'X'}, kSimAttInvalidHandle},
    };
    for (const Case& c : cases) {
        seen.events.clear();
        EXPECT_EQ(sim_ble_central_write(c.handle, c.value), c.code) << c.handle;
        // A refused write must not reach the firmware, so only the accepted one leaves an event.
        EXPECT_EQ(seen.events.size(), c.code == 0 ? 1u : 0u) << c.handle;
    }
    Bytes v;
    ASSERT_EQ(sim_ble_central_read(rx, &v), 0);
    // The value takes the length of the write, two bytes instead of five, and the refused six-byte
    // write has not changed it.
    EXPECT_EQ(v, (Bytes{'h', 'i'}));
    EXPECT_EQ(seen.write.pkt_type, RSI_BLE_WRITE_REQUEST);

    // A write command needs its own property; it reaches the firmware with its own packet type.
    seen.events.clear();
    // The last argument false sends a write command. ATT gives no answer to one, so the result is
    // 0 even though the write is dropped; only the missing event shows it.
    EXPECT_EQ(sim_ble_central_write(rx, {'c'}, false), 0);
    EXPECT_TRUE(seen.events.empty());
    EXPECT_EQ(sim_ble_central_write(cmd, {'c'}, false), 0);
    ASSERT_EQ(seen.events, std::vector<std::string>{"write " + std::to_string(cmd)});
    EXPECT_EQ(seen.write.pkt_type, RSI_BLE_WRITE_COMMAND);
    EXPECT_EQ(seen.write.length, 1);
    EXPECT_EQ(seen.write.att_value[0], 'c');

    // The firmware's own writes are held to the same capacity and handle checks as the central's.
    const uint8_t big[6] = {};
    EXPECT_EQ(rsi_ble_set_local_att_value(rx, 6, big), kSimBleStatusInvalidLength);
    EXPECT_EQ(rsi_ble_set_local_att_value(0x00EE, 1, big), kSimBleStatusInvalidHandle);
}

TEST_F(SimBle, NotificationsReachOnlyASubscribedCentral) {
    Added nus = add_service(kNus);
    uint16_t tx = add_char(nus.serv, uint16_t(nus.start + 1), kNusTx, 0x12, Bytes(5));
    const uint8_t v[3] = {7, 8, 9};
    SimBlePeer peer;
    EXPECT_EQ(rsi_ble_notify_value(peer.addr, tx, 3, v), kSimBleStatusNoConnection);
    advertise_and_connect(peer);
    // Without a subscription the call still succeeds, so its status does not tell whether anything
    // was delivered.
    EXPECT_EQ(rsi_ble_notify_value(peer.addr, tx, 3, v), 0);
    EXPECT_TRUE(sim_ble_central_take_notifications().empty());

    std::vector<SimBleService> services;
    std::vector<SimBleCharacteristic> chars;
    ASSERT_EQ(sim_ble_central_discover_services(&services), 0);
    // The UART service was added last, so it is the last one discovered.
    ASSERT_EQ(sim_ble_central_discover_characteristics(services.back(), &chars), 0);
    seen.events.clear();
    ASSERT_EQ(sim_ble_central_subscribe(chars[0], true), 0);
    // The kit reports the CCCD write to the firmware as any other write.
    EXPECT_EQ(seen.events, std::vector<std::string>{"write " + std::to_string(tx + 1)});
    EXPECT_EQ(rsi_ble_notify_value(peer.addr, tx, 3, v), 0);
    auto got = sim_ble_central_take_notifications();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].handle, tx);
    EXPECT_EQ(got[0].value, (Bytes{7, 8, 9}));

    // A notification longer than the MTU allows is refused.
    Bytes long_value(21, 1);
    // The default ATT MTU of 23 leaves 20 bytes after the opcode and the handle, so 21 is one too
    // many.
    EXPECT_EQ(rsi_ble_notify_value(peer.addr, tx, 21, long_value.data()), kSimBleStatusInvalidLength);

    // Subscriptions end with the connection.
    ASSERT_TRUE(sim_ble_central_disconnect());
    ASSERT_EQ(rsi_ble_start_advertising(), 0);
    ASSERT_TRUE(sim_ble_central_connect(peer));
    // The same call as before the disconnect is accepted again but delivers nothing, until the
    // central subscribes anew.
    EXPECT_EQ(rsi_ble_notify_value(peer.addr, tx, 3, v), 0);
    EXPECT_TRUE(sim_ble_central_take_notifications().empty());
}

TEST_F(SimBle, ConnectionNeedsAdvertisingAndStopsIt) {
    EXPECT_FALSE(sim_ble_central_connect());
    ASSERT_EQ(rsi_ble_start_advertising(), 0);
    SimBlePeer peer;
    peer.features[0] = kSimBleFeatureDataLength;
    ASSERT_TRUE(sim_ble_central_connect(peer));
    EXPECT_FALSE(sim_ble_advertising());
    // Only one central can be connected, and advertising cannot be started again until it has
    // gone.
    EXPECT_FALSE(sim_ble_central_connect(peer));
    EXPECT_EQ(rsi_ble_start_advertising(), kSimBleStatusDisallowed);
    // The refused second connection has left no event.
    EXPECT_EQ(seen.events, (std::vector<std::string>{"connect", "features"}));
    EXPECT_EQ(seen.features.remote_features[0], kSimBleFeatureDataLength);
    ASSERT_TRUE(sim_ble_central_disconnect(0x08));
    EXPECT_EQ(seen.events.back(), "disconnect 8");
    EXPECT_FALSE(sim_ble_central_disconnect());

    seen.events.clear();
    // Such a peer is reported through the enhanced callback, and that event must come first.
    peer.enhanced = true;
    ASSERT_EQ(rsi_ble_start_advertising(), 0);
    ASSERT_TRUE(sim_ble_central_connect(peer));
    EXPECT_EQ(seen.events.front(), "enhanced");
}

TEST_F(SimBle, LinkRequestsAreAnsweredByTheCentralsEvents) {
    SimBlePeer peer;
    peer.mtu = 185;
    peer.features[0] = kSimBleFeatureDataLength;
    peer.features[1] = kSimBleFeature2MPhy;
    advertise_and_connect(peer);
    // Drops the events of the connection itself, so that only the answers to the requests remain.
    seen.events.clear();
    // The smaller of the two sizes wins: the firmware asks for 200, the peer offers 185, and both
    // sides end at 185.
    EXPECT_EQ(rsi_ble_mtu_exchange_event(peer.addr, 200), 0);
    EXPECT_EQ(rsi_ble_conn_params_update(peer.addr, 8, 8, 0, 2000), 0);
    EXPECT_EQ(rsi_ble_set_data_len(peer.addr, 251, 17040), 0);
    EXPECT_EQ(rsi_ble_setphy(peer.addr, 2, 2, 0), 0);
    // This call succeeds without causing an event, which is why the list below has four entries
    // for five calls.
    EXPECT_EQ(rsi_ble_set_wo_resp_notify_buf_info(peer.addr, 1, 25), 0);
    EXPECT_EQ(seen.events,
              (std::vector<std::string>{"mtu 185", "conn_update 8", "data_length 251", "phy 2 2"}));
    EXPECT_EQ(sim_ble_central_mtu(), 185);
    SimBleLinkParams link = sim_ble_central_link();
    EXPECT_EQ(link.timeout, 2000);
    EXPECT_EQ(link.tx_phy, 2);

    // An address other than the connected peer's counts as no connection, even while a link is up.
    uint8_t other[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(rsi_ble_mtu_exchange_event(other, 200), kSimBleStatusNoConnection);
}

TEST_F(SimBle, PeerWithoutTheFeaturesRefusesDataLengthAndPhy) {
    SimBlePeer peer;
    advertise_and_connect(peer);
    // The default peer announces neither feature. The two refusals carry different codes, so the
    // firmware can tell them apart.
    EXPECT_EQ(rsi_ble_set_data_len(peer.addr, 251, 17040), kSimBleStatusDisallowed);
    EXPECT_EQ(rsi_ble_setphy(peer.addr, 2, 2, 0), (int32_t)RSI_ERROR_BLE_PHY_UPDATE_NOT_SUPPORTED);
}

TEST_F(SimBle, ArmedFailuresRefuseTheNamedCallsOnly) {
    SimBlePeer peer;
    // With 2M PHY supported, the third call below succeeds once the armed failures are used up.
    peer.features[1] = kSimBleFeature2MPhy;
    advertise_and_connect(peer);
    // Arms two failures for this call by name. The MTU exchange between them goes through and does
    // not use one up.
    sim_ble_fail_next("rsi_ble_setphy", 0x4E3A, 2);
    EXPECT_EQ(rsi_ble_setphy(peer.addr, 2, 2, 0), 0x4E3A);
    EXPECT_EQ(rsi_ble_mtu_exchange_event(peer.addr, 200), 0);
    EXPECT_EQ(rsi_ble_setphy(peer.addr, 2, 2, 0), 0x4E3A);
    EXPECT_EQ(rsi_ble_setphy(peer.addr, 2, 2, 0), 0);
    // Calls that failed on purpose are counted as well, so two failures and one success make
    // three.
    EXPECT_EQ(sim_ble_count_calls("rsi_ble_setphy"), 3u);
    // The recorded arguments leave out the peer address.
    EXPECT_EQ(sim_ble_calls().back().args, (std::vector<uint32_t>{2, 2, 0}));
}

TEST_F(SimBle, EventsGoThroughTheRunner) {
    std::vector<std::function<void()>> pending;
    // The runner only stores the events, so a test decides when the firmware sees them.
    sim_ble_set_event_runner([&](std::function<void()> f) { pending.push_back(std::move(f)); });
    advertise_and_connect();
    // The connection is already up while its callbacks still wait.
    EXPECT_TRUE(seen.events.empty());
    ASSERT_EQ(pending.size(), 2u);
    // Running them in the order they were queued gives the same sequence as direct delivery.
    for (auto& f : pending) f();
    EXPECT_EQ(seen.events, (std::vector<std::string>{"connect", "features"}));
}

// Each record is a length byte, which counts the type and the data, then the type and the data. In
// the first case the three-byte flags record is stepped over, and length 7 leaves six letters for
// the name. Both the complete (0x09) and the shortened name (0x08) are accepted.
TEST(SimBleHelpers, AdvertisingNameExtractionIsBounded) {
    struct Case {
        Bytes data;
        std::string name;
    } cases[] = {
        {{0x02, 0x01, 0x06, 0x07, 0x09, 'N', 'o', 't', 'e', '1', '0'}, "Note10"},
        {{0x03, 0x08, 'a', 'b'}, "ab"},
        {{0x02, 0x01, 0x06}, ""},
        {{0x09, 0x09, 'a', 'b'}, ""},  // runs past the data
    };
    for (const Case& c : cases) {
        uint8_t name[31];
        // The filling makes a missing terminator visible: the cases without a name pass only if a
        // zero is written all the same.
        memset(name, 0xAA, sizeof name);
        BT_LE_ADPacketExtract(name, c.data.data(), uint8_t(c.data.size()));
        EXPECT_STREQ(reinterpret_cast<char*>(name), c.name.c_str());
    }
    // The braces make two elements, length 31 and type 0x09, not 31 copies. The resize then adds
    // 30 letters, the longest name that fits a 31-byte buffer with its zero.
    Bytes longname{31, 0x09};
    longname.resize(32, 'z');
    uint8_t name[32];
    memset(name, 0xAA, sizeof name);
    BT_LE_ADPacketExtract(name, longname.data(), uint8_t(longname.size()));
    EXPECT_EQ(strlen(reinterpret_cast<char*>(name)), 30u);
    // The zero goes to name[30], and the byte behind it must stay untouched.
    EXPECT_EQ(name[31], 0xAA);
}

}  // namespace
