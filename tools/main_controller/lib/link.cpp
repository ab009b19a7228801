#include "link.h"

#include <algorithm>

namespace mainctl {
namespace {

constexpr uint8_t kLeader1 = 0x55;
constexpr uint8_t kLeader2 = 0xAA;
constexpr uint64_t kMs = 1000000;
// The firmware clears its FIFOs after reading our 0xAA and receives again 100 ms later.
constexpr uint64_t kSettleNs = 105 * kMs;
// Longer than one handshake of the firmware (two phases of at most a second each) and its pause
// between initial attempts.
constexpr uint64_t kResyncRetryNs = 2600 * kMs;
// The firmware takes no bytes for this long: it is stuck or out of step.
constexpr uint64_t kStallNs = 2000 * kMs;
// A transport that refuses frames is asked again this often.
constexpr uint64_t kPollNs = 1 * kMs;
constexpr size_t kQueueLimit = 4096;

uint64_t deadline_after(uint64_t now, uint32_t timeout_ms) {
    return now + (uint64_t)timeout_ms * kMs;
}

}  // namespace

Link::Link(Transport& transport, bool one_thread) : transport_(transport), one_thread_(one_thread) {}

bool Link::handshake(uint32_t timeout_ms) {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    const uint64_t before = stats_.handshakes;
    const uint64_t deadline = deadline_after(now(), timeout_ms);
    request_resync();
    transport_.wait(lock, deadline, [&] { return stats_.handshakes > before && now() >= hold_until_ns_; });
    return stats_.handshakes > before && mode_ == Mode::Up;
}

bool Link::is_up() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return mode_ == Mode::Up && !resyncing_;
}

void Link::request_resync() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    resyncing_ = true;
    pulse();
}

void Link::pulse() {
    const uint64_t t = now();
    resync_retry_ns_ = t + kResyncRetryNs;
    if (!pulse_wanted_) pulse_wanted_since_ns_ = t;
    pulse_wanted_ = true;
    // A firmware that takes nothing for long gets the request anyway.
    if (transport_.drained() || t - pulse_wanted_since_ns_ >= kStallNs) {
        pulse_wanted_ = false;
        stats_.sync_requests++;
        transport_.pulse_sync();
    }
    rearm();
}

void Link::start_scan() {
    mode_ = Mode::Scan;
    assembled_ = 0;
    burst_size_ = 0;
    burst_end_ns_ = 0;
}

void Link::echo(uint8_t byte) {
    transport_.send(&byte, 1);
    if (byte != kLeader2) return;
    mode_ = Mode::Up;
    assembled_ = 0;
    resyncing_ = false;
    pulse_wanted_ = false;
    stalled_since_ns_ = 0;
    hold_until_ns_ = now() + kSettleNs;
    stats_.handshakes++;
    rearm();
    transport_.notify();
}

bool Link::send(uint8_t channel, const void* data, size_t size, uint32_t timeout_ms) {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t at = 0;
    do {
        const size_t chunk = std::min(size - at, kFrameDataMax);
        out_.push_back(encode_frame(channel, bytes + at, chunk));
        at += chunk;
    } while (at < size);
    pump();
    return flush_locked(lock, timeout_ms);
}

bool Link::flush_locked(std::unique_lock<std::recursive_mutex>& lock, uint32_t timeout_ms) {
    transport_.wait(lock, deadline_after(now(), timeout_ms), [&] { return out_.empty(); });
    return out_.empty();
}

bool Link::flush(uint32_t timeout_ms) {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    return flush_locked(lock, timeout_ms);
}

size_t Link::pending_frames() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return out_.size();
}

std::optional<std::vector<uint8_t>> Link::receive(uint8_t channel, uint32_t timeout_ms) {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    if (channel >= kChannelCount) return std::nullopt;
    auto& queue = queues_[channel];
    transport_.wait(lock, deadline_after(now(), timeout_ms), [&] { return !queue.empty(); });
    if (queue.empty()) return std::nullopt;
    std::vector<uint8_t> data = std::move(queue.front());
    queue.pop_front();
    return data;
}

void Link::set_receiver(uint8_t channel, Receiver receiver) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (channel < kChannelCount) receivers_[channel] = std::move(receiver);
}

void Link::set_monitor(Receiver monitor) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    monitor_ = std::move(monitor);
}

LinkStats Link::stats() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return stats_;
}

void Link::send_raw(const uint8_t* data, size_t size) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    transport_.send(data, size);
}

void Link::set_cts(bool ready) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    transport_.set_cts(ready);
}

void Link::restart() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    out_.clear();
    for (auto& queue : queues_) queue.clear();
    start_scan();
    resyncing_ = true;
    pulse();
    transport_.notify();
}

// ---- Transport side ----

