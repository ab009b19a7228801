// The kit's Wi-Fi client calls (sl_wifi_client.h) on the simulated Wi-Fi world: profiles and
// credentials of the network manager, scans with their stored results, joins, raw frames and the
// join and scan events. They run in the calling firmware context; what the kit does later (scan ends,
// lost connections, received frames) is posted to the kit's threads.
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <sl_glue/cmsis_os2.h>
#include <sl_wifi_client.h>

#include "sim_nwp.h"
#include "sim_nwp_wifi.h"
#include "sim_wifi.h"

// Plays the kit's Wi-Fi client for the firmware by turning its calls into operations on the
// simulated world of sim_wifi.h. One static Kit record holds what the calls share: profiles,
// credentials, a callback per event group and the stored scan results. Scans finish later on the
// event thread, in scan_done, while a join blocks its caller and returns the outcome. Credentials
// must be stored before the connect that names them, and a callback registered before the event it
// should see, because events without one are dropped.
const sl_wifi_scan_configuration_t default_wifi_scan_configuration = {
    SL_WIFI_SCAN_TYPE_ACTIVE,
    0,
    0,
    0x3FFF,
    {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
    0};

namespace {

struct Credential {
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

struct Callback {
    sl_wifi_callback_function_t function = nullptr;
    void* context = nullptr;
};

struct Kit {
    std::map<uint32_t, sl_net_wifi_client_profile_t> profiles;
    std::map<uint32_t, Credential> credentials;
    Callback callbacks[4];
    // Grows with each scan that is not dropped, until sli_wifi_flush_scan_results_database empties
    // it: two scans of the same three access points without a flush leave six entries.
    std::vector<sl_wifi_extended_scan_result_t> stored;
    uint32_t fail_next_scan = 0;
    uint32_t delay_next_scan_ms = 0;
    bool drop_next_scan = false;
    bool scanning = false;
};

Kit& kit() {
    static Kit k;
    return k;
}

// The kit's records carry signal strength as a positive magnitude: -40 dBm becomes 40, and zero or
// a positive reading becomes 0. Even -128 fits, since the negation is done in int and gives 128.
uint8_t rssi_magnitude(int8_t rssi) {
    return (uint8_t)(rssi < 0 ? -rssi : 0);
}

sl_wifi_extended_scan_result_t stored_entry(const SimWifiAccessPoint& ap) {
    sl_wifi_extended_scan_result_t entry;
    memset(&entry, 0, sizeof(entry));
    entry.rf_channel = ap.channel;
    entry.security_mode = ap.security;
    entry.rssi = rssi_magnitude(ap.rssi);
    entry.network_type = 1;  // infrastructure
    memcpy(entry.ssid, ap.ssid.data(), ap.ssid.size() < 33 ? ap.ssid.size() : 33);
    memcpy(entry.bssid, ap.bssid.data(), 6);
    return entry;
}

// Runs the callback in the caller's thread. The group indexes the array directly and must be below
// 4; data points into the caller's storage, so the callback must not keep it.
void call(sl_wifi_event_group_t group, sl_wifi_event_t event, void* data, uint32_t length) {
    const Callback& cb = kit().callbacks[group];
    if (cb.function) cb.function(event, data, length, cb.context);
}

// On the event thread: the scan has taken its time; its results go to the database and the callback.
void scan_done(void*) {
    Kit& k = kit();
    // Taken before the wait, so a delay set while this scan is under way applies to the next one.
    // An extra of 500 makes the wait 120 + 500 = 620.
    const uint32_t extra = k.delay_next_scan_ms;
    k.delay_next_scan_ms = 0;
    osDelay(kSimNwpWifiScanMs + extra);
    // Cleared before the callback runs, so the flag does not stop a callback from starting the
    // next scan.
    k.scanning = false;
    // A dropped scan stores nothing and calls nobody back, and it leaves fail_next_scan armed for
    // the scan after it. Both switches are read after the wait, so setting one during a scan still
    // affects that scan.
    if (k.drop_next_scan) {
        k.drop_next_scan = false;
        return;
    }
    auto found = sim_wifi_scan();
    // Stored before the event goes out, so a callback can read the results at once; a scan made to
    // fail has stored its results too.
    for (const auto& ap : found) k.stored.push_back(stored_entry(ap));
    if (k.fail_next_scan != 0) {
        uint32_t status = k.fail_next_scan;
        k.fail_next_scan = 0;
        call(SL_WIFI_SCAN_RESULT_EVENTS, SL_WIFI_SCAN_RESULT_EVENT | SL_WIFI_EVENT_FAIL_INDICATION, &status,
             sizeof(status));
        return;
    }
    // One zero-filled block holds the header and an entry per access point; with none found, the
    // count is 0. It is freed when this function returns, so the callback must copy what it keeps.
    std::vector<uint8_t> record(sizeof(sl_wifi_scan_result_t) + found.size() * sizeof(sl_wifi_scan_info_t));
    auto* result = reinterpret_cast<sl_wifi_scan_result_t*>(record.data());
    result->scan_count = (uint32_t)found.size();
    for (size_t i = 0; i < found.size(); i++) {
        sl_wifi_scan_info_t& info = result->scan_info[i];
        info.rf_channel = found[i].channel;
        info.security_mode = found[i].security;
        info.rssi_val = rssi_magnitude(found[i].rssi);
        info.network_type = 1;
        memcpy(info.ssid, found[i].ssid.data(), found[i].ssid.size() < 33 ? found[i].ssid.size() : 33);
        memcpy(info.bssid, found[i].bssid.data(), 6);
    }
    call(SL_WIFI_SCAN_RESULT_EVENTS, SL_WIFI_SCAN_RESULT_EVENT, result, (uint32_t)record.size());
}

// Posted to the event thread by the listener that sl_wifi_connect installs; the failure flag on
// the join event marks it as a loss.
void connection_lost(void*) {
    uint32_t reason = SL_STATUS_SI91X_NO_AP_FOUND;
    call(SL_WIFI_JOIN_EVENTS, SL_WIFI_JOIN_EVENT | SL_WIFI_EVENT_FAIL_INDICATION, &reason, sizeof(reason));
}

void station_rx(const uint8_t* data, size_t length) {
    sim_nwp_deliver_frame(data, (uint16_t)length);
}

// The station's state goes with the processor's: a shutdown leaves the access point and forgets a
// scan under way.
void on_lifecycle(void*, bool up) {
    // Nothing needs restoring on the way up: profiles, credentials, callbacks and stored results
    // are kept across a shutdown.
    if (up) return;
    sim_wifi_leave();
    kit().scanning = false;
}

void attach() {
    static bool attached;
    if (attached) return;
    attached = true;
    sim_nwp_add_lifecycle_hook(on_lifecycle, nullptr);
}

// A kit command: logged, serialised with the others, refused while the processor is down.
struct Command {
    explicit Command(const char* name) : status(sim_nwp_command_begin(name)) { attach(); }
    ~Command() {
        // Only a command that began may be ended. Doing it in the destructor covers the early
        // returns of the calls below.
        if (status == SL_STATUS_OK) sim_nwp_command_end();
    }
    sl_status_t status;
};

}  // namespace

// ---- Test and board controls ----
void sim_nwp_wifi_fail_next_scan(uint32_t status) {
    kit().fail_next_scan = status;
}

void sim_nwp_wifi_delay_next_scan(uint32_t ms) {
    kit().delay_next_scan_ms = ms;
}

void sim_nwp_wifi_drop_next_scan(void) {
    kit().drop_next_scan = true;
}

void sim_nwp_wifi_call_back(sl_wifi_event_group_t group, sl_wifi_event_t event, void* data, uint32_t length) {
    call(group, event, data, length);
}

void sim_nwp_wifi_reset(void) {
    // The fresh record also disarms the scan switches. sim_wifi_reset drops the receiver and the
    // listener, which the next sl_wifi_connect installs again.
    kit() = Kit{};
    sim_wifi_reset();
}

// data needs room for 64 bytes, the longest credential sl_net_set_credential accepts; on false no
// output is written.
bool sim_nwp_wifi_credential(uint32_t id, uint32_t* type, uint8_t* data, uint32_t* length) {
    auto it = kit().credentials.find(id);
    if (it == kit().credentials.end()) return false;
    *type = it->second.type;
    *length = (uint32_t)it->second.data.size();
    memcpy(data, it->second.data.data(), it->second.data.size());
    return true;
}

// ---- Network manager: profiles and credentials ----
extern "C" sl_status_t sl_net_set_profile(sl_net_interface_t interface, sl_net_profile_id_t profile_id,
                                          const void* profile) {
    if (profile == nullptr) return SL_STATUS_NULL_POINTER;
    if (interface != SL_NET_WIFI_CLIENT_1_INTERFACE) return SL_STATUS_NOT_SUPPORTED;
    kit().profiles[profile_id] = *static_cast<const sl_net_wifi_client_profile_t*>(profile);
    return SL_STATUS_OK;
}

extern "C" sl_status_t sl_net_get_profile(sl_net_interface_t interface, sl_net_profile_id_t profile_id,
                                          void* profile) {
    if (profile == nullptr) return SL_STATUS_NULL_POINTER;
    if (interface != SL_NET_WIFI_CLIENT_1_INTERFACE) return SL_STATUS_NOT_SUPPORTED;
    auto it = kit().profiles.find(profile_id);
    if (it == kit().profiles.end()) return SL_STATUS_NOT_FOUND;
    *static_cast<sl_net_wifi_client_profile_t*>(profile) = it->second;
    return SL_STATUS_OK;
}

extern "C" sl_status_t sl_net_set_credential(sl_net_credential_id_t id, sl_net_credential_type_t type,
                                             const void* credential, uint32_t credential_length) {
    // A null pointer is accepted only with length 0, which stores an empty credential under the
    // id. 64 bytes are taken, 65 are refused.
    if (credential == nullptr && credential_length > 0) return SL_STATUS_NULL_POINTER;
    if (credential_length > 64) return SL_STATUS_FAIL;
    const auto* bytes = static_cast<const uint8_t*>(credential);
    kit().credentials[id] =
        Credential{(uint32_t)type, std::vector<uint8_t>(bytes, bytes + credential_length)};
    return SL_STATUS_OK;
}

// ---- Events ----
extern "C" sl_status_t sl_wifi_set_callback(sl_wifi_event_group_t group, sl_wifi_callback_function_t function,
                                            void* context) {
    // These limits keep call inside the array of four callbacks; the cast turns a negative group
    // into a large number, so one comparison bounds both ends.
    if ((unsigned)group >= 4 || group == 0) return SL_STATUS_NOT_SUPPORTED;
    kit().callbacks[group] = Callback{function, context};
    return SL_STATUS_OK;
}

// ---- Scans ----
extern "C" sl_status_t sl_wifi_start_scan(sl_wifi_interface_t interface, const sl_wifi_ssid_t* optional_ssid,
                                          const sl_wifi_scan_configuration_t* configuration) {
    Command command("sl_wifi_start_scan");
    if (command.status != SL_STATUS_OK) return command.status;
    if (configuration == nullptr) return SL_STATUS_NULL_POINTER;
    // Active and extended scans find the same access points; a passive one is not simulated.
    if (configuration->type != SL_WIFI_SCAN_TYPE_EXTENDED && configuration->type != SL_WIFI_SCAN_TYPE_ACTIVE)
        return SL_STATUS_NOT_SIMULATED;
    if (kit().scanning) return SL_STATUS_SI91X_COMMAND_GIVEN_IN_INVALID_STATE;
    // The flag is raised only after a successful post, so a refused one does not block later
    // scans.
    if (!sim_nwp_post(scan_done, nullptr)) return SL_STATUS_NOT_INITIALIZED;
    kit().scanning = true;
    return SL_STATUS_IN_PROGRESS;
}

extern "C" sl_status_t sl_wifi_get_stored_scan_results(sl_wifi_interface_t interface,
                                                       sl_wifi_extended_scan_parameters_t* parameters) {
    if (parameters == nullptr || parameters->scan_results == nullptr || parameters->result_count == nullptr)
        return SL_STATUS_NULL_POINTER;
    Command command("sl_wifi_get_stored_scan_results");
    if (command.status != SL_STATUS_OK) return command.status;
    const auto& stored = kit().stored;
    uint16_t count = 0;
    for (const auto& entry : stored) {
        // A short array gets the first entries: with 5 stored and room for 3, three are copied and
        // the count says 3. Reading does not empty the database.
        if (count >= parameters->array_length) break;
        parameters->scan_results[count++] = entry;
    }
    *parameters->result_count = count;
    return SL_STATUS_OK;
}

extern "C" sl_status_t sli_wifi_flush_scan_results_database(void) {
    kit().stored.clear();
    return SL_STATUS_OK;
}

// ---- Join, leave, frames ----
extern "C" sl_status_t sl_wifi_connect(sl_wifi_interface_t interface,
                                       const sl_wifi_client_configuration_t* configuration,
                                       uint32_t timeout_ms) {
    // The station answers to the processor's MAC (asked before this command holds the kit).
    sl_mac_address_t mac;
    if (sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac) == SL_STATUS_OK) {
        SimWifiMac station;
        memcpy(station.data(), mac.octet, 6);
        sim_wifi_set_station_mac(station);
    }
    Command command("sl_wifi_connect");
    if (command.status != SL_STATUS_OK) return command.status;
    if (configuration == nullptr) return SL_STATUS_NULL_POINTER;
    if (interface != SL_WIFI_CLIENT_INTERFACE) return SL_STATUS_NOT_SUPPORTED;
    // A join takes 30 ms, so a timeout of 29 fails here before any join is tried, and 30 goes
    // ahead.
    if (timeout_ms < kSimNwpWifiJoinMs) return SL_STATUS_TIMEOUT;
    osDelay(kSimNwpWifiJoinMs);

    std::string ssid(reinterpret_cast<const char*>(configuration->ssid.value),
                     configuration->ssid.length < 32 ? configuration->ssid.length : 32);
    std::string passphrase;
    auto it = kit().credentials.find(configuration->credential_id);
    // An unknown credential id leaves the passphrase empty, which does for an open access point
    // but not for a secured one.
    if (it != kit().credentials.end()) passphrase.assign(it->second.data.begin(), it->second.data.end());

    // Both hooks go in before the join, so a loss or a frame right after it is not missed. Posting
    // the loss moves the firmware's callback to the event thread.
    sim_wifi_set_listener({[] { sim_nwp_post(connection_lost, nullptr); }});
    sim_wifi_air_set_station_rx(station_rx);
    // The join outcomes already have the values of kit statuses, so they are returned
    // untranslated, such as 0x10003 for an unknown SSID.
    return sim_wifi_join(ssid, (uint8_t)configuration->security, passphrase);
}

extern "C" sl_status_t sl_wifi_disconnect(sl_wifi_interface_t interface) {
    Command command("sl_wifi_disconnect");
    if (command.status != SL_STATUS_OK) return command.status;
    sim_wifi_leave();
    return SL_STATUS_OK;
}

extern "C" sl_status_t sl_wifi_send_raw_data_frame(sl_wifi_interface_t interface, const void* data,
                                                   uint16_t data_length) {
    if (data == nullptr) return SL_STATUS_NULL_POINTER;
    // Not logged as a command: frames are too many for the call log.
    if (!sim_nwp_is_booted()) return SL_STATUS_NOT_INITIALIZED;
    // SL_STATUS_FAIL covers both a station that is not joined and a length the air refuses.
    return sim_wifi_air_station_send(static_cast<const uint8_t*>(data), data_length) ? SL_STATUS_OK
                                                                                     : SL_STATUS_FAIL;
}
