// The radio tests of the simulated network processor (sim_nwp_radio.h): the transmit-test engine, the
// statistics generator on the kit's event thread, the antenna, and the calibration calls with the
// calibration memory they write. Every call is logged with its arguments.
//
// Calibration-write flags, as this processor keeps them: bit 1 burns the frequency offset last
// applied, bit 2 the crystal tuning (xo_ctune), bits 4, 5 and 6 the low, mid and high gain offsets,
// bit 8 the DPD coefficients last collected, bit 10 the channel-14 gain offset.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sl_glue/cmsis_os2.h>
#include <sl_si91x_driver.h>
#include <sl_wifi_client.h>
#include <sim_core.h>

#include "sim_nwp.h"
#include "sim_nwp_radio.h"
#include "sim_nwp_wifi.h"

namespace {

// Runs the processor's radio tests against one shared Radio record, created on first use. Starting
// the statistics posts report to the event thread; each run of it waits a period, has deliver_next
// send one script step and posts itself again. stats_generation ties such a chain to its start, so
// end_reports can cut it off by raising the number. Transmit test, DPD run and statistics need
// transmit-test mode. At shutdown on_lifecycle ends the tests, while the calibration memory stays
// until sim_nwp_radio_reset.
struct Radio {
    bool tx_running = false;
    sl_si91x_request_tx_test_info_t tx_info = {};
    uint64_t tx_started_ns = 0;
    sl_wifi_antenna_t antenna = SL_WIFI_ANTENNA_INTERNAL;

    bool stats_running = false;
    uint32_t stats_generation = 0;  // a stop or shutdown ends the reports of earlier generations
    bool in_report = false;         // the callback of a report runs now
    uint16_t stats_channel = 0;
    std::vector<SimNwpRadioReport> script = sim_nwp_radio_default_script();
    size_t script_at = 0;
    uint32_t period_ms = kSimNwpRadioReportMs;
    uint32_t delivered = 0;
    bool queue_at_stop = false;  // the next stop leaves a report in the kit's event queue
    bool queued = false;         // a report waits in it, for the shutdown

