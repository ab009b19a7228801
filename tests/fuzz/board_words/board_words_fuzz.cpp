// tools/board's request line: the words of its command line made into the one line it sends.
//
// Input: the words, separated by 0 bytes (at most 16).
//
// The contract checked: a request is one line; words holding a control character (below 0x20, or
// 0x7f) make no request at all (the program then exits 2 with one line); otherwise the line is the
// words joined by single spaces, and a newline.
#include <string>
#include <vector>

#include "board.h"
#include "fuzz_check.h"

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
    for (const std::string& w : words)
        for (unsigned char c : w) printable = printable && c >= 0x20 && c != 0x7f;
    // Empty words at the start add no space.
    std::string expected;
    for (const std::string& w : words) {
        if (!expected.empty()) expected += ' ';
        expected += w;
    }
    expected = printable ? expected + '\n' : "";

    const std::string line = board_request_line(0, (int)words.size(), argv.data());
    FUZZ_REQUIRE(line == expected, "%zu words gave a line of %zu bytes, expected %zu", words.size(),
                 line.size(), expected.size());
    return 0;
}
