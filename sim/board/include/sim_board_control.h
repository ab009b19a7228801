// The board-control socket: the outside world that is not the main controller (a person's hands, the
// radio peers) reaches the board through it, and tools/board speaks to it. One request is one line of
// words; its answer is zero or more lines, then "ok" or "error: <text>".
//
// Each part of the board adds its own group of requests (the first word: "button", "switch",
// "encoder", "light", "ap", "central", ...) with sim_board_control_register, from its own file,
// before the board opens the socket. Handlers run with the simulation held, as on the CPU thread,
// so they may drive models directly. Host only.
#pragma once

#if defined(__arm__) || defined(TOVI_FIRMWARE)
#error "sim_board_control.h is host-only"
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SimBoardControlReply SimBoardControlReply;

// Answers one request of the handler's group; argv[0] is the group's word. Writes its answer lines
// with sim_board_control_reply and returns 0 for "ok"; a non-zero return ends the answer with
// "error: " and the text given to sim_board_control_fail (or "failed").
typedef int (*SimBoardControlHandler)(int argc, char** argv, SimBoardControlReply* reply);

// Adds a group. `usage` is its lines for "help" (one request form a line).
void sim_board_control_register(const char* group, const char* usage, SimBoardControlHandler handler);

// One answer line (printf-style, without the line end).
void sim_board_control_reply(SimBoardControlReply* reply, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The error text of a failed request; returns 1, so a handler can `return sim_board_control_fail(...)`.
int sim_board_control_fail(SimBoardControlReply* reply, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif
