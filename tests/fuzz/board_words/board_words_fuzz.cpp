// tools/board's request line: the words of its command line made into the one line it sends.
//
// Input: the words, separated by 0 bytes (at most 16).
//
// The contract checked: a request is one line; words holding a control character (below 0x20, or
// 0x7f) make no request at all (the program then exits 2 with one line); otherwise the line is the
// words joined by single spaces, and a newline. The line a refused request prints (naming the first word
// that holds a control character) is caught here, not written out: a campaign refuses most of its
// inputs, and their lines filled megabytes of the log.
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "board.h"
#include "fuzz_check.h"

namespace {

// What the program writes on standard error while `body` runs.
template <typename F>
std::string standard_error_of(F&& body) {
    static const int capture = memfd_create("board_words_stderr", MFD_CLOEXEC);
    static const int saved = dup(2);
    FUZZ_REQUIRE(capture >= 0 && saved >= 0, "no descriptor to catch standard error in");
    fflush(stderr);
    ftruncate(capture, 0);
    lseek(capture, 0, SEEK_SET);
    dup2(capture, 2);
    body();
    fflush(stderr);
    dup2(saved, 2);
    std::string text(4096, '\0');
    const ssize_t n = pread(capture, text.data(), text.size(), 0);
    text.resize(n > 0 ? (size_t)n : 0);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words(1);
    for (size_t i = 0; i < size; i++) {
        if (data[i] != 0) {
            words.back() += (char)data[i];
        } else if (words.size() < 16) {
            words.emplace_back();
        }
    }
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    bool printable = true;
    size_t first_bad = 0;
    for (size_t i = 0; i < words.size(); i++)
        for (unsigned char c : words[i]) {
            if (printable && (c < 0x20 || c == 0x7f)) first_bad = i + 1;
            printable = printable && c >= 0x20 && c != 0x7f;
        }
    // Empty words at the start add no space.
    std::string expected;
    for (const std::string& w : words) {
        if (!expected.empty()) expected += ' ';
        expected += w;
    }
    expected = printable ? expected + '\n' : "";

    std::string line;
    const std::string said =
        standard_error_of([&] { line = board_request_line(0, (int)words.size(), argv.data()); });
    FUZZ_REQUIRE(line == expected, "%zu words gave a line of %zu bytes, expected %zu", words.size(),
                 line.size(), expected.size());
    const std::string refusal =
        printable ? "" : "board: word " + std::to_string(first_bad) +
                             " holds a control character; requests are words of printable text\n";
    FUZZ_REQUIRE(said == refusal, "standard error said '%s', expected '%s'", said.c_str(), refusal.c_str());
    return 0;
}
