// The input service on the simulated board with the main controller's library attached in process,
// in virtual time: the board's hands press buttons, turn the switch and the encoder, and the main
// controller receives the 4-byte events on the input channel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <board_request.h>
#include <sim_board_control.h>
#include <sim_control.h>

#include "input_i.h"
#include "intercom_rig.h"
#include <intercom/intercom_sender.h>
#include <tovi_hal/tovi_hal_qei.h>

using namespace intercom_test;

namespace {

struct Event {
    uint64_t ms;
    std::string bytes;
};

std::vector<Event>& events() {
    static std::vector<Event> e;
    return e;
}

void board(const char* line) {
    EXPECT_EQ(test_board::request(line), "ok\n") << line;
}

void collect_input_channel(mainctl::Link& link) {
    link.set_receiver(IntercomChannelInput, [](const mainctl::Frame& frame) {
        events().push_back({ms_now(), std::string(frame.data.begin(), frame.data.end())});
    });
}

// The HAL as the bring-up leaves it, the board's hands, the link and the input service.
void with_input(std::function<void(mainctl::Link&)> body) {
    tovi_test::run_in_thread([&] {
        hal_ready();
        tovi_hal_resources_init_input_pins(GpioModeInput);  // as the early bring-up leaves them
        sim_board_inputs_attach();
        controller().attach();
        collect_input_channel(controller().link());
        start_link();
        tovi_test::spawn("InputSrv", [] { input_srv(nullptr); });
        ASSERT_TRUE(controller().link().handshake(5000));
        tovi_delay_ms(50);
        body(controller().link());
        controller().detach();
    });
}

std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s += (char)v;
    return s;
}

std::vector<std::string> since(size_t first) {
    std::vector<std::string> out;
    for (size_t i = first; i < events().size(); i++) out.push_back(events()[i].bytes);
    return out;
}

}  // namespace

TEST(InputService, SwitchPositionAtStartIsSentOnceTheLinkIsUp) {
    with_input([](mainctl::Link&) {
        EXPECT_EQ(since(0), std::vector<std::string>{bytes({1, 0, 2, 0})});  // Off
    });
}

TEST(InputService, ButtonHeldThirtyMsGivesOnePressAndOneReleaseAbout22MsAfter) {
    with_input([](mainctl::Link&) {
        const size_t first = events().size();
        const uint64_t pressed = ms_now();
        board("button press ok 30");
        tovi_delay_ms(100);
        ASSERT_EQ(since(first), (std::vector<std::string>{bytes({0, 0, 0, 0}), bytes({0, 0, 0, 1})}));
        // Release: one tick to start, ten down, reported in the next; the frame takes about 1 ms.
        const uint64_t release_after = events()[first + 1].ms - (pressed + 30);
        EXPECT_GE(release_after, 22u);
        EXPECT_LE(release_after, 24u);
    });
}

TEST(InputService, BouncingSwitchGivesOneEventForTheNewPositionOnly) {
    with_input([](mainctl::Link&) {
        board("switch status");
        tovi_delay_ms(60);
        const size_t first = events().size();
        board("switch apps bounce 4");
        tovi_delay_ms(100);
        EXPECT_EQ(since(first), std::vector<std::string>{bytes({1, 0, 3, 0})});
    });
}

TEST(InputService, TwoButtonsPressedTogetherArriveInTableOrder) {
    with_input([](mainctl::Link&) {
        const size_t first = events().size();
        board("button press start 40");
        board("button press back 40");
        board("button press ok 40");
        tovi_delay_ms(120);
        EXPECT_EQ(since(first),
                  (std::vector<std::string>{bytes({0, 0, 0, 0}), bytes({0, 0, 1, 0}), bytes({0, 0, 2, 0}),
                                            bytes({0, 0, 0, 1}), bytes({0, 0, 1, 1}), bytes({0, 0, 2, 1})}));
    });
}

TEST(InputService, EncoderDeltasAreSignedLittleEndianAndAddUpToTheTurn) {
    with_input([](mainctl::Link&) {
        // A movement the QEI reports at once: the counter wrapped from 0 to 0xFFFD.
        size_t first = events().size();
        sim_chip_qei_set_position(0xFFFD);
        sim_chip_qei_raise(SIM_CHIP_QEI_POSITION_RESET);
        tovi_delay_ms(60);
        ASSERT_FALSE(events().size() == first);
        EXPECT_EQ(events()[first].bytes, bytes({2, 0, 0xFD, 0xFF}));

        // A person's turn arrives as one or more deltas of the turn's direction.
        tovi_delay_ms(100);
        first = events().size();
        board("encoder turn 7");
        tovi_delay_ms(200);
        int total = 0;
        for (const std::string& e : since(first)) {
            ASSERT_EQ(e.substr(0, 2), bytes({2, 0}));
            const int16_t delta = (int16_t)((uint8_t)e[2] | ((uint8_t)e[3] << 8));
            EXPECT_GT(delta, 0);
            total += delta;
        }
        EXPECT_EQ(total, 7);
    });
}

namespace {

// The HAL, the board's hands, the link and the input service, with no main controller yet.
void start_without_main_controller() {
    hal_ready();
    tovi_hal_resources_init_input_pins(GpioModeInput);  // as the early bring-up leaves them
    sim_board_inputs_attach();
    start_link();  // no main controller yet: the link's first handshake waits
    tovi_test::spawn("InputSrv", [] { input_srv(nullptr); });
}

void main_controller_comes() {
    collect_input_channel(controller().link());
    controller().attach();
    ASSERT_TRUE(controller().link().handshake(5000));
}

}  // namespace

