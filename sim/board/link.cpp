// The intercom port's wiring (see sim_board_link.h): the CPU-side half that meets the models, shared
// by the socket (link_socket.cpp) and the in-process attachment.
//
// The peer's events wait in one queue in the order they came. Bytes go into the UART model's peer
// queue a little at a time, so the model paces them and holds them while the firmware's RTS is off;
// the queue here then fills, and the socket side stops reading; it reads again once the queue has
// gone below the low mark. A sync change of the peer waits until every byte it sent before it has
// been through the line (into the receive FIFO), so the firmware sees both in the order sent (at
// most 100 ms while the firmware's RTS holds them back). The
// firmware's bytes and sync changes go to the connected peer as they happen.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>
#include <vector>

#include <sim_core.h>

#include "link_internal.h"
#include "sim_board_link.h"
#include "sim_chip.h"

namespace sim_board_link {
namespace {

constexpr SimChipUart kPort = SimChipUartUsart0;
constexpr unsigned kSyncPin = 1;  // Ulp 1
// Bytes handed to the model ahead of the line; enough to keep it busy between two refills. In real
// time a refill is due by the line's time, so a line catching up a late wake-up is refilled as it
// goes and never waits for the queue here.
constexpr uint32_t kFeed = 1024;
constexpr uint64_t kIdleRetryNs = 1000000;  // while the port has no baud yet
constexpr uint64_t kMaxSyncGapNs = 1000000000;
// How long a peer's sync change waits for bytes before it that the firmware's RTS holds back.
constexpr uint64_t kSyncWaitNs = 100000000;

struct PeerEvent {
    SimBoardLinkType type;
    uint64_t time_ns;
    std::vector<uint8_t> bytes;  // Data
    size_t offset = 0;
    bool value = false;          // Sync: low; Cts: ready
    uint64_t due_ns = 0;         // Sync: when it takes effect, once known
    uint64_t waiting_since = 0;  // Sync: when it came to the front
    bool due_known = false;
    bool started = false;     // Data: its time counted as the peer's last
    bool keeps_gaps = false;  // Data: from the socket, whose peer keeps its own time
};

struct State {
    std::mutex mutex;  // guards `queue` and `queued_bytes`: the socket thread adds to them
    std::deque<PeerEvent> queue;
    size_t queued_bytes = 0;

