// The link itself: status, send, monitor.
#include <cstdio>
#include <string>
#include <vector>

#include "frame.h"
#include "registry.h"

namespace mainctl {
namespace {

// Three commands that work on the link directly: one prints its counters, one sends bytes on a
// channel, one prints incoming frames until stopped. Each checks its arguments before opening the
// link, so a usage error returns without contacting the firmware. The link is a local object in
// each handler and lives no longer than the call.
int status(const Options& options, const std::vector<std::string>& args) {
    if (!args.empty()) {
        fail_line("status takes no arguments (see mainctl status --help)");
        return kExitUsage;
    }
    SocketLink link;
    if (!open_link(options, link)) return kExitFailure;
    // Read after open_link has succeeded, which is why the output can state "link: up" as fixed
    // text.
    const LinkStats s = link.link().stats();
    std::printf(
        "link: up\nsocket: %s\nhandshakes: %llu\nsync requests: %llu\nframes received: %llu\n"
        "bad frames: %llu\n",
        options.link_path.c_str(), (unsigned long long)s.handshakes, (unsigned long long)s.sync_requests,
        (unsigned long long)s.frames_received, (unsigned long long)s.bad_frames);
    return kExitOk;
}

int send(const Options& options, const std::vector<std::string>& args) {
    if (args.size() < 2) {
        fail_line("send needs a channel and hex data (see mainctl send --help)");
        return kExitUsage;
    }
    long channel;
    // The upper bound is kChannelCount - 1, that is 15, so the later cast to uint8_t loses
    // nothing.
    if (!parse_number(args[0], 0, kChannelCount - 1, &channel)) {
        fail_line("channel '" + args[0] + "' is not a number from 0 to " + std::to_string(kChannelCount - 1));
        return kExitUsage;
    }
    std::vector<uint8_t> data;
    for (size_t i = 1; i < args.size(); i++) {
        // Every argument goes into the same vector, so "01 00 00 ff" and "010000ff" give the same
        // four bytes.
        if (!parse_hex(args[i], &data)) {
            fail_line("'" + args[i] + "' is not hex data");
            return kExitUsage;
        }
    }
    // Catches arguments that passed as hex yet added no byte.
    if (data.empty()) {
        fail_line("send needs at least one data byte");
        return kExitUsage;
    }
    SocketLink link;
    if (!open_link(options, link)) return kExitFailure;
    return send_and_drain(link, (uint8_t)channel, data, "the data") ? kExitOk : kExitFailure;
}

int monitor(const Options& options, const std::vector<std::string>& args) {
    if (!args.empty()) {
        fail_line("monitor takes no arguments (see mainctl monitor --help)");
        return kExitUsage;
    }
    // Done before the link opens, so a Ctrl-C during the opening is held for the streaming loop
    // instead of ending the program midway.
    block_stop_signals();
    SocketLink link;
    if (!open_link(options, link)) return kExitFailure;
    // The callback captures nothing, so it depends on no local variable. A two-byte frame on
    // channel 4 gives a line that starts "4 2 " and ends with the two bytes in hex.
    link.link().set_monitor([](const Frame& frame) {
        stream_line(std::to_string(frame.channel) + " " + std::to_string(frame.data.size()) + " " +
                    to_hex(frame.data.data(), frame.data.size()));
    });
    // The link stays open, and held against other calls, until this returns; its result becomes
    // the exit status.
    return stream_until_stopped(link);
}

}  // namespace

MAINCTL_COMMAND({"status", "connect, handshake and print the link's state",
                 "Usage: mainctl status\n"
                 "Connects to the firmware's link socket, runs the handshake and prints the link's\n"
                 "state as 'key: value' lines. Exit status 1 when there is no socket or no handshake.\n",
                 status});
MAINCTL_COMMAND({"send", "send bytes on one channel",
                 "Usage: mainctl send CHANNEL HEX...\n"
                 "Sends the bytes given in hex (e.g. 01 00 00 ff, or 010000ff) on CHANNEL (0 to 15),\n"
                 "split into frames of at most 1019 bytes.\n",
                 send});
MAINCTL_COMMAND({"monitor", "print every frame the firmware sends, until Ctrl-C",
                 "Usage: mainctl monitor\n"
                 "Prints each frame the firmware sends as one line: channel, size and data in hex,\n"
                 "until Ctrl-C or until its output is closed (| head). While it runs it holds the\n"
                 "link: other calls fail at once, or wait with --wait SECONDS.\n",
                 monitor});

}  // namespace mainctl
