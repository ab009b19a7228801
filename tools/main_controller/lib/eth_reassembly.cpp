// Finding where an Ethernet frame split over channel-2 link frames ends.
#include "eth_reassembly.h"

#include "frame.h"

namespace mainctl {
namespace {

constexpr uint16_t kIpv4 = 0x0800;
constexpr uint16_t kArp = 0x0806;
constexpr uint16_t kVlan = 0x8100;
constexpr uint16_t kIpv6 = 0x86DD;

uint16_t be16(const uint8_t* p) {
    return (uint16_t)(p[0] << 8 | p[1]);
}

}  // namespace

size_t EthReassembler::frame_length(const uint8_t* head, size_t size) {
    if (size < kEthernetHeader) return 0;
    size_t l2 = kEthernetHeader;
    // The EtherType follows two 6-byte addresses; a VLAN tag in its place moves the real one, and
    // all that follows, by 4 bytes.
    uint16_t type = be16(head + 12);
    if (type == kVlan) {
        l2 += 4;
        if (size < l2) return 0;
        type = be16(head + 16);
    }
    size_t length = 0;
    if (type == kIpv4) {
        if (size < l2 + 20) return 0;
        // The low four bits count 32-bit words: a first byte of 0x45 is version 4 with a header of
        // 5 * 4 = 20 bytes.
        const uint8_t version = head[l2] >> 4, header = (head[l2] & 15) * 4;
        const uint16_t total = be16(head + l2 + 2);
        if (version != 4 || header < 20 || total < header) return 0;
        length = l2 + total;
    } else if (type == kIpv6) {
        if (size < l2 + 40 || head[l2] >> 4 != 6) return 0;
        length = l2 + 40 + be16(head + l2 + 4);
    } else if (type == kArp) {
        // No length is read for ARP, so start() passes it on as received.
        length = size;
    } else {
        return 0;
    }
    return length <= kEthernetMax ? length : 0;
}

void EthReassembler::push(const uint8_t* data, size_t size) {
    if (pending_.empty()) {
        start(data, size);
        return;
    }
    const size_t need = expected_ - pending_.size();
    // An IPv4 total length of 1500 makes 1514 bytes expected; after the first 1019, a link frame
    // of exactly 495 completes it, and one of 400 does not.
    if (size == need || (size == kFrameDataMax && size < need)) {
        pending_.insert(pending_.end(), data, data + size);
        pending_frames_++;
        if (pending_.size() < expected_) return;
        // The sink reads straight from pending_, so reset() has to come after it.
        emit(pending_.data(), pending_.size(), true);
        reset();
        return;
    }
    // Not the rest of the pending frame: that one cannot be completed.
    drop(pending_frames_, pending_.size());
    // Needed before start(), which may fill the pending state anew. Clearing counts nothing, hence
    // the drop() before it.
    reset();
    start(data, size);
}

void EthReassembler::reset() {
    pending_.clear();
    expected_ = 0;
    pending_frames_ = 0;
}

void EthReassembler::start(const uint8_t* data, size_t size) {
    if (size < kEthernetHeader || size > kFrameDataMax) {
        drop(1, size);
        return;
    }
    if (size < kFrameDataMax) {
        emit(data, size, false);
        return;
    }
    const size_t length = frame_length(data, size);
    // Only a full link frame gets here. One whose headers give a length within it goes out whole,
    // a longer one waits in pending_ for push() to complete it.
    if (length == 0) {
        drop(1, size);
    } else if (length <= size) {
        emit(data, size, false);
    } else {
        pending_.assign(data, data + size);
        expected_ = length;
        pending_frames_ = 1;
    }
}

void EthReassembler::emit(const uint8_t* data, size_t size, bool joined) {
    stats_.frames++;
    if (joined) stats_.joined++;
    sink_(data, size);
}

void EthReassembler::drop(size_t frames, size_t bytes) {
    stats_.dropped_frames += frames;
    stats_.dropped_bytes += bytes;
}

}  // namespace mainctl
