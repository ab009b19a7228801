// The in-process attachment: the main controller's end of the link inside a test program, on the
// board's intercom wiring (sim_board_link_attach) and the simulation's time base.
//
//     mainctl::InprocLink mc([](uint32_t ms) { tovi_delay_ms(ms); });  // how a waiting caller sleeps
//     mc.attach();                          // on the CPU thread, e.g. inside a firmware test task
//     mc.link().handshake(5000);
//     mc.link().send(3, bytes, 4, 1000);
//     auto reply = mc.link().receive(1, 2000);
//     mc.detach();
//
// Waiting calls of the link (handshake, send, receive, flush) run in a firmware task and sleep
// through the given function, so virtual time moves while they wait. Everything else of the link runs
// on the board's events.
#pragma once

#include <cstdint>
#include <functional>

#include "link.h"

namespace mainctl {

class InprocLink : public Transport {
  public:
    using Sleep = std::function<void(uint32_t ms)>;
    // Sees each byte from the firmware before the link; may change it (a line fault).
    using RxFault = std::function<void(uint8_t& byte)>;

    explicit InprocLink(Sleep sleep);
    ~InprocLink() override;

    void attach();
    void detach();
    Link& link() { return link_; }
    void set_rx_fault(RxFault fault) { rx_fault_ = std::move(fault); }

    uint64_t now_ns() override;
    void send(const uint8_t* data, size_t size) override;
    void pulse_sync() override;
    void set_cts(bool ready) override;
    void arm_timer(uint64_t at_ns) override;
    bool can_send() override;
    void wait(std::unique_lock<std::recursive_mutex>& lock, uint64_t deadline_ns,
              const std::function<bool()>& done) override;
    void notify() override {}

  private:
    struct Peer;
    static void timer_fired(void* context);

    Sleep sleep_;
    RxFault rx_fault_;
    Link link_;
    Peer* peer_;
    uint64_t timer_id_ = 0;
    uint64_t timer_at_ = 0;
    bool attached_ = false;
};

}  // namespace mainctl
