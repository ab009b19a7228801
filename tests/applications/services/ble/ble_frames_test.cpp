// Channel 5 as the main controller sees it: the replies to Enable, Disable and GetStatus, the frames
// that are refused, the mailbox, and the worker's lifecycle behind the three radio commands.
#include <gtest/gtest.h>

#include "ble_service_i.h"
#include "ble_test_support.h"
#include "rsi_ble.h"

using namespace ble_test;

namespace {

enum : uint8_t { Req = 0, Rsp = 1, Ntf = 2 };
enum : uint8_t { Enable = 0, Disable = 1, GetStatus = 2, ServiceInit = 3, ServiceRead = 4 };

// Bytes 9 to 11 of a GetStatus reply are reserved (zero, see TheStatusFrameCarriesNoByteOfAnEarlierFrame).
Bytes status_head(const Bytes& reply) {
    return Bytes(reply.begin(), reply.begin() + std::min<size_t>(9, reply.size()));
}

struct ReplyCase {
    const char* name;
    Bytes request;
    Bytes reply;  // empty: no reply
};

TEST(BleFrames, RepliesToTheRadioCommands) {
    tovi_test::run_in_thread([] {
        Harness h;
        h.start();
        Bytes payload{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        Bytes enable_echo = frame(Rsp, Enable, 2, payload, 0x77);
        const ReplyCase cases[] = {
            {"GetStatus", frame(Req, GetStatus, 3, {}, 0x5A), {0x01, 0x02, 0x03, 0x5A, 0x01, 0, 0, 0, 0x00}},
            {"GetStatusAsResponse", frame(Rsp, GetStatus, 0), {}},
            {"EnableWithPayload", frame(Req, Enable, 2, payload, 0x77), enable_echo},
            {"EnableAsResponse", frame(Rsp, Enable, 0), {}},
            {"Disable", frame(Req, Disable, 1), frame(Rsp, Disable, 1)},
            {"DisableAsResponse", frame(Rsp, Disable, 0), {}},
        };
        for (const ReplyCase& c : cases) {
            SCOPED_TRACE(c.name);
            size_t before = link().sent.size();
            Bytes reply = h.request(c.request, c.reply.empty() ? 100 : 500);
            if (c.reply.empty()) {
                EXPECT_EQ(link().sent.size(), before);
            } else if (c.request[1] == GetStatus) {
                EXPECT_EQ(reply.size(), 12u);
                EXPECT_EQ(status_head(reply), c.reply);
            } else {
                EXPECT_EQ(reply, c.reply);
            }
        }
        EXPECT_NE(tovi_test::log_text().find("[BLE_917] \x1b[0mNo need response"), std::string::npos);
    });
}

// Every refused frame leaves the mailbox free: the GetStatus after it is answered.
TEST(BleFrames, RefusedFramesGetNoReplyAndFreeTheMailbox) {
    tovi_test::run_in_thread([] {
        Harness h;
        h.start();
        Bytes overrun = frame(Req, Enable, 0, Bytes(496, 0xEE));   // 504 bytes, its size field fits
        Bytes longest = frame(Req, Enable, 0, Bytes(1011, 0xEE));  // 1019 bytes
        Bytes lying = frame(Req, Enable, 0, Bytes(4, 1));
        lying[4] = 5;  // says 5 data bytes, carries 4
        const ReplyCase cases[] = {
            {"ShorterThanTheHeader", Bytes{0, 0, 0, 0, 0, 0, 0}, {}},
            {"SizeFieldPastTheFrame", lying, {}},
            {"Over503Bytes", overrun, {}},
            {"LongestLinkFrame", longest, {}},
            {"ServiceIndexFour", frame(Req, ServiceInit, 4, {0}), {}},
            {"ServiceIndex255", frame(Ntf, 6, 255, {0, 1, 1}), {}},
        };
        for (const ReplyCase& c : cases) {
            SCOPED_TRACE(c.name);
            size_t before = link().sent.size();
            h.receive(c.request);
            h.settle(20);
            EXPECT_EQ(link().sent.size(), before);
            Bytes reply = h.request(frame(Req, GetStatus, 0));
            EXPECT_EQ(reply.size(), 12u);
        }
        // Nothing of the long frames reached the radio.
        EXPECT_EQ(sim_ble_count_calls("rsi_ble_start_advertising"), 0u);
    });
}

TEST(BleFrames, FrameBehindADispatchLongerThan100TicksIsLost) {
    tovi_test::run_in_thread([] {
        Harness h;
        h.start();
        ASSERT_EQ(h.request(frame(Req, GetStatus, 0)).size(), 12u);
        sim_ble_set_call_duration("rsi_ble_start_advertising", 150);  // holds the Enable's dispatch
        h.receive(frame(Req, Enable, 0));
        h.settle(10);
        h.receive(frame(Req, Disable, 1));
        h.settle(400);
        EXPECT_NE(tovi_test::log_text().find("[BLE] \x1b[0mPacket lost!"), std::string::npos);
        ASSERT_EQ(link().sent.size(), 2u);  // the status and the Enable's echo only
        EXPECT_EQ(link().sent[1], frame(Rsp, Enable, 0));
        EXPECT_TRUE(sim_ble_advertising());
    });
}

size_t log_count(const std::string& text) {
    std::string log = tovi_test::log_text();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
    return n;
}

// The main controller withholds its flow control past the link's 1000 ms watchdog. Its first answer
// fills the link's one transmit slot; each later answer waits its 100 ticks and is lost, counted and
// logged once for the outage, and the service goes on: after the resync the next answer arrives.
TEST(BleFrames, AnswersForAStalledMainControllerAreLostWithinTheirBoundAndTheServiceGoesOn) {
    tovi_test::run_in_thread([] {
        Harness h;
        h.start();
        ASSERT_EQ(h.request(frame(Req, GetStatus, 0)).size(), 12u);
        mainctl::Link& mc = controller().link();
        size_t before = link().sent.size();
        mc.set_cts(false);
        uint32_t t0 = tovi_get_tick();
        for (uint8_t service : {1, 2, 3}) h.receive(frame(Req, ServiceInit, service, init_data({})));
        while (h.ble()->sender.lost < 2 && tovi_get_tick() - t0 < 900) tovi_delay_tick(1);
        uint32_t took = tovi_get_tick() - t0;
        EXPECT_EQ(h.ble()->sender.lost, 2u);
        EXPECT_LT(took, 400u);  // two 100-tick waits and the frames' transfer, well before the watchdog
        EXPECT_EQ(log_count("Frame for the main controller lost: 0 of 8 bytes sent"), 1u);

        tovi_delay_ms(1500);  // past the watchdog: the link fails the stuck answer and resyncs
        mc.set_cts(true);
        ASSERT_TRUE(mc.handshake(3000));
        EXPECT_EQ(link().sent.size(), before);
        EXPECT_EQ(h.request(frame(Req, ServiceInit, 0, init_data({{0, {'S'}}}))),
                  (Bytes{1, 3, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(h.ble()->services[3]->state, BleServiceStateReady);  // its answer was lost, not its work
        EXPECT_EQ(log_count("Frame for the main controller lost"), 1u);
    });
}

// The status frame's three bytes after the state are sent too: zero, whatever the frames before held
// (the mailbox keeps their bytes).
TEST(BleFrames, TheStatusFrameCarriesNoByteOfAnEarlierFrame) {
    tovi_test::run_in_thread([] {
        Harness h;
        h.start();
        EXPECT_EQ(h.request(frame(Req, Enable, 0, Bytes(40, 0xAB))), frame(Rsp, Enable, 0, Bytes(40, 0xAB)));
        const Bytes reply = h.request(frame(Req, GetStatus, 0));
        ASSERT_EQ(reply.size(), 12u);
        EXPECT_EQ(Bytes(reply.begin() + 9, reply.end()), (Bytes{0, 0, 0}));
    });
}

TEST(BleFrames, EnableAndDisableWithoutAWorkerAreOnlyEchoed) {
    tovi_test::run_in_thread([] {
        Harness h;
        h.start();
        EXPECT_EQ(h.request(frame(Req, Enable, 0)), frame(Rsp, Enable, 0));
        EXPECT_EQ(h.request(frame(Req, Disable, 0)), frame(Rsp, Disable, 0));
        EXPECT_EQ(sim_ble_calls().size(), 0u);
        EXPECT_FALSE(sim_ble_powered());
    });
}

TEST(BleFrames, RepeatedGetStatusAndEnableKeepTheOneWorker) {
    tovi_test::run_in_thread([] {
        Harness h;
        h.start();
        for (int i = 0; i < 3; i++) EXPECT_EQ(h.request(frame(Req, GetStatus, 0)).size(), 12u);
        // The radio was set up once.
        EXPECT_EQ(sim_ble_count_calls("rsi_ble_gap_register_callbacks"), 1u);
        EXPECT_EQ(sim_ble_count_calls("rsi_ble_set_advertise_data"), 1u);

        EXPECT_EQ(h.request(frame(Req, Enable, 0)), frame(Rsp, Enable, 0));
        EXPECT_EQ(h.request(frame(Req, Enable, 0)), frame(Rsp, Enable, 0));
        h.settle();
        EXPECT_EQ(log_count("Worker Thread Start"), 1u);
        EXPECT_EQ(log_count("Already started"), 1u);
        EXPECT_EQ(sim_ble_count_calls("rsi_ble_start_advertising"), 1u);
        EXPECT_TRUE(sim_ble_advertising());

        EXPECT_EQ(h.request(frame(Req, GetStatus, 0)).size(), 12u);
        EXPECT_EQ(h.request(frame(Req, Disable, 0)), frame(Rsp, Disable, 0));
        h.settle();
        EXPECT_EQ(log_count("[BleWorker] \x1b[0mStopped"), 1u);
        EXPECT_FALSE(sim_ble_advertising());
        EXPECT_EQ(h.request(frame(Req, Disable, 0)), frame(Rsp, Disable, 0));

        // And Enable starts it again.
        EXPECT_EQ(h.request(frame(Req, Enable, 0)), frame(Rsp, Enable, 0));
        h.settle();
        EXPECT_EQ(log_count("Worker Thread Start"), 2u);
        EXPECT_TRUE(sim_ble_advertising());
    });
}

TEST(BleFrames, RadioSetUpFailureStillAnswersAndALaterGetStatusRetries) {
    tovi_test::run_in_thread([] {
        Harness h;
        h.start();
        sim_nwp_inject_status("sl_net_init", 0x10, 1);  // the boot fails
        Bytes reply = h.request(frame(Req, GetStatus, 0));
        EXPECT_EQ(status_head(reply), (Bytes{1, 2, 0, 0, 1, 0, 0, 0, 0}));
        EXPECT_NE(tovi_test::log_text().find("Wi-Fi Initialization Failed, Error Code : 0x0x00000010"),
                  std::string::npos);
        // Enable finds no radio: echoed, nothing else.
        EXPECT_EQ(h.request(frame(Req, Enable, 0)), frame(Rsp, Enable, 0));
        EXPECT_EQ(sim_ble_count_calls("rsi_ble_start_advertising"), 0u);

        sim_ble_fail_next("rsi_bt_set_local_name", 0x4E01);
        EXPECT_EQ(h.request(frame(Req, GetStatus, 0)).size(), 12u);
        EXPECT_NE(tovi_test::log_text().find("Failed to set local name, error code : 0x00004e01"),
                  std::string::npos);

        EXPECT_EQ(h.request(frame(Req, GetStatus, 0)).size(), 12u);
        EXPECT_NE(tovi_test::log_text().find("Wireless Initialization Success"), std::string::npos);
        EXPECT_EQ(h.request(frame(Req, Enable, 0)), frame(Rsp, Enable, 0));
        EXPECT_TRUE(sim_ble_advertising());
    });
}

}  // namespace
