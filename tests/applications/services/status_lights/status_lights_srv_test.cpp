// The status-lights service on the simulated board with the main controller's library attached in
// process, in virtual time: commands on the status-light channel, the light read back by the board.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <board_request.h>
#include <sim_board_control.h>
#include <toolbox/color.h>

#include "intercom_rig.h"
#include "status_lights_i.h"
#include <tovi_hal/tovi_hal_pwm.h>

using namespace intercom_test;

namespace {

std::string light() {
    return test_board::request("light");
}

// Channel 0 drives red, 2 green and 3 blue. The duty is (level * 60000) >> 8, so a full 0xFF gives
// 59765 and not the whole 60000.
uint16_t duty(unsigned channel) {
    SimChipPwmChannel c;
    sim_chip_mcpwm_channel(channel, &c);
    return c.duty;
}

// One command, then a pause in which it crosses the link (a frame takes about 1 ms).
void command(mainctl::Link& link, std::string bytes) {
    // A failed ASSERT returns from this helper only; the test body that called it carries on.
    ASSERT_TRUE(link.send(IntercomChannelStatusLights, bytes.data(), bytes.size(), 1000));
    tovi_delay_ms(2);
}

// The arguments read red, green, blue, but the bytes go out as preset, blue, green, red: cmd(1,
// 0x10, 0x20, 0x30) is 01 30 20 10. The braces build the string from a list of chars, so zero
// bytes count and the length is 4 in each case.
std::string cmd(int preset, int r, int g, int b) {
    return std::string{(char)preset, (char)b, (char)g, (char)r};
}

// The body runs on the test thread with the link already up. The hardware, the board's inputs and
// the controller come first, then the link, then the service's thread.
void with_lights(std::function<void(mainctl::Link&)> body) {
    tovi_test::run_in_thread([&] {
        hal_ready();
        tovi_hal_pwm_init();
        sim_board_inputs_attach();
        controller().attach();
        start_link();
        tovi_test::spawn("StatusLightsSrv", [] { status_lights_srv(nullptr); });
        // Opening the record waits for the service to publish it, so no command is sent before
        // there is someone to take it.
        ASSERT_NE(tovi_record_open("status_lights"), nullptr);
        ASSERT_TRUE(controller().link().handshake(5000));
        tovi_delay_ms(20);
        body(controller().link());
        controller().detach();
    });
}

}  // namespace

TEST(StatusLightsService, StaticCommandLightsItsColourInBlueGreenRedOrder) {
    with_lights([](mainctl::Link& link) {
        EXPECT_EQ(light(), "light off\nred off\ngreen off\nblue off\nok\n");
        // The explicit length keeps the zero bytes; without it the string would end after the
        // first byte. The bytes are written out here, not built by cmd(), so the order on the wire
        // is checked independently.
        command(link, std::string("\x01\x00\x00\xFF", 4));
        tovi_delay_ms(5);
        EXPECT_EQ(light(), "light FF0000\nred 59765/60000\ngreen 0/60000\nblue 0/60000\nok\n");
        command(link, cmd(1, 0x10, 0x20, 0x30));
        tovi_delay_ms(5);
        EXPECT_EQ(light(), "light 102030\nred 3750/60000\ngreen 7500/60000\nblue 11250/60000\nok\n");
        // Long enough for two re-applications. Blue 0x30 is 48, and (48 * 60000) >> 8 = 11250.
        tovi_delay_ms(2500);  // re-applied every second, unchanged
        EXPECT_EQ(duty(3), 11250u);
    });
}

