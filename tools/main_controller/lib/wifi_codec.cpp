// The Wi-Fi channel's records, written from their wire layout.
#include "wifi_codec.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace mainctl::wifi {
namespace {

// The request fields fit without overlap: SSID in 4-37, passphrase in 38-101, security at 102, and
// 64 bytes of IP settings from 104 that end exactly at kRequestSize, 168.
constexpr size_t kSsidAt = 4;
constexpr size_t kPassphraseAt = 38;
constexpr size_t kSecurityAt = 102;
constexpr size_t kRequestIpAt = 104;

// From here on the offsets are for responses. Several start at 4 because the layouts share the
// same bytes; the response's type decides which one applies.
constexpr size_t kMacAt = 4;
constexpr size_t kScanEntryAt = 4;
constexpr size_t kScanEntrySize = 36;
// Follows directly after the entries: 4 + 28 * 36 = 1012.
constexpr size_t kScanCountAt = 1012;
constexpr size_t kInfoSsidAt = 4;
constexpr size_t kInfoSecurityAt = 38;
constexpr size_t kInfoIpAt = 40;
constexpr size_t kInfoStateAt = 104;

// Offsets inside the 64-byte IP settings.
constexpr size_t kIpMgmt = 0, kIpType = 1, kIp4Address = 4, kIp4Gateway = 8, kIp4Mask = 12, kIp6Local = 16,
                 kIp6Global = 32, kIp6Gateway = 48;

// Indexed by the status byte, so the order must follow the Status enum.
const char* const kStatusTexts[] = {
    "ok",
    "error",
    "not initialized",
    "already initialized",
    "failed to initialize",
    "already connected",
    "access point not found",
    "not valid for this command",
};

// The position is the wire value, in both directions: security_name indexes the table and
// parse_security returns the index. Inserting a name in the middle would renumber the modes after
// it; the last index must stay equal to kSecurityMax.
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

const char* const kStateNames[] = {"deinit", "down", "up"};

// N comes from the array type, so the field width can't disagree with the value. There is no
// bounds check: the caller guarantees at + N bytes. The furthest write is the IPv6 gateway, 104 +
// 48 + 16 = 168, the exact end of a request.
template <size_t N>
void put(std::vector<uint8_t>& out, size_t at, const std::array<uint8_t, N>& bytes) {
    std::copy(bytes.begin(), bytes.end(), out.begin() + at);
}

// The reverse of put, with the same duty on the caller. Responses that came through
// decode_response are long enough for every offset used here.
template <size_t N>
std::array<uint8_t, N> get(const std::vector<uint8_t>& in, size_t at) {
    std::array<uint8_t, N> bytes;
    std::copy(in.begin() + at, in.begin() + at + N, bytes.begin());
    return bytes;
}

// A NUL-terminated text field; a field without a NUL ends with the field.
std::string text_field(const std::vector<uint8_t>& in, size_t at, size_t size) {
    const auto begin = in.begin() + at;
    // Without a NUL, find returns the end of the field, so the text never runs into the next one.
    return std::string(begin, std::find(begin, begin + size, 0));
}

// Takes the 64-byte block as it is; mgmt and type may hold values outside their enums, which
// info_lines prints as numbers. For GetInfo it spans bytes 40 to 103, just before the state.
IpConfig read_ip(const std::vector<uint8_t>& in, size_t at) {
    IpConfig ip;
    ip.mgmt = in[at + kIpMgmt];
    ip.type = in[at + kIpType];
    ip.ip4_address = get<4>(in, at + kIp4Address);
    ip.ip4_gateway = get<4>(in, at + kIp4Gateway);
    ip.ip4_mask = get<4>(in, at + kIp4Mask);
    ip.ip6_local = get<16>(in, at + kIp6Local);
    ip.ip6_global = get<16>(in, at + kIp6Global);
    ip.ip6_gateway = get<16>(in, at + kIp6Gateway);
    return ip;
}

// Names and SSIDs come from the air: bytes that would upset a terminal are shown as \xNN.
std::string printable(const std::string& text) {
    std::string out;
    // Unsigned matters: a negative char would be sign-extended and print as ffffffc3 rather than
    // c3. Non-ASCII text is escaped byte by byte, so a UTF-8 é shows as \xc3\xa9.
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += (char)c;
        } else {
            // A backslash, an x, two hex digits and the NUL.
            char escaped[5];
            std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
            out += escaped;
        }
    }
    return out;
}

