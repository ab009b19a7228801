// Channel 5, Bluetooth Low Energy: the frames the main controller sends and the ones it gets back.
// Every frame is an 8-byte header {frame_type, command, service_index, reserved, data_size (u32 LE)}
// and data_size bytes; at most 503 bytes in all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mainctl::ble {

constexpr uint8_t kChannel = 5;
enum FrameType : uint8_t { kRequest = 0, kResponse = 1, kNotification = 2 };
enum Command : uint8_t {
    kEnable = 0,
    kDisable = 1,
    kGetStatus = 2,
    kServiceInit = 3,
    kServiceRead = 4,
    kServiceWrite = 5,
    kServiceNotify = 6,
};
constexpr size_t kHeaderSize = 8;
constexpr size_t kFrameMax = 503;
constexpr size_t kServiceFrameMax = 70;
constexpr uint8_t kServiceCount = 4;

struct Frame {
    uint8_t type = 0, command = 0, service = 0, reserved = 0;
    std::vector<uint8_t> data;
};

std::vector<uint8_t> encode(const Frame& frame);
// Nothing when the bytes are shorter than the header or than the size it gives.
std::optional<Frame> decode(const std::vector<uint8_t>& bytes);

// "deviceinfo", "battery", "uart", "hm10" or 0 to 3.
std::optional<uint8_t> parse_service(const std::string& text);
const char* service_name(uint8_t service);
const char* state_name(uint8_t state);
// GetStatus's answer as mainctl prints it: "state: N NAME", and for 0 (what the firmware reports
// whatever its radio does) "state: 0 (the firmware reports no state)".
std::string status_line(const std::vector<uint8_t>& data);
// How many characteristics a service has (indexes 0 to count-1); 0 for an unknown service.
uint8_t characteristic_count(uint8_t service);
// The ServiceInit answer's reserved byte.
const char* init_result_text(uint8_t result);
// The init result of a malformed frame or value.
constexpr uint8_t kInitRefused = 3;

// A characteristic value: {index, size, bytes}, as ServiceNotify carries it and a ServiceWrite
// notification brings it; ServiceInit carries a count and several.
struct Value {
    uint8_t index;
    std::vector<uint8_t> bytes;
};
std::vector<uint8_t> encode_values(const std::vector<Value>& values);  // with the count
std::vector<uint8_t> encode_value(const Value& value);                 // without
std::optional<Value> decode_value(const std::vector<uint8_t>& data);

}  // namespace mainctl::ble
