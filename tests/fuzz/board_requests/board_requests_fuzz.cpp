// The board's request handlers (sim/board: the buttons, the mode switch, the encoder, the light, the
// access points, the BLE central and the radio), fed the request lines tools/board sends, run
// in-process on the simulated board with the board's time passing between them.
//
// Input: text, one step a line (at most kMaxSteps, each cut at kMaxLine bytes): a line "~N" lets N
// milliseconds of the board's time pass (at most kMaxWaitMs an input in all), any other line is one
// request. An encoder turn that would last longer than kMaxTurnMs is not sent (the harness waits for
// every turn to end before the next input): its bounds are taken at 1 000 detents of 1 ms and 1
// detent of 1 000 ms.
//
// The contract checked, from the requests' usage lines (the decoder here is the harness's own, from
// those lines, not the handlers' parsing): every answer ends with exactly one of "ok", "usage: ..." or
// "error: ...", and which one is what the words ask for: a word missing, unknown or out of range is a
// usage error, a request the board cannot carry out (nothing advertises, not connected, no such
// access point) an error, anything else ok; a refused request answers that one line and nothing
// before it, and a request answered with lines gives exactly the lines its form promises (each
// button's state, the switch's position, the light off on every channel, one access point described,
// "removed N" with the N of the access points of that name, the processor's answer set, a warning
// only for a press no longer than the firmware's debounce). Every bound is taken exactly at it and
// refused one past (a press of 1 to 3 600 000 ms, a bounce of 0 to 30 ms, 1 000 detents either way of
// 1 to 1 000 ms, an ATT MTU of 23 to 65 535, a signal of -127 to 20 dBm, a packet count of 0 to
// 65 535, a rate of 1 to 1 000 000, a status of 1 to 0xFFFFFFFF). And the board does what was asked:
// a pressed button's pad is low until it is released, a timed press ends exactly its length later (a
// release, or a new press, ends the old press's timing: no release comes from it afterwards), the
// switch's contact is the only one closed once its bounce is over (a new position cancels the old
// one's chatter), the encoder's phases stand where its detents leave them once the turn is over, and
// the direct test mode's packet count is the one set.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <chip_regs.h>
#include <sim_core.h>
#include <tovi/core/kernel.h>

#include "fuzz_check.h"
#include "fuzz_firmware.h"
#include "sim_ble.h"
#include "sim_ble_test_modes.h"
#include "sim_board_control.h"
#include "sim_chip.h"
#include "sim_nwp.h"
#include "sim_nwp_radio.h"
#include "sim_wifi.h"

namespace {

constexpr size_t kMaxSteps = 48;
constexpr size_t kMaxLine = 512;
constexpr uint64_t kMs = 1000000;
constexpr uint64_t kMaxWaitMs = 4000;
constexpr uint64_t kMaxTurnMs = 4000;

struct Pad {
    const char* name;
    SimChipGpioGroup group;
    unsigned pin;
};
// The board's wiring as its schematic has it (buttons and positions close to ground).
const Pad kButtons[] = {
    {"ok", SimChipGpioUulp, 1}, {"back", SimChipGpioUulp, 3}, {"start", SimChipGpioUulp, 2}};
const Pad kPositions[] = {{"vexa", SimChipGpioHp, 50},
                          {"status", SimChipGpioUlp, 7},
                          {"off", SimChipGpioUulp, 0},
                          {"apps", SimChipGpioUlp, 6},
                          {"settings", SimChipGpioHp, 51}};
const unsigned kPhase[2] = {9, 10};  // Ulp

enum class Outcome { Ok, Usage, Error };

// ---- Numbers as the usage lines write them ----
bool digits(const std::string& s, size_t from) {
    if (from >= s.size()) return false;
    for (size_t i = from; i < s.size(); i++)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// A decimal with an optional sign, in [min, max].
bool decimal(const std::string& s, long long min, long long max, long long* out = nullptr) {
    size_t from = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    if (!digits(s, from)) return false;
    long long v = 0;
    for (size_t i = from; i < s.size(); i++) v = std::min<long long>(v * 10 + (s[i] - '0'), 1ll << 50);
    if (s[0] == '-') v = -v;
    if (v < min || v > max) return false;
    if (out) *out = v;
    return true;
}

// A count: decimal digits with an optional '+', no bound but max.
bool count(const std::string& s, unsigned long long max, unsigned long long* out = nullptr) {
    size_t from = (!s.empty() && s[0] == '+') ? 1 : 0;
    if (!digits(s, from)) return false;
    unsigned long long v = 0;
    for (size_t i = from; i < s.size(); i++)
        v = std::min<unsigned long long>(v * 10 + (s[i] - '0'), 1ull << 60);
    if (v > max) return false;
    if (out) *out = v;
    return true;
}

// A number as C writes it (0x hexadecimal, a leading 0 octal, else decimal), optional sign.
bool c_number(const std::string& s, bool sign_ok, long long* out) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || (sign_ok && s[i] == '-'))) negative = s[i++] == '-';
    if (i >= s.size()) return false;
    unsigned base = 10;
    if (s[i] == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
        if (i >= s.size()) return false;
    } else if (s[i] == '0') {
        base = 8;
    }
    long long v = 0;
    for (; i < s.size(); i++) {
        const char c = (char)std::tolower((unsigned char)s[i]);
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 99;
        if (d >= (int)base) return false;
        v = std::min<long long>(v * base + d, 1ll << 50);
    }
    *out = negative ? -v : v;
    return true;
}