// Text as wide as the column or wider is not cut but gets one space, so the next column stays
// separate. An SSID of 32 escaped bytes takes 128 characters and pushes its row to the right.
std::string padded(const std::string& text, size_t width) {
    return text + std::string(text.size() < width ? width - text.size() : 1, ' ');
}

}  // namespace

std::vector<uint8_t> encode_request(RequestType type) {
    // The zero fill does real work: it clears the reserved bytes, and it terminates the SSID and
    // any shorter passphrase that encode_connect copies in without a NUL.
    std::vector<uint8_t> out(kRequestSize, 0);
    out[0] = type;
    return out;
}

std::optional<std::vector<uint8_t>> encode_connect(const ConnectRequest& request, std::string* error) {
    // This limit also bounds the memcpy below: 32 characters in a 34-byte field leave at least two
    // zero bytes at the end.
    if (request.ssid.empty() || request.ssid.size() > kSsidMax) {
        *error = "an SSID has 1 to " + std::to_string(kSsidMax) + " characters";
        return std::nullopt;
    }
    // The field is NUL-terminated, so an embedded NUL would cut the name short for its reader.
    if (request.ssid.find('\0') != std::string::npos) {
        *error = "an SSID cannot hold a NUL";
        return std::nullopt;
    }
    if (request.security > kSecurityMax) {
        *error = "security mode " + std::to_string(request.security) + " is not one of 0 to 10";
        return std::nullopt;
    }
    // For an open network the passphrase is neither checked nor copied, so its field stays zero
    // whatever the caller left in it.
    const bool open = request.security == kSecurityOpen;
    // Exactly 64 bytes is allowed and fills the field with no NUL; one more would run past it
    // towards the security byte at 102.
    if (!open && request.passphrase.size() > kPassphraseMax) {
        *error = "a passphrase has at most " + std::to_string(kPassphraseMax) + " characters";
        return std::nullopt;
    }
    if (request.ip.mgmt > kIpDynamic || request.ip.type > kIpV6) {
        *error = "the IP settings are neither static nor dynamic, IPv4 nor IPv6";
        return std::nullopt;
    }
    std::vector<uint8_t> out = encode_request(kConnect);
    std::memcpy(out.data() + kSsidAt, request.ssid.data(), request.ssid.size());
    if (!open) std::memcpy(out.data() + kPassphraseAt, request.passphrase.data(), request.passphrase.size());
    out[kSecurityAt] = request.security;
    // Both address families are written whatever the type says; those the caller did not set are
    // zeros by default.
    const size_t ip = kRequestIpAt;
    out[ip + kIpMgmt] = request.ip.mgmt;
    out[ip + kIpType] = request.ip.type;
    put(out, ip + kIp4Address, request.ip.ip4_address);
    put(out, ip + kIp4Gateway, request.ip.ip4_gateway);
    put(out, ip + kIp4Mask, request.ip.ip4_mask);
    put(out, ip + kIp6Local, request.ip.ip6_local);
    put(out, ip + kIp6Global, request.ip.ip6_global);
    put(out, ip + kIp6Gateway, request.ip.ip6_gateway);
    return out;
}

std::optional<Response> decode_response(const std::vector<uint8_t>& frame) {
    // The exact size check is what lets the readers below index fixed offsets without checks of
    // their own. Type and status are passed on unjudged.
    if (frame.size() != kResponseSize) return std::nullopt;
    Response r;
    r.type = frame[0];
    r.status = frame[1];
    r.bytes = frame;
    return r;
}

MacAddress read_mac(const Response& response) {
    // Meaningful only for an Init answer; in a Scan or GetInfo answer the same bytes belong to an
    // SSID.
    return get<6>(response.bytes, kMacAt);
}

std::vector<ScanResult> read_scan(const Response& response) {
    // The count is a raw byte, up to 255, and only 28 entries exist. With the clamp the last entry
    // starts at 4 + 36 * 27 = 976 and ends at 1011.
    const size_t count = std::min<size_t>(response.bytes[kScanCountAt], kScanMax);
    std::vector<ScanResult> results(count);
    for (size_t i = 0; i < count; i++) {
        // Entry 2, for example, starts at 4 + 72 = 76, with its security at 110 and its signal at
        // 111.
        const size_t at = kScanEntryAt + kScanEntrySize * i;
        results[i].ssid = text_field(response.bytes, at, kSsidField);
        results[i].security = response.bytes[at + kSsidField];
        results[i].rssi = response.bytes[at + kSsidField + 1];
    }
    return results;
}

