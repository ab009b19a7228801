// Channel 1, Wi-Fi: the 168-byte request the main controller sends and the 1016-byte response it gets
// back, little-endian at fixed offsets.
//
// Request: type u8 @0, reserved @1-3, then the connect request (read by Connect only): ssid[34] @4
// (NUL-terminated, at most 32 characters used), passphrase[64] @38 (NUL-terminated when shorter),
// security u8 @102, reserved @103, IP settings @104: mgmt u8, type u8, reserved[2], ip4 address,
// gateway, mask (4 bytes each, @108), ip6 local, global, gateway (16 bytes each, @120).
//
// Response: type answered u8 @0, status u8 @1, reserved @2-3, then by type: Init the MAC @4-9 (Ok and
// AlreadyInitialized); Scan 28 entries of {ssid[34], security u8, rssi u8} from @4 and the count u8
// @1012; GetInfo ssid[34] @4, security @38, the IP settings @40-103, state @104. The firmware reuses
// one response buffer and writes only the fields of the answer, so every other byte is stale.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mainctl::wifi {

constexpr uint8_t kChannel = 1;
constexpr size_t kRequestSize = 168;
constexpr size_t kResponseSize = 1016;
constexpr size_t kSsidField = 34;
constexpr size_t kSsidMax = 32;
constexpr size_t kPassphraseMax = 64;
constexpr size_t kScanMax = 28;

enum RequestType : uint8_t {
    kInit = 0,
    kDeinit = 1,
    kScan = 2,
    kConnect = 3,
    kDisconnect = 4,
    kGetInfo = 5,
};

enum Status : uint8_t {
    kOk = 0,
    kError = 1,
    kNotInitialized = 2,
    kAlreadyInitialized = 3,
    kFailedToInitialize = 4,
    kAlreadyConnected = 5,
    kAccessPointNotFound = 6,
    kNotValidForThisCommand = 7,
};

enum State : uint8_t { kStateDeinit = 0, kStateDown = 1, kStateUp = 2 };

// Security modes 0 (open) to 10, as the names below give them.
constexpr uint8_t kSecurityOpen = 0;
constexpr uint8_t kSecurityWpa2 = 2;
constexpr uint8_t kSecurityMax = 10;

enum IpManagement : uint8_t { kIpStatic = 0, kIpDynamic = 1 };
enum IpType : uint8_t { kIpV4 = 0, kIpV6 = 1 };

using MacAddress = std::array<uint8_t, 6>;
using Ipv4 = std::array<uint8_t, 4>;
using Ipv6 = std::array<uint8_t, 16>;

struct IpConfig {
    uint8_t mgmt = kIpDynamic;
    uint8_t type = kIpV6;
    Ipv4 ip4_address{}, ip4_gateway{}, ip4_mask{};
    Ipv6 ip6_local{}, ip6_global{}, ip6_gateway{};
};

struct ConnectRequest {
    std::string ssid;
    std::string passphrase;  // ignored for open
    uint8_t security = kSecurityWpa2;
    IpConfig ip;
};

struct ScanResult {
    std::string ssid;
    uint8_t security = 0;
    uint8_t rssi = 0;  // the radio's magnitude: 40 is -40 dBm
};

struct Info {
    State state = kStateDeinit;
    // Meaningful only when Up.
    std::string ssid;
    uint8_t security = 0;
    IpConfig ip;
};

// A response as received: its type, its status and the whole 1016 bytes for the readers below.
struct Response {
    uint8_t type = 0;
    uint8_t status = 0;
    std::vector<uint8_t> bytes;
};

// A request without a payload (every type but Connect).
std::vector<uint8_t> encode_request(RequestType type);
// Nothing, with the reason in *error, for an SSID that is empty or longer than 32 characters, a
// passphrase longer than 64 bytes, a security mode above 10 or IP values outside their ranges.
std::optional<std::vector<uint8_t>> encode_connect(const ConnectRequest& request, std::string* error);

// Nothing for a frame that is not 1016 bytes.
std::optional<Response> decode_response(const std::vector<uint8_t>& frame);
MacAddress read_mac(const Response& response);
// The entries the count gives, at most 28.
std::vector<ScanResult> read_scan(const Response& response);
Info read_info(const Response& response);

// "ok", "error", "not initialized", ...; "status N" for a value outside the table.
std::string status_text(uint8_t status);
// "deinit", "down", "up"; "state N" otherwise.
std::string state_name(uint8_t state);
// open, wpa, wpa2, wep, wpa-enterprise, wpa2-enterprise, wpa-wpa2, wpa3, wpa3-transition,
// wpa3-enterprise, wpa3-transition-enterprise; "security N" otherwise.
std::string security_name(uint8_t security);
std::optional<uint8_t> parse_security(const std::string& name);

std::string mac_text(const MacAddress& mac);
std::string ipv4_text(const Ipv4& address);
std::string ipv6_text(const Ipv6& address);

// What mainctl prints: the scan table (header and one row per network, in the given order) and the
// lines of info, each line ending in a newline.
std::string scan_table(const std::vector<ScanResult>& results);
std::string info_lines(const Info& info);

}  // namespace mainctl::wifi
