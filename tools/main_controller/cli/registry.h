// The subcommands of mainctl. Each group of subcommands lives in a file of its own in this folder
// and registers itself with MAINCTL_COMMAND; the build compiles every .cpp file here into the
// program, so a new file is all a new group needs.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <hostlib/hex.h>

#include "socket_link.h"

namespace mainctl {

// Exit statuses of every subcommand.
enum ExitStatus { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

struct Options {
    std::string link_path;  // --link, or the default
    uint32_t wait_ms = 0;   // --wait: how long a busy link is waited for
    uint32_t open_ms = 0;   // --open-timeout: the handshake's and a shell's opening limit (0: theirs)
};

// How long a remote shell may take to open (its first prompt), unless --open-timeout says.
constexpr uint32_t kShellOpenMs = 5000;
inline uint32_t shell_open_ms(const Options& options) {
    return options.open_ms ? options.open_ms : kShellOpenMs;
}

struct Command {
    const char* name;     // the subcommand word
    const char* summary;  // one line for mainctl --help
    const char* help;     // the subcommand's --help text (usage line first)
    int (*run)(const Options& options, const std::vector<std::string>& args);
};

// A group's subcommands as one table (mainctl wifi SUB, mainctl ble SUB): each row is the
// subcommand's word, how many words it takes after its own, the usage error when that count is
// wrong, and one function that reads its words, makes its call and prints its answer.
struct Subcommand {
    const char* name;
    size_t min_words, max_words;  // after the subcommand's own word
    const char* count_error;      // "takes no arguments", "needs a service", ...
    // `words` are the arguments, the subcommand's own word first.
    int (*run)(const Options& options, const std::vector<std::string>& words);
};
constexpr size_t kAnyCount = SIZE_MAX;

// Finds the row of args[0] in `table` (its `count` rows), checks the count of words and runs it;
// the usage errors "GROUP NONE" (without a subcommand; NONE is "needs a subcommand" unless given),
// "unknown GROUP subcommand 'WORD'" and "GROUP SUB COUNT_ERROR", each with "(see mainctl GROUP
// --help)".
int run_subcommand(const char* group, const Subcommand* table, size_t count, const Options& options,
                   const std::vector<std::string>& args, const char* none = nullptr);
template <size_t N>
int run_subcommand(const char* group, const Subcommand (&table)[N], const Options& options,
                   const std::vector<std::string>& args, const char* none = nullptr) {
    return run_subcommand(group, table, N, options, args, none);
}
// The usage error of a group: "TEXT (see mainctl GROUP --help)", kExitUsage.
int usage_error(const char* group, const std::string& text);

// Called from static initialisers: see MAINCTL_COMMAND.
void register_command(const Command& command);
const std::vector<Command>& commands();

// Prints "mainctl: <text>" on standard error, the one line of a failure.
void fail_line(const std::string& text);

// Connects to the firmware's link socket and runs the handshake; on failure prints the one error
// line and returns false. A link that serves another program is tried again for --wait. The
// handshake may take `handshake_ms`, or --open-timeout's time when it is given.
bool open_link(const Options& options, SocketLink& link, uint32_t handshake_ms = 6000);

// Parses a number in decimal or with 0x; false when it is not one or is out of [min, max].
bool parse_number(const std::string& text, long min, long max, long* value);

// Hex text (hostlib/hex.h).
using hostlib::parse_hex;
using hostlib::to_hex;

// Sends `data` on `channel` and waits until it has left on the line, 5000 ms for each; false after
// the one failure line "the firmware did not take WHAT within 5000 ms".
bool send_and_drain(SocketLink& link, uint8_t channel, const std::vector<uint8_t>& data,
                    const std::string& what);

// Streaming subcommands (one line per event until Ctrl-C, or until nobody reads their output).
// Ctrl-C, SIGTERM, SIGHUP and SIGPIPE become plain events: block them before the link's threads
// start, so they never interrupt those threads (a write to a closed pipe then fails with EPIPE).
void block_stop_signals();
// Those four signals, for a command that waits for them itself (sigtimedwait, sigpending).
sigset_t stop_signals();
// Writes `text` and a line end to standard output at once, from any thread; false when the output
// is closed, which also ends stream_until_stopped.
bool stream_line(const std::string& text);
// Waits for Ctrl-C, SIGTERM, SIGHUP, SIGPIPE or a closed output (kExitOk), or for the firmware to
// close the link (the one error line, kExitFailure). Returning closes the link at once.
int stream_until_stopped(SocketLink& link);
// Whether standard output is gone: a pipe whose reader has closed it, or a hung-up terminal.
bool output_closed();

}  // namespace mainctl

#define MAINCTL_CONCAT2(a, b) a##b
#define MAINCTL_CONCAT(a, b) MAINCTL_CONCAT2(a, b)
// MAINCTL_COMMAND({"name", "summary", "help", run_function});
#define MAINCTL_COMMAND(...)                                               \
    static const bool MAINCTL_CONCAT(mainctl_registered_, __LINE__) = [] { \
        ::mainctl::register_command(::mainctl::Command __VA_ARGS__);       \
        return true;                                                       \
    }()