Info read_info(const Response& response) {
    Info info;
    // Not range-checked: State has a fixed uint8_t base, so any byte survives the cast, and
    // state_name prints an unknown one as a number.
    info.state = (State)response.bytes[kInfoStateAt];
    info.ssid = text_field(response.bytes, kInfoSsidAt, kSsidField);
    info.security = response.bytes[kInfoSecurityAt];
    info.ip = read_ip(response.bytes, kInfoIpAt);
    return info;
}

std::string status_text(uint8_t status) {
    if (status < std::size(kStatusTexts)) return kStatusTexts[status];
    return "status " + std::to_string(status);
}

std::string state_name(uint8_t state) {
    if (state < std::size(kStateNames)) return kStateNames[state];
    return "state " + std::to_string(state);
}

std::string security_name(uint8_t security) {
    if (security < std::size(kSecurityNames)) return kSecurityNames[security];
    return "security " + std::to_string(security);
}

// Matches the whole name, case included: "wpa2" gives 2, "WPA2" nothing. The numeric fallback of
// security_name is not read back.
std::optional<uint8_t> parse_security(const std::string& name) {
    for (size_t i = 0; i < std::size(kSecurityNames); i++) {
        if (name == kSecurityNames[i]) return (uint8_t)i;
    }
    return std::nullopt;
}

std::string mac_text(const MacAddress& mac) {
    // Six pairs of digits, five colons and the NUL make 18.
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

std::string ipv4_text(const Ipv4& address) {
    char text[INET_ADDRSTRLEN];
    // inet_ntop takes the bytes in network order, so they pass through unswapped: {192, 168, 1,
    // 20} reads 192.168.1.20.
    return inet_ntop(AF_INET, address.data(), text, sizeof(text)) ? text : "?";
}

std::string ipv6_text(const Ipv6& address) {
    char text[INET6_ADDRSTRLEN];
    return inet_ntop(AF_INET6, address.data(), text, sizeof(text)) ? text : "?";
}

std::string scan_table(const std::vector<ScanResult>& results) {
    std::string out = padded("SSID", kSsidField) + padded("SECURITY", 20) + "RSSI\n";
    for (const ScanResult& r : results) {
        // The minus sign is added here because rssi holds a magnitude: 40 prints as -40, and 0 is
        // kept from becoming "-0". The SSID is escaped before padding, so the width counts what is
        // really shown.
        out += padded(printable(r.ssid), kSsidField) + padded(security_name(r.security), 20) +
               (r.rssi == 0 ? "0" : "-" + std::to_string(r.rssi)) + "\n";
    }
    return out;
}

std::string info_lines(const Info& info) {
    std::string out = "state: " + state_name(info.state) + "\n";
    // Only an Up answer carries the rest; the other bytes are left from earlier answers.
    if (info.state != kStateUp) return out;
    out += "ssid: " + printable(info.ssid) + "\n";
    out += "security: " + security_name(info.security) + "\n";
    const std::string mgmt = info.ip.mgmt == kIpStatic    ? "static"
                             : info.ip.mgmt == kIpDynamic ? "dynamic"
                                                          : "mode " + std::to_string(info.ip.mgmt);
    // The firmware reports the IPv4 address of the stored profile, or its IPv6 global one and the
    // interface's own link-local one; it does not write the others.
    if (info.ip.type == kIpV4) {
        out += "ip: " + mgmt + " ipv4\n";
        out += "ipv4 address: " + ipv4_text(info.ip.ip4_address) + "\n";
        out += "ipv4 gateway: -\nipv4 mask: -\n";
    } else if (info.ip.type == kIpV6) {
        out += "ip: " + mgmt + " ipv6\n";
        // An all-zero link-local address counts as absent and prints as a dash rather than "::".
        const bool local = info.ip.ip6_local != Ipv6{};
        out += "ipv6 local: " + (local ? ipv6_text(info.ip.ip6_local) : std::string("-")) + "\n";
        out += "ipv6 global: " + ipv6_text(info.ip.ip6_global) + "\n";
        out += "ipv6 gateway: -\n";
    } else {
        // With an unknown type neither family can be trusted to be filled in, so only the number
        // is shown.
        out += "ip: " + mgmt + " type " + std::to_string(info.ip.type) + "\n";
    }
    return out;
}

}  // namespace mainctl::wifi
