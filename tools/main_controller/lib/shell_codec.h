// Channel 4, the remote shell, as the main controller reads and writes it: one message per frame,
// byte 0 type << 6 | length and the payload after it. Spawn 0x00 opens the shell, Disconnect 0x40
// closes it (either side), Data 0x80 | n carries up to 63 terminal bytes. Also what mainctl makes
// of the shell's output: its lines as a terminal shows them, its prompts, and the failures the
// shell itself tells.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mainctl::shell {

constexpr uint8_t kChannel = 4;
enum Type : uint8_t { kSpawn = 0, kDisconnect = 1, kData = 2 };
constexpr size_t kPayloadMax = 63;
// What the firmware's shell prints when it waits for a line: its prompt word (the main shell's
// "917", or an application's own, at most 26 characters) and ">: ", after CR LF.
constexpr char kPrompt[] = "\r\n917>: ";
constexpr size_t kPromptWordMax = 26;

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

// A failure the shell itself tells in a command's plain output: its could-not-find line, or a
// result line other than "RET: 0". Empty when there is none.
std::string failure_of(const std::string& plain);

// The word of a prompt when `line` (plain text) is one ("917" for "917>: "), else nothing.
std::optional<std::string> prompt_word(const std::string& line);

// The shell's output as lines, the way a terminal shows it: CR and ESC[nG move within the line,
// ESC[K clears to its end, so a notification drawn over the prompt and the line drawn again after it
// leave only what is shown. Each finished line goes to `line` as plain text and, with its colours
// (SGR sequences and the other escapes a terminal would act on), as coloured text; the unfinished
// line is current(): the prompt, while the shell waits.
//
// Like a terminal's cursor at its last column, a cursor move (ESC[nG, ESC[nC) stops at column
// `columns` - 1, or at the end of what the line holds when that is further: a move never makes a line
// longer than `columns` characters (only printed characters do). A number too long for a column is
// taken as the largest, so it stops there too.
class Lines {
  public:
    using Sink = std::function<void(const std::string& plain, const std::string& coloured)>;
    static constexpr size_t kColumnsMax = 1024;
    explicit Lines(Sink line, size_t columns = kColumnsMax)
        : line_(std::move(line)), columns_(columns > 0 ? columns : 1) {}
    void feed(const std::string& bytes);
    std::string current() const;

  private:
    void put(char c);
    void escape(const std::string& sequence);
    void move_to(size_t column);
    Sink line_;
    size_t columns_;
    std::vector<std::string> cells_;  // one character each, with the escapes before it
    size_t cursor_ = 0;
    std::string pending_;  // escapes not yet attached to a character
    std::string partial_;  // an escape sequence cut by the end of a message
};

}  // namespace mainctl::shell
