/*
 * Holds the command table and the helpers that commands share: opening the link, checking words,
 * reporting errors and streaming until stopped. Commands enter the table through
 * register_command(), and main picks one by name; a command with subcommands passes its rows to
 * run_subcommand(). A streaming command calls block_stop_signals() before threads start, then
 * waits in stream_until_stopped() while other threads do the work. stream_line() and
 * output_closed() share one flag, which records that standard output is gone and is never cleared.
 */
#include "registry.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace mainctl {

// A local static is built on first use, so a command can register during another source file's
// static initialization, whatever order the files are initialized in.
static std::vector<Command>& table() {
    static std::vector<Command> commands;
    return commands;
}

void register_command(const Command& command) {
    auto& t = table();
    t.push_back(command);
    std::sort(t.begin(), t.end(),
              [](const Command& a, const Command& b) { return std::string(a.name) < b.name; });
}

const std::vector<Command>& commands() {
    return table();
}

void fail_line(const std::string& text) {
    std::fprintf(stderr, "mainctl: %s\n", text.c_str());
}

namespace {
// The board's notice to a second peer (sim/board: the link serves one peer at a time).
bool link_busy(const std::string& notice) {
    // The match is on the notice's wording; if the board's text changed, --wait would no longer
    // recognize a busy link by it.
    return notice.find("another peer") != std::string::npos;
}
}  // namespace

bool open_link(const Options& options, SocketLink& link, uint32_t handshake_ms) {
    using namespace std::chrono;
    // With wait_ms at 0 this moment has already passed when it is checked, so there is exactly one
    // try. The deadline is tested only between tries, so a handshake under way may run past it.
    const auto give_up = steady_clock::now() + milliseconds(options.wait_ms);
    for (;;) {
        std::string error;
        // A socket that cannot be connected fails at once, even with --wait; waiting is only for a
        // link that was accepted and then closed.
        if (!link.connect(options.link_path, &error)) {
            fail_line(error);
            return false;
        }
        if (link.link().handshake(handshake_ms)) return true;
        std::string notice;
        // A link still open after the handshake time means a silent firmware, not a busy one, so
        // there is no retry.
        if (!link.closed(&notice)) {
            fail_line("no handshake with the firmware on " + options.link_path + " within " +
                      std::to_string(handshake_ms) + " ms");
            return false;
        }
        link.close();
        // The board refuses a second peer with its notice; a refusal that overtook our first bytes
        // can reach us as a bare close.
        if ((link_busy(notice) || notice.empty()) && steady_clock::now() < give_up) {
            std::this_thread::sleep_for(milliseconds(50));
            continue;
        }
        std::string text = "the link socket " + options.link_path + " closed the connection" +
                           (notice.empty() ? std::string() : ": " + notice);
        if (link_busy(notice))
            text += options.wait_ms > 0 ? " (waited " + std::to_string(options.wait_ms) + " ms)"
                                        : " (--wait SECONDS waits for it)";
        fail_line(text);
        return false;
    }
}

bool parse_number(const std::string& text, long min, long max, long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    // Base 0 accepts C notation: "0x1F" is 31 and "010" is 8. An overflowing number comes back as
    // LONG_MAX or LONG_MIN and then meets the range test. *value is left alone on failure.
    const long v = std::strtol(text.c_str(), &end, 0);
    if (*end != '\0' || v < min || v > max) return false;
    *value = v;
    return true;
}

int usage_error(const char* group, const std::string& text) {
    fail_line(text + " (see mainctl " + group + " --help)");
    return kExitUsage;
}

int run_subcommand(const char* group, const Subcommand* table, size_t count, const Options& options,
                   const std::vector<std::string>& args, const char* none) {
    if (args.empty())
        return usage_error(group, std::string(group) + " " + (none ? none : "needs a subcommand"));
    for (size_t i = 0; i < count; i++) {
        const Subcommand& row = table[i];
        if (args[0] != row.name) continue;
        // The subcommand's name is not counted, but it stays in args, so a row's function finds
        // its first word at args[1]. "wifi bridge" alone has 0 words, below the row's minimum of
        // 1.
        const size_t words = args.size() - 1;
        if (words < row.min_words || (row.max_words != kAnyCount && words > row.max_words))
            return usage_error(group, std::string(group) + " " + row.name + " " + row.count_error);
        return row.run(options, args);
    }
    return usage_error(group, "unknown " + std::string(group) + " subcommand '" + args[0] + "'");
}

bool send_and_drain(SocketLink& link, uint8_t channel, const std::vector<uint8_t>& data,
                    const std::string& what) {
    // drain() is tried only when send() succeeded.
    if (link.link().send(channel, data.data(), data.size(), 5000) && link.drain(5000)) return true;
    fail_line("the firmware did not take " + what + " within 5000 ms");
    return false;
}

// One set for both blocking and the signalfd, which must agree. With SIGPIPE blocked, writing to a
// pipe without a reader fails with EPIPE instead of killing the process, and stream_line() can
// note it.
sigset_t stop_signals() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    sigaddset(&stop, SIGPIPE);
    return stop;
}

namespace {

std::atomic<bool> output_gone{false};
std::mutex output_lock;

}  // namespace

void block_stop_signals() {
    const sigset_t stop = stop_signals();
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

bool output_closed() {
    if (output_gone) return true;
    // No events are requested because poll reports POLLERR and POLLHUP regardless; the zero
    // timeout makes this a check, not a wait.
    pollfd out = {STDOUT_FILENO, 0, 0};
    if (poll(&out, 1, 0) > 0 && (out.revents & (POLLERR | POLLHUP))) output_gone = true;
    return output_gone;
}

bool stream_line(const std::string& text) {
    // Held for the whole loop, since a line may take several partial writes and another thread's
    // line must not land in the middle.
    std::lock_guard<std::mutex> hold(output_lock);
    if (output_gone) return false;
    const std::string line = text + "\n";
    for (size_t at = 0; at < line.size();) {
        const ssize_t n = write(STDOUT_FILENO, line.data() + at, line.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            output_gone = true;
            return false;
        }
        at += (size_t)n;
    }
    return true;
}

int stream_until_stopped(SocketLink& link) {
    // One wait on everything that ends a stream: a stop signal, the output's reader gone (a pipe's
    // writing end polls as an error then), the board closing the link. Nothing wakes it while
    // nothing happens; the slow backstop covers an output that fails only when written, which the
    // link's thread notes.
    const sigset_t stop = stop_signals();
    // The signal is only polled for, not read, so it stays blocked and pending, and a second
    // Ctrl-C does not interrupt the caller's cleanup.
    const int signals = signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);
    constexpr int kBackstopMs = 1000;
    int status = kExitOk;
    for (;;) {
        pollfd fds[3] = {{signals, POLLIN, 0}, {STDOUT_FILENO, 0, 0}, {link.closed_fd(), POLLIN, 0}};
        if (poll(fds, 3, kBackstopMs) < 0 && errno != EINTR) break;
        // Checked before the link, so a stop request that coincides with a closed link still ends
        // with success.
        if ((fds[0].revents & POLLIN) || output_closed()) break;
        std::string notice;
        if (link.closed(&notice)) {
            fail_line("the firmware closed the link" + (notice.empty() ? std::string() : ": " + notice));
            status = kExitFailure;
            break;
        }
    }
    if (signals >= 0) close(signals);
    return status;
}

}  // namespace mainctl