TEST(StatusLightsService, OffStopsThePwmWhateverRanAndASecondOffChangesNothing) {
    with_lights([](mainctl::Link& link) {
        // The rainbow changes the duties by timer, so there is something running for the off
        // command to stop.
        command(link, cmd(3, 0, 0, 0));
        tovi_delay_ms(50);
        // Preset 0 with a full white colour: the colour bytes must have no effect.
        command(link, cmd(0, 0xFF, 0xFF, 0xFF));
        tovi_delay_ms(5);
        EXPECT_EQ(light(), "light off\nred off\ngreen off\nblue off\nok\n");
        // The duties are compared with their own earlier values, since a step of a timer left
        // running would write new ones.
        const uint16_t dark[3] = {duty(0), duty(2), duty(3)};
        tovi_delay_ms(100);  // no timer runs any more
        EXPECT_EQ(duty(0), dark[0]);
        EXPECT_EQ(duty(2), dark[1]);
        EXPECT_EQ(duty(3), dark[2]);
        command(link, cmd(0, 0, 0, 0));
        tovi_delay_ms(5);
        EXPECT_EQ(light(), "light off\nred off\ngreen off\nblue off\nok\n");
        command(link, cmd(1, 0xFF, 0, 0));  // and the light comes back
        tovi_delay_ms(5);
        EXPECT_EQ(duty(0), 59765u);
    });
}

TEST(StatusLightsService, FadeRunsEveryTenMsAndANewFadeStartsAgainAtBrightnessOne) {
    with_lights([](mainctl::Link& link) {
        // Only the top bit of each colour byte counts in a fade: 0x7F leaves red dark, while 0x80
        // and 0xFF drive green and blue to the same duty.
        command(link, cmd(2, 0x7F, 0x80, 0xFF));
        tovi_delay_ms(3);
        EXPECT_EQ(duty(0), 0u);    // red's top bit is clear
        EXPECT_EQ(duty(2), 234u);  // brightness 1: (1 x 60000) >> 8
        tovi_delay_ms(500);
        // 500 ms is about 50 steps of 10 ms, so the brightness must have passed 40; the bound
        // leaves room for the exact step count.
        EXPECT_GT(duty(2), 234u * 40);
        EXPECT_EQ(duty(2), duty(3));
        // The same command again, sent in mid-fade, must restart the fade and not be ignored as a
        // repeat.
        command(link, cmd(2, 0x7F, 0x80, 0xFF));
        tovi_delay_ms(3);
        EXPECT_EQ(duty(2), 234u);
        tovi_delay_ms(10);
        EXPECT_EQ(duty(2), 468u);  // brightness 2
    });
}

TEST(StatusLightsService, RainbowsFirstStepUsesHueOne) {
    with_lights([](mainctl::Link& link) {
        command(link, cmd(3, 0, 0, 0));
        tovi_delay_ms(3);
        const Color c = color_hsv_to_rgb(ColorHsv{1, 255, 16});
        // The value 16 used above gives at most (16 * 60000) >> 8 = 3750, so the rainbow stays
        // dim.
        auto duty_of = [](uint8_t v) { return (uint16_t)((v * 60000u) >> 8); };
        EXPECT_EQ(duty(0), duty_of(c.b));  // the conversion's blue drives red
        EXPECT_EQ(duty(2), duty_of(c.g));
        EXPECT_EQ(duty(3), duty_of(c.r));
    });
}

TEST(StatusLightsService, MalformedFramesAreDroppedWithOneLineAndTheLightKeepsItsColour) {
    with_lights([](mainctl::Link& link) {
        command(link, cmd(1, 0x10, 0x20, 0x30));
        tovi_delay_ms(5);
        const std::string before = light();
        // Right length, wrong preset; the next two frames have a known preset and a wrong length,
        // one too long and one too short. Each fault is thus tested alone and has its own log
        // line.
        command(link, std::string("\x04\x00\x00\xFF", 4));
        command(link, std::string("\x01\x00\x00\xFF\x00", 5));
        command(link, std::string("\x01\x00", 2));
        tovi_delay_ms(20);
        EXPECT_EQ(light(), before);
        const std::string log = tovi_test::log_text();
        EXPECT_EQ(count(log, "Dropped a command with unknown preset 4"), 1u);
        EXPECT_EQ(count(log, "Dropped a frame of 5 bytes: a command is 4"), 1u);
        EXPECT_EQ(count(log, "Dropped a frame of 2 bytes: a command is 4"), 1u);
        command(link, cmd(1, 0xFF, 0, 0));  // the service runs on
        tovi_delay_ms(5);
        EXPECT_EQ(duty(0), 59765u);
    });
}