    sl_si91x_calibration_read_t calibration = {};
    int32_t frequency_offset = 0;
    bool dpd_collected = false;
    sl_si91x_evm_offset_t evm_offset = {};
    sl_si91x_evm_write_t evm_write = {};
};

Radio& radio() {
    static Radio* r = new Radio();  // never destroyed: the event thread may outlive static teardown
    return *r;
}

bool transmit_test_mode() {
    // Asked anew each time rather than remembered, so a reboot in another mode takes effect with
    // the next call.
    return sim_nwp_boot_configuration()->boot_config.oper_mode == SL_WIFI_TRANSMIT_TEST_MODE;
}

// Ends the reports: none is delivered after the return, one under way is let finish first.
void end_reports() {
    Radio& r = radio();
    // The cleared flag and the new number stop a report that still sleeps, and the loop waits out
    // a callback already running. The caller must not be that callback, since in_report falls only
    // after it returns.
    r.stats_running = false;
    r.stats_generation++;
    while (r.in_report) osDelay(1);
}

// The script's next step to the statistics callback.
void deliver_next() {
    Radio& r = radio();
    // Copied, because the callback may replace the script while the step is in use. The position
    // moves on before the callback for the same reason: a script set there keeps its start at 0.
    // Three steps run 0, 1, 2, 0; the test for an empty script avoids a remainder by zero.
    const SimNwpRadioReport step = r.script.empty() ? SimNwpRadioReport{} : r.script[r.script_at];
    r.script_at = r.script.empty() ? 0 : (r.script_at + 1) % r.script.size();
    r.in_report = true;
    r.delivered++;
    if (step.fail_status != 0) {
        // A failure carries only its status; the step's counters are not sent. This value and the
        // response below live on the stack, so the callback must copy what it needs.
        uint32_t status = step.fail_status;
        sim_nwp_wifi_call_back(SL_WIFI_STATS_RESPONSE_EVENTS,
                               SL_WIFI_STATS_ASYNC_EVENT | SL_WIFI_EVENT_FAIL_INDICATION, &status,
                               sizeof(status));
    } else {
        sl_wifi_async_stats_response_t response;
        memset(&response, 0, sizeof(response));
        response.crc_pass = step.crc_pass;
        response.crc_fail = step.crc_fail;
        response.cal_rssi = step.cal_rssi;
        sim_nwp_wifi_call_back(SL_WIFI_STATS_RESPONSE_EVENTS, SL_WIFI_STATS_ASYNC_EVENT, &response,
                               sizeof(response));
    }
    r.in_report = false;
}

// On the event thread: one report after the period, then the next is queued.
void report(void* context) {
    Radio& r = radio();
    // The context is a number, not a pointer. A first start makes stats_generation 1, a stop 2 and
    // a restart 3, so a report that slept through both wakes with 1, sees 3 and leaves without
    // delivering. The running flag alone would be true again and let two chains run at once.
    const uint32_t generation = (uint32_t)(uintptr_t)context;
    osDelay(r.period_ms);
    if (generation != r.stats_generation || !r.stats_running) return;
    deliver_next();
    // Asked again because a stop may have come in during the callback; the chain then ends here
    // instead of queueing another run.
    if (generation == r.stats_generation && r.stats_running) {
        sim_nwp_post(report, (void*)(uintptr_t)generation);
    }
}

void on_lifecycle(void*, bool up) {
    Radio& r = radio();
    if (up) return;
    // Comes first, so a report under way finishes before the queued one is delivered and the two
    // callbacks do not overlap.
    end_reports();
    // The event thread empties its queue on the way out.
    if (r.queued) {
        // The step is chosen now, so a script set after the stop decides what this late report
        // holds.
        r.queued = false;
        deliver_next();
    }
    r.tx_running = false;
    r.dpd_collected = false;
}

void attach() {
    static bool attached;
    if (attached) return;
    // Stays set through sim_nwp_radio_reset, so later commands do not add the hook again.
    attached = true;
    sim_nwp_add_lifecycle_hook(on_lifecycle, nullptr);
}

// A logged command with its arguments; ends the kit command when it leaves scope.
struct Command {
    // The arguments are evaluated before a call tests its pointer, so calls that take a pointer
    // pass zeros for a null one; the refusal follows once the command has begun.
    template <typename... Args>
    Command(const char* name, const char* format, Args... args)
        : status(sim_nwp_command_begin_args(name, format, args...)) {
        attach();
    }
    ~Command() {
        if (status == SL_STATUS_OK) sim_nwp_command_end();
    }
    sl_status_t status;
};

}  // namespace

// ---- Test and board controls ----
std::vector<SimNwpRadioReport> sim_nwp_radio_default_script(void) {
    SimNwpRadioReport step;
    step.crc_pass = 950;
    step.crc_fail = 50;
    step.cal_rssi = 40;
    return {step};
}

void sim_nwp_radio_set_script(const std::vector<SimNwpRadioReport>& script) {
    // An empty script is replaced rather than stored, so position 0 is a valid step. A running
    // report goes on with the new script.
    radio().script = script.empty() ? sim_nwp_radio_default_script() : script;
    radio().script_at = 0;
}

std::string sim_nwp_radio_describe_script(void) {
    std::string text;
    for (const SimNwpRadioReport& step : radio().script) {
        char word[48];
        if (step.fail_status != 0) {
            snprintf(word, sizeof(word), "fail=0x%lx", (unsigned long)step.fail_status);
        } else {
            snprintf(word, sizeof(word), "%u/%u/%u", step.crc_pass, step.crc_fail, step.cal_rssi);
        }
        text += (text.empty() ? "" : " ") + std::string(word);
    }
    return text;
}

namespace {
bool parse_number(const std::string& text, unsigned long max, unsigned long* out) {
    // strtoul would read an empty text as 0 with nothing left over, so it is refused here; that
    // also catches a missing field, as in 950//40.
    if (text.empty()) return false;
    char* end = nullptr;
    // Base 0 takes decimal, 0x hexadecimal and, after a leading zero, octal: 010 is 8. Text left
    // after the number fails it, and a minus sign is refused because strtoul would wrap the value
    // to a large positive one.
    const unsigned long value = strtoul(text.c_str(), &end, 0);
    if (*end != '\0' || text[0] == '-' || value > max) return false;
    *out = value;
    return true;
}
}  // namespace