bool handle(const std::string& s, long long* out = nullptr) {
    long long v;
    if (!c_number(s, true, &v) || v < 0 || v > 0xFFFF) return false;
    if (out) *out = v;
    return true;
}

// Hex data: pairs of digits, separators ' ', ':', ',' and 0x prefixes between bytes; at least one byte.
bool hex_data(const std::string& s) {
    int half = -1;
    size_t bytes = 0;
    for (size_t i = 0; i < s.size(); i++) {
        const char c = s[i];
        if (half < 0 && (c == ':' || c == ',')) continue;
        if (half < 0 && c == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
            i++;
            continue;
        }
        if (!std::isxdigit((unsigned char)c)) return false;
        if (half < 0) {
            half = 1;
        } else {
            half = -1;
            bytes++;
        }
    }
    return half < 0 && bytes > 0;
}

int find(const Pad* pads, size_t n, const std::string& name) {
    for (size_t i = 0; i < n; i++)
        if (strcasecmp(pads[i].name, name.c_str()) == 0) return (int)i;
    return -1;
}

std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::string w;
    for (unsigned char c : line) {
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            if (!w.empty()) words.push_back(w);
            w.clear();
        } else {
            w += (char)c;
        }
    }
    if (!w.empty()) words.push_back(w);
    return words;
}

// ---- What the board should be doing ----
struct Interval {
    uint64_t lo = 0, hi = 0;
};

struct Board {
    bool pressed[3] = {};
    bool timed[3] = {};
    Interval release[3];
    unsigned position = 2;  // off
    uint64_t settled = 0;   // the switch's bounce over after this
    bool phase[2] = {true, true};
    Interval free;  // the encoder's last edge
    // The access points added as "ap add ssid=NAME" only; unknown after any other add.
    bool aps_known = true;
    std::vector<std::string> aps;
};
Board board;  // kept from input to input, as the board keeps its pads

void check_pads(const char* after) {
    const uint64_t now = sim_time_now_ns();
    for (unsigned i = 0; i < 3; i++) {
        if (board.timed[i]) {
            if (now > board.release[i].hi) {
                board.pressed[i] = board.timed[i] = false;
            } else if (now >= board.release[i].lo) {
                continue;  // the release's own instant: either is right
            }
        }
        FUZZ_REQUIRE(sim_chip_gpio_level(kButtons[i].group, kButtons[i].pin) == !board.pressed[i],
                     "after %s: the %s button's pad is %s, the button %s", after, kButtons[i].name,
                     board.pressed[i] ? "high" : "low", board.pressed[i] ? "pressed" : "released");
    }
    for (unsigned p = 0; p < 5; p++) {
        if (p == board.position && now <= board.settled) continue;  // still chattering
        FUZZ_REQUIRE(sim_chip_gpio_level(kPositions[p].group, kPositions[p].pin) == (p != board.position),
                     "after %s: the contact of position %s is %s with the switch at %s", after,
                     kPositions[p].name, p == board.position ? "open" : "closed",
                     kPositions[board.position].name);
    }
    if (now > board.free.hi) {
        for (unsigned k = 0; k < 2; k++)
            FUZZ_REQUIRE(sim_chip_gpio_level(SimChipGpioUlp, kPhase[k]) == board.phase[k],
                         "after %s: phase %c stands %s once the turn is over", after, "AB"[k],
                         board.phase[k] ? "low" : "high");
    }
}

