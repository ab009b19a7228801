// Channel 4, the remote shell, as the main controller reads and writes it: one message per frame,
// byte 0 type << 6 | length and the payload after it. Spawn 0x00 opens the shell, Disconnect 0x40
// closes it (either side), Data 0x80 | n carries up to 63 terminal bytes. Also what mainctl makes
// of the shell's output: its escape sequences, and the failures the shell itself tells.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mainctl::shell {

constexpr uint8_t kChannel = 4;
enum Type : uint8_t { kSpawn = 0, kDisconnect = 1, kData = 2 };
constexpr size_t kPayloadMax = 63;
// What the firmware's shell prints when it waits for a line.
constexpr char kPrompt[] = "\r\n917>: ";

struct Message {
    uint8_t type = 0;
    std::string payload;
};

// Spawn or Disconnect.
std::vector<uint8_t> encode_status(Type type);
// Terminal bytes as Data messages of at most 63 bytes each, in order.
std::vector<std::vector<uint8_t>> encode_data(const std::string& bytes);
// Nothing for an empty frame; a length beyond the frame is cut to what it holds.
std::optional<Message> decode(const std::vector<uint8_t>& frame);

// Where an escape sequence (ESC [ ... final byte, or ESC and one character) that text[0, end) ends
// in without its end begins; `end` when it ends in none.
size_t unfinished_escape(const std::string& text, size_t end);
// The text without its escape sequences (colours, cursor moves).
std::string without_escapes(const std::string& text);
// CR LF pairs as LF.
std::string without_cr(const std::string& text);
// A failure the shell itself tells in a command's plain output: its could-not-find line, or a
// result line other than "RET: 0". Empty when there is none.
std::string failure_of(const std::string& plain);

}  // namespace mainctl::shell