bool sim_nwp_radio_parse_script(const std::vector<std::string>& words, std::vector<SimNwpRadioReport>* out,
                                std::string* error) {
    // Stays empty for the single word default, which sim_nwp_radio_set_script turns into the
    // default script. After a bad word it holds the steps read before it.
    out->clear();
    if (words.size() == 1 && words[0] == "default") return true;
    if (words.empty()) {
        *error = "no report given";
        return false;
    }
    for (const std::string& word : words) {
        SimNwpRadioReport step;
        unsigned long a = 0, b = 0, c = 0;
        if (word.rfind("fail=", 0) == 0) {
            // Status 0 is refused because it marks an ordinary report in SimNwpRadioReport.
            if (!parse_number(word.substr(5), 0xFFFFFFFFul, &a) || a == 0) {
                *error = "bad failure status in '" + word + "'";
                return false;
            }
            step.fail_status = (uint32_t)a;
        } else {
            // For 950/50/40 s1 is 3 and s2 is 6, so the middle field starts at 4 and has 6 - 3 - 1
            // = 2 characters. Without a first slash s2 is npos too, so one test covers both; a
            // third slash stays in the last field, where parse_number refuses it.
            const size_t s1 = word.find('/');
            const size_t s2 = s1 == std::string::npos ? s1 : word.find('/', s1 + 1);
            if (s2 == std::string::npos || !parse_number(word.substr(0, s1), 0xFFFF, &a) ||
                !parse_number(word.substr(s1 + 1, s2 - s1 - 1), 0xFFFF, &b) ||
                !parse_number(word.substr(s2 + 1), 0xFFFF, &c)) {
                *error = "bad report '" + word + "' (PASS/FAIL/RSSI or fail=STATUS)";
                return false;
            }
            step.crc_pass = (uint16_t)a;
            step.crc_fail = (uint16_t)b;
            step.cal_rssi = (uint16_t)c;
        }
        out->push_back(step);
    }
    return true;
}

void sim_nwp_radio_queue_report_at_stop(void) {
    radio().queue_at_stop = true;
}

void sim_nwp_radio_set_report_period_ms(uint32_t ms) {
    radio().period_ms = ms;
}

bool sim_nwp_radio_tx_running(sl_si91x_request_tx_test_info_t* info, uint64_t* started_ns) {
    const Radio& r = radio();
    // The outputs are optional and are filled whether or not a test runs: after a stop they still
    // tell of the last one, before the first start they are zero.
    if (info) *info = r.tx_info;
    if (started_ns) *started_ns = r.tx_started_ns;
    return r.tx_running;
}

uint32_t sim_nwp_radio_reports_delivered(void) {
    return radio().delivered;
}

bool sim_nwp_radio_stats_running(void) {
    return radio().stats_running;
}

sl_si91x_calibration_read_t sim_nwp_radio_calibration(void) {
    return radio().calibration;
}

int32_t sim_nwp_radio_frequency_offset(void) {
    return radio().frequency_offset;
}

void sim_nwp_radio_reset(void) {
    // The new record restarts stats_generation at 0, where an earlier report's number could match
    // again, so the reset is confined to a processor that is down.
    if (sim_nwp_is_booted()) sim_fatal("nwp radio: reset while booted");
    radio() = Radio{};
}

// ---- Transmit test ----
extern "C" sl_status_t sl_si91x_transmit_test_start(const sl_si91x_request_tx_test_info_t* info) {
    Command command("sl_si91x_transmit_test_start",
                    "enable=%u power=%u rate=%lu length=%u mode=%u channel=%u", info ? info->enable : 0u,
                    info ? info->power : 0u, info ? (unsigned long)info->rate : 0ul, info ? info->length : 0u,
                    info ? info->mode : 0u, info ? info->channel : 0u);
    if (command.status != SL_STATUS_OK) return command.status;
    if (info == nullptr) return SL_STATUS_NULL_POINTER;
    Radio& r = radio();
    // Nothing is changed until the mode, the running test and the channel have been checked, so a
    // refused start leaves a running test and its record alone.
    if (!transmit_test_mode() || r.tx_running) return SL_STATUS_SI91X_COMMAND_GIVEN_IN_INVALID_STATE;
    if (info->channel < 1 || info->channel > 14) return SL_STATUS_INVALID_PARAMETER;
    r.tx_info = *info;
    r.tx_started_ns = sim_time_now_ns();
    r.tx_running = true;
    return SL_STATUS_OK;
}