    SimBoardLinkPeer* inproc = nullptr;
    bool socket_peer = false;
    bool wired = false;
    uint64_t pump_event = 0;
    uint64_t pump_at = 0;
    bool peer_cts = true;
    bool board_cts = true;
    bool fw_sync_low = false;
    bool peer_sync_low = false;
    bool have_last_sync = false;
    uint64_t last_sync_stamp = 0, last_sync_applied = 0;
    bool have_last_data = false;
    uint64_t last_data_stamp = 0, last_data_applied = 0;
};

State& state() {
    static State* s = new State;
    return *s;
}

void pump(void*);

void schedule_pump(uint64_t at) {
    State& s = state();
    if (s.pump_event != 0) {
        if (s.pump_at <= at) return;
        sim_event_cancel(s.pump_event);
    }
    s.pump_at = at;
    s.pump_event = sim_event_schedule(at, pump, nullptr);
}

void update_cts() {
    State& s = state();
    sim_chip_uart_set_peer_cts(kPort, s.peer_cts && s.board_cts);
}

void apply_sync(bool low) {
    State& s = state();
    s.peer_sync_low = low;
    sim_chip_gpio_drive(SimChipGpioUlp, kSyncPin, low ? SimChipGpioDriveLow : SimChipGpioDriveNone);
}

// Runs on the CPU thread with the mutex held; false when the front event must wait.
bool serve_front(PeerEvent& e, uint64_t now) {
    State& s = state();
    switch (e.type) {
        case SimBoardLinkData: {
            // A socket peer's message starts no closer to its previous one than their times are
            // apart: a pause the peer kept after a byte (a handshake's settling) is kept on the
            // line too, even when the socket brought that byte late, and after the peer has left.
            // A peer in the process sends on the time base itself.
            if (e.keeps_gaps && e.offset == 0) {
                if (!e.due_known) {
                    e.due_known = true;
                    e.due_ns = now;
                    if (s.have_last_data && e.time_ns > s.last_data_stamp) {
                        const uint64_t gap = std::min(e.time_ns - s.last_data_stamp, kMaxSyncGapNs);
                        e.due_ns = std::max(now, s.last_data_applied + gap);
                    }
                }
                if (e.due_ns > now) {
                    schedule_pump(e.due_ns);
                    return false;
                }
                if (!e.started) {
                    e.started = true;
                    s.have_last_data = true;
                    s.last_data_stamp = e.time_ns;
                    s.last_data_applied = now;
                }
            }
            const uint32_t pending = sim_chip_uart_peer_pending(kPort);
            if (pending < kFeed) {
                const size_t n = std::min<size_t>(kFeed - pending, e.bytes.size() - e.offset);
                sim_chip_uart_inject(kPort, e.bytes.data() + e.offset, (uint32_t)n);
                e.offset += n;
                s.queued_bytes -= n;
            }
            if (e.offset == e.bytes.size()) return true;
            const uint64_t byte = sim_chip_uart_byte_ns(kPort);
            if (byte == 0) {
                schedule_pump(now + kIdleRetryNs);
                return false;
            }
            const uint64_t by_clock = now + byte * (kFeed / 2);
            if (!sim_time_catches_up()) {
                schedule_pump(by_clock);
                return false;
            }
            // Real time: due when the line will have taken half of what it holds, by the line's
            // own time, so a line that catches up a late wake-up gets its refills in the same run
            // of events. While the firmware's RTS holds the line, its time stands still: then by
            // the clock.
            const uint32_t held = sim_chip_uart_peer_pending(kPort);
            const uint64_t by_line =
                sim_chip_uart_rx_end_ns(kPort) + (held > kFeed / 2 ? held - kFeed / 2 : 0) * byte;
            schedule_pump(by_line > sim_event_time_ns() || pending != held ? by_line : by_clock);
            return false;
        }
        case SimBoardLinkSync: {
            // Bytes wait for the line only once the port has a baud; before, none is on the way.
            // A firmware that holds them off (RTS) for long does not hold the sync line with them.
            const uint32_t on_the_way = sim_chip_uart_peer_pending(kPort);
            const uint64_t byte = sim_chip_uart_byte_ns(kPort);
            if (e.waiting_since == 0) e.waiting_since = now;
            if (on_the_way != 0 && byte != 0 && now - e.waiting_since < kSyncWaitNs) {
                schedule_pump(std::min(now + byte * on_the_way, e.waiting_since + kSyncWaitNs));
                return false;
            }
            if (!e.due_known) {
                e.due_known = true;
                e.due_ns = now;
                if (s.have_last_sync && e.time_ns > s.last_sync_stamp) {
                    const uint64_t gap = std::min(e.time_ns - s.last_sync_stamp, kMaxSyncGapNs);
                    e.due_ns = std::max(now, s.last_sync_applied + gap);
                }
            }
            if (e.due_ns > now) {
                schedule_pump(e.due_ns);
                return false;
            }
            apply_sync(e.value);
            s.have_last_sync = true;
            s.last_sync_stamp = e.time_ns;
            // Read after the change: in real time it took a while, and the next change keeps its
            // distance from when this one was seen.
            s.last_sync_applied = sim_time_now_ns();
            return true;
        }
        case SimBoardLinkCts:
            s.peer_cts = e.value;
            update_cts();
            return true;
        default:
            return true;
    }
}

void pump(void*) {
    State& s = state();
    if (s.pump_event != 0 && s.pump_at <= sim_time_now_ns()) s.pump_event = 0;
    bool drained_below = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // The socket side stops reading at the high mark and waits for the word that the queue went
        // below the low mark: one pump takes it from at or above the low mark to below it.
        const bool was_above = s.queued_bytes >= kQueueLow;
        while (!s.queue.empty()) {
            if (!serve_front(s.queue.front(), sim_time_now_ns())) break;
            s.queue.pop_front();
        }
        drained_below = was_above && s.queued_bytes < kQueueLow;
    }
    if (drained_below) socket_resume_reading();
}

void on_tx_byte(void*, uint8_t byte) {
    State& s = state();
    // Where the line put the byte's end, even when its event ran late.
    const uint64_t now = sim_chip_uart_tx_end_ns(kPort);
    if (s.inproc != nullptr) {
        s.inproc->on_data(now, byte);
    } else if (s.socket_peer) {
        // Nothing behind it in the FIFO: the run ends here for now, and goes to the peer at once.
        const bool run_ends = sim_chip_uart_tx_level(kPort) == 0;
        socket_send_data(now, sim_chip_uart_byte_ns(kPort), byte, run_ends);
    }
}

struct SyncNote {
    uint64_t time_ns;
    bool low;
};

void deliver_sync(void* ctx) {
    SyncNote* note = static_cast<SyncNote*>(ctx);
    if (state().inproc != nullptr) state().inproc->on_sync(note->time_ns, note->low);
    delete note;
}

// A register write may change the firmware's side of the sync line; the peer hears every change.
void on_gpio_change(void*) {
    State& s = state();
    const bool low = sim_chip_gpio_chip_output(SimChipGpioUlp, kSyncPin) == SimChipGpioDriveLow;
    if (low == s.fw_sync_low) return;
    s.fw_sync_low = low;
    const uint64_t now = sim_time_now_ns();
    if (s.inproc != nullptr) {
        // Outside the firmware's register access that made the change.
        sim_event_schedule(now, deliver_sync, new SyncNote{now, low});
    } else if (s.socket_peer) {
        socket_send_sync(now, low);
    }
}

void push(PeerEvent&& e) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (e.type == SimBoardLinkData) s.queued_bytes += e.bytes.size();
    s.queue.push_back(std::move(e));
}

}  // namespace

