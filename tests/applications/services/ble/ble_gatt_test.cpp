// The GATT services: the descriptor table, the UUID conversion, registration with its handle layout
// and declaration bytes, ServiceInit and ServiceNotify, and the frames and values they refuse.
#include <gtest/gtest.h>

#include "ble_service_i.h"
#include "ble_test_support.h"
#include "ble_gatt_i.h"
#include "ble_worker_i.h"
#include "rsi_ble.h"

using namespace ble_test;

namespace {

// Frames are sent to the BLE service as the main controller would send them, and the tests compare
// its answers with the attributes and kit calls the simulator recorded. The tests that go through
// frames start a Harness inside run_in_thread, and a GetStatus has to come before ServiceInit,
// because it sets up the radio that registration needs. Handles are worked out from the first free
// one, so the expected numbers depend on the order in which services are registered. The UUID test
// needs no harness and calls the conversion directly.
enum : uint8_t { Req = 0, Rsp = 1, Ntf = 2 };
enum : uint8_t { GetStatus = 2, ServiceInit = 3, ServiceRead = 4, ServiceWrite = 5, ServiceNotify = 6 };
// Used both as the service byte of a frame and as the index into service_config and services.
enum : uint8_t { DevInfo = 0, Battery = 1, Uart = 2, Hm10 = 3 };

// The result byte is 0 for registered, 1 for a failed registration, 2 for a service that was
// already initialised and 3 for refused data. The zeros after it include the size field, as the
// answer carries no data.
Bytes init_answer(uint8_t service, uint8_t result = 0) {
    return {1, 3, service, result, 0, 0, 0, 0};
}

// ---- Conversion of UUIDs into the kit's record ----

TEST(BleUuid, Conversion128FollowsTheKitsRecordLayout) {
    // data4 is not in the order of the written UUID. The Nordic UART UUID ends in
    // E0A9-E50E24DCCA9E: the first four bytes are swapped in pairs to A9 E0 0E E5, and the last
    // four are fully reversed to 9E CA DC 24. Both Hm10 characteristics share one UUID, so an
    // index, not the UUID, tells them apart.
    struct Case {
        uint8_t service;
        int characteristic;  // -1: the service's own UUID
        uint32_t data1;
        uint16_t data2, data3;
        Bytes data4;
    } cases[] = {
        {Uart, -1, 0x6E400001, 0xB5A3, 0xF393, {0xA9, 0xE0, 0x0E, 0xE5, 0x9E, 0xCA, 0xDC, 0x24}},
        {Uart, 0, 0x6E400002, 0xB5A3, 0xF393, {0xA9, 0xE0, 0x0E, 0xE5, 0x9E, 0xCA, 0xDC, 0x24}},
        {Uart, 1, 0x6E400003, 0xB5A3, 0xF393, {0xA9, 0xE0, 0x0E, 0xE5, 0x9E, 0xCA, 0xDC, 0x24}},
        {Hm10, -1, 0x0000FFE0, 0x0000, 0x1000, {0x00, 0x80, 0x80, 0x00, 0xFB, 0x34, 0x9B, 0x5F}},
        {Hm10, 0, 0x0000FFE1, 0x0000, 0x1000, {0x00, 0x80, 0x80, 0x00, 0xFB, 0x34, 0x9B, 0x5F}},
        {Hm10, 1, 0x0000FFE1, 0x0000, 0x1000, {0x00, 0x80, 0x80, 0x00, 0xFB, 0x34, 0x9B, 0x5F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "service " << int(c.service) << " char " << c.characteristic);
        const BleServiceDescriptor& s = service_config[c.service];
        const Char_UUID_t& u = c.characteristic < 0 ? s.uuid : s.char_descriptors[c.characteristic].uuid;
        uuid_t out;
        ble_prepare_uuid(&u, 16, &out);
        EXPECT_EQ(out.size, 16);
        EXPECT_EQ(out.val.val128.data1, c.data1);
        EXPECT_EQ(out.val.val128.data2, c.data2);
        EXPECT_EQ(out.val.val128.data3, c.data3);
        EXPECT_EQ(Bytes(out.val.val128.data4, out.val.val128.data4 + 8), c.data4);
    }
    // One record is reused without a reset, so the size 4 call has to leave zero and not the
    // 0x180F converted before it.
    uuid_t out;
    ble_prepare_uuid(&service_config[Battery].uuid, 2, &out);
    EXPECT_EQ(out.size, 2);
    EXPECT_EQ(out.val.val16, 0x180F);
    ble_prepare_uuid(&service_config[Battery].uuid, 4, &out);
    EXPECT_EQ(out.val.val32, 0u);
}

// ---- Registration ----

struct LayoutCase {
    uint8_t service;
    Bytes init;
    // Position matters: entry i is expected at start + i.
    std::vector<uint16_t> types;  // attribute types from the service's start handle; 0: a 128-bit type
};

TEST(BleGatt, EachServiceRegistersWithItsHandleLayout) {
    tovi_test::run_in_thread([] {
        Harness h;
        h.start();
        ASSERT_EQ(h.request(frame(Req, GetStatus, 0)).size(), 12u);
        const LayoutCase cases[] = {
            {DevInfo,
             init_data({{0, Bytes(12, 'S')}, {1, {'H', '1'}}, {2, {'2', '.', '0'}}}),
             {0x2800, 0x2803, 0x2A25, 0x2803, 0x2A27, 0x2803, 0x2A26}},
            {Battery,
             init_data({{0, {0x64}}, {1, {1, 2, 3}}}),
             {0x2800, 0x2803, 0x2A19, 0x2902, 0x2803, 0x2BED, 0x2902}},
            {Uart, init_data({}), {0x2800, 0x2803, 0, 0x2803, 0, 0x2902}},
            {Hm10, init_data({{1, {'a'}}}), {0x2800, 0x2803, 0, 0x2803, 0, 0x2902}},
        };
        // Read before the first ServiceInit, this is where DevInfo will begin.
        uint16_t start = sim_ble_first_free_handle();
        for (const LayoutCase& c : cases) {
            SCOPED_TRACE(int(c.service));
            EXPECT_EQ(h.request(frame(Req, ServiceInit, c.service, c.init)), init_answer(c.service));
            for (size_t i = 0; i < c.types.size(); i++) {
                const SimBleAttribute* a = sim_ble_attribute(uint16_t(start + i));
                ASSERT_NE(a, nullptr) << i;
                if (c.types[i]) {
                    EXPECT_EQ(a->type.text(), SimBleUuid::from16(c.types[i]).text()) << i;
                } else {
                    // For a 128-bit type just the size is compared here; the conversion and
                    // declaration tests cover the bytes.
                    EXPECT_EQ(a->type.size, 16) << i;
                }
            }
            EXPECT_EQ(h.ble()->services[c.service]->state, BleServiceStateReady);
            // The next service follows without a gap. DevInfo has one service declaration and
            // three pairs of declaration and value, 1 + 3 * 2 = 7, so Battery starts 7 handles
            // later, Uart 14 and Hm10 20.
            start = uint16_t(start + c.types.size());
            // An empty next handle shows that the service added no attribute beyond the listed
            // ones.
            EXPECT_EQ(sim_ble_attribute(start), nullptr);
        }
        // The values as the main controller set them, and the handles the characteristics got.
        BleServiceObject* battery = h.ble()->services[Battery];
        EXPECT_EQ(sim_ble_attribute(battery->chars[1]->handle)->value, (Bytes{1, 2, 3}));
        BleServiceObject* info = h.ble()->services[DevInfo];
        EXPECT_EQ(sim_ble_attribute(info->chars[0]->handle)->value, Bytes(12, 'S'));
        // The capacity comes from the length of the ServiceInit value, 12 bytes here; a 53-byte
        // serial is accepted in another test.
        EXPECT_EQ(info->chars[0]->max_data_size, 12);
    });
}

TEST(BleGatt, DeclarationBytesFor16And128BitCharacteristics) {
    tovi_test::run_in_thread([] {
        Harness h;
        h.start();
        ASSERT_EQ(h.request(frame(Req, GetStatus, 0)).size(), 12u);
        // The order fixes the indexes below: declarations 0 and 1 belong to Battery, 2 and 3 to
        // Uart.
        for (uint8_t s : {Battery, Uart})
            ASSERT_EQ(h.request(frame(Req, ServiceInit, s, init_data({}))), init_answer(s));
        std::vector<Bytes> declarations;
        for (const SimBleCall& call : sim_ble_calls()) {
            // {handle, type size, property, length}: declarations are the 16-bit read-only attributes here.
            if (call.name == "rsi_ble_add_attribute" && call.args[1] == 2 && call.args[2] == 0x02) {
                declarations.push_back(call.data);
            }
        }
        ASSERT_EQ(declarations.size(), 4u);
        // Read after both registrations and still taken as Battery's start S, so the test relies
        // on this value not moving as attributes are added. S is the service, S+1 the first
        // declaration and S+2 its value. Property 0x12 is read (0x02) plus notify (0x10).
        uint16_t s = sim_ble_first_free_handle();
        // Battery Level: properties, 0, value handle S+2, 0x2A19.
        EXPECT_EQ(declarations[0], (Bytes{0x12, 0x00, uint8_t(s + 2), 0x00, 0x19, 0x2A}));
        // Uart Rx, in the Nordic UART service at S+7: the UUID as the kit's record holds it.
        uint16_t u = uint16_t(s + 7);
        // Battery takes seven handles, hence S+7. Property 0x0A is read (0x02) plus write (0x08).
        // The record's integers go out low byte first, so 0x6E400002 becomes 02 00 40 6E, and
        // data4 follows unchanged: 4 + 16 = 20 bytes.
        EXPECT_EQ(declarations[2],
                  (Bytes{0x0A, 0x00, uint8_t(u + 2), 0x00, 0x02, 0x00, 0x40, 0x6E, 0xA3, 0xB5,
                         0x93, 0xF3, 0xA9,           0xE0, 0x0E, 0xE5, 0x9E, 0xCA, 0xDC, 0x24}));
    });
}

TEST(BleGatt, FailedRegistrationIsMarkedInTheAnswer) {
    tovi_test::run_in_thread([] {
        Harness h;
        h.start();
        // Before the radio is set up nothing can be registered, and the kit is not called.
        EXPECT_EQ(h.request(frame(Req, ServiceInit, Battery, init_data({}))), init_answer(Battery, 1));
        // Shows that the failure was decided by the service itself, without asking the kit.
        EXPECT_EQ(sim_ble_count_calls("rsi_ble_add_service"), 0u);
        ASSERT_EQ(h.request(frame(Req, GetStatus, 0)).size(), 12u);

        sim_ble_fail_next("rsi_ble_add_service", 0x4A11);
        EXPECT_EQ(h.request(frame(Req, ServiceInit, Uart, init_data({}))), init_answer(Uart, 1));
        // Without a service there is nothing to attach attributes to, so registration stops at
        // once.
        EXPECT_EQ(sim_ble_count_calls("rsi_ble_add_attribute"), 0u);

        // One attribute refused: the registration goes on and is reported failed.
        sim_ble_fail_next("rsi_ble_add_attribute", 0x4A12);
        EXPECT_EQ(h.request(frame(Req, ServiceInit, Hm10, init_data({}))), init_answer(Hm10, 1));
        // Hm10 has six handles, and the service declaration comes from rsi_ble_add_service, which
        // leaves five attributes. All five are tried although one was refused.
        EXPECT_EQ(sim_ble_count_calls("rsi_ble_add_attribute"), 5u);
        EXPECT_NE(tovi_test::log_text().find("Status: 4A12"), std::string::npos);
        // A failed registration must not leave the service looking ready.
        EXPECT_EQ(h.ble()->services[Hm10]->state, BleServiceStateReset);
    });
}

TEST(BleGatt, RefusedServiceFramesChangeNothingAndSendNoStaleBytes) {
    tovi_test::run_in_thread([] {
        Harness h;
        h.start();
        ASSERT_EQ(h.request(frame(Req, GetStatus, 0)).size(), 12u);
        // The limit counts the 8-byte header: 63 data bytes make a frame of 71. ServiceInit data
        // is a count followed by index, size and value for each entry, so {2, 0, 1, 5} promises
        // two entries and holds one. Malformed ServiceInit requests are answered with 3, while
        // frames of the wrong kind and notifications get no answer.
        struct Case {
            const char* name;
            Bytes request;
            Bytes reply;  // empty: none
        } cases[] = {
            {"Over70Bytes", frame(Req, ServiceInit, Battery, Bytes(63, 0)), init_answer(Battery, 3)},
            {"ValueOfSize0", frame(Req, ServiceInit, Battery, init_data({{0, {}}})), init_answer(Battery, 3)},
            {"ValueAboveCapacity", frame(Req, ServiceInit, Battery, init_data({{0, {1, 2}}})),
             init_answer(Battery, 3)},
            {"IndexWithoutSlot", frame(Req, ServiceInit, Battery, init_data({{2, {1}}})),
             init_answer(Battery, 3)},
            {"EntriesPastTheData", frame(Req, ServiceInit, Battery, {2, 0, 1, 5}), init_answer(Battery, 3)},
            {"NoData", frame(Req, ServiceInit, Battery, {}), init_answer(Battery, 3)},
            {"ServiceReadRequest", frame(Req, ServiceRead, Battery, {0}), {}},
            {"ServiceNotifyAsRequest", frame(Req, ServiceNotify, Battery, notify_data(0, {5})), {}},
            {"ResponseFrame", frame(Rsp, ServiceInit, Battery, init_data({})), {}},
            {"NotifyOver70Bytes", frame(Ntf, ServiceNotify, Uart, Bytes(63, 0)), {}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            size_t before = link().sent.size();
            // Silence can be shown only by waiting it out, so those cases use a shorter time.
            Bytes reply = h.request(c.request, c.reply.empty() ? 100 : 500);
            EXPECT_EQ(reply, c.reply);
            EXPECT_EQ(link().sent.size(), before + (c.reply.empty() ? 0 : 1));
        }
        // Checked after the whole table: not one of the refused frames got as far as registration.
        EXPECT_EQ(sim_ble_count_calls("rsi_ble_add_service"), 0u);
        EXPECT_EQ(sim_ble_count_calls("rsi_ble_set_local_att_value"), 1u);  // the appearance value only

        // A 70-byte frame is accepted.
        Bytes serial(53, 'N');
        // Sized to hit the limit exactly: 1 for the count, 2 + 53, 2 + 1 and 2 + 1 for the entries
        // make 62, and the header brings the frame to 70.
        Bytes data = init_data({{0, serial}, {1, {'h'}}, {2, {'s'}}});
        ASSERT_EQ(data.size(), 62u);
        EXPECT_EQ(h.request(frame(Req, ServiceInit, DevInfo, data)), init_answer(DevInfo));

        // A second ServiceInit changes nothing.
        size_t services = sim_ble_count_calls("rsi_ble_add_service");
        EXPECT_EQ(h.request(frame(Req, ServiceInit, DevInfo, init_data({{1, {'x'}}}))),
                  init_answer(DevInfo, 2));
        EXPECT_EQ(sim_ble_count_calls("rsi_ble_add_service"), services);
        // The value from the first ServiceInit is still there; the 'x' of the second was dropped.
        EXPECT_EQ(sim_ble_attribute(h.ble()->services[DevInfo]->chars[1]->handle)->value, Bytes{'h'});
    });
}

TEST(BleGatt, NotifyValuesKeepTheCharacteristicsCapacity) {
    tovi_test::run_in_thread([] {
        Harness h;
        h.start();
        ASSERT_EQ(h.request(frame(Req, GetStatus, 0)).size(), 12u);
        // The 12-byte serial number sets the capacity that the cases below are measured against.
        ASSERT_EQ(h.request(frame(Req, ServiceInit, DevInfo, init_data({{0, Bytes(12, 'S')}}))),
                  init_answer(DevInfo));
        uint16_t serial = h.ble()->services[DevInfo]->chars[0]->handle;
        struct Case {
            Bytes value;
            bool accepted;
        } cases[] = {
            {Bytes(12, 'A'), true}, {Bytes(5, 'B'), true}, {Bytes(13, 'C'), false}, {Bytes{}, false}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.value.size());
            // Each case must count its own kit calls, not those of registration or of earlier
            // cases.
            sim_ble_clear_calls();
            h.receive(frame(Ntf, ServiceNotify, DevInfo, notify_data(0, c.value)));
            h.settle();
            ASSERT_EQ(sim_ble_count_calls("rsi_ble_set_local_att_value"), c.accepted ? 1u : 0u);
            // The 5-byte value also shows that the length shrinks: nothing of the 12 bytes before
            // it remains.
            if (c.accepted) EXPECT_EQ(sim_ble_attribute(serial)->value, c.value);
        }
        // The two frames are the answers to GetStatus and ServiceInit.
        EXPECT_EQ(link().sent.size(), 2u);  // no answers to notifications
    });
}

TEST(BleGatt, NotifyBeforeRegistrationChangesTheLocalCopyOnly) {
    tovi_test::run_in_thread([] {
        Harness h;
        h.start();
        // Before GetStatus: no kit call at all.
        h.receive(frame(Ntf, ServiceNotify, Battery, notify_data(0, {0x42})));
        h.settle();
        // The call list is empty, so the new value can have gone to the local copy alone.
        EXPECT_EQ(sim_ble_calls().size(), 0u);
        ASSERT_EQ(h.request(frame(Req, GetStatus, 0)).size(), 12u);
        // After GetStatus, before ServiceInit: the processor is asked to set handle 0, nothing notified.
        sim_ble_clear_calls();
        h.receive(frame(Ntf, ServiceNotify, Battery, notify_data(1, {7, 8, 9})));
        h.settle();
        ASSERT_EQ(sim_ble_count_calls("rsi_ble_set_local_att_value"), 1u);
        // The first argument is the handle, still 0 because the characteristic has not been
        // registered.
        EXPECT_EQ(sim_ble_calls()[0].args[0], 0u);
        EXPECT_EQ(sim_ble_count_calls("rsi_ble_notify_value"), 0u);
        // The registration carries both values.
        ASSERT_EQ(h.request(frame(Req, ServiceInit, Battery, init_data({}))), init_answer(Battery));
        // The ServiceInit carried no values, so what is registered here can only come from the two
        // notifications, including the one sent before the radio was set up.
        BleServiceObject* battery = h.ble()->services[Battery];
        EXPECT_EQ(sim_ble_attribute(battery->chars[0]->handle)->value, Bytes{0x42});
        EXPECT_EQ(sim_ble_attribute(battery->chars[1]->handle)->value, (Bytes{7, 8, 9}));
    });
}

}  // namespace