void Link::on_bytes(const uint8_t* data, size_t size, uint64_t stamp_ns, uint64_t spacing_ns) {
    if (one_thread_) {
        bytes_in(data, size, stamp_ns, spacing_ns);
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    bytes_in(data, size, stamp_ns, spacing_ns);
}

void Link::bytes_in(const uint8_t* data, size_t size, uint64_t stamp_ns, uint64_t spacing_ns) {
    for (size_t i = 0; i < size; i++) byte_in(data[i], stamp_ns + i * spacing_ns);
}

void Link::byte_in(uint8_t byte, uint64_t stamp) {
    if (mode_ == Mode::Up) {
        last_stamp_ = stamp;
        if (assembled_ == 0 && byte == kLeader1) {
            // No channel is 0x55: where a frame would begin, it is the firmware starting a
            // handshake.
            start_scan();
            echo(byte);
            return;
        }
        assembly_[assembled_++] = byte;
        if (assembled_ == kFrameSize) frame_in();
        return;
    }
    scan_byte(byte, stamp);
}

// Out of step, a leader is told from frame data by the silence around it: the firmware sends a
// leader alone (0x55 every 5 ms, or 0x55 then 0xAA when phase 1 ends), frames back to back. An echo
// of a data byte would land in the firmware's receive stream and put it out of step.
void Link::scan_byte(uint8_t byte, uint64_t stamp) {
    if (stamp - last_stamp_ >= transport_.quiet_ns()) burst_size_ = 0;
    last_stamp_ = stamp;
    if (burst_size_ < 2) {
        burst_[burst_size_++] = byte;
    } else {
        burst_size_ = 3;
    }
    burst_end_ns_ = now() + transport_.quiet_ns();
    rearm();
}

void Link::scan_decide() {
    const size_t size = burst_size_;
    burst_end_ns_ = 0;
    burst_size_ = 0;
    if (size == 1 && (burst_[0] == kLeader1 || burst_[0] == kLeader2)) {
        echo(burst_[0]);
    } else if (size == 2 && burst_[0] == kLeader1 && burst_[1] == kLeader2) {
        echo(kLeader2);
    }
}

void Link::frame_in() {
    assembled_ = 0;
    Frame frame;
    if (decode_frame(assembly_.data(), &frame) != FrameCheck::Ok) {
        stats_.bad_frames++;
        // Out of step or damaged: only a handshake tells where the next frame begins.
        start_scan();
        if (!resyncing_) {
            resyncing_ = true;
            pulse();
        }
        return;
    }
    stats_.frames_received++;
    if (monitor_) monitor_(frame);
    if (frame.channel >= kChannelCount) return;
    if (receivers_[frame.channel]) {
        receivers_[frame.channel](frame);
        return;
    }
    auto& queue = queues_[frame.channel];
    if (queue.size() >= kQueueLimit) {
        queue.pop_front();
        stats_.dropped_queued++;
    }
    queue.push_back(std::move(frame.data));
    transport_.notify();
}

void Link::on_firmware_sync(bool low) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The firmware pulses only before its first handshake: whatever we had is gone.
    if (low) start_scan();
}

void Link::on_timer() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const uint64_t t = now();
    if (mode_ == Mode::Scan && burst_end_ns_ != 0 && t >= burst_end_ns_) scan_decide();
    if (resyncing_ && t >= resync_retry_ns_) {
        start_scan();
        pulse();
    } else if (pulse_wanted_) {
        pulse();
    }
    pump();
}

void Link::on_writable() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    pump();
}

void Link::pump() {
    const uint64_t t = now();
    if (mode_ != Mode::Up || resyncing_ || t < hold_until_ns_) {
        rearm();
        return;
    }
    bool sent = false;
    while (!out_.empty()) {
        if (!transport_.can_send()) {
            if (stalled_since_ns_ == 0) stalled_since_ns_ = t;
            if (t - stalled_since_ns_ >= kStallNs) {
                stalled_since_ns_ = 0;
                resyncing_ = true;
                pulse();
            }
            break;
        }
        stalled_since_ns_ = 0;
        transport_.send(out_.front().data(), kFrameSize);
        out_.pop_front();
        stats_.frames_sent++;
        sent = true;
    }
    if (out_.empty()) stalled_since_ns_ = 0;
    if (sent) transport_.notify();
    rearm();
}

void Link::rearm() {
    const uint64_t t = now();
    uint64_t at = UINT64_MAX;
    if (resyncing_) at = std::min(at, resync_retry_ns_);
    if (pulse_wanted_) at = std::min(at, t + kPollNs);
    if (mode_ == Mode::Scan && burst_end_ns_ != 0) at = std::min(at, burst_end_ns_);
    if (!out_.empty()) {
        if (mode_ == Mode::Up && !resyncing_) at = std::min(at, std::max(hold_until_ns_, t + kPollNs));
    }
    if (at != UINT64_MAX) transport_.arm_timer(at);
}

}  // namespace mainctl
