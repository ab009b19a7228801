// The simulated Wi-Fi world: access points, the station's join and the air. State is touched only on
// the thread that holds the simulated CPU, so it needs no lock; host threads come in through
// sim_post_async.
#include "sim_wifi.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "sim_core.h"

namespace {

// The one state behind all the functions here. joined_ap is a copy, so it stays readable when the
// list changes or the access point is removed, and it means something only while joined is true.
// The callbacks may be empty, so each is tested before it is called.
struct World {
    std::vector<SimWifiAccessPoint> aps;
    bool joined = false;
    SimWifiAccessPoint joined_ap;
    SimWifiMac station_mac{};
    SimWifiListener listener;
    SimWifiFrameSink peer;
    SimWifiFrameSink station_rx;
};

World& world() {
    static World w;
    return w;
}

// The index is the security number that access points carry, so the order is fixed: the enum below
// and the numeric form of a name both rely on it.
const char* const kSecurityNames[] = {
    "open",
    "wpa",
    "wpa2",
    "wep",
    "wpa-enterprise",
    "wpa2-enterprise",
    "wpa-wpa2",
    "wpa3",
    "wpa3-transition",
    "wpa3-enterprise",
    "wpa3-transition-enterprise",
};
constexpr int kSecurityCount = sizeof(kSecurityNames) / sizeof(kSecurityNames[0]);

enum : uint8_t { Open = 0, Wpa = 1, Wpa2 = 2, WpaWpa2 = 6, Wpa3 = 7, Wpa3Transition = 8 };

// The mixed modes take either of their two plain modes, but not the reverse: a wpa-wpa2 access
// point accepts a station asking for wpa2, while a wpa2 one refuses a station asking for wpa-wpa2.
bool security_accepted(uint8_t ap, uint8_t asked) {
    if (ap == asked) return true;
    if (ap == WpaWpa2) return asked == Wpa || asked == Wpa2;
    if (ap == Wpa3Transition) return asked == Wpa2 || asked == Wpa3;
    return false;
}

// The lowest bit of the first byte marks broadcast and multicast addresses: ff and 01 have it set,
// 02 does not.
bool is_group(const uint8_t* mac) {
    return (mac[0] & 1) != 0;
}

}  // namespace

// ---- Names ----
int sim_wifi_security_from_name(const std::string& name) {
    for (int i = 0; i < kSecurityCount; i++) {
        if (name == kSecurityNames[i]) return i;
    }
    // A number is taken too: "7" gives wpa3, while "11" is past the table and gives -1. The limit
    // of two digits keeps std::stoi from overflowing and throwing.
    if (!name.empty() && name.size() <= 2 && std::all_of(name.begin(), name.end(), ::isdigit)) {
        int value = std::stoi(name);
        if (value < kSecurityCount) return value;
    }
    return -1;
}

const char* sim_wifi_security_name(uint8_t security) {
    return security < kSecurityCount ? kSecurityNames[security] : "?";
}

// Six pairs of two hex digits, colons between them, nothing else.
bool sim_wifi_mac_parse(const std::string& text, SimWifiMac* mac) {
    // The exact length is checked first, so every index below is in range. The result is built in
    // a local, which leaves *mac untouched when the text is bad.
    if (text.size() != 17) return false;
    SimWifiMac parsed;
    for (size_t i = 0; i < 6; i++) {
        const char high = text[3 * i], low = text[3 * i + 1];
        if (!isxdigit((unsigned char)high) || !isxdigit((unsigned char)low)) return false;
        if (i < 5 && text[3 * i + 2] != ':') return false;
        const auto digit = [](char c) {
            return isdigit((unsigned char)c) ? c - '0' : tolower((unsigned char)c) - 'a' + 10;
        };
        // For "3c" the digits are 3 and 12, and 3 << 4 | 12 gives 0x3c. Upper-case digits are read
        // as well.
        parsed[i] = (uint8_t)(digit(high) << 4 | digit(low));
    }
    *mac = parsed;
    return true;
}

std::string sim_wifi_mac_text(const SimWifiMac& mac) {
    // Seventeen characters and the terminating zero.
    char text[18];
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
             mac[5]);
    return text;
}

