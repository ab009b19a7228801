// The simulated network processor's radio tests, for tests and the board: the transmit-test engine,
// the statistics generator, the antenna and the calibration memory (calls through the kit's API,
// sl_si91x_driver.h and sl_wifi_client.h). Host only.
//
// Transmit tests run only on a processor booted with oper_mode 8 (transmit test); elsewhere the start
// and stop answer SL_STATUS_SI91X_COMMAND_GIVEN_IN_INVALID_STATE. The statistics report answers
// SL_STATUS_IN_PROGRESS and then, every kSimNwpRadioReportMs, reports SL_WIFI_STATS_ASYNC_EVENT on
// "si91x_async_rx_event" to the SL_WIFI_STATS_RESPONSE_EVENTS callback, one script step per report
// (the script repeats from its start when it is used up). No report reaches the callback once
// sl_wifi_stop_statistic_report or the processor's shutdown has returned; a report left queued by
// the stop (sim_nwp_radio_queue_report_at_stop) reaches it during the shutdown.
#pragma once

#if defined(__arm__) || defined(TOVI_FIRMWARE)
#error "sim_nwp_radio.h is host-only"
#endif

#include <stdint.h>

#include <string>
#include <vector>

#include <sl_si91x_driver.h>

// One report of the script: its counters, or (fail_status not 0) a failure event carrying that status.
struct SimNwpRadioReport {
    uint16_t crc_pass = 0;
    uint16_t crc_fail = 0;
    uint16_t cal_rssi = 0;
    uint32_t fail_status = 0;
};

constexpr uint32_t kSimNwpRadioReportMs = 1000;

// The default script: one report of 950 good and 50 bad packets at -40 dBm, repeated.
std::vector<SimNwpRadioReport> sim_nwp_radio_default_script(void);
// Replaces the script (empty: the default) and starts at its first step with the next report.
void sim_nwp_radio_set_script(const std::vector<SimNwpRadioReport>& script);
// The script in the words of sim_nwp_radio_parse_script.
std::string sim_nwp_radio_describe_script(void);
// Words "PASS/FAIL/RSSI" (a report) and "fail=STATUS" (a failure event; decimal or 0x hexadecimal),
// or the single word "default". False with a reason on a bad word.
bool sim_nwp_radio_parse_script(const std::vector<std::string>& words, std::vector<SimNwpRadioReport>* out,
                                std::string* error);
// The next stop of a running statistics report leaves one report in the kit's event queue, as one
// the processor sent just before the stop would: the event thread delivers it, to the callback
// registered then, when the processor shuts down.
void sim_nwp_radio_queue_report_at_stop(void);
// The period of the reports (default kSimNwpRadioReportMs).
void sim_nwp_radio_set_report_period_ms(uint32_t ms);

// The transmit test now: running or not, the record it was started with and when (simulated ns).
bool sim_nwp_radio_tx_running(sl_si91x_request_tx_test_info_t* info, uint64_t* started_ns);
// Statistics reports delivered to the callback since the last reset; whether a report runs.
uint32_t sim_nwp_radio_reports_delivered(void);
bool sim_nwp_radio_stats_running(void);
// The calibration memory: what sl_si91x_calibration_read returns for target 1 (the only target kept:
// the flash copy; target 0, the efuse, reads zeros).
sl_si91x_calibration_read_t sim_nwp_radio_calibration(void);
// The last frequency offset, EVM offset, EVM write and DPD power index applied.
int32_t sim_nwp_radio_frequency_offset(void);
// The simulated time a DPD calibration takes.
constexpr uint32_t kSimNwpRadioDpdMs = 50;

// Back to power-on: no test running, the default script and period, calibration memory erased.
void sim_nwp_radio_reset(void);
