// tools/board: a person's hands on the simulated board. Sends the words of its command line as one
// request to a running firmware's board-control socket and prints the answer. It knows no request
// itself, so every part of the board (buttons, switch, encoder, light, access points, the BLE
// central) is reached the same way; "board help" lists them.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#ifndef TOVI_BUILD_DIR
#define TOVI_BUILD_DIR "."
#endif

namespace {

const char kUsage[] =
    "Usage: board [--control PATH] REQUEST [WORD]...\n"
    "Sends REQUEST and its words to a running firmware's board-control socket and prints the\n"
    "answer; exits 0 when the board answers ok, 1 on an error answer, 2 when it cannot ask.\n"
    "\n"
    "  --control PATH   the board-control socket (default: %s/run/control.sock)\n"
    "  -h, --help       print this help and exit\n"
    "\n"
    "  board help       the requests the board knows\n"
    "  board ap list    the access points in range (ap add, remove and clear change them)\n";

}  // namespace

int main(int argc, char** argv) {
    std::string path = std::string(TOVI_BUILD_DIR) + "/run/control.sock";
    int first = 1;
    while (first < argc && argv[first][0] == '-') {
        const std::string option = argv[first];
        if (option == "-h" || option == "--help") {
            std::printf(kUsage, TOVI_BUILD_DIR);
            return 0;
        }
        if (option == "--control" && first + 1 < argc) {
            path = argv[first + 1];
            first += 2;
            continue;
        }
        if (option.rfind("--control=", 0) == 0) {
            path = option.substr(10);
            first++;
            continue;
        }
        if (option == "--") {
            first++;
            break;
        }
        // A negative number is a word of the request (encoder turn -3), not an option.
        if (option.size() > 1 && (option[1] >= '0' && option[1] <= '9')) break;
        std::fprintf(stderr, "board: unknown option '%s' (see --help)\n", option.c_str());
        return 2;
    }
    if (first >= argc) {
        std::fprintf(stderr, "board: no request given (see --help; 'board help' lists the requests)\n");
        return 2;
    }
    std::string request;
    for (int i = first; i < argc; i++) {
        if (!request.empty()) request += ' ';
        request += argv[i];
    }
    request += '\n';

    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        std::fprintf(stderr, "board: socket path too long: %s\n", path.c_str());
        return 2;
    }
    std::strcpy(address.sun_path, path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, (sockaddr*)&address, sizeof(address)) != 0) {
        std::fprintf(stderr, "board: cannot reach the board at %s: %s (is the firmware running?)\n",
                     path.c_str(), std::strerror(errno));
        return 2;
    }
    for (size_t at = 0; at < request.size();) {
        const ssize_t n = ::send(fd, request.data() + at, request.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::fprintf(stderr, "board: the board closed the connection\n");
            return 2;
        }
        at += (size_t)n;
    }
    // The answer's lines up to its last one, "ok" or "error: ...".
    std::string line;
    char c;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::fprintf(stderr, "board: the board closed the connection before answering\n");
            return 2;
        }
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line == "ok") return 0;
        if (line.rfind("error: ", 0) == 0) {
            std::fprintf(stderr, "board: %s\n", line.c_str() + 7);
            return 1;
        }
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        line.clear();
    }
}
