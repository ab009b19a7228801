/*
 * Connects the link's protocol code to the simulated board. Bytes and sync edges from the board
 * arrive at Peer, which hands them to the Link; what the Link wants sent, signalled or timed goes
 * out through the Transport methods to the simulation. attach() must come before timers can be
 * armed, and detach() cancels the one still pending.
 */
#include "inproc.h"

#include <sim_board_link.h>
#include <sim_core.h>

namespace mainctl {
namespace {

// Bytes handed to the board ahead of the line: two frames keep it busy and a sync request soon
// follows the last of them.
constexpr size_t kBacklog = 2 * kFrameSize;
constexpr uint64_t kPulseNs = 10000;

}  // namespace

struct InprocLink::Peer : SimBoardLinkPeer {
    InprocLink* owner;
    explicit Peer(InprocLink* o) : owner(o) {}
    void on_data(uint64_t time_ns, uint8_t byte) override {
        // Runs first, so the link sees the byte as the fault left it.
        if (owner->rx_fault_) owner->rx_fault_(byte);
        owner->link_.on_bytes(&byte, 1, time_ns, 0);
    }
    void on_sync(uint64_t, bool low) override { owner->link_.on_firmware_sync(low); }
};

InprocLink::InprocLink(Sleep sleep) : sleep_(std::move(sleep)), link_(*this, true), peer_(new Peer(this)) {}

InprocLink::~InprocLink() {
    // The board has to let go of the peer before it is deleted.
    detach();
    delete peer_;
}

void InprocLink::attach() {
    if (attached_) return;
    attached_ = true;
    sim_board_link_attach(peer_);
}

void InprocLink::detach() {
    if (!attached_) return;
    attached_ = false;
    if (timer_id_ != 0) sim_event_cancel(timer_id_);
    timer_id_ = 0;
    sim_board_link_detach();
}

uint64_t InprocLink::now_ns() {
    return sim_time_now_ns();
}

void InprocLink::send(const uint8_t* data, size_t size) {
    sim_board_link_peer_send(data, size);
}

void InprocLink::pulse_sync() {
    const uint64_t t = sim_time_now_ns();
    sim_board_link_peer_sync_at(t, true);
    sim_board_link_peer_sync_at(t + kPulseNs, false);
}

void InprocLink::set_cts(bool ready) {
    sim_board_link_peer_cts(ready);
}

void InprocLink::timer_fired(void* context) {
    InprocLink* self = static_cast<InprocLink*>(context);
    // Cleared first, since on_timer() may arm again and must not cancel the event that has just
    // fired.
    self->timer_id_ = 0;
    self->link_.on_timer();
}

void InprocLink::arm_timer(uint64_t at_ns) {
    if (!attached_) return;
    if (timer_id_ != 0) {
        // An earlier timer still ahead is kept: with one at 500, a request for 800 changes
        // nothing, while one for 300 replaces it.
        if (timer_at_ <= at_ns && timer_at_ >= sim_time_now_ns()) return;
        sim_event_cancel(timer_id_);
    }
    timer_at_ = at_ns;
    timer_id_ = sim_event_schedule(at_ns, timer_fired, this);
}

bool InprocLink::drained() {
    return sim_board_link_peer_pending() == 0;
}

bool InprocLink::can_send() {
    return sim_board_link_peer_pending() < kBacklog;
}

void InprocLink::wait(std::unique_lock<std::recursive_mutex>& lock, uint64_t deadline_ns,
                      const std::function<bool()>& done) {
    while (!done() && sim_time_now_ns() < deadline_ns) {
        // The lock is released for the sleep, so that board events can work on the link meanwhile.
        // A timeout returns like success; the caller has to look at its condition again.
        lock.unlock();
        sleep_(1);
        lock.lock();
    }
}

}  // namespace mainctl
