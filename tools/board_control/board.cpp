// tools/board: a person's hands on the simulated board. Sends the words of its command line as one
// request to a running firmware's board-control socket and prints the answer. It knows no request
// itself, so every part of the board (buttons, switch, encoder, light, access points, the BLE
// central) is reached the same way; "board help" lists them. The process entry is board_main.cpp.
#include "board.h"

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

enum ExitStatus { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

const char kUsage[] =
    "Usage: board [--control PATH] [--] REQUEST [WORD]...\n"
    "Sends REQUEST and its words to a running firmware's board-control socket and prints the\n"
    "answer.\n"
    "\n"
    "  --control PATH   the board-control socket (default: %s/run/control.sock); a relative\n"
    "                   PATH is taken from the current folder\n"
    "  -h, --help       print this help and exit\n"
    "  --               ends the options: later words belong to the request\n"
    "\n"
    "  board help       the requests the board knows\n"
    "  board ap list    the access points in range, with their passphrases (test fixtures, not\n"
    "                   secrets); ap add, remove and clear change them\n"
    "\n"
    "Exit status: 0 success (the board answered ok); 1 failure (an error answer, or the board\n"
    "cannot be reached); 2 usage error (also a request the board does not know, or one with a\n"
    "word missing, unknown or malformed).\n";

int fail(int status, const std::string& text) {
    std::fprintf(stderr, "board: %s\n", text.c_str());
    return status;
}

// The options before the request: the socket's path, and the index of the request's first word;
// -1 when the program is done (help printed, or a usage error with its status in `status`).
int parse_options(int argc, char** argv, std::string* path, int* status) {
    int first = 1;
    while (first < argc && argv[first][0] == '-') {
        const std::string option = argv[first];
        if (option == "-h" || option == "--help") {
            std::printf(kUsage, TOVI_BUILD_DIR);
            *status = kExitOk;
            return -1;
        }
        if (option == "--control" || option.rfind("--control=", 0) == 0) {
            if (option == "--control" && first + 1 >= argc) {
                *status = fail(kExitUsage, "--control needs a path (see --help)");
                return -1;
            }
            *path = option == "--control" ? argv[++first] : option.substr(10);
            first++;
            continue;
        }
        if (option == "--") return first + 1;
        // A negative number is a word of the request (encoder turn -3), not an option.
        if (option.size() > 1 && (option[1] >= '0' && option[1] <= '9')) break;
        *status = fail(kExitUsage, "unknown option '" + option + "' (see --help)");
        return -1;
    }
    return first;
}

}  // namespace

std::string board_request_line(int first, int argc, char** argv) {
    std::string request;
    for (int i = first; i < argc; i++) {
        for (const char* c = argv[i]; *c; c++) {
            if ((unsigned char)*c < 0x20 || *c == 0x7f) {
                fail(kExitUsage, "word " + std::to_string(i - first + 1) +
                                     " holds a control character; requests are words of printable text");
                return "";
            }
        }
        if (!request.empty()) request += ' ';
        request += argv[i];
    }
    return request + '\n';
}

namespace {

// Connects to the board-control socket: the descriptor, or -1 after the failure line.
int connect_board(const std::string& path) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        fail(kExitUsage, "socket path too long: " + path);
        return -1;
    }
    std::strcpy(address.sun_path, path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, (sockaddr*)&address, sizeof(address)) != 0) {
        fail(kExitFailure, "cannot reach the board at " + path + ": " + std::strerror(errno) +
                               " (is the firmware running?)");
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const ssize_t n = ::send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += (size_t)n;
    }
    return true;
}

// Prints the answer's lines up to its last one: "ok" (0), "error: ..." (1, on standard error) or
// "usage: ..." (2, on standard error). A "warning: ..." line goes to standard error.
int read_answer(int fd) {
    std::string line;
    char c;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(kExitFailure, "the board closed the connection before answering");
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line == "ok") return kExitOk;
        if (line.rfind("error: ", 0) == 0) return fail(kExitFailure, line.substr(7));
        if (line.rfind("usage: ", 0) == 0) return fail(kExitUsage, line);
        if (line.rfind("warning: ", 0) == 0) {
            fail(kExitOk, line.substr(9));
            line.clear();
            continue;
        }
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        line.clear();
    }
}

}  // namespace

int board_run(int argc, char** argv) {
    std::string path = std::string(TOVI_BUILD_DIR) + "/run/control.sock";
    int status = kExitOk;
    const int first = parse_options(argc, argv, &path, &status);
    if (first < 0) return status;
    if (first >= argc)
        return fail(kExitUsage, "no request given (see --help; 'board help' lists the requests)");
    const std::string request = board_request_line(first, argc, argv);
    if (request.empty()) return kExitUsage;
    const int fd = connect_board(path);
    if (fd < 0) return path.size() >= sizeof(sockaddr_un::sun_path) ? kExitUsage : kExitFailure;
    if (!send_all(fd, request)) return fail(kExitFailure, "the board closed the connection");
    status = read_answer(fd);
    ::close(fd);
    return status;
}