struct Expect {
    Outcome outcome = Outcome::Ok;
    int lines = -1;                  // answer lines before the last; -1: any
    std::vector<std::string> exact;  // when given, those lines
    std::string first_prefix;        // when given, the first line starts so
};

Expect usage() {
    Expect e;
    e.outcome = Outcome::Usage;
    e.lines = 0;
    return e;
}
Expect error() {
    Expect e;
    e.outcome = Outcome::Error;
    e.lines = 0;
    return e;
}
Expect ok(int lines = 0) {
    Expect e;
    e.lines = lines;
    return e;
}

std::vector<std::string> lines_of(const std::string& answer) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < answer.size()) {
        const size_t end = answer.find('\n', at);
        FUZZ_REQUIRE(end != std::string::npos, "an answer whose last line has no end: '%s'", answer.c_str());
        lines.push_back(answer.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Updates the model for a request the board takes; what it should answer.
Expect button(const std::vector<std::string>& w, uint64_t before) {
    if (w.size() == 1) {
        Expect e = ok(3);
        for (unsigned i = 0; i < 3; i++) {
            const bool maybe = board.timed[i] && sim_time_now_ns() >= board.release[i].lo;
            e.exact.push_back(
                maybe ? "" : std::string(kButtons[i].name) + (board.pressed[i] ? " pressed" : " released"));
        }
        return e;
    }
    const bool press = w[1] == "press";
    if ((!press && w[1] != "release") || w.size() < 3 || w.size() > (press ? 4u : 3u)) return usage();
    const int i = find(kButtons, 3, w[2]);
    if (i < 0) return usage();
    long long ms = 0;
    if (w.size() == 4 && !decimal(w[3], 1, 3600000, &ms)) return usage();
    board.pressed[i] = press;
    board.timed[i] = press && ms > 0;
    if (board.timed[i]) board.release[i] = {before + (uint64_t)ms * kMs, 0};
    Expect e = ok(ms > 0 && ms <= 20 ? 1 : 0);
    if (ms > 0 && ms <= 20) e.first_prefix = "warning: ";
    return e;
}

Expect mode_switch(const std::vector<std::string>& w, uint64_t before) {
    if (w.size() == 1) {
        Expect e = ok(1);
        e.exact.push_back(std::string("switch ") + kPositions[board.position].name);
        return e;
    }
    long long bounce = 0;
    if (w.size() == 3 || w.size() > 4 ||
        (w.size() == 4 && (w[2] != "bounce" || !decimal(w[3], 0, 30, &bounce))))
        return usage();
    const int to = find(kPositions, 5, w[1]);
    if (to < 0) return usage();
    board.position = (unsigned)to;
    board.settled = before + (uint64_t)bounce * kMs;  // and the request's own time, below
    return ok();
}

Expect encoder(const std::vector<std::string>& w, uint64_t before) {
    long long n = 0, ms = 5;
    if (w.size() < 3 || w.size() > 4 || w[1] != "turn" || !decimal(w[2], -1000, 1000, &n) ||
        (w.size() == 4 && !decimal(w[3], 1, 1000, &ms)))
        return usage();
    // Each detent is an edge of each phase: clockwise A leads.
    for (long long d = 0; d < (n < 0 ? -n : n); d++) {
        for (int edge = 0; edge < 2; edge++) {
            const bool a = (board.phase[0] == board.phase[1]) == (n > 0);
            board.phase[a ? 0 : 1] = !board.phase[a ? 0 : 1];
        }
    }
    // The turn starts when the one before has ended, or at the request's instant.
    const uint64_t length = (uint64_t)(n < 0 ? -n : n) * (uint64_t)ms * kMs;
    board.free.lo = std::max(board.free.lo, before) + length;
    board.free.hi += length;  // from the later of the two, below
    return ok();
}

Expect light(const std::vector<std::string>& w) {
    if (w.size() != 1) return usage();
    // Nothing drives the PWM here: every channel is off.
    Expect e = ok(4);
    e.exact = {"light off", "red off", "green off", "blue off"};
    return e;
}

bool simple_ssid(const std::string& word, std::string* ssid) {
    if (word.rfind("ssid=", 0) != 0) return false;
    const std::string s = word.substr(5);
    if (s.empty() || s.size() > 32) return false;
    for (char c : s)
        if (!std::isalnum((unsigned char)c) && c != '_' && c != '-' && c != '.') return false;
    *ssid = s;
    return true;
}

Expect ap(const std::vector<std::string>& w) {
    const std::string sub = w.size() > 1 ? w[1] : "list";
    if (sub == "list" && w.size() <= 2) {
        Expect e = ok(board.aps_known ? (int)board.aps.size() : -1);
        return e;
    }
    if (sub == "add") {
        std::string ssid;
        if (w.size() == 3 && simple_ssid(w[2], &ssid)) {
            if (board.aps_known) board.aps.push_back(ssid);
            Expect e = ok(1);
            e.first_prefix = "ssid=" + ssid + " bssid=";
            return e;
        }
        // Any other add: its words are the access-point file's, whose own harness checks them.
        board.aps_known = false;
        Expect e;
        e.outcome = Outcome::Ok;  // or a usage error; read below
        e.lines = -2;
        return e;
    }
    if (sub == "remove" && w.size() >= 3) {
        // A name of one bare word; a BSSID or a quoted SSID is the file's.
        if (!board.aps_known || w.size() != 3 || w[2][0] == '"' || w[2].find(':') != std::string::npos) {
            board.aps_known = false;
            Expect e;
            e.lines = -3;  // ok with one line, or an error
            return e;
        }
        const long n = std::count(board.aps.begin(), board.aps.end(), w[2]);
        board.aps.erase(std::remove(board.aps.begin(), board.aps.end(), w[2]), board.aps.end());
        if (n == 0) return error();
        Expect e = ok(1);
        e.exact.push_back("removed " + std::to_string(n));
        return e;
    }
    if (sub == "clear" && w.size() == 2) {
        board.aps.clear();
        board.aps_known = true;
        return ok();
    }
    return usage();
}

// Nothing advertises on this board (no firmware runs the BLE service): what needs a peer fails.
Expect central(const std::vector<std::string>& w) {
    const std::string sub = w.size() > 1 ? w[1] : "";
    if (sub.empty()) {
        Expect e = ok(3);
        e.exact = {"connected no", "advertising no", "mtu " + std::to_string(sim_ble_central_mtu())};
        return e;
    }
    if (sub == "scan" || sub == "disconnect") return error();
    if (sub == "connect") {
        for (size_t i = 2; i < w.size(); i++) {
            if (w[i] == "dle" || w[i] == "2m" || w[i] == "enhanced") continue;
            long long v;
            if (w[i] == "mtu" && i + 1 < w.size() && handle(w[i + 1], &v) && v >= 23) {
                i++;
                continue;
            }
            if (w[i] == "rssi" && i + 1 < w.size() && decimal(w[i + 1], -127, 20)) {
                i++;
                continue;
            }
            return usage();
        }
        return error();
    }
    if (sub == "read" || sub == "subscribe" || sub == "unsubscribe" || sub == "write") {
        if (w.size() < 3 || !handle(w[2])) return usage();
        if (sub == "write" && (w.size() < 4 || !hex_data(w[3]))) return usage();
        return error();
    }
    if (sub == "mtu") {
        long long v;
        if (w.size() != 3 || !handle(w[2], &v) || v < 23) return usage();
        return error();
    }
    if (sub == "discover" || sub == "notifications") return error();
    return usage();
}

Expect radio(const std::vector<std::string>& w) {
    const std::string sub = w.size() > 1 ? w[1] : "";
    if (sub == "log") {
        if (w.size() > 3 || (w.size() == 3 && !count(w[2], ~0ull))) return usage();
        return ok((int)sim_nwp_call_log_size() * 0);  // nothing here calls the processor
    }
    if (sub == "stats") {
        Expect e;
        e.lines = -4;  // the script's own parser: ok with its description, or a usage error
        return e;
    }
    if (sub == "fail") {
        long long status;
        if (w.size() != 4 || !c_number(w[3], false, &status) || status == 0 || status > 0xFFFFFFFFll)
            return usage();
        Expect e = ok(1);
        char text[64];
        snprintf(text, sizeof text, " answers 0x%llx", status);
        e.exact.push_back("next " + w[2] + text);
        return e;
    }
    if (sub == "dtm") {
        if (w.size() > 3 || (w.size() == 3 && !count(w[2], 0xFFFF))) return usage();
        Expect e;
        e.lines = -1;
        return e;
    }
    if (sub == "per") {
        if (w.size() == 4 && w[2] == "rate") {
            if (!count(w[3], 1000000) || count(w[3], 0)) return usage();
            Expect e;
            e.lines = -1;
            return e;
        }
        Expect e;
        e.lines = w.size() > 2 ? -4 : -1;
        return e;
    }
    return usage();
}

void request(const std::string& line) {
    const std::vector<std::string> w = words_of(line);
    const uint64_t before = sim_time_now_ns();
    const Interval free_before = board.free;
    Expect e;
    if (w.empty()) {
        e = usage();
    } else if (w[0] == "help") {
        e = ok(-1);
        e.first_prefix = "help ";
    } else if (w[0] == "button") {
        e = button(w, before);
    } else if (w[0] == "switch") {
        e = mode_switch(w, before);
    } else if (w[0] == "encoder") {
        e = encoder(w, before);
    } else if (w[0] == "light") {
        e = light(w);
    } else if (w[0] == "ap") {
        e = ap(w);
    } else if (w[0] == "central") {
        e = central(w);
    } else if (w[0] == "radio") {
        e = radio(w);
    } else {
        e = usage();
    }
    const uint16_t dtm_before = sim_ble_dtm_rx_packets();
    char* raw = sim_board_control_request(line.c_str());
    const std::string answer = raw;
    free(raw);
    const uint64_t after = sim_time_now_ns();
    fuzz::note(answer);

    // Where the request's instant matters, the interval it ran in.
    if (!w.empty() && w[0] == "button" && e.outcome == Outcome::Ok && w.size() == 4) {
        const int i = find(kButtons, 3, w[2]);
        board.release[i].hi = board.release[i].lo + (after - before);
    }
    if (!w.empty() && w[0] == "switch" && e.outcome == Outcome::Ok && w.size() > 1)
        board.settled += after - before;
    if (!w.empty() && w[0] == "encoder" && e.outcome == Outcome::Ok) {
        const uint64_t length = board.free.lo - std::max(free_before.lo, before);
        board.free.hi = std::max(free_before.hi, after) + length;
    }

    const std::vector<std::string> lines = lines_of(answer);
    FUZZ_REQUIRE(!lines.empty(), "'%s' answered nothing", line.c_str());
    const std::string& last = lines.back();
    Outcome got;
    if (last == "ok") {
        got = Outcome::Ok;
    } else if (last.rfind("usage: ", 0) == 0 && last.size() > 7) {
        got = Outcome::Usage;
    } else if (last.rfind("error: ", 0) == 0 && last.size() > 7) {
        got = Outcome::Error;
    } else {
        FUZZ_REQUIRE(false, "'%s' answered with the last line '%s'", line.c_str(), last.c_str());
    }
    const size_t body = lines.size() - 1;
    if (e.lines == -2) {  // an access point from the file's words: one description, or refused
        FUZZ_REQUIRE((got == Outcome::Ok && body == 1 && lines[0].rfind("ssid=", 0) == 0) ||
                         (got == Outcome::Usage && body == 0),
                     "'%s': %s", line.c_str(), answer.c_str());
        return;
    }
    if (e.lines == -3) {
        FUZZ_REQUIRE((got == Outcome::Ok && body == 1 && lines[0].rfind("removed ", 0) == 0) ||
                         (got == Outcome::Error && body == 0),
                     "'%s': %s", line.c_str(), answer.c_str());
        return;
    }
    if (e.lines == -4) {
        FUZZ_REQUIRE(got == Outcome::Ok || (got == Outcome::Usage && body == 0), "'%s': %s", line.c_str(),
                     answer.c_str());
        return;
    }
    static const char* const kName[] = {"ok", "a usage error", "an error"};
    FUZZ_REQUIRE(got == e.outcome, "'%s' answered %s, not %s: %s", line.c_str(), kName[(int)got],
                 kName[(int)e.outcome], answer.c_str());
    if (e.lines >= 0)
        FUZZ_REQUIRE(body == (size_t)e.lines, "'%s' answered %zu lines before its last, not %d: %s",
                     line.c_str(), body, e.lines, answer.c_str());
    for (size_t i = 0; i < e.exact.size() && i < body; i++) {
        if (e.exact[i].empty()) continue;
        FUZZ_REQUIRE(lines[i] == e.exact[i], "'%s' answered '%s' where '%s' belongs", line.c_str(),
                     lines[i].c_str(), e.exact[i].c_str());
    }
    if (!e.first_prefix.empty())
        FUZZ_REQUIRE(body > 0 && lines[0].rfind(e.first_prefix, 0) == 0, "'%s' answered without '%s...': %s",
                     line.c_str(), e.first_prefix.c_str(), answer.c_str());
    if (w.empty()) return;
    for (size_t i = 0; i < body; i++) {
        if (!(w[0] == "button" && e.first_prefix == "warning: " && i == 0))
            FUZZ_REQUIRE(lines[i].rfind("warning: ", 0) != 0, "'%s' warned: %s", line.c_str(),
                         answer.c_str());
    }
    // The direct test mode's packet count: the one set, or as it was.
    if (w[0] == "radio" && w.size() == 3 && w[1] == "dtm" && got == Outcome::Ok) {
        unsigned long long n = 0;
        count(w[2], 0xFFFF, &n);
        FUZZ_REQUIRE(sim_ble_dtm_rx_packets() == n, "'%s' left the count at %u", line.c_str(),
                     sim_ble_dtm_rx_packets());
    } else {
        FUZZ_REQUIRE(sim_ble_dtm_rx_packets() == dtm_before, "'%s' changed the direct test's count",
                     line.c_str());
    }
}

void pass_time(uint64_t ms) {
    if (ms > 0) tovi_delay_ms((uint32_t)ms);
}

// The chip as the firmware leaves it for the board's hands: GPIO clocks on, the input pads pulled
// up, so that a contact left open reads high.
void configure_chip() {
    reg_write32(SIM_CHIP_CLK_ENABLE_SET_REG3, 1u << 16);                        // EGPIO_CLK
    reg_write32(SIM_CHIP_ULP_MISC_SOFT_SET_REG, 1u << 14);                      // UlpEGPIO_CLK_EN
    for (unsigned pin : {50u, 51u}) reg_write32(0x46004000u + 4 * pin, 0x50u);  // Hp pads: pull-up
    reg_write32(0x2404A000u, 0x4000u);                                          // Ulp 4-7: pull-up
    reg_write32(0x2404A004u, 0x40u);                                            // Ulp 8-11: pull-up
}

// The board back as an input found it: buttons released, the switch at Off, the turn over, no access
// point, the radio's scripts, answers and counts their defaults.
void settle() {
    pass_time(board.free.hi > sim_time_now_ns() ? (board.free.hi - sim_time_now_ns()) / kMs + 2 : 0);
    for (const Pad& b : kButtons)
        free(sim_board_control_request((std::string("button release ") + b.name).c_str()));
    free(sim_board_control_request("switch off"));
    free(sim_board_control_request("ap clear"));
    for (bool& p : board.pressed) p = false;
    for (bool& t : board.timed) t = false;
    board.position = 2;
    board.settled = 0;
    board.aps.clear();
    board.aps_known = true;
    // An encoder left with its phases low turns on one detent to stand high again.
    if (!board.phase[0]) {
        free(sim_board_control_request("encoder turn 1 1"));
        board.phase[0] = board.phase[1] = true;
        pass_time(3);
    }
    board.free = {0, 0};
    sim_nwp_reset();
    sim_nwp_radio_reset();
    sim_ble_test_modes_reset();
}

void run(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t at = 0, steps = 0;
    uint64_t waited = 0;
    while (at < text.size() && steps < kMaxSteps) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, std::min(end - at, kMaxLine));
        at = end + 1;
        steps++;
        if (!line.empty() && line[0] == '~') {
            unsigned long long ms = 0;
            if (!count(line.substr(1), kMaxWaitMs, &ms)) ms = kMaxWaitMs;
            ms = std::min<unsigned long long>(ms, kMaxWaitMs - waited);
            waited += ms;
            pass_time(ms);
            check_pads(line.c_str());
            continue;
        }
        // The in-process path takes what the socket's line rule lets through: no zero byte.
        if (line.find('\0') != std::string::npos) continue;
        const std::vector<std::string> w = words_of(line);
        long long n = 0, ms = 5;
        if (w.size() >= 3 && w[0] == "encoder" && w[1] == "turn" && decimal(w[2], -1000, 1000, &n) &&
            (w.size() == 3 || decimal(w[3], 1, 1000, &ms)) && (n < 0 ? -n : n) * ms > (long long)kMaxTurnMs)
            continue;
        request(line);
        check_pads(line.c_str());
    }
    settle();
    check_pads("the board's reset");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::in_firmware([&] {
        static bool ready = [] {
            configure_chip();
            sim_board_inputs_attach();
            sim_board_ap_attach();
            sim_board_central_attach();
            sim_board_radio_attach();
            return true;
        }();
        (void)ready;
        run(data, size);
    });
    return 0;
}
