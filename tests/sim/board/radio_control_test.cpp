// The board-control group "radio" in process, over the simulated processor's radio: the call log with
// arguments and times, the statistics script, the next answer of a kit function; and the radio's own
// rules (transmit tests only in transmit-test mode, no report after the stop).
#include <gtest/gtest.h>

#include <string>

#include <sl_si91x_driver.h>
#include <sl_wifi.h>
#include <sl_wifi_client.h>
#include <tovi/core/kernel.h>

#include "sim_board_control.h"
#include "sim_nwp.h"
#include "sim_nwp_radio.h"
#include "sim_nwp_wifi.h"
#include "board_request.h"
#include "tovi_fixture.h"

namespace {

using test_board::request;

// The tests drive the simulated radio from two sides: kit calls such as sl_wifi_init and
// sl_si91x_transmit_test_start, and text requests to the "radio" board group, whose whole reply is
// compared. Each body runs in a simulated thread, resets the models it uses, initialises Wi-Fi
// with the operating mode built here, and ends with sl_wifi_deinit. The mode passed at
// initialisation decides whether transmit tests and statistic reports are accepted. Reports come
// back through a callback that adds to a counter shared at namespace scope.
sl_wifi_device_configuration_t booted_in(uint32_t oper_mode) {
    sl_wifi_device_configuration_t c = {};
    c.boot_option = 0x31;
    c.boot_config.oper_mode = oper_mode;
    return c;
}

// Nothing sets this back to zero, so the expected values in the last test are running totals.
uint32_t reports_seen = 0;
sl_status_t count_report(sl_wifi_event_t event, void* data, uint32_t, void*) {
    // The callback is registered for a group of events, so the event code is compared before
    // counting.
    if (event == SL_WIFI_STATS_ASYNC_EVENT) reports_seen++;
    return 0;
}

TEST(RadioControl, LogScriptAndInjectedAnswers) {
    tovi_test::run_in_thread([] {
        sim_nwp_reset();
        sim_nwp_radio_reset();
        sim_board_radio_attach();
        // Without further words the request prints the current script, one PASS/FAIL/RSSI group
        // per report.
        EXPECT_EQ(request("radio stats"), "950/50/40\nok\n");
        EXPECT_EQ(request("radio stats 10/0/30 fail=0x21 5/5/41"), "10/0/30 fail=0x21 5/5/41\nok\n");
        EXPECT_EQ(request("radio stats 1/2"), "usage: bad report '1/2' (PASS/FAIL/RSSI or fail=STATUS)\n");
        EXPECT_EQ(request("radio stats default"), "950/50/40\nok\n");
        // The answer is queued before Wi-Fi is initialised and must still be there for the first
        // start call below.
        EXPECT_EQ(request("radio fail sl_si91x_transmit_test_start 0x21"),
                  "next sl_si91x_transmit_test_start answers 0x21\nok\n");
        EXPECT_EQ(request("radio fail x"), "usage: radio fail FUNCTION STATUS\n");

        const sl_wifi_device_configuration_t test_mode = booted_in(SL_WIFI_TRANSMIT_TEST_MODE);
        ASSERT_EQ(sl_wifi_init(&test_mode, nullptr, nullptr), SL_STATUS_OK);
        sl_si91x_request_tx_test_info_t info = {};
        info.power = 12;
        info.rate = 139;
        info.length = 30;
        info.mode = 2;
        info.channel = 6;
        EXPECT_EQ(sl_si91x_transmit_test_start(&info), 0x21u) << "the injected answer";
        // The delay separates the two start calls in time, so that the log entry can be recognised
        // by its time stamp.
        tovi_delay_ms(250);
        // The injected answer is used up by the first call: the same arguments are now accepted.
        EXPECT_EQ(sl_si91x_transmit_test_start(&info), SL_STATUS_OK);
        // The count of 1 limits the reply to the latest entry, so the start that got 0x21 is not
        // in it.
        const std::string log = request("radio log 1");
        // Seconds of simulated time (a delay of 250 ms ends within its 251st tick), name, arguments.
        EXPECT_EQ(log.substr(0, 4), "0.25");
        // The time takes eight characters. Only the first four are compared, because the exact
        // tick is not fixed here. The enable field was not set above, so it is logged as the 0 of
        // the initialiser.
        EXPECT_EQ(log.substr(8),
                  " sl_si91x_transmit_test_start enable=0 power=12 rate=139 length=30 mode=2 "
                  "channel=6\nok\n");
        EXPECT_EQ(request("radio log z"), "usage: bad count 'z'\n");
        EXPECT_EQ(request("radio"),
                  "usage: radio log [LAST]|stats [WORD...]|fail FUNCTION STATUS|dtm [COUNT]|per [rate "
                  "N|WORD...]\n");
        EXPECT_EQ(sl_si91x_transmit_test_stop(), SL_STATUS_OK);
        EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
    });
}

TEST(RadioControl, TransmitTestsNeedTransmitTestMode) {
    tovi_test::run_in_thread([] {
        sim_nwp_reset();
        sim_nwp_radio_reset();
        sl_si91x_request_tx_test_info_t info = {};
        info.channel = 1;
        EXPECT_EQ(sl_si91x_transmit_test_start(&info), SL_STATUS_NOT_INITIALIZED);
        // Initialising in another mode changes the refusal from "not initialized" to "invalid
        // state", so the two causes stay distinguishable.
        const sl_wifi_device_configuration_t client = booted_in(0);
        ASSERT_EQ(sl_wifi_init(&client, nullptr, nullptr), SL_STATUS_OK);
        EXPECT_EQ(sl_si91x_transmit_test_start(&info), SL_STATUS_SI91X_COMMAND_GIVEN_IN_INVALID_STATE);
        EXPECT_EQ(sl_wifi_start_statistic_report(SL_WIFI_CLIENT_INTERFACE, {1, 0, 0}),
                  SL_STATUS_SI91X_COMMAND_GIVEN_IN_INVALID_STATE);
        EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
    });
}

TEST(RadioControl, NoReportAfterTheStopOrTheShutdown) {
    tovi_test::run_in_thread([] {
        sim_nwp_reset();
        sim_nwp_radio_reset();
        sim_nwp_wifi_reset();
        // A short period keeps the sums simple. It is set after the reset and before the first
        // start.
        sim_nwp_radio_set_report_period_ms(10);
        const sl_wifi_device_configuration_t test_mode = booted_in(SL_WIFI_TRANSMIT_TEST_MODE);
        ASSERT_EQ(sl_wifi_init(&test_mode, nullptr, nullptr), SL_STATUS_OK);
        sl_wifi_set_callback(SL_WIFI_STATS_RESPONSE_EVENTS, count_report, nullptr);
        // A successful start answers "in progress" and not OK; the reports follow later through
        // the callback.
        EXPECT_EQ(sl_wifi_start_statistic_report(SL_WIFI_CLIENT_INTERFACE, {1, 0, 0}), SL_STATUS_IN_PROGRESS);
        // Reports fall due at 10, 20, 30, 40 and 50 ms, which makes 5. Ending halfway to the next
        // one keeps a tick of rounding from changing the count.
        tovi_delay_ms(55);
        EXPECT_EQ(reports_seen, 5u);
        EXPECT_EQ(sl_wifi_stop_statistic_report(SL_WIFI_CLIENT_INTERFACE), SL_STATUS_OK);
        tovi_delay_ms(50);
        EXPECT_EQ(reports_seen, 5u);
        EXPECT_EQ(sl_wifi_start_statistic_report(SL_WIFI_CLIENT_INTERFACE, {1, 0, 0}), SL_STATUS_IN_PROGRESS);
        // Two more periods end within 25 ms, so the total goes from 5 to 7.
        tovi_delay_ms(25);
        // The report is deliberately still running here: the shutdown alone has to end it.
        EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
        const uint32_t seen = reports_seen;
        EXPECT_EQ(seen, 7u);
        const sl_wifi_device_configuration_t again = booted_in(SL_WIFI_TRANSMIT_TEST_MODE);
        ASSERT_EQ(sl_wifi_init(&again, nullptr, nullptr), SL_STATUS_OK);
        // Nothing starts a report after the second initialisation, so a count above 7 would come
        // from one that outlived the shutdown.
        tovi_delay_ms(50);
        EXPECT_EQ(reports_seen, seen);
        EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
    });
}

}  // namespace
