// Between the two halves of the board's intercom wiring: link.cpp (CPU thread, the models) and
// link_socket.cpp (the socket's host thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim_board_link.h"

namespace sim_board_link {

// The socket side stops reading while this many of the peer's bytes wait, and reads again below
// the low mark.
constexpr size_t kQueueHigh = 8192;
constexpr size_t kQueueLow = 4096;

// ---- link.cpp; the peer_* calls may come from any thread, the others only on the CPU thread ----
void wire();
size_t queued_bytes();
// `keeps_gaps`: a socket peer's, which starts no closer to its previous DATA than their times say.
void peer_data(uint64_t time_ns, std::vector<uint8_t>&& bytes, bool keeps_gaps = false);
void peer_flag(SimBoardLinkType type, uint64_t time_ns, bool value);
void pump_now();
void socket_connected(bool connected);
void board_cts(bool ready);

// ---- link_socket.cpp, called on the CPU thread ----
// `run_ends`: no byte follows it on the line for now, so the run goes to the peer without waiting.
void socket_send_data(uint64_t time_ns, uint64_t byte_ns, uint8_t byte, bool run_ends);
void socket_send_sync(uint64_t time_ns, bool low);
void socket_resume_reading();

}  // namespace sim_board_link
