// A peer on the air beside the station, for tests of what the firmware's network stack answers over
// Wi-Fi: IPv6 frames from the peer's link-local address to the station's, and the frames the station
// sent the peer. Each link-local address is made from its owner's MAC.
#pragma once

#include <stdint.h>
#include <string.h>

#include <gtest/gtest.h>

#include <vector>

#include <sim_nwp.h>
#include <tovi/core/kernel.h>

#include "sim_nwp_wifi.h"
#include "sim_wifi.h"

namespace wifi_test {

inline const SimWifiMac kStation = {0x02, 0x54, 0x56, 0x00, 0x00, 0x01};
inline const SimWifiMac kPeer = {0x02, 0x99, 0x00, 0x00, 0x00, 0x07};
inline const uint8_t kOurLinkLocal[16] = {0xfe, 0x80, 0,    0,    0,    0,    0,    0,
                                          0x00, 0x54, 0x56, 0xff, 0xfe, 0x00, 0x00, 0x01};
inline const uint8_t kPeerLinkLocal[16] = {0xfe, 0x80, 0,    0,    0,    0,    0,    0,
                                           0x00, 0x99, 0x00, 0xff, 0xfe, 0x00, 0x00, 0x07};

// The frames the station sent the peer, oldest first.
inline std::vector<std::vector<uint8_t>> to_peer;

// The air with the station's MAC on the processor, one open access point "Cafe" on channel 1, and the
// peer hearing what the station sends.
inline void air_with_peer() {
    sim_nwp_set_mac_address(kStation.data());
    sim_nwp_wifi_reset();
    sim_wifi_ap_clear();
    sim_wifi_ap_add({"Cafe", {0x02, 0, 0, 0, 0, 1}, 1, -60, 0, "", false});
    sim_wifi_air_set_peer([](const uint8_t* f, size_t n) { to_peer.emplace_back(f, f + n); });
}

// An IPv6 frame from the peer's link-local address to ours carrying `payload` of protocol `next`,
// whose checksum sits at `checksum_at` within the payload.
inline std::vector<uint8_t> from_peer(uint8_t next, std::vector<uint8_t> payload, size_t checksum_at) {
    uint32_t sum = (uint32_t)payload.size() + next;
    for (int i = 0; i < 16; i += 2) {
        sum +=
            (kPeerLinkLocal[i] << 8 | kPeerLinkLocal[i + 1]) + (kOurLinkLocal[i] << 8 | kOurLinkLocal[i + 1]);
    }
    for (size_t i = 0; i < payload.size(); i += 2) {
        sum += payload[i] << 8 | (i + 1 < payload.size() ? payload[i + 1] : 0);
    }
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    payload[checksum_at] = (uint8_t)(~sum >> 8);
    payload[checksum_at + 1] = (uint8_t)~sum;

    std::vector<uint8_t> f(kStation.begin(), kStation.end());
    f.insert(f.end(), kPeer.begin(), kPeer.end());
    f.insert(f.end(),
             {0x86, 0xDD, 0x60, 0, 0, 0, (uint8_t)(payload.size() >> 8), (uint8_t)payload.size(), next, 255});
    f.insert(f.end(), kPeerLinkLocal, kPeerLinkLocal + 16);
    f.insert(f.end(), kOurLinkLocal, kOurLinkLocal + 16);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// A UDP header from port `from` to port `to` (its checksum left 0) and `data`.
inline std::vector<uint8_t> udp(uint16_t from, uint16_t to, const std::vector<uint8_t>& data) {
    const size_t length = 8 + data.size();
    std::vector<uint8_t> u = {(uint8_t)(from >> 8),
                              (uint8_t)from,
                              (uint8_t)(to >> 8),
                              (uint8_t)to,
                              (uint8_t)(length >> 8),
                              (uint8_t)length,
                              0,
                              0};
    u.insert(u.end(), data.begin(), data.end());
    return u;
}

// The station's IPv6 frames of protocol `next` to the peer.
inline std::vector<std::vector<uint8_t>> sent_to_peer(uint8_t next) {
    std::vector<std::vector<uint8_t>> found;
    for (const auto& f : to_peer) {
        if (f.size() >= 54 && f[12] == 0x86 && f[13] == 0xDD && f[20] == next) found.push_back(f);
    }
    return found;
}

// A UDP datagram the station sent the peer.
struct UdpToPeer {
    std::vector<uint8_t> frame;  // the whole Ethernet frame
    uint16_t from = 0, to = 0;   // its ports
    std::vector<uint8_t> data;   // what follows the UDP header

    bool to_peer_address() const { return memcmp(frame.data() + 38, kPeerLinkLocal, 16) == 0; }
};

// The peer sends `data` from its port `from` to the station's port `to`: the UDP datagrams the
// station sent the peer within 100 ms, the neighbour solicitation that comes first while the station
// does not know the peer's MAC answered.
inline std::vector<UdpToPeer> udp_from_peer(uint16_t from, uint16_t to, const std::vector<uint8_t>& data) {
    to_peer.clear();
    const auto datagram = from_peer(17, udp(from, to, data), 6);
    if (!sim_wifi_air_inject(datagram.data(), datagram.size())) {
        ADD_FAILURE() << "the air took no datagram";
        return {};
    }
    tovi_delay_ms(100);
    if (sent_to_peer(17).empty()) {
        if (sent_to_peer(58).empty()) {
            ADD_FAILURE() << "neither a datagram nor a neighbour solicitation";
            return {};
        }
        std::vector<uint8_t> na = {136, 0, 0, 0, 0x60, 0, 0, 0};
        na.insert(na.end(), kPeerLinkLocal, kPeerLinkLocal + 16);
        na.insert(na.end(), {2, 1});
        na.insert(na.end(), kPeer.begin(), kPeer.end());
        const auto advert = from_peer(58, na, 2);
        if (!sim_wifi_air_inject(advert.data(), advert.size())) {
            ADD_FAILURE() << "the air took no neighbour advertisement";
            return {};
        }
        tovi_delay_ms(100);
    }
    std::vector<UdpToPeer> found;
    for (const auto& f : sent_to_peer(17)) {
        UdpToPeer d{f};
        if (f.size() >= 62) {
            d.from = (uint16_t)(f[54] << 8 | f[55]);
            d.to = (uint16_t)(f[56] << 8 | f[57]);
            d.data.assign(f.begin() + 62, f.end());
        }
        found.push_back(d);
    }
    return found;
}

}  // namespace wifi_test