// Before the link's first handshake nothing leaves: the events wait in the queue while the service
// goes on debouncing, whenever the main controller comes (here long after a sender's bounded wait),
// and then arrive in the order they happened. No event is lost for a main controller that was never
// there.
TEST(InputService, EventsBeforeTheFirstSyncWaitInOrderForAMainControllerThatComesLate) {
    tovi_test::run_in_thread([] {
        start_without_main_controller();
        tovi_delay_ms(INTERCOM_SENDER_WAIT_MS + 500);
        board("switch apps");
        tovi_delay_ms(INTERCOM_SENDER_WAIT_MS + 500);
        board("button press ok 30");
        tovi_delay_ms(100);
        board("encoder turn -3");
        tovi_delay_ms(3 * INTERCOM_SENDER_WAIT_MS);
        main_controller_comes();
        tovi_delay_ms(200);
        std::vector<std::string> got = since(0);
        // A person's turn may arrive as several deltas: they are added up.
        int turned = 0;
        while (!got.empty() && got.back().substr(0, 2) == bytes({2, 0})) {
            turned += (int16_t)((uint8_t)got.back()[2] | ((uint8_t)got.back()[3] << 8));
            got.pop_back();
        }
        EXPECT_EQ(turned, -3);
        EXPECT_EQ(got,
                  (std::vector<std::string>{bytes({1, 0, 2, 0}), bytes({1, 0, 3, 0}), bytes({0, 0, 0, 0}),
                                            bytes({0, 0, 0, 1})}));  // Off, Apps, Ok pressed and let go
        const std::string log = tovi_test::log_text();
        EXPECT_EQ(log.find("Input event for the main controller lost"), std::string::npos) << log;
        EXPECT_EQ(log.find("input events dropped"), std::string::npos) << log;
        controller().detach();
    });
}

// Before the first handshake the encoder's interrupt goes on queueing: 41 deltas and the switch's
// event find a queue of 32. The newest are dropped, the service runs on, and the count is logged
// once the link is up.
TEST(InputService, FullQueueBeforeTheFirstSyncDropsTheNewestAndLogsTheCount) {
    tovi_test::run_in_thread([] {
        start_without_main_controller();
        tovi_delay_ms(50);
        // Scripted movement, one count per interrupt: the start, then 40 windows that each moved.
        // All within the first velocity window, which would end the burst.
        sim_chip_qei_set_position(1);
        sim_chip_qei_raise(SIM_CHIP_QEI_POSITION_MATCH);
        sim_cpu_preempt_point();
        for (uint32_t position = 2; position <= 41; position++) {
            sim_chip_qei_set_position(position);
            sim_chip_qei_raise(SIM_CHIP_QEI_VELOCITY_OVER);
            sim_cpu_preempt_point();
        }
        main_controller_comes();
        tovi_delay_ms(200);
        // The switch's event came first; 31 deltas found room behind it.
        ASSERT_EQ(events().size(), 32u);
        EXPECT_EQ(events()[0].bytes, bytes({1, 0, 2, 0}));
        for (size_t i = 1; i < 32; i++) EXPECT_EQ(events()[i].bytes, bytes({2, 0, 1, 0})) << i;
        EXPECT_EQ(count(tovi_test::log_text(), "10 input events dropped: queue full"), 1u)
            << tovi_test::log_text();

        // Events flow again, the button's through the debounce on the service's thread.
        board("button press ok 30");
        tovi_delay_ms(100);
        ASSERT_EQ(events().size(), 34u);
        EXPECT_EQ(events()[32].bytes, bytes({0, 0, 0, 0}));
        controller().detach();
    });
}

// The service's thread queues its events by the same rule as the interrupt: a full queue drops the
// newest and counts it.
TEST(InputService, QueueingOnAFullQueueDropsTheNewestAndCounts) {
    tovi_test::run_in_thread([] {
        InputSrv srv = {};
        srv.input_queue = tovi_message_queue_alloc(INPUT_QUEUE_SIZE, sizeof(InputCommonEvent));
        for (int i = 0; i < 40; i++) {
            InputCommonEvent event = {};
            event.device = InputDeviceEncoder;
            event.encoder_delta = (int16_t)i;
            input_queue_event(&srv, &event);
        }
        EXPECT_EQ(srv.dropped, 8u);
        for (int i = 0; i < 32; i++) {
            InputCommonEvent event;
            ASSERT_EQ(tovi_message_queue_get(srv.input_queue, &event, 0), ToviStatusOk);
            EXPECT_EQ(event.encoder_delta, i);  // the oldest kept, in order
        }
    });
}

// The main controller holds its flow control past the link's watchdog: an event that cannot go out
// is lost with one line for the outage, never a crash, and after the resync the next event arrives.
TEST(InputService, AnEventForAStalledMainControllerIsLostAndTheNextArrivesAfterTheResync) {
    with_input([](mainctl::Link& link) {
        link.set_cts(false);
        board("button press ok 30");
        tovi_delay_ms(2 * INTERCOM_SENDER_WAIT_MS + 500);
        link.set_cts(true);
        ASSERT_TRUE(link.handshake(3000));
        tovi_delay_ms(50);
        const size_t first = events().size();
        board("button press ok 30");
        tovi_delay_ms(100);
        EXPECT_EQ(since(first), (std::vector<std::string>{bytes({0, 0, 0, 0}), bytes({0, 0, 0, 1})}));
        const std::string log = tovi_test::log_text();
        size_t lines = 0;
        for (size_t at = log.find("Input event for the main controller lost"); at != std::string::npos;
             at = log.find("Input event for the main controller lost", at + 1))
            lines++;
        EXPECT_EQ(lines, 1u) << log;
    });
}