extern "C" sl_status_t sl_si91x_transmit_test_stop(void) {
    Command command("sl_si91x_transmit_test_stop", "%s", "");
    if (command.status != SL_STATUS_OK) return command.status;
    if (!transmit_test_mode()) return SL_STATUS_SI91X_COMMAND_GIVEN_IN_INVALID_STATE;
    // As on the chip, a stop without a running test is answered with success.
    radio().tx_running = false;
    return SL_STATUS_OK;
}

// ---- Statistics and antenna ----
extern "C" sl_status_t sl_wifi_set_antenna(sl_wifi_interface_t interface, sl_wifi_antenna_t antenna) {
    Command command("sl_wifi_set_antenna", "interface=%u antenna=%u", (unsigned)interface, (unsigned)antenna);
    if (command.status != SL_STATUS_OK) return command.status;
    if (antenna != SL_WIFI_ANTENNA_INTERNAL && antenna != SL_WIFI_ANTENNA_EXTERNAL)
        return SL_STATUS_INVALID_PARAMETER;
    radio().antenna = antenna;
    return SL_STATUS_OK;
}

extern "C" sl_status_t sl_wifi_start_statistic_report(sl_wifi_interface_t interface,
                                                      sl_wifi_channel_t channel) {
    Command command("sl_wifi_start_statistic_report", "interface=%u channel=%u band=%u bandwidth=%u",
                    (unsigned)interface, channel.channel, channel.band, channel.bandwidth);
    if (command.status != SL_STATUS_OK) return command.status;
    Radio& r = radio();
    if (!transmit_test_mode() || r.stats_running) return SL_STATUS_SI91X_COMMAND_GIVEN_IN_INVALID_STATE;
    if (channel.channel > 14) return SL_STATUS_INVALID_PARAMETER;
    // Flag and number are set before the post, since report compares both. If the post fails, the
    // flag goes back so that a later start is not refused.
    r.stats_running = true;
    r.stats_channel = channel.channel;
    r.stats_generation++;
    if (!sim_nwp_post(report, (void*)(uintptr_t)r.stats_generation)) {
        r.stats_running = false;
        return SL_STATUS_NOT_INITIALIZED;
    }
    return SL_STATUS_IN_PROGRESS;
}

extern "C" sl_status_t sl_wifi_stop_statistic_report(sl_wifi_interface_t interface) {
    Command command("sl_wifi_stop_statistic_report", "interface=%u", (unsigned)interface);
    if (command.status != SL_STATUS_OK) return command.status;
    Radio& r = radio();
    // Read before end_reports clears it. Only a stop that ended a running report uses up
    // queue_at_stop; otherwise the switch stays armed.
    const bool running = r.stats_running;
    end_reports();
    if (running && r.queue_at_stop) {
        r.queue_at_stop = false;
        r.queued = true;
    }
    return SL_STATUS_OK;
}

// ---- Calibration ----
extern "C" sl_status_t sl_si91x_frequency_offset(const sl_si91x_freq_offset_t* offset) {
    Command command("sl_si91x_frequency_offset", "khz=%ld",
                    offset ? (long)offset->frequency_offset_in_khz : 0l);
    if (command.status != SL_STATUS_OK) return command.status;
    if (offset == nullptr) return SL_STATUS_NULL_POINTER;
    radio().frequency_offset = offset->frequency_offset_in_khz;
    return SL_STATUS_OK;
}

