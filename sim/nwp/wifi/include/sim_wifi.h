// The simulated radio's Wi-Fi world: the access points in range, the station's join state and the
// air between the station and the network behind its access point. The kit's Wi-Fi calls
// (sl_wifi_client.h) stand on it; tests, the board-control group "ap" and the TAP bridge of sim/board
// drive it from outside. Host only.
//
// Everything here runs on the thread that holds the simulated CPU (firmware contexts, board-control
// handlers, sim posts), except sim_wifi_air_inject_async, which host threads use.
#pragma once

#if defined(__arm__) || defined(TOVI_FIRMWARE)
#error "sim_wifi.h is host-only"
#endif

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

using SimWifiMac = std::array<uint8_t, 6>;

// The channels the simulated radio has: 1 to 14 (2.4 GHz) and 36 to 165 (5 GHz).
inline bool sim_wifi_channel_valid(long channel) {
    return (channel >= 1 && channel <= 14) || (channel >= 36 && channel <= 165);
}

struct SimWifiAccessPoint {
    std::string ssid;      // at most 32 characters
    SimWifiMac bssid{};    // identifies the access point
    uint8_t channel = 1;   // sim_wifi_channel_valid: 1 to 14 (2.4 GHz), 36 to 165 (5 GHz)
    int8_t rssi = -50;     // dBm, as the radio measures it
    uint8_t security = 0;  // the kit's security value, 0 (open) to 10
    std::string passphrase;
    // Some access points send multicast frames back to their sender as well; on, the station hears
    // its own multicast frames again.
    bool echo_multicast = false;
};

// ---- Access points ----
// Adds an access point, replacing the one with the same BSSID.
void sim_wifi_ap_add(const SimWifiAccessPoint& ap);
// Takes away every access point whose SSID or BSSID text ("aa:bb:cc:dd:ee:ff") is `name`; a station
// joined to one of them loses its connection (the listener's on_disconnected). Returns how many went.
int sim_wifi_ap_remove(const std::string& name);
void sim_wifi_ap_clear();
std::vector<SimWifiAccessPoint> sim_wifi_ap_list();
// The world of a run without a file: three access points (an open one, a WPA2 one, a WPA3 one).
std::vector<SimWifiAccessPoint> sim_wifi_ap_defaults();

// The file format: one access point a line, fields separated by spaces, "#" starts a comment:
//     ssid=Home bssid=02:00:00:00:01:01 channel=6 rssi=-40 security=wpa2 passphrase=secret echo=1
// Only ssid is required. security is a name (open, wpa, wpa2, wep, wpa-enterprise,
// wpa2-enterprise, wpa-wpa2, wpa3, wpa3-transition, wpa3-enterprise, wpa3-transition-enterprise) or
// its number; a secured access point needs a passphrase. A value with spaces, control characters,
// '"' or '\\' is written in double quotes, where \" \\ \t \n \r and \xHH stand for their byte. Returns false
// with `error` ("line N: ...") on the first bad line, leaving `out` unchanged.
bool sim_wifi_ap_parse(const std::string& text, std::vector<SimWifiAccessPoint>* out, std::string* error);
// Reads a file of that format and replaces the list with it.
bool sim_wifi_ap_load_file(const char* path, std::string* error);
// One access point in the file's format, as "ap list" prints it and the parser reads it back (with
// its passphrase: simulated access points are test fixtures, not secrets).
std::string sim_wifi_ap_describe(const SimWifiAccessPoint& ap);
// The security value of a name or number of the file's format, or -1.
int sim_wifi_security_from_name(const std::string& name);
const char* sim_wifi_security_name(uint8_t security);
bool sim_wifi_mac_parse(const std::string& text, SimWifiMac* mac);
std::string sim_wifi_mac_text(const SimWifiMac& mac);

// ---- The station ----
// The outcomes of a join, as kit statuses (sl_wifi_client.h names them).
enum : uint32_t {
    SimWifiJoinOk = 0x0,
    SimWifiJoinAlreadyConnected = 0x10002,
    SimWifiJoinNotFound = 0x10003,
    SimWifiJoinAuthFailed = 0x10008,  // wrong passphrase, or a security the access point does not offer
};

// Access points in range, strongest first.
std::vector<SimWifiAccessPoint> sim_wifi_scan();
// Joins the strongest access point named `ssid` with `security` and `passphrase`: an open access
// point takes open only (the passphrase is ignored); a secured one takes its own security (a mixed
// or transition access point also each mode it mixes) and exactly its passphrase.
uint32_t sim_wifi_join(const std::string& ssid, uint8_t security, const std::string& passphrase);
// Leaves the access point (no event: the station asked). False when not joined.
bool sim_wifi_leave();
bool sim_wifi_is_joined();
// The access point joined (valid while joined).
SimWifiAccessPoint sim_wifi_joined_ap();
// The station's own MAC address: frames to it, to a group address or broadcast reach the station.
void sim_wifi_set_station_mac(const SimWifiMac& mac);
// Forgets the join, the sinks and the listener (the kit's shutdown, and tests).
void sim_wifi_reset();

// Told when the station loses its access point without asking (taken away).
struct SimWifiListener {
    std::function<void()> on_disconnected;
};
void sim_wifi_set_listener(SimWifiListener listener);

// ---- The air ----
using SimWifiFrameSink = std::function<void(const uint8_t* frame, size_t length)>;
// The network behind the access point: it receives every frame the station sends while joined
// (an in-process peer in tests, the TAP device of sim/board in a run).
void sim_wifi_air_set_peer(SimWifiFrameSink peer);
// The station's receiver: the kit's receive path, which hands frames to the firmware.
void sim_wifi_air_set_station_rx(SimWifiFrameSink rx);
// The station sends a frame: false (and nothing sent) while not joined or when `length` is outside
// 14 to 1518 bytes. A multicast frame comes back to the station too when its access point echoes.
bool sim_wifi_air_station_send(const uint8_t* frame, size_t length);
// The peer sends a frame into the air: it reaches the station while joined, if addressed to it, to
// a group or broadcast; otherwise it is lost. Returns whether the station got it.
bool sim_wifi_air_inject(const uint8_t* frame, size_t length);
// The same from a host thread (the TAP reader): copies the frame and hands it to the CPU thread.
void sim_wifi_air_inject_async(const uint8_t* frame, size_t length);
