// The key-backup channel (6) as the main controller runs it: back up the network processor's whole
// key area (0x0000-0x4FFF), restore it block by block, wipe it. Requests and replies are 524-byte
// records {cmd u32, address u32, data_size u32, data[512]}, little-endian.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link.h"

namespace mainctl::keys {

constexpr uint8_t kChannel = 6;
constexpr size_t kAreaSize = 0x5000;
constexpr size_t kBlockSize = 512;
constexpr size_t kRecordSize = 12 + kBlockSize;

enum Cmd : uint32_t {
    kRead = 0,
    kWrite = 1,
    kNwpInit = 2,
    kNwpDeinit = 3,
    kUserDataWipe = 4,
    kAsk = 5,
    kNack = 6,
    kError = 0xFFFFFFFF,
};

struct Record {
    uint32_t cmd = 0;
    uint32_t address = 0;
    uint32_t data_size = 0;
    std::vector<uint8_t> data;  // data_size bytes
};

std::vector<uint8_t> encode(uint32_t cmd, uint32_t address = 0, const uint8_t* data = nullptr,
                            size_t size = 0);
// A reply as received; nothing for a frame that is not a whole record.
std::optional<Record> decode(const std::vector<uint8_t>& frame);

// Each returns false with a one-line reason in *error.
bool backup(Link& link, std::vector<uint8_t>* area, std::string* error);
// Refuses an area that is not kAreaSize bytes before sending anything. `written`, when given,
// follows the bytes written back so far.
bool restore(Link& link, const std::vector<uint8_t>& area, std::string* error,
             std::atomic<size_t>* written = nullptr);
// An address of the area as the failure lines give it: "0x0200".
std::string address_text(uint32_t address);
bool wipe(Link& link, std::string* error);

}  // namespace mainctl::keys
