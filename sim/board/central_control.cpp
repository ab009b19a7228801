// The simulated BLE central on the board-control socket (sim_board_control.h): a person's (or a
// test's) hands on the central that sim_ble.h offers.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <hostlib/hex.h>

#include "sim_ble.h"
#include "sim_board_control.h"

namespace {

// A value as the answers print it: "-" for none.
std::string hex(const std::vector<uint8_t>& bytes) {
    return bytes.empty() ? "-" : hostlib::to_hex(bytes);
}

// Base 0 lets a request give a handle in decimal, hex or octal: 16 and 0x10 are the same handle,
// while 010 is 8. The output is written only on success.
bool parse_u16(const char* text, uint16_t* out) {
    char* end;
    long v = strtol(text, &end, 0);
    // The whole word must be a number, so 12x is refused. The range is checked on the long, before
    // the cast, which would turn 65536 into 0.
    if (*end || v < 0 || v > 0xFFFF) return false;
    *out = static_cast<uint16_t>(v);
    return true;
}

// A signal strength in dBm, -127 to 20.
bool parse_rssi(const char* text, int8_t* out) {
    char* end;
    long v = strtol(text, &end, 10);
    // The test of the first character refuses an empty word, which strtol would read as 0, a
    // strength within the range.
    if (!*text || *end || v < -127 || v > 20) return false;
    *out = static_cast<int8_t>(v);
    return true;
}

using Reply = SimBoardControlReply;

// Turns an ATT code into a handler's return value, so callers can return it directly: 0 is
// success, and a code such as 5 becomes the error "ATT error 0x05" with a nonzero status.
int att_answer(Reply* reply, uint8_t code) {
    if (code) return sim_board_control_fail(reply, "ATT error 0x%02x", code);
    return 0;
}

// Every characteristic of every service, in handle order.
uint8_t discover(std::vector<SimBleService>* services, std::vector<SimBleCharacteristic>* chars) {
    // Services come first because the characteristics are asked for one service at a time.
    uint8_t code = sim_ble_central_discover_services(services);
    if (code) return code;
    chars->clear();
    for (const SimBleService& s : *services) {
        std::vector<SimBleCharacteristic> some;
        code = sim_ble_central_discover_characteristics(s, &some);
        // A failure here leaves the characteristics of the earlier services in the output, so
        // callers use the lists only when the code is 0.
        if (code) return code;
        chars->insert(chars->end(), some.begin(), some.end());
    }
    return 0;
}

// Needs no connection and cannot fail, so it can be asked at any time to see what the other
// requests will find.
int show_state(Reply* reply) {
    sim_board_control_reply(reply, "connected %s", sim_ble_central_connected() ? "yes" : "no");
    sim_board_control_reply(reply, "advertising %s", sim_ble_advertising() ? "yes" : "no");
    sim_board_control_reply(reply, "mtu %u", sim_ble_central_mtu());
    return 0;
}

// The advertisement as a scanner sees it, with the name and appearance read out of it.
int scan(Reply* reply) {
    if (!sim_ble_advertising()) return sim_board_control_fail(reply, "nothing advertises");
    const std::vector<uint8_t> adv = sim_ble_advertise_data();
    sim_board_control_reply(reply, "adv %s", hex(adv).c_str());
    sim_board_control_reply(reply, "scan_rsp %s", hex(sim_ble_scan_response_data()).c_str());
    // The name as a scanner shows it: from the advertisement, or else from the scan response.
    const std::vector<uint8_t> rsp = sim_ble_scan_response_data();
    std::vector<uint8_t> name;
    // The advertisement is searched before the scan response, and in each the complete name (0x09)
    // before the shortened one (0x08). The first name found stays, so a shortened name in the
    // advertisement wins over a complete one in the scan response.
    for (const std::vector<uint8_t>* data : {&adv, &rsp}) {
        if (name.empty()) name = sim_ble_ad_field(*data, 0x09);
        if (name.empty()) name = sim_ble_ad_field(*data, 0x08);
    }
    std::string text(name.begin(), name.end());
    sim_board_control_reply(reply, "name %s", text.c_str());
    std::vector<uint8_t> appearance = sim_ble_ad_field(adv, 0x19);
    if (appearance.size() == 2) {
        // The field is little-endian: bytes 0x40 0x02 print as 0x0240. A field of another size, or
        // none, gives no appearance line.
        sim_board_control_reply(reply, "appearance 0x%04x", appearance[0] | appearance[1] << 8);
    }
    return 0;
}

int connect_peer(int argc, char** argv, Reply* reply) {
    SimBlePeer peer;
    // Words 0 and 1 are the group and "connect". The options may come in any order, and a repeated
    // mtu or rssi takes the last value.
    for (int i = 2; i < argc; i++) {
        std::string word = argv[i];
        if (word == "dle") {
            peer.features[0] |= kSimBleFeatureDataLength;
        } else if (word == "2m") {
            peer.features[1] |= kSimBleFeature2MPhy;
        } else if (word == "enhanced") {
            // Unlike dle and 2m, which set bits in the feature bytes and so add up, this is a flag
            // of its own.
            peer.enhanced = true;
        } else if (word == "mtu" && i + 1 < argc && parse_u16(argv[i + 1], &peer.mtu) && peer.mtu >= 23) {
            // The condition has already parsed the value into the peer; this step skips its word.
            // A missing or bad value fails the condition and lands in the last branch, so "mtu 22"
            // is answered as unknown option 'mtu'.
            i++;
        } else if (word == "rssi" && i + 1 < argc && parse_rssi(argv[i + 1], &peer.rssi)) {
            i++;
        } else {
            return sim_board_control_usage(reply, "unknown connect option '%s'", argv[i]);
        }
    }
    // Connecting waits until every word has been accepted, so a usage error never leaves a
    // connection behind.
    if (!sim_ble_central_connect(peer)) return sim_board_control_fail(reply, "nothing to connect to");
    return 0;
}

int list_database(Reply* reply) {
    std::vector<SimBleService> services;
    std::vector<SimBleCharacteristic> chars;
    if (uint8_t code = discover(&services, &chars)) return att_answer(reply, code);
    for (const SimBleService& s : services) {
        sim_board_control_reply(reply, "service %u-%u %s", s.start, s.end, s.uuid.text().c_str());
        for (const SimBleCharacteristic& c : chars) {
            // The characteristics are one flat list, so each is matched to its service by its
            // declaration handle: with a service at 1-5, one declared at 2 is printed under it and
            // one declared at 7 is not.
            if (c.decl_handle < s.start || c.decl_handle > s.end) continue;
            sim_board_control_reply(reply, "  char %u props 0x%02x %s cccd %u", c.value_handle, c.properties,
                                    c.uuid.text().c_str(), c.cccd_handle);
        }
    }
    return 0;
}

// The central subscribes by characteristic, not by handle, so each call runs a discovery to find
// the one whose value is at the handle. The handle of a declaration or of a CCCD matches nothing
// and fails.
int subscribe(uint16_t handle, bool on, Reply* reply) {
    std::vector<SimBleService> services;
    std::vector<SimBleCharacteristic> chars;
    if (uint8_t code = discover(&services, &chars)) return att_answer(reply, code);
    for (const SimBleCharacteristic& c : chars) {
        if (c.value_handle == handle) return att_answer(reply, sim_ble_central_subscribe(c, on));
    }
    return sim_board_control_fail(reply, "no characteristic value at handle %u", handle);
}

// The requests of a value at a handle: read, write, subscribe, unsubscribe.
int value_request(const std::string& sub, int argc, char** argv, Reply* reply) {
    uint16_t handle = 0;
    // The words are checked before the connection, so a malformed request gets the same usage
    // error whether or not a peer is connected.
    if (argc < 3 || !parse_u16(argv[2], &handle))
        return sim_board_control_usage(reply, "%s needs a handle", sub.c_str());
    std::vector<uint8_t> data;
    // A write needs at least one byte; the data is parsed here and kept for the write below.
    if (sub == "write" && (argc < 4 || !hostlib::parse_hex(argv[3], &data) || data.empty()))
        return sim_board_control_usage(reply, "write needs hex data");
    if (!sim_ble_central_connected()) return sim_board_control_fail(reply, "not connected");
    if (sub == "read") {
        std::vector<uint8_t> value;
        if (uint8_t code = sim_ble_central_read(handle, &value)) return att_answer(reply, code);
        sim_board_control_reply(reply, "value %s", hex(value).c_str());
        return 0;
    }
    if (sub == "write") {
        // A write asks for a response unless the word after the data is exactly "nr".
        bool with_response = !(argc > 4 && strcmp(argv[4], "nr") == 0);
        return att_answer(reply, sim_ble_central_write(handle, data, with_response));
    }
    // Only subscribe and unsubscribe get this far, as the caller passes just four words and the
    // other two have returned.
    return subscribe(handle, sub == "subscribe", reply);
}

// The requests over the connection: their words are checked first (a usage error, connected or
// not), then that there is one.
int connected_request(const std::string& sub, int argc, char** argv, Reply* reply) {
    // These four go first because value_request makes both checks, words and connection, itself.
    if (sub == "read" || sub == "write" || sub == "subscribe" || sub == "unsubscribe") {
        return value_request(sub, argc, argv, reply);
    }
    uint16_t mtu = 0;
    // 23 is the smallest ATT MTU on LE. For the other requests the variable stays 0 and is not
    // used.
    if (sub == "mtu" && (argc != 3 || !parse_u16(argv[2], &mtu) || mtu < 23))
        return sim_board_control_usage(reply, "mtu takes one size from 23 to 65535");
    if (!sim_ble_central_connected()) return sim_board_control_fail(reply, "not connected");
    if (sub == "discover") return list_database(reply);
    if (sub == "notifications") {
        // Taking the notifications also removes them, so a second ask prints only newer ones. With
        // none waiting, the answer is just "ok".
        for (const SimBleNotification& n : sim_ble_central_take_notifications()) {
            sim_board_control_reply(reply, "notify %u %s", n.handle, hex(n.value).c_str());
        }
        return 0;
    }
    // Only mtu is left here. The resulting size is not printed; a plain "central" request shows
    // it.
    sim_ble_central_exchange_mtu(mtu);
    return 0;
}

// Keep this list in step with connected_request: a word added here without a branch there would
// fall through to the MTU exchange with a size of 0.
bool is_connected_request(const std::string& sub) {
    for (const char* known : {"discover", "read", "write", "subscribe", "unsubscribe", "notifications", "mtu"}) {
        if (sub == known) return true;
    }
    return false;
}

int central(int argc, char** argv, Reply* reply) {
    std::string sub = argc > 1 ? argv[1] : "";
    if (sub.empty()) return show_state(reply);
    if (sub == "scan") return scan(reply);
    if (sub == "connect") return connect_peer(argc, argv, reply);
    if (sub == "disconnect") {
        if (!sim_ble_central_disconnect()) return sim_board_control_fail(reply, "not connected");
        return 0;
    }
    // A word the central does not know is a usage error, connected or not.
    if (!is_connected_request(sub))
        return sim_board_control_usage(reply, "unknown central request '%s'", sub.c_str());
    return connected_request(sub, argc, argv, reply);
}

}  // namespace

extern "C" void sim_board_central_attach(void) {
    // Registering a group twice is fatal, so the flag makes a repeated attach do nothing.
    static bool attached = false;
    if (attached) return;
    attached = true;
    sim_board_control_register(
        "central",
        "central                      the central's state\n"
        "central scan                 the advertisement: data, scan response, name\n"
        "central connect [dle] [2m] [enhanced] [mtu N] [rssi DBM]  connect with those features (rssi\n"
        "                             -127..20, -50 when not given)\n"
        "central disconnect           leave\n"
        "central discover             services and characteristics (value handles)\n"
        "central read HANDLE          read a value\n"
        "central write HANDLE HEX [nr]  write a value (nr: without response)\n"
        "central subscribe|unsubscribe HANDLE  notifications of the value at HANDLE\n"
        "central notifications        the notifications received since the last ask\n"
        "central mtu N                ask for an ATT MTU",
        central);
}