void wire() {
    State& s = state();
    if (s.wired) return;
    s.wired = true;
    sim_chip_uart_set_sink(kPort, on_tx_byte, nullptr);
    sim_chip_gpio_add_watch(on_gpio_change, nullptr);
}

size_t queued_bytes() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.queued_bytes;
}

void peer_data(uint64_t time_ns, std::vector<uint8_t>&& bytes, bool keeps_gaps) {
    PeerEvent e;
    e.type = SimBoardLinkData;
    e.keeps_gaps = keeps_gaps;
    e.time_ns = time_ns;
    e.bytes = std::move(bytes);
    push(std::move(e));
}

void peer_flag(SimBoardLinkType type, uint64_t time_ns, bool value) {
    PeerEvent e;
    e.type = type;
    e.time_ns = time_ns;
    e.value = value;
    push(std::move(e));
}

void pump_now() {
    pump(nullptr);
}

void socket_connected(bool connected) {
    State& s = state();
    s.socket_peer = connected;
    // A peer outside the process keeps its time-outs by the wall clock.
    sim_time_pace_idle(connected);
    if (!connected) {
        // What a peer leaves behind: its side of the sync line released, CTS given.
        peer_flag(SimBoardLinkSync, 0, false);
        peer_flag(SimBoardLinkCts, 0, true);
        s.board_cts = true;
        update_cts();
    }
    s.have_last_sync = false;
    s.have_last_data = false;
    if (connected) {
        // The peer starts from the firmware's side of the sync line as it is.
        s.fw_sync_low = sim_chip_gpio_chip_output(SimChipGpioUlp, kSyncPin) == SimChipGpioDriveLow;
        socket_send_sync(sim_time_now_ns(), s.fw_sync_low);
    }
    pump(nullptr);
}

void board_cts(bool ready) {
    State& s = state();
    if (s.board_cts == ready) return;
    s.board_cts = ready;
    update_cts();
}

}  // namespace sim_board_link

void sim_board_link_attach(SimBoardLinkPeer* peer) {
    auto& s = sim_board_link::state();
    if (s.inproc != nullptr || s.socket_peer) sim_fatal("board link: a peer is already connected");
    sim_board_link::wire();
    s.inproc = peer;
    s.have_last_sync = false;
    s.fw_sync_low =
        sim_chip_gpio_chip_output(SimChipGpioUlp, sim_board_link::kSyncPin) == SimChipGpioDriveLow;
}

void sim_board_link_detach() {
    auto& s = sim_board_link::state();
    s.inproc = nullptr;
    sim_board_link::peer_flag(SimBoardLinkSync, sim_time_now_ns(), false);
    sim_board_link::peer_flag(SimBoardLinkCts, sim_time_now_ns(), true);
    sim_board_link::pump_now();
}

void sim_board_link_peer_send(const uint8_t* data, size_t size) {
    if (size == 0) return;
    sim_board_link::peer_data(sim_time_now_ns(), std::vector<uint8_t>(data, data + size));
    sim_board_link::pump_now();
}

void sim_board_link_peer_sync(bool low) {
    sim_board_link::peer_flag(SimBoardLinkSync, sim_time_now_ns(), low);
    sim_board_link::pump_now();
}

void sim_board_link_peer_sync_at(uint64_t time_ns, bool low) {
    sim_board_link::peer_flag(SimBoardLinkSync, time_ns, low);
    sim_board_link::pump_now();
}

void sim_board_link_peer_cts(bool ready) {
    sim_board_link::peer_flag(SimBoardLinkCts, sim_time_now_ns(), ready);
    sim_board_link::pump_now();
}

size_t sim_board_link_peer_pending() {
    return sim_board_link::queued_bytes() + sim_chip_uart_peer_pending(sim_board_link::kPort);
}
