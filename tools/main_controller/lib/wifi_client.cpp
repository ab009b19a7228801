// One Wi-Fi request at a time over the link, each waiting for its response.
#include "wifi_client.h"

#include <algorithm>

namespace mainctl::wifi {
namespace {

// Zeroes bytes in a way the compiler keeps: they held a passphrase.
void wipe(std::vector<uint8_t>& bytes) {
    // Plain stores to a buffer that is about to be freed may be optimised away as dead; writing
    // through a volatile pointer forces each one out.
    volatile uint8_t* p = bytes.data();
    for (size_t i = 0; i < bytes.size(); i++) p[i] = 0;
}

// The table is indexed by the request's wire type, so its order must follow RequestType. A type of
// 6 or more yields the generic word instead of reading past the end.
const char* request_name(uint8_t type) {
    static const char* const names[] = {"Init", "Deinit", "Scan", "Connect", "Disconnect", "GetInfo"};
    return type < std::size(names) ? names[type] : "request";
}

}  // namespace

std::optional<Response> Client::exchange(std::vector<uint8_t>& request, std::string* error,
                                         uint32_t timeout_ms) {
    // Read before the wipe below, which zeroes byte 0 too; read afterwards, the type would be 0
    // and match kInit.
    const uint8_t type = request[0];
    // Answers nobody waits for any more (a caller that gave up) must not pass for this one's.
    while (link_.receive(kChannel, 0)) {
    }
    const bool sent =
        link_.send(kChannel, request.data(), request.size(), std::min<uint32_t>(timeout_ms, 5000));
    // Done before the result is checked, so a failed send leaves no passphrase in the buffer
    // either. The caller's vector keeps its size but comes back all zeros and cannot be sent
    // again.
    wipe(request);
    if (!sent) {
        *error = std::string("the firmware did not take the ") + request_name(type) + " request";
        return std::nullopt;
    }
    // One deadline covers the whole wait, so skipped frames don't extend it. The cast matters:
    // 60000 ms is 60000000000 ns, beyond 32 bits.
    const uint64_t deadline = link_.now_ns() + (uint64_t)timeout_ms * 1000000;
    for (;;) {
        const uint64_t now = link_.now_ns();
        // Rounds up, so 1 ns left still waits 1 ms instead of giving up early. The first test
        // keeps the unsigned subtraction from wrapping once the deadline has passed.
        const uint32_t left = now >= deadline ? 0 : (uint32_t)((deadline - now + 999999) / 1000000);
        auto frame = left == 0 ? std::nullopt : link_.receive(kChannel, left);
        if (!frame) {
            *error = std::string("no answer to ") + request_name(type) + " within " +
                     std::to_string(timeout_ms) + " ms";
            return std::nullopt;
        }
        auto response = decode_response(*frame);
        // A frame of the wrong size or for another request type is dropped, and the loop waits on
        // with the time that remains.
        if (response && response->type == type) return response;
    }
}

std::optional<Response> Client::init(std::string* error, uint32_t timeout_ms) {
    // A named vector, built afresh for each call, because exchange takes it by non-const reference
    // and zeroes it.
    auto request = encode_request(kInit);
    return exchange(request, error, timeout_ms);
}

std::optional<Response> Client::deinit(std::string* error, uint32_t timeout_ms) {
    auto request = encode_request(kDeinit);
    return exchange(request, error, timeout_ms);
}

std::optional<Response> Client::scan(std::string* error, uint32_t timeout_ms) {
    auto request = encode_request(kScan);
    return exchange(request, error, timeout_ms);
}

std::optional<Response> Client::connect(const ConnectRequest& request, std::string* error,
                                        uint32_t timeout_ms) {
    // Invalid settings end here with the encoder's reason in error, and nothing is sent.
    auto bytes = encode_connect(request, error);
    if (!bytes) return std::nullopt;
    return exchange(*bytes, error, timeout_ms);
}

std::optional<Response> Client::disconnect(std::string* error, uint32_t timeout_ms) {
    auto request = encode_request(kDisconnect);
    return exchange(request, error, timeout_ms);
}

std::optional<Response> Client::info(std::string* error, uint32_t timeout_ms) {
    auto request = encode_request(kGetInfo);
    return exchange(request, error, timeout_ms);
}

}  // namespace mainctl::wifi
