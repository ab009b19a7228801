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
// (the harness's own group "echo" gives each word back on a line of its own, "ok" as "(ok)", then
// "ok"; no words, an unknown first word, "help" as the registry answers them). A last line not ended
// runs not at all.
//
// The answer is decoded on its own terms before it is compared: a stream of whole lines, each answer
// its lines up to the first final one ("ok", "error: <text>" or "usage: <text>"); every answer is
// the request's, line by line, and nothing follows the last.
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

bool final_line(const std::string& line) {
    return line == "ok" || line.rfind("error: ", 0) == 0 || line.rfind("usage: ", 0) == 0;
}

// An answer stream as answers of lines (without their '\n'); false when a line is not ended or
// lines follow the last final one.
bool decode_answers(const std::string& stream, std::vector<std::vector<std::string>>* answers) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < stream.size()) {
        const size_t end = stream.find('\n', at);
        if (end == std::string::npos) return false;
        lines.push_back(stream.substr(at, end - at));
        at = end + 1;
    }
    std::vector<std::string> answer;
    for (const std::string& line : lines) {
        answer.push_back(line);
        if (final_line(line)) {
            answers->push_back(answer);
            answer.clear();
        }
    }
    return answer.empty();
}

// A word as the echo group gives it back: "ok" would read as an answer's last line, so it comes back
// as "(ok)" (no other word can: a final line other than "ok" holds a space).
std::string echoed(const std::string& word) {
    return word == "ok" ? "(ok)" : word;
}

int echo(int argc, char** argv, SimBoardControlReply* reply) {
    std::vector<std::string> words(argv, argv + argc);
    g_runs.push_back(words);
    for (int i = 1; i < argc; i++) sim_board_control_reply(reply, "%s", echoed(argv[i]).c_str());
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
    std::vector<std::vector<std::string>> runs, answers;
    size_t at = 0;
    for (;;) {
        const size_t end = bytes.find('\n', at);
        const size_t length = (end == std::string::npos ? bytes.size() : end) - at;
        if (length > kLimit) {
            expected += "error: request line too long\n";
            answers.push_back({"error: request line too long"});
            break;
        }
        if (end == std::string::npos) break;
        const std::string line = bytes.substr(at, length);
        at = end + 1;
        std::vector<std::string> answer;
        const std::vector<std::string> words = words_by_model(line);
        if (line.find('\0') != std::string::npos) {
            answer = {"usage: request line holds a 0 byte"};
        } else if (words.empty()) {
            answer = {"usage: empty request (try help)"};
        } else if (words[0] == "help") {
            answer = {"help                         these lines", kEchoUsage, "ok"};
        } else if (words[0] == "echo") {
            runs.push_back(words);
            for (size_t i = 1; i < words.size(); i++) answer.push_back(echoed(words[i]));
            answer.push_back("ok");
        } else {
            answer = {"usage: unknown request '" + words[0] + "' (try help)"};
        }
        for (const std::string& l : answer) expected += l + "\n";
        answers.push_back(answer);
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
    std::vector<std::vector<std::string>> decoded;
    FUZZ_REQUIRE(decode_answers(answer, &decoded), "the answer (%zu bytes) is no sequence of whole answers",
                 answer.size());
    FUZZ_REQUIRE(decoded.size() == answers.size(), "%zu answers for %zu requests", decoded.size(),
                 answers.size());
    for (size_t i = 0; i < decoded.size(); i++) {
        FUZZ_REQUIRE(decoded[i] == answers[i], "answer %zu: %zu lines ending '%.40s', the request's are %zu ending '%.40s'",
                     i, decoded[i].size(), decoded[i].back().c_str(), answers[i].size(),
                     answers[i].back().c_str());
    }
    FUZZ_REQUIRE(answer == expected, "the answer (%zu bytes) differs from the expected one (%zu bytes)",
                 answer.size(), expected.size());
    return 0;
}
