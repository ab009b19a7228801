// The access-point file of the simulated air: its MAC address check and its parser, and the line an
// access point is printed as.
//
// Input: text, read both as one MAC address and as a whole file.
//
// The contract checked, from the file format's description: a MAC address is exactly six pairs of two
// hex digits separated by ':', each pair one byte; a file refused leaves the list as it was and says
// which line; of a file taken, every access point's printed line holds no control character and
// parses back to the same access point.
#include <cctype>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "sim_wifi.h"

namespace {

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool mac_by_model(const std::string& text, SimWifiMac* mac) {
    if (text.size() != 17) return false;
    for (size_t i = 0; i < 6; i++) {
        const int high = hex(text[3 * i]), low = hex(text[3 * i + 1]);
        if (high < 0 || low < 0 || (i < 5 && text[3 * i + 2] != ':')) return false;
        (*mac)[i] = (uint8_t)(high << 4 | low);
    }
    return true;
}

bool same(const SimWifiAccessPoint& a, const SimWifiAccessPoint& b) {
    return a.ssid == b.ssid && a.bssid == b.bssid && a.channel == b.channel && a.rssi == b.rssi &&
           a.security == b.security && a.passphrase == b.passphrase && a.echo_multicast == b.echo_multicast;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    SimWifiMac model{}, parsed{};
    const bool valid = mac_by_model(text, &model);
    FUZZ_REQUIRE(sim_wifi_mac_parse(text, &parsed) == valid, "\"%s\" is %s a MAC address", text.c_str(),
                 valid ? "" : "not");
    if (valid)
        FUZZ_REQUIRE(parsed == model, "\"%s\" read as %s", text.c_str(), sim_wifi_mac_text(parsed).c_str());

    const SimWifiAccessPoint sentinel{"sentinel", {2, 0, 0, 0, 0, 9}, 1, -50, 0, "", false};
    std::vector<SimWifiAccessPoint> aps{sentinel};
    std::string error;
    if (!sim_wifi_ap_parse(text, &aps, &error)) {
        FUZZ_REQUIRE(aps.size() == 1 && same(aps[0], sentinel), "a refused file changed the list");
        FUZZ_REQUIRE(error.rfind("line ", 0) == 0, "the error \"%s\" names no line", error.c_str());
        return 0;
    }
    for (const SimWifiAccessPoint& ap : aps) {
        const std::string line = sim_wifi_ap_describe(ap);
        for (unsigned char c : line)
            FUZZ_REQUIRE(c >= 0x20 && c != 0x7F, "the line \"%s\" holds byte 0x%02x", line.c_str(), c);
        std::vector<SimWifiAccessPoint> back;
        FUZZ_REQUIRE(sim_wifi_ap_parse(line, &back, &error), "the line \"%s\" does not parse: %s",
                     line.c_str(), error.c_str());
        FUZZ_REQUIRE(back.size() == 1 && same(back[0], ap), "the line \"%s\" reads back as another",
                     line.c_str());
    }
    return 0;
}
