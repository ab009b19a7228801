// A stand-in for the host firmware under tools/run-firmware: each start appends a line to
// $STANDIN_DIR/starts (its process id, argv[0] and its arguments, tab-separated), then does the
// start's word of $STANDIN_PLAN (space-separated, one word per start, the last one repeated):
// a number ends it with that status, "kill" ends it by SIGKILL, "wait" waits for a signal. Like the
// firmware, SIGINT and SIGTERM end it with status 0, noted as "signal N" in $STANDIN_DIR/signals.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

int signals_fd = -1;

void power_off(int signal) {
    char line[32];
    const int n = std::snprintf(line, sizeof(line), "signal %d\n", signal);
    if (signals_fd >= 0 && write(signals_fd, line, (size_t)n) != n) {
    }
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    const char* dir = std::getenv("STANDIN_DIR");
    const char* plan_text = std::getenv("STANDIN_PLAN");
    if (!dir || !plan_text) return 125;
    const std::string folder = dir;

    struct sigaction action = {};
    action.sa_handler = power_off;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signals_fd = open((folder + "/signals").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);

    int start = 0;
    {
        std::ifstream in(folder + "/starts");
        for (std::string line; std::getline(in, line);) start++;
    }
    {
        std::ofstream out(folder + "/starts", std::ios::app);
        out << getpid();
        for (int i = 0; i < argc; i++) out << '\t' << argv[i];
        out << '\n';
    }

    std::vector<std::string> plan;
    std::istringstream words(plan_text);
    for (std::string w; words >> w;) plan.push_back(w);
    if (plan.empty()) return 125;
    const std::string& step = plan[(size_t)start < plan.size() ? (size_t)start : plan.size() - 1];
    if (step == "wait") {
        for (;;) pause();
    }
    if (step == "kill") raise(SIGKILL);
    return std::atoi(step.c_str());
}
