// Channel 2 from the firmware: Ethernet frames from the air, with no boundary of their own. The link
// carries at most 1019 bytes a frame, and the firmware hands a longer Ethernet frame to it whole, so
// it arrives as a 1019-byte link frame followed by the rest. The frames of one Ethernet frame come
// back to back (one thread of the firmware sends them all).
//
// So: a link frame shorter than 1019 bytes is a whole Ethernet frame. A 1019-byte one may go on; its
// length comes from its headers (IPv4 total length, IPv6 payload length + 40, ARP as it is, behind at
// most one 802.1Q tag), and the link frames that follow are joined until that length. What cannot be
// delimited that way (another EtherType, a length field that makes no sense, a continuation that does
// not end exactly at the length) is dropped and counted; a frame that fails to continue a pending one
// is then taken as the start of the next, since it may well be one (after a frame lost on the link).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace mainctl {

constexpr uint8_t kWifiDataChannel = 2;
// The longest Ethernet frame the firmware forwards (with one 802.1Q tag, without the check sequence).
constexpr size_t kEthernetMax = 1518;
constexpr size_t kEthernetHeader = 14;

struct ReassemblyStats {
    uint64_t frames = 0;          // Ethernet frames handed on
    uint64_t joined = 0;          // of those, made of more than one link frame
    uint64_t dropped_frames = 0;  // link frames thrown away
    uint64_t dropped_bytes = 0;
};

class EthReassembler {
  public:
    using Sink = std::function<void(const uint8_t* frame, size_t size)>;

    explicit EthReassembler(Sink sink) : sink_(std::move(sink)) {}

    // One channel-2 link frame, in the order received.
    void push(const uint8_t* data, size_t size);
    // Forgets a frame half received (the link restarted).
    void reset();
    ReassemblyStats stats() const { return stats_; }
    // Whether a 1019-byte frame waits for its continuation.
    bool pending() const { return !pending_.empty(); }

    // The length of the Ethernet frame whose first 1019 bytes are `head`, from its headers; 0 when
    // they do not tell.
    static size_t frame_length(const uint8_t* head, size_t size);

  private:
    void start(const uint8_t* data, size_t size);
    void emit(const uint8_t* data, size_t size, bool joined);
    void drop(size_t frames, size_t bytes);

    Sink sink_;
    std::vector<uint8_t> pending_;
    size_t expected_ = 0;
    size_t pending_frames_ = 0;
    ReassemblyStats stats_;
};

}  // namespace mainctl
