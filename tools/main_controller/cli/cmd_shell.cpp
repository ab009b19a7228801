// The remote shell on channel 4 (the messages in shell_codec.h): interactive in a raw terminal, or
// one command for scripts (-c).
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "registry.h"
#include "shell_codec.h"

namespace mainctl {
namespace {

using shell::kPrompt;
constexpr char kLeaveKey = 0x1d;  // Ctrl-]

bool send_status(SocketLink& link, shell::Type type) {
    const std::vector<uint8_t> m = shell::encode_status(type);
    return link.link().send(shell::kChannel, m.data(), m.size(), 5000) && link.drain(5000);
}

bool send_keys(SocketLink& link, const char* keys, size_t size) {
    for (const std::vector<uint8_t>& m : shell::encode_data(std::string(keys, size))) {
        if (!link.link().send(shell::kChannel, m.data(), m.size(), 5000)) return false;
    }
    return true;
}

// One message from the firmware: its type and payload. False when none came in time.
bool next_message(SocketLink& link, uint32_t timeout_ms, uint8_t* type, std::string* payload) {
    auto frame = link.link().receive(shell::kChannel, timeout_ms);
    if (!frame) return false;
    auto m = shell::decode(*frame);
    if (!m) return false;
    *type = m->type;
    *payload = std::move(m->payload);
    return true;
}

// Reads Data until `text` holds `until` (true), the shell ends or nothing comes in time (false).
bool read_until(SocketLink& link, std::string* text, const std::string& until, uint32_t timeout_ms,
                bool* ended) {
    *ended = false;
    while (text->find(until) == std::string::npos) {
        uint8_t type;
        std::string payload;
        if (!next_message(link, timeout_ms, &type, &payload)) return false;
        if (type == shell::kDisconnect) {
            *ended = true;
            return false;
        }
        if (type == shell::kData) *text += payload;
    }
    return true;
}

// Closes the session. At the prompt the shell is asked to end ("exit"), and its own Disconnect is
// waited for (a bounded time): the sign that everything sent reached the firmware, whatever the
// board still held. Elsewhere, or when that sign does not come, our Disconnect closes it.
void close_session(SocketLink& link, bool at_prompt = false) {
    if (at_prompt) {
        const char exit_line[] = "exit\r";
        if (send_keys(link, exit_line, sizeof(exit_line) - 1)) {
            std::string text;
            bool ended = false;
            while (!ended && read_until(link, &text, "\x04", 1000, &ended)) {
            }
            if (ended) return;
        }
    }
    send_status(link, shell::kDisconnect);
}

// Ctrl-C, SIGTERM, a closed terminal or pipe: the caller is gone, the shell is closed behind it.
sigset_t stop_set() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    sigaddset(&stop, SIGPIPE);
    return stop;
}

bool stop_pending(const sigset_t& stop) {
    const timespec none = {0, 0};
    return sigtimedwait(&stop, nullptr, &none) > 0;
}

// False when standard output is gone (a closed pipe).
bool write_out(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const ssize_t n = write(STDOUT_FILENO, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += (size_t)n;
    }
    return true;
}

struct OneCommand {
    std::string command;
    uint64_t timeout_ms = 0;  // 0: until the prompt, Ctrl-C or the end of the shell
    bool colour = false;
};

// Ends a command that still runs (Ctrl-C, as a person would type it), waits a moment for its
// prompt, and closes the shell: the Disconnect is on the line before this program leaves.
void interrupt_and_close(SocketLink& link) {
    const char ctrl_c = 0x03;
    send_keys(link, &ctrl_c, 1);
    std::string text;
    bool ended = false;
    const bool prompt = read_until(link, &text, kPrompt, 1000, &ended);
    if (!ended) close_session(link, prompt);
}

int run_one(const Options& options, const OneCommand& one) {
    const sigset_t stop = stop_set();
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    SocketLink link;
    if (!open_link(options, link)) return kExitFailure;
    if (!send_status(link, shell::kSpawn)) {
        fail_line("the firmware did not take the Spawn within 5000 ms");
        return kExitFailure;
    }
    std::string text;
    bool ended = false;
    if (!read_until(link, &text, kPrompt, 5000, &ended)) {
        fail_line(ended ? "the firmware's shell ended at once"
                        : "the firmware opened no shell within 5000 ms");
        if (!ended) close_session(link);
        return kExitFailure;
    }
    const std::string line = one.command + "\r";
    if (!send_keys(link, line.data(), line.size())) {
        fail_line("the firmware did not take the command within 5000 ms");
        return kExitFailure;
    }
    const uint64_t deadline =
        one.timeout_ms == 0 ? UINT64_MAX : link.link().now_ns() + one.timeout_ms * 1000000;
    // The echo of the line, then the output, then the next prompt. A command may run long (top, log):
    // its output is printed as it comes.
    std::string output, plain;
    size_t printed = 0;
    bool echo_seen = false;
    for (;;) {
        if (stop_pending(stop) || link.link().now_ns() >= deadline) {
            if (!plain.empty() && plain.back() != '\n') write_out("\n");
            interrupt_and_close(link);
            return kExitOk;
        }
        uint8_t type;
        std::string payload;
        if (!next_message(link, 20, &type, &payload)) {
            std::string notice;
            if (link.closed(&notice)) {
                fail_line("the firmware closed the link" + (notice.empty() ? std::string() : ": " + notice));
                return kExitFailure;
            }
            continue;
        }
        if (type == shell::kDisconnect) {
            ended = true;
            break;
        }
        if (type != shell::kData) continue;
        output += payload;
        if (!echo_seen) {
            const size_t eol = output.find("\r\n");
            if (eol == std::string::npos) continue;
            output.erase(0, eol + 2);
            echo_seen = true;
        }
        const size_t prompt = output.find(kPrompt);
        // Everything but what could be the start of the prompt can go out now.
        size_t ready = prompt != std::string::npos ? prompt : output.size();
        if (prompt == std::string::npos) {
            for (size_t keep = std::min(output.size(), sizeof(kPrompt) - 2); keep > 0; keep--) {
                if (output.compare(output.size() - keep, keep, kPrompt, keep) == 0) {
                    ready = output.size() - keep;
                    break;
                }
            }
        }
        // CR LF pairs split over two messages stay together, and so do escape sequences.
        if (ready > 0 && output[ready - 1] == '\r' && prompt == std::string::npos) ready--;
        ready = std::max(printed, shell::unfinished_escape(output, ready));
        if (ready > printed) {
            std::string chunk = shell::without_cr(output.substr(printed, ready - printed));
            plain += shell::without_escapes(chunk);
            if (!write_out(one.colour ? chunk : shell::without_escapes(chunk))) {
                interrupt_and_close(link);
                return kExitOk;
            }
            printed = ready;
        }
        if (prompt != std::string::npos) {
            if (printed > 0 && output[printed - 1] != '\n') write_out("\n");
            break;
        }
    }
    if (ended) {
        fail_line("the firmware's shell ended before the next prompt");
        return kExitFailure;
    }
    close_session(link, true);
    const std::string failure = shell::failure_of(plain);
    if (!failure.empty()) {
        fail_line("shell: " + failure);
        return kExitFailure;
    }
    return kExitOk;
}

struct RawTerminal {
    bool active = false;
    termios saved{};
    void enter() {
        if (!isatty(0) || tcgetattr(0, &saved) != 0) return;
        termios raw = saved;
        cfmakeraw(&raw);
        raw.c_oflag |= OPOST | ONLCR;  // local lines of our own still end properly
        tcsetattr(0, TCSANOW, &raw);
        active = true;
    }
    void leave() {
        if (active) tcsetattr(0, TCSANOW, &saved);
        active = false;
    }
    ~RawTerminal() { leave(); }
};

int run_interactive(const Options& options) {
    // Signals end the session as Ctrl-] does, so the terminal is always restored.
    const sigset_t stop = stop_set();
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    SocketLink link;
    if (!open_link(options, link)) return kExitFailure;
    if (!send_status(link, shell::kSpawn)) {
        fail_line("the firmware did not take the Spawn within 5000 ms");
        return kExitFailure;
    }
    RawTerminal terminal;
    terminal.enter();
    const bool tty = terminal.active;
    int status = kExitOk;
    for (;;) {
        if (stop_pending(stop)) {
            close_session(link);
            break;
        }
        std::string notice;
        if (link.closed(&notice)) {
            terminal.leave();
            fail_line("the firmware closed the link" + (notice.empty() ? std::string() : ": " + notice));
            return kExitFailure;
        }
        pollfd in = {0, POLLIN, 0};
        if (poll(&in, 1, 10) > 0) {
            char keys[256];
            const ssize_t n = read(0, keys, sizeof(keys));
            if (n <= 0) {  // standard input ended: leave as Ctrl-] does
                close_session(link);
                break;
            }
            std::string out;
            bool leave = false;
            for (ssize_t i = 0; i < n; i++) {
                if (keys[i] == kLeaveKey) {
                    leave = true;
                    break;
                }
                out += (!tty && keys[i] == '\n') ? '\r' : keys[i];
            }
            if (!out.empty() && !send_keys(link, out.data(), out.size())) {
                terminal.leave();
                fail_line("the firmware did not take the keys within 5000 ms");
                return kExitFailure;
            }
            if (leave) {
                close_session(link);
                break;
            }
        }
        uint8_t type;
        std::string payload;
        bool ended = false;
        while (next_message(link, 0, &type, &payload)) {
            if (type == shell::kDisconnect) {
                ended = true;
                break;
            }
            if (type == shell::kData && !write_out(payload)) {
                ended = true;  // nobody reads any more
                close_session(link);
                break;
            }
        }
        if (ended) break;
    }
    terminal.leave();
    std::fputs("\n", stdout);
    return status;
}

int shell_command(const Options& options, const std::vector<std::string>& args) {
    if (args.empty()) return run_interactive(options);
    OneCommand one;
    bool have_command = false;
    std::string colour = "auto";
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        std::string value;
        if ((a == "-c" || a == "--timeout" || a == "--color") && i + 1 >= args.size()) {
            fail_line("shell: " + a + " needs a value (see mainctl shell --help)");
            return kExitUsage;
        }
        if (a == "-c") {
            one.command = args[++i];
            have_command = true;
        } else if (a == "--timeout" || a.rfind("--timeout=", 0) == 0) {
            value = a == "--timeout" ? args[++i] : a.substr(10);
            long seconds = 0;
            if (!parse_number(value, 1, 86400, &seconds)) {
                fail_line("shell: --timeout takes whole seconds from 1 to 86400 (see mainctl shell --help)");
                return kExitUsage;
            }
            one.timeout_ms = (uint64_t)seconds * 1000;
        } else if (a == "--color" || a.rfind("--color=", 0) == 0) {
            colour = a == "--color" ? args[++i] : a.substr(8);
            if (colour != "auto" && colour != "always" && colour != "never") {
                fail_line("shell: --color takes auto, always or never (see mainctl shell --help)");
                return kExitUsage;
            }
        } else if (a == "--") {
            continue;
        } else {
            fail_line("shell takes no arguments or -c 'COMMAND' (see mainctl shell --help)");
            return kExitUsage;
        }
    }
    if (!have_command) {
        fail_line("shell: --timeout and --color go with -c 'COMMAND' (see mainctl shell --help)");
        return kExitUsage;
    }
    one.colour = colour == "always" || (colour == "auto" && isatty(STDOUT_FILENO));
    return run_one(options, one);
}

}  // namespace

