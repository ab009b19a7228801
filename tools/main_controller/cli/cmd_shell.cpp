// The remote shell on channel 4: interactive in a raw terminal, or one command for scripts (-c).
//
// One message per frame: byte 0 is type << 6 | length, the payload follows. Spawn 0x00 opens the
// shell, Disconnect 0x40 closes it (either side), Data 0x80 | n carries up to 63 terminal bytes.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "registry.h"

namespace mainctl {
namespace {

constexpr uint8_t kChannel = 4;
constexpr uint8_t kSpawn = 0x00;
constexpr uint8_t kDisconnect = 0x40;
constexpr uint8_t kData = 0x80;
constexpr size_t kPayloadMax = 63;
constexpr char kLeaveKey = 0x1d;  // Ctrl-]
const char kPrompt[] = "\r\n917>: ";

bool send_status(SocketLink& link, uint8_t status) {
    return link.link().send(kChannel, &status, 1, 5000) && link.drain(5000);
}

bool send_keys(SocketLink& link, const char* keys, size_t size) {
    for (size_t at = 0; at < size; at += kPayloadMax) {
        const size_t n = std::min(kPayloadMax, size - at);
        uint8_t message[1 + kPayloadMax];
        message[0] = (uint8_t)(kData | n);
        std::memcpy(message + 1, keys + at, n);
        if (!link.link().send(kChannel, message, 1 + n, 5000)) return false;
    }
    return true;
}

// One message from the firmware: its type and payload. False when none came in time.
bool next_message(SocketLink& link, uint32_t timeout_ms, uint8_t* type, std::string* payload) {
    auto frame = link.link().receive(kChannel, timeout_ms);
    if (!frame || frame->empty()) return false;
    *type = (*frame)[0] >> 6;
    const size_t length = std::min<size_t>((*frame)[0] & 0x3F, frame->size() - 1);
    payload->assign(frame->begin() + 1, frame->begin() + 1 + length);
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
        if (type == 1) {
            *ended = true;
            return false;
        }
        if (type == 2) *text += payload;
    }
    return true;
}

std::string without_cr(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

int run_one(const Options& options, const std::string& command) {
    SocketLink link;
    if (!open_link(options, link)) return kExitFailure;
    if (!send_status(link, kSpawn)) {
        fail_line("the firmware did not take the Spawn within 5000 ms");
        return kExitFailure;
    }
    std::string text;
    bool ended = false;
    if (!read_until(link, &text, kPrompt, 5000, &ended)) {
        fail_line(ended ? "the firmware's shell ended at once"
                        : "the firmware opened no shell within 5000 ms");
        return kExitFailure;
    }
    const std::string line = command + "\r";
    if (!send_keys(link, line.data(), line.size())) {
        fail_line("the firmware did not take the command within 5000 ms");
        return kExitFailure;
    }
    // The echo of the line, then the output, then the next prompt. A command may run long (top, log):
    // its output is printed as it comes.
    std::string output;
    size_t printed = 0;
    bool echo_seen = false;
    for (;;) {
        uint8_t type;
        std::string payload;
        if (!next_message(link, 100, &type, &payload)) {
            std::string notice;
            if (link.closed(&notice)) {
                fail_line("the firmware closed the link" + (notice.empty() ? std::string() : ": " + notice));
                return kExitFailure;
            }
            continue;
        }
        if (type == 1) {
            ended = true;
            break;
        }
        if (type != 2) continue;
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
        // CR LF pairs split over two messages stay together.
        if (ready > 0 && output[ready - 1] == '\r' && prompt == std::string::npos) ready--;
        if (ready > printed) {
            std::fputs(without_cr(output.substr(printed, ready - printed)).c_str(), stdout);
            std::fflush(stdout);
            printed = ready;
        }
        if (prompt != std::string::npos) {
            if (printed > 0 && output[printed - 1] != '\n') std::fputs("\n", stdout);
            break;
        }
    }
    if (ended) {
        fail_line("the firmware's shell ended before the next prompt");
        return kExitFailure;
    }
    send_status(link, kDisconnect);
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
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    SocketLink link;
    if (!open_link(options, link)) return kExitFailure;
    if (!send_status(link, kSpawn)) {
        fail_line("the firmware did not take the Spawn within 5000 ms");
        return kExitFailure;
    }
    RawTerminal terminal;
    terminal.enter();
    const bool tty = terminal.active;
    int status = kExitOk;
    for (;;) {
        const timespec none = {0, 0};
        if (sigtimedwait(&stop, nullptr, &none) > 0) {
            send_status(link, kDisconnect);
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
                send_status(link, kDisconnect);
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
                send_status(link, kDisconnect);
                break;
            }
        }
        uint8_t type;
        std::string payload;
        bool ended = false;
        while (next_message(link, 0, &type, &payload)) {
            if (type == 1) {
                ended = true;
                break;
            }
            if (type == 2) {
                ssize_t ignored = write(1, payload.data(), payload.size());
                (void)ignored;
            }
        }
        if (ended) break;
    }
    terminal.leave();
    std::fputs("\n", stdout);
    return status;
}

int shell(const Options& options, const std::vector<std::string>& args) {
    if (args.empty()) return run_interactive(options);
    if (args.size() == 2 && args[0] == "-c") return run_one(options, args[1]);
    fail_line("shell takes no arguments or -c 'COMMAND' (see mainctl shell --help)");
    return kExitUsage;
}

}  // namespace

MAINCTL_COMMAND({"shell", "the firmware's command shell, interactive or one command",
                 "Usage: mainctl shell [-c 'COMMAND']\n"
                 "Without -c: opens the firmware's remote shell in this terminal (raw mode: keys go out\n"
                 "as typed, Enter as CR). Ctrl-] leaves; the session also ends when the firmware's\n"
                 "shell ends (exit, Ctrl-D).\n"
                 "With -c: runs COMMAND in a new remote shell, prints its output up to the next prompt\n"
                 "(without the banner and the prompt) and closes the shell. Exit status 1 when the link\n"
                 "or the shell fails.\n",
                 shell});

}  // namespace mainctl
