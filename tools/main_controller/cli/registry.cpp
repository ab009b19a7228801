#include "registry.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <thread>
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

namespace {
// The board's notice to a second peer (sim/board: the link serves one peer at a time).
bool link_busy(const std::string& notice) {
    return notice.find("another peer") != std::string::npos;
}
}  // namespace

bool open_link(const Options& options, SocketLink& link, uint32_t handshake_ms) {
    using namespace std::chrono;
    const auto give_up = steady_clock::now() + milliseconds(options.wait_ms);
    for (;;) {
        std::string error;
        if (!link.connect(options.link_path, &error)) {
            fail_line(error);
            return false;
        }
        if (link.link().handshake(handshake_ms)) return true;
        std::string notice;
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
