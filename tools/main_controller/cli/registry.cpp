#include "registry.h"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace mainctl {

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

bool open_link(const Options& options, SocketLink& link, uint32_t handshake_ms) {
    std::string error;
    if (!link.connect(options.link_path, &error)) {
        fail_line(error);
        return false;
    }
    if (!link.link().handshake(handshake_ms)) {
        std::string notice;
        if (link.closed(&notice)) {
            fail_line("the link socket " + options.link_path + " closed the connection" +
                      (notice.empty() ? std::string() : ": " + notice));
        } else {
            fail_line("no handshake with the firmware on " + options.link_path + " within " +
                      std::to_string(handshake_ms) + " ms");
        }
        return false;
    }
    return true;
}

bool parse_number(const std::string& text, long min, long max, long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 0);
    if (*end != '\0' || v < min || v > max) return false;
    *value = v;
    return true;
}

namespace {
sigset_t stop_signals() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    return stop;
}
}  // namespace

void block_stop_signals() {
    const sigset_t stop = stop_signals();
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

int stream_until_stopped(SocketLink& link) {
    const sigset_t stop = stop_signals();
    const timespec poll_interval = {0, 20000000};
    for (;;) {
        const int signal = sigtimedwait(&stop, nullptr, &poll_interval);
        if (signal == SIGINT || signal == SIGTERM) return kExitOk;
        std::string notice;
        if (link.closed(&notice)) {
            fail_line("the firmware closed the link" + (notice.empty() ? std::string() : ": " + notice));
            return kExitFailure;
        }
    }
}

}  // namespace mainctl
