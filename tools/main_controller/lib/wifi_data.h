// Channel 2, Wi-Fi data, as the main controller's bridge carries it: Ethernet frames of at most
// 1019 bytes to the air, one link frame each (the firmware sends each link frame to the air as one
// Ethernet frame, so anything longer cannot go), and frames from the air reassembled.
#pragma once

#include <atomic>
#include <cstdint>

#include "eth_reassembly.h"
#include "link.h"

namespace mainctl::wifi {

struct DataStats {
    uint64_t sent = 0;         // frames to the air
    uint64_t too_long = 0;     // frames over 1019 bytes, not sent
    uint64_t send_failed = 0;  // frames the link did not take in time
    ReassemblyStats received;  // frames from the air
};

class DataPath {
  public:
    // Takes channel 2's receiver: each frame from the air goes to `to_host`, with the link's lock
    // held (it must not wait).
    DataPath(Link& link, EthReassembler::Sink to_host);
    // Gives channel 2 back to the link's queue.
    ~DataPath();
    DataPath(const DataPath&) = delete;
    DataPath& operator=(const DataPath&) = delete;

    // One Ethernet frame to the air: false when it is too long or the link did not take it in time.
    bool send(const uint8_t* frame, size_t size, uint32_t timeout_ms);
    DataStats stats();

  private:
    Link& link_;
    EthReassembler reassembler_;  // under the link's lock
    std::atomic<uint64_t> sent_{0}, too_long_{0}, send_failed_{0};
};

}  // namespace mainctl::wifi
