// The network processor's radio on the board-control socket (sim_board_control.h): what the radio was
// asked to do (the processor's call log, with arguments and simulated times), the script of the
// statistics reports it sends in a receive test, and the answer of a kit function's next call.
#include <cstdlib>
#include <string>
#include <vector>

#include "sim_board_control.h"
#include "sim_nwp.h"
#include "sim_nwp_radio.h"

namespace {

int log_request(int argc, char** argv, SimBoardControlReply* reply) {
    const uint32_t size = sim_nwp_call_log_size();
    uint32_t first = 0;
    if (argc == 3) {
        char* end = nullptr;
        const unsigned long last = strtoul(argv[2], &end, 10);
        if (*end != '\0' || argv[2][0] == '-')
            return sim_board_control_fail(reply, "bad count '%s'", argv[2]);
        first = last < size ? size - (uint32_t)last : 0;
    } else if (argc > 3) {
        return sim_board_control_fail(reply, "usage: radio log [LAST]");
    }
    for (uint32_t i = first; i < size; i++) sim_board_control_reply(reply, "%s", sim_nwp_call_text_at(i));
    return 0;
}

int stats_request(int argc, char** argv, SimBoardControlReply* reply) {
    if (argc > 2) {
        std::vector<std::string> words(argv + 2, argv + argc);
        std::vector<SimNwpRadioReport> script;
        std::string error;
        if (!sim_nwp_radio_parse_script(words, &script, &error))
            return sim_board_control_fail(reply, "%s", error.c_str());
        sim_nwp_radio_set_script(script);
    }
    sim_board_control_reply(reply, "%s", sim_nwp_radio_describe_script().c_str());
    return 0;
}

int fail_request(int argc, char** argv, SimBoardControlReply* reply) {
    if (argc != 4) return sim_board_control_fail(reply, "usage: radio fail FUNCTION STATUS");
    char* end = nullptr;
    const unsigned long status = strtoul(argv[3], &end, 0);
    if (*end != '\0' || argv[3][0] == '-' || status > 0xFFFFFFFFul || status == 0)
        return sim_board_control_fail(reply, "bad status '%s'", argv[3]);
    sim_nwp_inject_status(argv[2], (sl_status_t)status, 1);
    sim_board_control_reply(reply, "next %s answers 0x%lx", argv[2], status);
    return 0;
}

int radio(int argc, char** argv, SimBoardControlReply* reply) {
    const std::string sub = argc > 1 ? argv[1] : "";
    if (sub == "log") return log_request(argc, argv, reply);
    if (sub == "stats") return stats_request(argc, argv, reply);
    if (sub == "fail") return fail_request(argc, argv, reply);
    return sim_board_control_fail(reply, "usage: radio log [LAST]|stats [WORD...]|fail FUNCTION STATUS");
}

}  // namespace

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
        "radio fail FUNCTION STATUS   the next call of the kit function FUNCTION answers STATUS",
        radio);
}
