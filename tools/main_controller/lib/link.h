// The main controller's end of the intercom link, over a transport (the firmware's link socket, or the
// in-process attachment in the simulation's time base).
//
// Handshake as the main controller runs it: until synced it sends nothing but echoes (every 0x55 it
// receives as 0x55, the 0xAA as 0xAA); after echoing 0xAA it receives frames at once but sends none
// for 100 ms, since the firmware clears its FIFOs then. It asks for a handshake itself by pulling the
// sync line (a 10 us pulse): when asked to, when its receiver sees a bad frame, and when the firmware
// stops taking bytes. A 0x55 where a frame would begin is the firmware starting a handshake (no
// channel is 0x55), and the firmware's own pulse (before its first handshake) restarts the echoing.
//
// Frames carry no message boundary: each valid frame goes to its channel's receiver, or waits in the
// channel's queue for receive(). Only whole frames are handed to the transport, so a sync request
// never cuts one.
//
// Thread-safe. Receivers and the monitor run with the link's lock held: they must not wait.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "frame.h"

namespace mainctl {

class Link;

// What a link needs of its wire. The transport calls the link's on_* entries (from its own thread, or
// in the simulation from its events); the link calls these with its lock held.
class Transport {
  public:
    virtual ~Transport() = default;
    virtual uint64_t now_ns() = 0;
    // Bytes onto the firmware's receive line, in order.
    virtual void send(const uint8_t* data, size_t size) = 0;
    // Pulls the sync line low for 10 us and releases it, behind the bytes sent before.
    virtual void pulse_sync() = 0;
    virtual void set_cts(bool ready) = 0;
    // Calls link.on_timer() at `at_ns` or soon after; replaces an earlier request.
    virtual void arm_timer(uint64_t at_ns) = 0;
    // Whether the bytes sent so far are few enough to hand over another frame.
    virtual bool can_send() = 0;
    // Whether every byte sent so far has reached the firmware's receive line: a sync request must
    // not overtake the end of a frame.
    virtual bool drained() = 0;
    // Silence on the line that sets a leader apart from frame data (the firmware sends its leaders
    // alone, milliseconds apart, and frames back to back).
    virtual uint64_t quiet_ns() = 0;
    // Blocks the calling thread until `done()` or `deadline_ns`, with `lock` released meanwhile.
    virtual void wait(std::unique_lock<std::recursive_mutex>& lock, uint64_t deadline_ns,
                      const std::function<bool()>& done) = 0;
    // Something a waiter waits for may have changed.
    virtual void notify() = 0;
};

struct LinkStats {
    uint64_t frames_received = 0;  // valid frames
    uint64_t frames_sent = 0;      // handed to the transport
    uint64_t bad_frames = 0;
    uint64_t handshakes = 0;
    uint64_t sync_requests = 0;   // pulses this side sent
    uint64_t dropped_queued = 0;  // frames a full channel queue lost
};

class Link {
  public:
    using Receiver = std::function<void(const Frame&)>;

    // `one_thread`: every call comes from one host thread (the in-process attachment, whose tasks
    // share the CPU's thread and never switch inside the link), so the bytes from the transport, one
    // call each, skip the lock.
    explicit Link(Transport& transport, bool one_thread = false);
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // ---- For the program and tests ----

    // Asks the firmware for a handshake and waits until the link is up (false after `timeout_ms`).
    // The firmware's first handshake starts by itself; this also serves a firmware that is up with
    // another peer before.
    bool handshake(uint32_t timeout_ms);
    bool is_up();
    // The transport's clock, for callers that wait on several calls in turn.
    uint64_t now_ns() { return transport_.now_ns(); }
    // Asks for a new handshake (a pulse on the sync line); frames wait until it is done.
    void request_resync();
    // Queues `size` bytes on `channel` as frames of at most 1019 bytes and waits until the transport
    // took them all: false when `timeout_ms` ran out first (the rest stays queued).
    bool send(uint8_t channel, const void* data, size_t size, uint32_t timeout_ms);
    // The next frame of a channel that has no receiver, waiting up to `timeout_ms`.
    std::optional<std::vector<uint8_t>> receive(uint8_t channel, uint32_t timeout_ms);
    // Replaces the channel's queue by a receiver (an empty function restores the queue).
    void set_receiver(uint8_t channel, Receiver receiver);
    // Called for every valid frame, before its receiver.
    void set_monitor(Receiver monitor);
    LinkStats stats();
    // Frames queued but not handed to the transport yet.
    size_t pending_frames();
    // Waits until every queued frame went to the transport.
    bool flush(uint32_t timeout_ms);

    // ---- Faults, for tests ----
    // Bytes that bypass the framing (a partial or broken frame).
    void send_raw(const uint8_t* data, size_t size);
    void set_cts(bool ready);
    // Forgets everything in flight, as a main controller that restarts does, and asks for a
    // handshake.
    void restart();

    // ---- For the transport ----
    // Bytes from the firmware; `stamp_ns` is when the first one ended on the line, the others
    // `spacing_ns` apart (the transport's clock, as far as silences between bytes go).
    void on_bytes(const uint8_t* data, size_t size, uint64_t stamp_ns, uint64_t spacing_ns);
    void on_firmware_sync(bool low);
    void on_timer();
    void on_writable();

    std::recursive_mutex& mutex() { return mutex_; }

  private:
    enum class Mode { Scan, Up };

    void bytes_in(const uint8_t* data, size_t size, uint64_t stamp_ns, uint64_t spacing_ns);
    void byte_in(uint8_t byte, uint64_t stamp);
    void scan_byte(uint8_t byte, uint64_t stamp);
    void scan_decide();
    void echo(uint8_t byte);
    void frame_in();
    void start_scan();
    void pulse();
    void pump();
    void rearm();
    bool flush_locked(std::unique_lock<std::recursive_mutex>& lock, uint32_t timeout_ms);
    uint64_t now() { return transport_.now_ns(); }

    Transport& transport_;
    const bool one_thread_;
    std::recursive_mutex mutex_;
    Mode mode_ = Mode::Scan;
    bool resyncing_ = false;     // a pulse went out (or waits to); waiting for the handshake
    bool pulse_wanted_ = false;  // waits until the bytes sent before have reached the line
    uint64_t pulse_wanted_since_ns_ = 0;
    uint64_t resync_retry_ns_ = 0;   // when to pulse again
    uint64_t hold_until_ns_ = 0;     // no frames before this, after a handshake
    uint64_t stalled_since_ns_ = 0;  // the transport refused frames since
    // Scan: the bytes since the last silence, and when that burst is over unless more come.
    uint8_t burst_[2] = {0, 0};
    size_t burst_size_ = 0;  // 3: too long for leaders
    uint64_t last_stamp_ = 0;
    uint64_t burst_end_ns_ = 0;  // 0: no burst to decide
    RawFrame assembly_{};
    size_t assembled_ = 0;
    std::deque<RawFrame> out_;
    std::deque<std::vector<uint8_t>> queues_[kChannelCount];
    Receiver receivers_[kChannelCount];
    Receiver monitor_;
    LinkStats stats_;
};

}  // namespace mainctl
