// The board-control socket's request lines: a connection's bytes, arriving in pieces of any size,
// made into requests run one at a time, and their answers written back in order.
//
// Input: one byte choosing the size of the pieces the bytes are sent in (1 + 17 * n bytes, the
// last one shorter), then the bytes the peer sends before it closes its side.
//
// The contract checked, from the socket's description: a request is a line ended by '\n', of at most
// 4096 bytes before it; its words are its runs of bytes other than white space. In order, every
// line is answered: a line holding a 0 byte with one usage line and not run, a line longer than the
// limit (also one not ended before the peer closes) with one error line, and then the connection
// ends; any other line runs once with exactly its words and its answer is what the request gives
// (the harness's own group "echo" gives each word back on a line of its own, then "ok"; no words, an
// unknown first word, "help" as the registry answers them). A last line not ended runs not at all.
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "control_internal.h"
#include "fuzz_check.h"
#include "sim_board_control.h"

// The simulation, which this harness does not link: a post runs at once (the connection's thread
// waits for it as it would for the CPU thread).
extern "C" void sim_post_async(void (*fn)(void* ctx), void* ctx) {
    fn(ctx);
}
extern "C" void sim_async_source_register(void) {}

namespace {

constexpr size_t kLimit = 4096;
const char* const kEchoUsage = "echo <words>                 each word back on a line";

std::vector<std::vector<std::string>> g_runs;

int echo(int argc, char** argv, SimBoardControlReply* reply) {
    std::vector<std::string> words(argv, argv + argc);
    g_runs.push_back(words);
    for (int i = 1; i < argc; i++) sim_board_control_reply(reply, "%s", argv[i]);
    return 0;
}

bool space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::vector<std::string> words_by_model(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    for (unsigned char c : line) {
        if (space(c)) {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += (char)c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool registered = [] {
        sim_board_control_register("echo", kEchoUsage, echo);
        return true;
    }();
    (void)registered;
    if (size < 1) return 0;
    const size_t piece = 1 + 17 * (size_t)data[0];
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    // The model: the answers and the runs of the echo group, in order.
    std::string expected;
    std::vector<std::vector<std::string>> runs;
    size_t at = 0;
    for (;;) {
        const size_t end = bytes.find('\n', at);
        const size_t length = (end == std::string::npos ? bytes.size() : end) - at;
        if (length > kLimit) {
            expected += "error: request line too long\n";
            break;
        }
        if (end == std::string::npos) break;
        const std::string line = bytes.substr(at, length);
        at = end + 1;
        if (line.find('\0') != std::string::npos) {
            expected += "usage: request line holds a 0 byte\n";
            continue;
        }
        const std::vector<std::string> words = words_by_model(line);
        if (words.empty()) {
            expected += "usage: empty request (try help)\n";
        } else if (words[0] == "help") {
            expected += "help                         these lines\n" + std::string(kEchoUsage) + "\nok\n";
        } else if (words[0] == "echo") {
            runs.push_back(words);
            for (size_t i = 1; i < words.size(); i++) expected += words[i] + "\n";
            expected += "ok\n";
        } else {
            expected += "usage: unknown request '" + words[0] + "' (try help)\n";
        }
    }

    int fds[2];
    FUZZ_REQUIRE(socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0, "no socket pair");
    g_runs.clear();
    std::thread writer([&] {
        for (size_t i = 0; i < bytes.size(); i += piece) {
            const size_t n = std::min(piece, bytes.size() - i);
            // The board may close the connection before all of it is sent.
            if (::send(fds[1], bytes.data() + i, n, MSG_NOSIGNAL) != (ssize_t)n) break;
        }
        ::shutdown(fds[1], SHUT_WR);
    });
    std::string answer;
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fds[1], buffer, sizeof buffer)) > 0) answer.append(buffer, (size_t)n);
    });
    sim_board_control::serve(fds[0]);
    writer.join();
    reader.join();
    ::close(fds[1]);

    FUZZ_REQUIRE(g_runs == runs, "%zu echo requests ran, %zu expected", g_runs.size(), runs.size());
    FUZZ_REQUIRE(answer == expected, "the answer (%zu bytes) differs from the expected one (%zu bytes)",
                 answer.size(), expected.size());
    return 0;
}