extern "C" sl_status_t sl_si91x_calibration_write(sl_si91x_calibration_write_t c) {
    Command command("sl_si91x_calibration_write",
                    "target=%u flags=0x%lx gain_offset=%d,%d,%d xo_ctune=%d gain_offset_ch14=%d", c.target,
                    (unsigned long)c.flags, c.gain_offset[0], c.gain_offset[1], c.gain_offset[2], c.xo_ctune,
                    c.gain_offset_ch14);
    if (command.status != SL_STATUS_OK) return command.status;
    if (c.target > 1) return SL_STATUS_INVALID_PARAMETER;
    Radio& r = radio();
    // 0x100 is bit 8. The test comes before the target is looked at, so an efuse write with this
    // flag needs a DPD calibration since the last shutdown as well.
    if ((c.flags & 0x100u) && !r.dpd_collected) return SL_STATUS_SI91X_COMMAND_GIVEN_IN_INVALID_STATE;
    if (c.target == 0) return SL_STATUS_OK;  // the efuse: burnt, not kept here
    sl_si91x_calibration_read_t& m = r.calibration;
    m.target = 1;
    // Fields whose bit is clear keep their earlier value: flags 0x14, bits 2 and 4, take xo_ctune
    // and gain_offset[0] and leave the rest.
    if (c.flags & (1u << 2)) m.xo_ctune = c.xo_ctune;
    for (int i = 0; i < 3; i++) {
        if (c.flags & (1u << (4 + i))) m.gain_offset[i] = c.gain_offset[i];
    }
    if (c.flags & (1u << 10)) m.gain_offset_ch14 = c.gain_offset_ch14;
    return SL_STATUS_OK;
}

extern "C" sl_status_t sl_si91x_calibration_read(sl_si91x_calibration_read_t target,
                                                 sl_si91x_calibration_read_t* data) {
    Command command("sl_si91x_calibration_read", "target=%u", target.target);
    if (command.status != SL_STATUS_OK) return command.status;
    if (data == nullptr) return SL_STATUS_NULL_POINTER;
    if (target.target > 1) return SL_STATUS_INVALID_PARAMETER;
    if (target.target == 1) {
        *data = radio().calibration;
        // Set here because the memory's own target is still 0 until the first write.
        data->target = 1;
    } else {
        memset(data, 0, sizeof(*data));
    }
    return SL_STATUS_OK;
}

extern "C" sl_status_t sl_si91x_evm_offset(const sl_si91x_evm_offset_t* offset) {
    Command command("sl_si91x_evm_offset", "index=%u offset=%d", offset ? offset->evm_index : 0u,
                    offset ? offset->evm_offset_val : 0);
    if (command.status != SL_STATUS_OK) return command.status;
    if (offset == nullptr) return SL_STATUS_NULL_POINTER;
    // Refused only while a transmit test runs; the boot mode is not asked for, unlike in
    // sl_si91x_dpd_calibration.
    if (radio().tx_running) return SL_STATUS_SI91X_COMMAND_GIVEN_IN_INVALID_STATE;
    radio().evm_offset = *offset;
    return SL_STATUS_OK;
}

extern "C" sl_status_t sl_si91x_evm_write(const sl_si91x_evm_write_t* w) {
    Command command(
        "sl_si91x_evm_write", "target=%u flags=0x%lx 11b=%u 11g_6_24=%u 11g_36_54=%u n_mcs0=%u n_mcs7=%u",
        w ? w->target : 0u, w ? (unsigned long)w->flags : 0ul, w ? w->evm_offset_11B : 0u,
        w ? w->evm_offset_11G_6M_24M_11N_MCS0_MCS2 : 0u, w ? w->evm_offset_11G_36M_54M_11N_MCS3_MCS7 : 0u,
        w ? w->evm_offset_11N_MCS0 : 0u, w ? w->evm_offset_11N_MCS7 : 0u);
    if (command.status != SL_STATUS_OK) return command.status;
    if (w == nullptr) return SL_STATUS_NULL_POINTER;
    if (w->target > 1) return SL_STATUS_INVALID_PARAMETER;
    radio().evm_write = *w;
    return SL_STATUS_OK;
}

extern "C" sl_status_t sl_si91x_dpd_calibration(const sl_si91x_get_dpd_calib_data_t* data) {
    Command command("sl_si91x_dpd_calibration", "power_index=%d", data ? data->dpd_power_index : 0);
    if (command.status != SL_STATUS_OK) return command.status;
    if (data == nullptr) return SL_STATUS_NULL_POINTER;
    if (!transmit_test_mode() || radio().tx_running) return SL_STATUS_SI91X_COMMAND_GIVEN_IN_INVALID_STATE;
    // The command stays open for the whole wait, and the data counts as collected only afterwards;
    // from then until the shutdown sl_si91x_calibration_write accepts flag 0x100.
    osDelay(kSimNwpRadioDpdMs);
    radio().dpd_collected = true;
    return SL_STATUS_OK;
}
