// The network processor's radio on the board-control socket (sim_board_control.h): what the radio was
// asked to do (the processor's call log, with arguments and simulated times), the script of the
// statistics reports it sends in a receive test, the answer of a kit function's next call, and the
// BLE radio tests: the direct test mode with the packets its receiver counts, and the PER engine with
// its receive statistics and transmit rate.
#include <cstdlib>
#include <string>
#include <vector>

#include "sim_ble_test_modes.h"
#include "sim_board_control.h"
#include "sim_nwp.h"
#include "sim_nwp_radio.h"
#include "sim_nwp_region.h"

namespace {

// With a LAST argument only the tail of the call log is printed, oldest first. With 10 calls
// logged, LAST 3 gives first = 7 and prints entries 7, 8 and 9; LAST 25 is not below the size, so
// first stays 0 and the whole log is shown; LAST 0 prints nothing.
int log_request(int argc, char** argv, SimBoardControlReply* reply) {
    const uint32_t size = sim_nwp_call_log_size();
    uint32_t first = 0;
    if (argc == 3) {
        char* end = nullptr;
        const unsigned long last = strtoul(argv[2], &end, 10);
        // strtoul accepts a leading minus and wraps the value to a huge unsigned number, so the
        // sign is tested apart from the trailing characters.
        if (*end != '\0' || argv[2][0] == '-')
            return sim_board_control_usage(reply, "bad count '%s'", argv[2]);
        first = last < size ? size - (uint32_t)last : 0;
    } else if (argc > 3) {
        return sim_board_control_fail(reply, "usage: radio log [LAST]");
    }
    for (uint32_t i = first; i < size; i++) sim_board_control_reply(reply, "%s", sim_nwp_call_text_at(i));
    return 0;
}

// Words after "stats" become a new script, parsed into a local vector first: a bad word returns
// before the setter runs, so the script in force stays. With or without words the reply describes
// the script that now applies.
int stats_request(int argc, char** argv, SimBoardControlReply* reply) {
    if (argc > 2) {
        std::vector<std::string> words(argv + 2, argv + argc);
        std::vector<SimNwpRadioReport> script;
        std::string error;
        if (!sim_nwp_radio_parse_script(words, &script, &error))
            return sim_board_control_usage(reply, "%s", error.c_str());
        sim_nwp_radio_set_script(script);
    }
    sim_board_control_reply(reply, "%s", sim_nwp_radio_describe_script().c_str());
    return 0;
}

// The status is parsed with base 0, so 0x15 and 21 mean the same and a leading 0 means octal. Zero
// is refused, as is a value above 32 bits, which the cast to sl_status_t could cut short. The
// function name is passed on without a check here.
int fail_request(int argc, char** argv, SimBoardControlReply* reply) {
    if (argc != 4) return sim_board_control_fail(reply, "usage: radio fail FUNCTION STATUS");
    char* end = nullptr;
    const unsigned long status = strtoul(argv[3], &end, 0);
    if (*end != '\0' || argv[3][0] == '-' || status > 0xFFFFFFFFul || status == 0)
        return sim_board_control_usage(reply, "bad status '%s'", argv[3]);
    sim_nwp_inject_status(argv[2], (sl_status_t)status, 1);
    sim_board_control_reply(reply, "next %s answers 0x%lx", argv[2], status);
    return 0;
}

// Sends a text of several lines as one reply call per line, without the newlines. "a\nb" gives "a"
// and then "b". An empty text still gives one empty line, and so does the end of a text that
// closes with a newline, because start may equal the size.
void reply_lines(SimBoardControlReply* reply, const std::string& text) {
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find('\n', start);
        // On the last line end is npos; the count is then far too large and substr clips it to the
        // end of the text.
        sim_board_control_reply(reply, "%s", text.substr(start, end - start).c_str());
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

// Without COUNT this only shows the test state; with it the packet count is set first, so the
// reply already reflects it. The upper limit keeps the cast to uint16_t exact: 65536 would turn
// into 0.
int dtm_request(int argc, char** argv, SimBoardControlReply* reply) {
    if (argc == 3) {
        char* end = nullptr;
        const unsigned long count = strtoul(argv[2], &end, 10);
        if (*end != '\0' || argv[2][0] == '-' || count > 0xFFFF)
            return sim_board_control_usage(reply, "bad count '%s' (0 to 65535)", argv[2]);
        sim_ble_dtm_set_rx_packets((uint16_t)count);
    } else if (argc > 3) {
        return sim_board_control_fail(reply, "usage: radio dtm [COUNT]");
    }
    reply_lines(reply, sim_ble_dtm_describe());
    return 0;
}

// "rate" is a keyword only when exactly one word follows it; otherwise it reaches the script
// parser like another word. A rejected rate or script returns before its setter, leaving the
// earlier setting. Each accepted form, also the bare command, ends with the full report: the test,
// the region and the WLAN radio.
int per_request(int argc, char** argv, SimBoardControlReply* reply) {
    if (argc == 4 && std::string(argv[2]) == "rate") {
        char* end = nullptr;
        const unsigned long rate = strtoul(argv[3], &end, 10);
        if (*end != '\0' || argv[3][0] == '-' || rate == 0 || rate > 1000000)
            return sim_board_control_usage(reply, "bad rate '%s' (1 to 1000000 packets a second)", argv[3]);
        sim_ble_per_set_tx_rate((uint32_t)rate);
    } else if (argc > 2) {
        std::vector<std::string> words(argv + 2, argv + argc);
        std::vector<SimBlePerRxStep> script;
        std::string error;
        if (!sim_ble_per_parse_script(words, &script, &error))
            return sim_board_control_usage(reply, "%s", error.c_str());
        sim_ble_per_set_script(script);
    }
    reply_lines(reply, sim_ble_per_describe());
    // Until a region has been set its numbers are not shown; the reply names the boot
    // configuration as the source instead.
    const SimNwpRegion region = sim_nwp_region();
    if (region.set) {
        sim_board_control_reply(reply, "region %u band %u mode %u", region.region, region.band,
                                region.operation_mode);
    } else {
        sim_board_control_reply(reply, "region from the boot configuration");
    }
    sim_board_control_reply(reply, "wlan radio %s", sim_nwp_wlan_radio_disabled() ? "off" : "on");
    return 0;
}

// Picks the handler by the second word and passes argc and argv on whole, which is why the
// handlers find their own arguments from argv[2]. A missing or unknown word falls through to the
// usage text.
int radio(int argc, char** argv, SimBoardControlReply* reply) {
    const std::string sub = argc > 1 ? argv[1] : "";
    if (sub == "log") return log_request(argc, argv, reply);
    if (sub == "stats") return stats_request(argc, argv, reply);
    if (sub == "fail") return fail_request(argc, argv, reply);
    if (sub == "dtm") return dtm_request(argc, argv, reply);
    if (sub == "per") return per_request(argc, argv, reply);
    return sim_board_control_fail(
        reply,
        "usage: radio log [LAST]|stats [WORD...]|fail FUNCTION STATUS|dtm [COUNT]|per [rate N|WORD...]");
}

}  // namespace

// The static flag makes repeated calls harmless: the command is registered on the first one only.
extern "C" void sim_board_radio_attach(void) {
    static bool attached = false;
    if (attached) return;
    attached = true;
    sim_board_control_register(
        "radio",
        "radio log [LAST]             the network processor's calls (all, or the LAST ones): time in\n"
        "                             seconds, function, arguments\n"
        "radio stats [WORD...]        the receive test's report script (shown, or set): PASS/FAIL/RSSI is\n"
        "                             a report, fail=STATUS a failure event, 'default' 950/50/40; the\n"
        "                             script repeats, one step a second\n"
        "radio fail FUNCTION STATUS   the next call of the kit function FUNCTION answers STATUS\n"
        "radio dtm [COUNT]            the BLE direct test running now (shown), and the number of packets\n"
        "                             the end of a receiver test answers (shown, or set to COUNT)\n"
        "radio per [WORD...]          the BLE PER test running now, the receive statistics script\n"
        "                             (shown, or set): PASS/FAIL/RSSI a read (RSSI signed), 'default'\n"
        "                             950/50/-40; one step each read, repeated; region and WLAN radio\n"
        "radio per rate N             packets a second a burst transmission counts in tx_dones",
        radio);
}
