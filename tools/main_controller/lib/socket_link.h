// The main controller's end of the link over the firmware's link socket (the board's wire format:
// 11-byte headers {type, length u16, time u64} with DATA, SYNC, CTS and NOTICE messages). One host
// thread of its own reads and writes the socket and runs the link's timers, on the wall clock.
//
//     mainctl::SocketLink mc;
//     std::string error;
//     if (!mc.connect("build/host/run/link.sock", &error)) ...
//     mc.link().handshake(5000);
#pragma once

#include <condition_variable>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "link.h"

namespace mainctl {

class SocketLink : public Transport {
  public:
    SocketLink();
    ~SocketLink() override;

    // False with a reason in `error` when the socket cannot be reached.
    bool connect(const std::string& path, std::string* error);
    void close();
    // Waits until every byte written went into the socket and had the time to leave on the line
    // (11.25 Mbaud, 10 bits a byte, and a margin); false after `timeout_ms`. Closing waits so too,
    // so a program's last frame is on the line before the next program's handshake.
    bool drain(uint32_t timeout_ms);
    Link& link() { return link_; }
    // Whether the board closed the connection (with its notice, if it gave one).
    bool closed(std::string* notice = nullptr);
    // Polls readable once the board has closed the connection, for loops that wait in poll().
    int closed_fd() const { return closed_event_; }

    uint64_t now_ns() override;
    void send(const uint8_t* data, size_t size) override;
    void pulse_sync() override;
    void set_cts(bool ready) override;
    void arm_timer(uint64_t at_ns) override;
    bool can_send() override;
    bool drained() override;
    uint64_t quiet_ns() override { return 3000000; }
    void wait(std::unique_lock<std::recursive_mutex>& lock, uint64_t deadline_ns,
              const std::function<bool()>& done) override;
    void notify() override;

  private:
    void run();
    void message(uint8_t type, uint64_t stamp, const uint8_t* payload, size_t size);
    void put(uint8_t type, uint64_t stamp, const uint8_t* payload, size_t size);
    uint64_t firmware_time();
    uint64_t data_time();
    bool write_out();
    void wake();
    void mark_closed();  // with the link's lock held

    Link link_;
    std::condition_variable_any changed_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    int closed_event_ = -1;
    std::thread thread_;
    bool stop_ = false;
    bool closed_ = false;
    std::string notice_;
    std::vector<uint8_t> out_;  // guarded by the link's lock
    uint64_t timer_at_ = 0;     // 0: none
    uint64_t fw_stamp_ = 0, fw_seen_ = 0;  // the newest firmware time, and when it came
    uint64_t data_stamp_ = 0;              // the time our last DATA was stamped with
    uint64_t line_free_ns_ = 0;  // when the bytes written so far have left on the line, about
};

}  // namespace mainctl
