// The access points in range, on the board-control socket (sim_board_control.h): a test or a person
// adds, lists and takes away the simulated access points while the firmware runs. The words of "ap add"
// are those of the access-point file (sim_wifi.h), so one line of a file can be pasted as a request.
#include <cstdio>
#include <string>
#include <vector>

#include "sim_board_control.h"
#include "sim_wifi.h"

namespace {

// A BSSID no access point in range has: the file parser numbers its access points from 1 within one
// file, which would make every "ap add" without a BSSID replace the one added before it.
SimWifiMac free_bssid() {
    const std::vector<SimWifiAccessPoint> aps = sim_wifi_ap_list();
    for (unsigned n = 1;; n++) {
        const SimWifiMac mac = {0x02, 0x00, 0x00, 0x00, (uint8_t)(n >> 8), (uint8_t)n};
        bool taken = false;
        for (const SimWifiAccessPoint& ap : aps) taken = taken || ap.bssid == mac;
        if (!taken) return mac;
    }
}

// The SSID or BSSID of "ap remove": the words from the third on, as one (the request's words were
// split at its spaces), written as the file writes a value (quoted when it holds spaces) or bare.
std::string named(int argc, char** argv) {
    std::string name;
    for (int i = 2; i < argc; i++) name += std::string(i > 2 ? " " : "") + argv[i];
    if (name.size() >= 2 && name.front() == '"') {
        std::vector<SimWifiAccessPoint> parsed;
        std::string error;
        if (sim_wifi_ap_parse("ssid=" + name, &parsed, &error) && parsed.size() == 1) return parsed[0].ssid;
    }
    return name;
}

int add(int argc, char** argv, SimBoardControlReply* reply) {
    std::string line;
    bool have_bssid = false;
    for (int i = 2; i < argc; i++) {
        line += std::string(i > 2 ? " " : "") + argv[i];
        have_bssid = have_bssid || std::string(argv[i]).rfind("bssid=", 0) == 0;
    }
    std::vector<SimWifiAccessPoint> parsed;
    std::string error;
    if (!sim_wifi_ap_parse(line, &parsed, &error)) {
        // One request is one line: its number says nothing.
        if (error.rfind("line 1: ", 0) == 0) error.erase(0, 8);
        return sim_board_control_usage(reply, "%s", error.c_str());
    }
    if (parsed.empty()) return sim_board_control_usage(reply, "ssid missing");
    SimWifiAccessPoint ap = parsed.front();
    if (!have_bssid) ap.bssid = free_bssid();
    sim_wifi_ap_add(ap);
    sim_board_control_reply(reply, "%s", sim_wifi_ap_describe(ap).c_str());
    return 0;
}

int ap(int argc, char** argv, SimBoardControlReply* reply) {
    const std::string sub = argc > 1 ? argv[1] : "list";
    if (sub == "list" && argc <= 2) {
        for (const SimWifiAccessPoint& a : sim_wifi_ap_list()) {
            sim_board_control_reply(reply, "%s", sim_wifi_ap_describe(a).c_str());
        }
        return 0;
    }
    if (sub == "add") return add(argc, argv, reply);
    if (sub == "remove" && argc >= 3) {
        const std::string name = named(argc, argv);
        const int removed = sim_wifi_ap_remove(name);
        if (removed == 0) return sim_board_control_fail(reply, "no access point %s", name.c_str());
        sim_board_control_reply(reply, "removed %d", removed);
        return 0;
    }
    if (sub == "clear" && argc == 2) {
        sim_wifi_ap_clear();
        return 0;
    }
    return sim_board_control_fail(reply, "usage: ap list|add WORD...|remove SSID|BSSID|clear");
}

}  // namespace

extern "C" void sim_board_ap_attach(void) {
    static bool attached = false;
    if (attached) return;
    attached = true;
    sim_board_control_register(
        "ap",
        "ap list                      the access points in range, passphrases too (test fixtures)\n"
        "ap add ssid=NAME [bssid=MAC] [channel=N] [rssi=DBM] [security=NAME] [passphrase=TEXT] [echo=0|1]\n"
        "                             add one (replaces the one with that BSSID)\n"
        "ap remove SSID|BSSID         take it away (a station joined to it loses the connection); an\n"
        "                             SSID with spaces as it stands, or quoted as ap list shows it\n"
        "ap clear                     take every access point away",
        ap);
}