// ---- Access points ----
void sim_wifi_ap_add(const SimWifiAccessPoint& ap) {
    auto& aps = world().aps;
    for (auto& existing : aps) {
        if (existing.bssid == ap.bssid) {
            existing = ap;
            return;
        }
    }
    aps.push_back(ap);
}

// The name may be an SSID, which removes every access point that carries it, or a BSSID in text
// form. Returns how many went, 0 when nothing matched.
int sim_wifi_ap_remove(const std::string& name) {
    World& w = world();
    SimWifiMac mac{};
    bool by_mac = sim_wifi_mac_parse(name, &mac);
    bool lost = false;
    int removed = 0;
    for (auto it = w.aps.begin(); it != w.aps.end();) {
        if (it->ssid == name || (by_mac && it->bssid == mac)) {
            // Must come before the erase, which invalidates the iterator. The test is on the
            // BSSID, since another access point with the same SSID is not the one joined.
            if (w.joined && w.joined_ap.bssid == it->bssid) lost = true;
            it = w.aps.erase(it);
            removed++;
        } else {
            ++it;
        }
    }
    // The listener is told once, after the loop, so it may change the list without upsetting the
    // iteration. joined is cleared first, so the listener already sees the station as
    // disconnected.
    if (lost) {
        w.joined = false;
        if (w.listener.on_disconnected) w.listener.on_disconnected();
    }
    return removed;
}

// Goes through sim_wifi_ap_remove instead of emptying the vector, so that a joined station loses
// its link and its listener hears of it.
void sim_wifi_ap_clear() {
    World& w = world();
    while (!w.aps.empty()) sim_wifi_ap_remove(sim_wifi_mac_text(w.aps.front().bssid));
}

std::vector<SimWifiAccessPoint> sim_wifi_ap_list() {
    return world().aps;
}

std::vector<SimWifiAccessPoint> sim_wifi_ap_defaults() {
    SimWifiAccessPoint open{"ToviOpen", {0x02, 0x00, 0x00, 0x00, 0x01, 0x01}, 1, -45, Open, "", false};
    SimWifiAccessPoint home{"ToviHome", {0x02, 0x00, 0x00, 0x00, 0x01, 0x02}, 6, -38, Wpa2, "tovi-passphrase",
                            false};
    SimWifiAccessPoint wpa3{
        "ToviWpa3", {0x02, 0x00, 0x00, 0x00, 0x01, 0x03}, 36, -67, Wpa3, "tovi-wpa3-secret", false};
    return {open, home, wpa3};
}

namespace {

// Inside double quotes: \" \\ \t \n \r and \xHH stand for their byte. Appends the byte that the
// escape at line[i] (the backslash) stands for and returns the index after it; npos when bad.
size_t unescape(const std::string& line, size_t i, std::string* word) {
    if (i + 1 >= line.size()) return std::string::npos;
    const char c = line[i + 1];
    const char simple = c == '"'    ? '"'
                        : c == '\\' ? '\\'
                        : c == 't'  ? '\t'
                        : c == 'n'  ? '\n'
                        : c == 'r'  ? '\r'
                                    : 0;
    // Zero can serve as "no simple escape" because none of the simple ones stands for a zero byte;
    // \x00 takes the path below.
    if (simple) {
        *word += simple;
        return i + 2;
    }
    // Both hex digits must lie inside the line. For \x41 the byte is 'A' and reading goes on four
    // characters later.
    if (c != 'x' || i + 3 >= line.size() || !isxdigit((unsigned char)line[i + 2]) ||
        !isxdigit((unsigned char)line[i + 3]))
        return std::string::npos;
    *word += (char)strtol(line.substr(i + 2, 2).c_str(), nullptr, 16);
    return i + 4;
}

// Splits a line into words; a word in double quotes keeps its spaces (key="a b" too).
bool split_words(const std::string& line, std::vector<std::string>* words, std::string* error) {
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isspace((unsigned char)line[i])) i++;
        // A # starts a comment only where a word would begin; in ssid=a#b it is part of the value.
        if (i >= line.size() || line[i] == '#') break;
        std::string word;
        while (i < line.size() && !isspace((unsigned char)line[i])) {
            // Quotes may open in the middle of a word and are dropped from it: ssid="a b" becomes
            // the single word ssid=a b. A # or a space inside them is plain text.
            if (line[i] == '"') {
                for (i++; i < line.size() && line[i] != '"';) {
                    if (line[i] != '\\') {
                        word += line[i++];
                    } else if ((i = unescape(line, i, &word)) == std::string::npos) {
                        *error = "bad escape in quotes (\\\", \\\\, \\t, \\n, \\r or \\xHH)";
                        return false;
                    }
                }
                // The inner loop ended at the end of the line, not at a closing quote.
                if (i >= line.size()) {
                    *error = "unterminated quote";
                    return false;
                }
                i++;
            } else {
                word += line[i++];
            }
        }
        words->push_back(word);
    }
    return true;
}

