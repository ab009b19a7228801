/*
 * Turns shell messages into one-byte-headed frames and back, and rebuilds the lines a terminal
 * would show from the shell's output. Terminal bytes pass through a small escape parser, which
 * either moves the cursor, erases cells or keeps the sequence for the next printed character. A
 * line feed hands the finished line to the sink. Parser, cursor and cells persist between calls,
 * so output may be cut anywhere, but it must be fed in order.
 */
#include "shell_codec.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace mainctl::shell {
namespace {

// The range includes '[' itself, which is why feed() applies this test only from the third
// character on.
bool final_byte(char c) {
    return c >= 0x40 && c <= 0x7e;
}

// The first parameter of a CSI sequence ("\x1b[12;3H": 12), 0 when it has none. A number too long
// for a size is the largest one taken (far past any column, and with room to add a column to it).
constexpr size_t kParameterMax = SIZE_MAX / 4;

size_t parameter(const std::string& sequence) {
    size_t n = 0;
    for (size_t i = 2; i < sequence.size() && sequence[i] >= '0' && sequence[i] <= '9'; i++) {
        const size_t digit = (size_t)(sequence[i] - '0');
        // Compared by division before multiplying, so n * 10 + digit cannot wrap.
        if (n > (kParameterMax - digit) / 10) return kParameterMax;
        n = n * 10 + digit;
    }
    return n;
}

}  // namespace

std::vector<uint8_t> encode_status(Type type) {
    return {(uint8_t)(type << 6)};
}

// 130 bytes become payloads of 63, 63 and 4, with first bytes 0xBF, 0xBF and 0x84. An empty string
// gives no message.
std::vector<std::vector<uint8_t>> encode_data(const std::string& bytes) {
    std::vector<std::vector<uint8_t>> messages;
    for (size_t at = 0; at < bytes.size(); at += kPayloadMax) {
        const size_t n = std::min(kPayloadMax, bytes.size() - at);
        std::vector<uint8_t> m = {(uint8_t)(kData << 6 | n)};
        m.insert(m.end(), bytes.begin() + (std::ptrdiff_t)at, bytes.begin() + (std::ptrdiff_t)(at + n));
        messages.push_back(std::move(m));
    }
    return messages;
}

std::optional<Message> decode(const std::vector<uint8_t>& frame) {
    if (frame.empty()) return std::nullopt;
    Message m;
    m.type = frame[0] >> 6;
    const size_t length = std::min<size_t>(frame[0] & 0x3F, frame.size() - 1);
    m.payload.assign(frame.begin() + 1, frame.begin() + 1 + (std::ptrdiff_t)length);
    return m;
}

// Both texts count only at the start of a line, so the same words inside other output are ignored.
// The could-not-find search runs first and wins over a result line; "RET: 0" lines are passed over
// until a different value turns up.
std::string failure_of(const std::string& plain) {
    for (size_t at = 0; (at = plain.find("could not find command `", at)) != std::string::npos; at++) {
        if (at == 0 || plain[at - 1] == '\n') return "the firmware's shell has no such command";
    }
    for (size_t at = 0; (at = plain.find("RET: ", at)) != std::string::npos; at += 5) {
        if (at > 0 && plain[at - 1] != '\n') continue;
        const size_t eol = plain.find_first_of("\r\n", at);
        const std::string value =
            plain.substr(at + 5, eol == std::string::npos ? std::string::npos : eol - at - 5);
        if (value != "0") return "the command failed (RET: " + value + ")";
    }
    return "";
}

// A bare ">: " yields an empty word, which is not the same as nothing.
std::optional<std::string> prompt_word(const std::string& line) {
    if (line.size() < 3 || line.compare(line.size() - 3, 3, ">: ") != 0) return std::nullopt;
    const std::string word = line.substr(0, line.size() - 3);
    if (word.size() > kPromptWordMax) return std::nullopt;
    for (char c : word)
        if (!std::isalnum((unsigned char)c) && c != '_' && c != '-') return std::nullopt;
    return word;
}

void Lines::feed(const std::string& bytes) {
    for (char c : bytes) {
        if (!partial_.empty()) {
            partial_ += c;
            const bool csi = partial_.size() >= 2 && partial_[1] == '[';
            // ESC and one character other than '[' is complete at two; a CSI sequence runs on to
            // its final byte.
            if ((partial_.size() == 2 && !csi) || (partial_.size() > 2 && final_byte(c))) {
                escape(partial_);
                partial_.clear();
            } else if (partial_.size() > 32) {
                partial_.clear();  // not a sequence a terminal knows
            }
            continue;
        }
        if (c == '\x1b') {
            partial_ = c;
        } else {
            put(c);
        }
    }
}

void Lines::put(char c) {
    if (c == '\n') {
        std::string plain, coloured;
        for (const std::string& cell : cells_) {
            plain += cell.back();
            coloured += cell;
        }
        coloured += pending_;
        // The sink runs before the cells are cleared, so current() still gives the finished line
        // during the call.
        line_(plain, coloured);
        cells_.clear();
        pending_.clear();
        cursor_ = 0;
    } else if (c == '\r') {
        cursor_ = 0;
    } else if (c == '\b') {
        if (cursor_ > 0) cursor_--;
    } else if ((unsigned char)c >= 0x20 || c == '\t') {
        // A move may have left the cursor past the text: "ab", ESC[5G, "x" becomes "ab", two
        // spaces, "x".
        if (cursor_ > cells_.size()) cells_.resize(cursor_, " ");
        // The character goes last in its cell, so back() gives the plain text.
        std::string cell = pending_ + c;
        pending_.clear();
        if (cursor_ < cells_.size()) {
            cells_[cursor_] = std::move(cell);
        } else {
            cells_.push_back(std::move(cell));
        }
        cursor_++;
    }
}

void Lines::escape(const std::string& sequence) {
    const char final = sequence.back();
    const bool csi = sequence.size() > 2 && sequence[1] == '[';
    const size_t n = csi ? parameter(sequence) : 0;
    if (csi && final == 'G') {
        move_to(n > 0 ? n - 1 : 0);
    } else if (csi && final == 'C') {
        // The cap in parameter() keeps this sum from wrapping.
        move_to(cursor_ + (n > 0 ? n : 1));
    } else if (csi && final == 'D') {
        const size_t back = n > 0 ? (size_t)n : 1;
        cursor_ = cursor_ > back ? cursor_ - back : 0;
    } else if (csi && final == 'K') {
        if (n == 2) {
            // The cursor stays where it was, so the next character is padded out to that column.
            cells_.clear();
        } else if (n == 0 && cursor_ < cells_.size()) {
            cells_.resize(cursor_);
        }
    } else {
        pending_ += sequence;  // colours and the rest, for a terminal
    }
}

void Lines::move_to(size_t column) {
    // The constructor keeps columns_ at 1 or more, so the subtraction cannot wrap. With 80
    // columns, a 10-cell line stops at 79 and a 200-cell line at 200, just past its text.
    cursor_ = std::min(column, std::max(columns_ - 1, cells_.size()));
}

std::string Lines::current() const {
    std::string plain;
    for (const std::string& cell : cells_) plain += cell.back();
    return plain;
}

}  // namespace mainctl::shell
