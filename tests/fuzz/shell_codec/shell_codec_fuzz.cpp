// mainctl's remote-shell codec and its view of the shell's output. One input is taken three ways:
//   as a frame of channel 4: decode() against the header's rule, read here on its own (nothing for an
//   empty frame; type = byte 0 >> 6; the payload the byte-0 length says, cut to what the frame holds);
//   as terminal bytes to send: encode_data() gives Data messages {0x80 | n, n bytes}, 1 <= n <= 63, all
//   but the last of 63, whose payloads put together are the bytes;
//   as the shell's output: the lines Lines makes of it are the same fed whole, byte by byte, in the
//   messages encode_data cuts it into and in cuts the input's own bytes choose; no line is longer than
//   the columns and the printable bytes the input holds (a cursor move never lengthens a line past the
//   columns), with the default columns and with a narrow terminal (1 to 80, from byte 0); a line
//   taken as a prompt is a word of at most 26 characters and ">: ".
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "shell_codec.h"

namespace {

using namespace mainctl;

struct Shown {
    std::vector<std::string> plain, coloured;
    std::string current;
    bool operator==(const Shown& o) const {
        return plain == o.plain && coloured == o.coloured && current == o.current;
    }
};

template <typename Cuts>
Shown show(const std::string& bytes, size_t columns, Cuts&& next_cut) {
    Shown shown;
    shell::Lines lines(
        [&](const std::string& plain, const std::string& coloured) {
            shown.plain.push_back(plain);
            shown.coloured.push_back(coloured);
        },
        columns);
    for (size_t at = 0; at < bytes.size();) {
        const size_t n = std::min(std::max<size_t>(next_cut(at), 1), bytes.size() - at);
        lines.feed(bytes.substr(at, n));
        at += n;
    }
    shown.current = lines.current();
    return shown;
}

bool word_character(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
}

void check_prompt(const std::string& line) {
    const auto word = shell::prompt_word(line);
    if (!word) return;
    FUZZ_REQUIRE(word->size() <= 26 && line == *word + ">: " &&
                     std::all_of(word->begin(), word->end(), word_character),
                 "prompt word '%s' of line '%s'", word->c_str(), line.c_str());
}

void check_lines(const std::string& bytes, size_t columns) {
    const Shown whole = show(bytes, columns, [&](size_t) { return bytes.size(); });
    const Shown single = show(bytes, columns, [](size_t) { return size_t(1); });
    const Shown messages = show(bytes, columns, [](size_t) { return shell::kPayloadMax; });
    const Shown own = show(bytes, columns, [&](size_t at) { return (size_t)((uint8_t)bytes[at] % 17); });
    FUZZ_REQUIRE(whole == single, "columns %zu: fed byte by byte, %zu lines, whole %zu", columns,
                 single.plain.size(), whole.plain.size());
    FUZZ_REQUIRE(whole == messages, "columns %zu: fed in messages, %zu lines, whole %zu", columns,
                 messages.plain.size(), whole.plain.size());
    FUZZ_REQUIRE(whole == own, "columns %zu: fed in the input's cuts, %zu lines, whole %zu", columns,
                 own.plain.size(), whole.plain.size());
    size_t printable = 0;
    for (char c : bytes) printable += (unsigned char)c >= 0x20 || c == '\t';
    const size_t longest = columns + printable;
    for (const std::string& line : whole.plain) {
        FUZZ_REQUIRE(line.size() <= longest, "columns %zu, %zu printable bytes: a line of %zu", columns,
                     printable, line.size());
        check_prompt(line);
    }
    FUZZ_REQUIRE(whole.current.size() <= longest, "columns %zu: the current line of %zu", columns,
                 whole.current.size());
    check_prompt(whole.current);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> frame(data, data + size);
    const auto m = shell::decode(frame);
    if (size == 0) {
        FUZZ_REQUIRE(!m, "an empty frame decoded");
    } else {
        const size_t length = std::min<size_t>(data[0] & 0x3F, size - 1);
        FUZZ_REQUIRE(m && m->type == data[0] >> 6 && m->payload.size() == length &&
                         memcmp(m->payload.data(), data + 1, length) == 0,
                     "byte 0 0x%02x, %zu bytes: type %d, %zu payload bytes", data[0], size, m ? m->type : -1,
                     m ? m->payload.size() : 0);
    }

    const std::string bytes(data, data + size);
    const auto messages = shell::encode_data(bytes);
    FUZZ_REQUIRE(messages.size() == (size + 62) / 63, "%zu bytes in %zu messages", size, messages.size());
    std::string joined;
    for (size_t i = 0; i < messages.size(); i++) {
        const auto& msg = messages[i];
        const size_t n = msg.empty() ? 0 : msg[0] & 0x3F;
        FUZZ_REQUIRE(msg.size() >= 2 && msg[0] >> 6 == shell::kData && n == msg.size() - 1 &&
                         (i + 1 == messages.size() || n == 63),
                     "message %zu of %zu: %zu bytes, byte 0 0x%02x", i, messages.size(), msg.size(),
                     msg.empty() ? 0 : msg[0]);
        joined.append(msg.begin() + 1, msg.end());
    }
    FUZZ_REQUIRE(joined == bytes, "the messages carry other bytes");

    check_lines(bytes, shell::Lines::kColumnsMax);
    check_lines(bytes, size ? 1 + data[0] % 80 : 1);
    return 0;
}
