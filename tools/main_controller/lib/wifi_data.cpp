/*
 * Passes outgoing Ethernet frames to one link channel, counting each outcome, and feeds that
 * channel's incoming data to a reassembler.
 */
#include "wifi_data.h"

#include <mutex>

#include "frame.h"

namespace mainctl::wifi {

DataPath::DataPath(Link& link, EthReassembler::Sink to_host) : link_(link), reassembler_(std::move(to_host)) {
    link_.set_receiver(kWifiDataChannel, [this](const Frame& frame) {
        reassembler_.push(frame.data.data(), frame.data.size());
    });
}

DataPath::~DataPath() {
    // The receiver captures `this`, so it is removed before `reassembler_` is destroyed.
    link_.set_receiver(kWifiDataChannel, {});
}

bool DataPath::send(const uint8_t* frame, size_t size, uint32_t timeout_ms) {
    if (size > kFrameDataMax) {
        too_long_++;
        return false;
    }
    if (!link_.send(kWifiDataChannel, frame, size, timeout_ms)) {
        send_failed_++;
        return false;
    }
    sent_++;
    return true;
}

DataStats DataPath::stats() {
    DataStats s;
    s.sent = sent_;
    s.too_long = too_long_;
    s.send_failed = send_failed_;
    // Guards only the reassembler's counters; the atomics above are read one by one, so a
    // concurrent send can fall between them.
    std::lock_guard<std::recursive_mutex> lock(link_.mutex());
    s.received = reassembler_.stats();
    return s;
}

}  // namespace mainctl::wifi