MAINCTL_COMMAND({"shell", "the firmware's command shell, interactive or one command",
                 "Usage: mainctl shell\n"
                 "       mainctl shell [--timeout SECONDS] [--color=auto|always|never] -c 'COMMAND'\n"
                 "Without -c: opens the firmware's remote shell in this terminal (raw mode: keys go out\n"
                 "as typed, Enter as CR). Ctrl-] leaves; the session also ends when the firmware's\n"
                 "shell ends (exit, Ctrl-D), and on SIGTERM or a closed terminal.\n"
                 "With -c: runs COMMAND in a new remote shell, prints its output up to the next prompt\n"
                 "(without the banner and the prompt) and closes the shell. A command that runs until\n"
                 "stopped (top, log) runs until Ctrl-C, SIGTERM, a closed pipe or --timeout SECONDS;\n"
                 "then Ctrl-C goes to it first. Colours go out only to a terminal, unless\n"
                 "--color=always.\n"
                 "The firmware's shell closes when this program leaves, however it leaves (but for\n"
                 "SIGKILL), so the next call gets a fresh one.\n"
                 "Exit status: 0 success (also a command stopped by Ctrl-C, a closed pipe or\n"
                 "--timeout); 1 when the link or the shell fails, the command is unknown or it reports\n"
                 "a failure (a result line other than \"RET: 0\"); 2 usage error.\n",
                 shell_command});

}  // namespace mainctl
