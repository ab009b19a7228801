// The Wi-Fi requests as the main controller makes them on channel 1: one request at a time, then
// wait for its response. The firmware answers a request only once the previous one is answered (a
// Connect can take minutes, a Scan seconds), so the client never sends while one is outstanding.
//
//     mainctl::wifi::Client client(mc.link());
//     std::string error;
//     auto r = client.init(&error);          // nothing: no answer in time, the reason in error
//     if (r && r->status == wifi::kOk) ... wifi::read_mac(*r)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "link.h"
#include "wifi_codec.h"

namespace mainctl::wifi {

// How long each request waits for its answer by default.
constexpr uint32_t kInitMs = 10000;  // boots the network processor
constexpr uint32_t kScanMs = 10000;
constexpr uint32_t kConnectMs = 60000;  // up to three joins
constexpr uint32_t kShortMs = 5000;     // Deinit, Disconnect, GetInfo

class Client {
  public:
    explicit Client(Link& link) : link_(link) {}

    // Each returns the response (whatever its status), or nothing with a one-line reason.
    std::optional<Response> init(std::string* error, uint32_t timeout_ms = kInitMs);
    std::optional<Response> deinit(std::string* error, uint32_t timeout_ms = kShortMs);
    std::optional<Response> scan(std::string* error, uint32_t timeout_ms = kScanMs);
    // The passphrase goes to the firmware only; the request's bytes are wiped once sent.
    std::optional<Response> connect(const ConnectRequest& request, std::string* error,
                                    uint32_t timeout_ms = kConnectMs);
    std::optional<Response> disconnect(std::string* error, uint32_t timeout_ms = kShortMs);
    std::optional<Response> info(std::string* error, uint32_t timeout_ms = kShortMs);

    // Sends a 168-byte request and waits for the response of the same type. Answers left over
    // from an earlier caller (another type, or queued before this request) are skipped.
    std::optional<Response> exchange(std::vector<uint8_t>& request, std::string* error, uint32_t timeout_ms);

  private:
    Link& link_;
};

}  // namespace mainctl::wifi
