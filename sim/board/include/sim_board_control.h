// The board-control socket: the outside world that is not the main controller (a person's hands, the
// radio peers) reaches the board through it, and tools/board speaks to it. One request is one line of
// words; its answer is zero or more lines, then "ok", "error: <text>" (the request failed) or
// "usage: <text>" (the request is not one the board knows: a word is missing, unknown or malformed).
// A line "warning: <text>" among the others is a note for the person, not output of the request.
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
// A text that begins with "usage: " is a usage error (below).
int sim_board_control_fail(SimBoardControlReply* reply, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// A usage error: the answer ends with "usage: " and the text. Returns 1, as sim_board_control_fail.
int sim_board_control_usage(SimBoardControlReply* reply, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// A "warning: " line of the answer (printf-style): the request is carried out, but may not do what
// the person expects.
void sim_board_control_warn(SimBoardControlReply* reply, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Serves the socket at `path` (an old socket file there is replaced) from host threads of the
// board's own: each connection sends request lines and reads their answers, one request at a time.
// Returns 1, or 0 with one line on stderr when the socket cannot be made. Call once, before the
// firmware starts.
int sim_board_control_listen(const char* path);

// The in-process path for tests: runs one request line now, on the CPU thread (a test task, an event
// of the time base), and returns its whole answer, the final "ok", "error: ..." or "usage: ..." line
// included, every
// line ending in "\n". The caller frees it with free().
char* sim_board_control_request(const char* line);

// The board's hands (buttons, mode switch, encoder) and its status light: registers the groups
// "button", "switch", "encoder" and "light" and sets the switch to its start position (Off). The
// firmware program calls it before the firmware starts; a test calls it before it drives the board.
void sim_board_inputs_attach(void);

// The access points in range: registers the group "ap" (list, add, remove, clear over sim_wifi.h's
// world). The firmware program calls it before the firmware starts; a test before it drives them.
void sim_board_ap_attach(void);

// The simulated BLE central: registers the group "central" (scan, connect, discover, read, write,
// subscribe... over sim_ble.h's central). The firmware program calls it before the firmware starts;
// a test before it drives the central.
void sim_board_central_attach(void);

// The network processor's radio: registers the group "radio" (log, stats, fail). Called as
// sim_board_ap_attach is.
void sim_board_radio_attach(void);

#ifdef __cplusplus
}
#endif