// The whole text must be a decimal number within low and high, both included. A number too large
// for long comes back from strtol as its limit and fails the range check with the bounds used
// here.
bool parse_int(const std::string& text, long low, long high, long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    long v = strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < low || v > high) return false;
    *value = v;
    return true;
}

// Reads one access point from its key=value words. The keys may come in any order, and a repeated
// key takes the last value. On failure *ap may be half filled, so the caller must drop it.
bool parse_line(const std::vector<std::string>& words, size_t index, SimWifiAccessPoint* ap,
                std::string* error) {
    bool have_ssid = false, have_bssid = false;
    for (const auto& word : words) {
        // Only the first equals sign separates, so passphrase=a=b gives the value a=b.
        size_t eq = word.find('=');
        if (eq == std::string::npos) {
            *error = "expected key=value, got \"" + word + "\"";
            return false;
        }
        std::string key = word.substr(0, eq), value = word.substr(eq + 1);
        long number = 0;
        if (key == "ssid") {
            if (value.empty() || value.size() > 32) {
                *error = "ssid must have 1 to 32 characters";
                return false;
            }
            ap->ssid = value;
            have_ssid = true;
        } else if (key == "bssid") {
            if (!sim_wifi_mac_parse(value, &ap->bssid)) {
                *error = "bad bssid \"" + value + "\"";
                return false;
            }
            have_bssid = true;
        } else if (key == "channel") {
            // The range check runs first, so the channel check sees only 1 to 165 and the cast to
            // uint8_t below loses nothing.
            if (!parse_int(value, 1, 165, &number) || !sim_wifi_channel_valid(number)) {
                *error = "bad channel \"" + value + "\" (1 to 14, or 36 to 165)";
                return false;
            }
            ap->channel = (uint8_t)number;
        } else if (key == "rssi") {
            // These bounds also make the value fit an int8_t.
            if (!parse_int(value, -127, 0, &number)) {
                *error = "bad rssi \"" + value + "\" (dBm, -127 to 0)";
                return false;
            }
            ap->rssi = (int8_t)number;
        } else if (key == "security") {
            int security = sim_wifi_security_from_name(value);
            if (security < 0) {
                *error = "unknown security \"" + value + "\"";
                return false;
            }
            ap->security = (uint8_t)security;
        } else if (key == "passphrase") {
            if (value.size() > 64) {
                *error = "passphrase longer than 64 characters";
                return false;
            }
            ap->passphrase = value;
        } else if (key == "echo") {
            if (value != "0" && value != "1") {
                *error = "echo is 0 or 1";
                return false;
            }
            ap->echo_multicast = value == "1";
        } else {
            *error = "unknown key \"" + key + "\"";
            return false;
        }
    }
    if (!have_ssid) {
        *error = "ssid missing";
        return false;
    }
    // Checked after all the words, because security and passphrase may come in either order. An
    // open access point may still carry a passphrase; the join ignores it.
    if (ap->security != Open && ap->passphrase.empty()) {
        *error = "a secured access point needs a passphrase";
        return false;
    }
    // Without a BSSID each access point still needs one of its own: a locally administered address.
    if (!have_bssid) ap->bssid = {0x02, 0x00, 0x00, 0x00, (uint8_t)(index >> 8), (uint8_t)(index + 1)};
    return true;
}

}  // namespace

// All or nothing: *out is written only once every line has passed. Errors count lines from 1,
// blank and comment lines included.
bool sim_wifi_ap_parse(const std::string& text, std::vector<SimWifiAccessPoint>* out, std::string* error) {
    std::vector<SimWifiAccessPoint> aps;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        number++;
        std::vector<std::string> words;
        std::string why;
        // Made anew for each line, so that nothing carries over from the access point before.
        SimWifiAccessPoint ap;
        // The index is the number of access points read so far, not the line number. A first one
        // without a BSSID gets 02:00:00:00:00:01, the second ends in 02.
        if (!split_words(line, &words, &why) ||
            (!words.empty() && !parse_line(words, aps.size(), &ap, &why))) {
            *error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
        if (words.empty()) continue;
        // Refused here because sim_wifi_ap_add would quietly let the later one replace the
        // earlier. This also catches a written BSSID that equals a generated one.
        for (const auto& other : aps) {
            if (other.bssid == ap.bssid) {
                *error = "line " + std::to_string(number) + ": bssid " + sim_wifi_mac_text(ap.bssid) +
                         " used twice";
                return false;
            }
        }
        aps.push_back(ap);
    }
    *out = aps;
    return true;
}

bool sim_wifi_ap_load_file(const char* path, std::string* error) {
    struct stat st;
    // On some hosts a folder opens like a file and then yields no text, which would pass as an
    // empty list and clear every access point.
    if (::stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        *error = std::string(path) + " is a folder, not a file";
        return false;
    }
    std::ifstream file(path);
    if (!file) {
        *error = std::string("cannot read ") + path + ": " + strerror(errno);
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    std::vector<SimWifiAccessPoint> aps;
    if (!sim_wifi_ap_parse(text.str(), &aps, error)) {
        *error = std::string(path) + ": " + *error;
        return false;
    }
    // The old list goes only after the whole file has parsed, so a bad file changes nothing.
    // Loading a good one ends a current join, even if the same access point is in the new file.
    sim_wifi_ap_clear();
    for (const auto& ap : aps) sim_wifi_ap_add(ap);
    return true;
}

namespace {

// A value as the file carries it: bare when it can be, else in quotes with escapes.
std::string file_word(const std::string& value) {
    bool bare = !value.empty() && value[0] != '#';
    // Spaces, control characters, quotes and backslashes would be split or misread by split_words,
    // so any of them forces quotes. Bytes from 0x80 up stay as they are.
    for (unsigned char c : value) bare = bare && c > 0x20 && c != 0x7f && c != '"' && c != '\\';
    if (bare) return value;
    std::string out = "\"";
    for (unsigned char c : value) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20 || c == 0x7f) {
            // A backslash, an x, two digits and the terminating zero. A newline becomes \x0a,
            // which keeps the description on one line.
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

}  // namespace

// Gives a line that sim_wifi_ap_parse can read back, provided the fields are within its limits. A
// security number outside the table is written as "?", which the parser refuses.
std::string sim_wifi_ap_describe(const SimWifiAccessPoint& ap) {
    return "ssid=" + file_word(ap.ssid) + " bssid=" + sim_wifi_mac_text(ap.bssid) +
           " channel=" + std::to_string(ap.channel) + " rssi=" + std::to_string(ap.rssi) +
           " security=" + sim_wifi_security_name(ap.security) +
           (ap.passphrase.empty() ? "" : " passphrase=" + file_word(ap.passphrase)) +
           (ap.echo_multicast ? " echo=1" : "");
}

// ---- The station ----
std::vector<SimWifiAccessPoint> sim_wifi_scan() {
    std::vector<SimWifiAccessPoint> found = world().aps;
    // Strongest first, on a copy, so the stored list keeps its order. Equal signals stay in list
    // order. The default set comes out as ToviHome (-38), ToviOpen (-45), ToviWpa3 (-67).
    std::stable_sort(
        found.begin(), found.end(),
        [](const SimWifiAccessPoint& a, const SimWifiAccessPoint& b) { return a.rssi > b.rssi; });
    return found;
}

// Fails while joined, even for the same network: the station must leave first. A refused join
// leaves the state as it was.
uint32_t sim_wifi_join(const std::string& ssid, uint8_t security, const std::string& passphrase) {
    World& w = world();
    if (w.joined) return SimWifiJoinAlreadyConnected;
    const SimWifiAccessPoint* best = nullptr;
    for (const auto& ap : w.aps) {
        // The strongest access point with the SSID is chosen before security is looked at; if it
        // refuses, a weaker one is not tried. With equal signals the first in the list wins.
        if (ap.ssid == ssid && (!best || ap.rssi > best->rssi)) best = &ap;
    }
    if (!best) return SimWifiJoinNotFound;
    if (!security_accepted(best->security, security)) return SimWifiJoinAuthFailed;
    if (best->security != Open && passphrase != best->passphrase) return SimWifiJoinAuthFailed;
    w.joined = true;
    // Copied because best points into the list, which may change during the join.
    w.joined_ap = *best;
    return SimWifiJoinOk;
}

// Returns whether there was a join to end. Unlike the removal of the access point, this does not
// call the listener.
bool sim_wifi_leave() {
    World& w = world();
    bool was = w.joined;
    w.joined = false;
    return was;
}

bool sim_wifi_is_joined() {
    return world().joined;
}
// After a leave or a loss this still gives the last access point, so ask sim_wifi_is_joined first.
SimWifiAccessPoint sim_wifi_joined_ap() {
    return world().joined_ap;
}
void sim_wifi_set_station_mac(const SimWifiMac& mac) {
    world().station_mac = mac;
}

// Resets the station's side only: the access points, the peer and the station's MAC stay.
void sim_wifi_reset() {
    World& w = world();
    w.joined = false;
    w.listener = {};
    w.station_rx = nullptr;
}

void sim_wifi_set_listener(SimWifiListener listener) {
    world().listener = std::move(listener);
}

// ---- The air ----
void sim_wifi_air_set_peer(SimWifiFrameSink peer) {
    world().peer = std::move(peer);
}
void sim_wifi_air_set_station_rx(SimWifiFrameSink rx) {
    world().station_rx = std::move(rx);
}

// False means the frame was not sent: no join, or a length outside 14 to 1518. A frame sent with
// no peer set still counts as sent.
bool sim_wifi_air_station_send(const uint8_t* frame, size_t length) {
    World& w = world();
    if (!w.joined || length < 14 || length > 1518) return false;
    if (w.peer) w.peer(frame, length);
    // The access point repeats group frames to their sender when echo is on. The peer has already
    // had the frame by then.
    if (w.joined_ap.echo_multicast && is_group(frame) && w.station_rx) w.station_rx(frame, length);
    return true;
}

bool sim_wifi_air_inject(const uint8_t* frame, size_t length) {
    World& w = world();
    // The length check also guards the reads below, which take the first six bytes as the
    // destination address.
    if (!w.joined || length < 14 || !w.station_rx) return false;
    // A frame for a single station is delivered only if it is addressed to this one; group frames
    // pass for any station MAC.
    if (!is_group(frame) && memcmp(frame, w.station_mac.data(), 6) != 0) return false;
    w.station_rx(frame, length);
    return true;
}

namespace {
struct AsyncFrame {
    std::vector<uint8_t> bytes;
};
// Runs on the thread that holds the simulated CPU and owns the frame, which it frees whether or
// not the frame was delivered.
void inject_posted(void* ctx) {
    auto* frame = static_cast<AsyncFrame*>(ctx);
    sim_wifi_air_inject(frame->bytes.data(), frame->bytes.size());
    delete frame;
}
}  // namespace

// Copies the frame, so the caller may reuse its buffer at once. The join and the address are
// checked only when the posted call runs, and the caller does not learn whether the frame was
// dropped.
void sim_wifi_air_inject_async(const uint8_t* frame, size_t length) {
    sim_post_async(inject_posted, new AsyncFrame{std::vector<uint8_t>(frame, frame + length)});
}
