#include "shell_codec.h"

#include <algorithm>

namespace mainctl::shell {
namespace {

bool final_byte(char c) {
    return c >= 0x40 && c <= 0x7e;
}

}  // namespace

std::vector<uint8_t> encode_status(Type type) {
    return {(uint8_t)(type << 6)};
}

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

size_t unfinished_escape(const std::string& text, size_t end) {
    if (end == 0) return end;
    const size_t esc = text.rfind('\x1b', end - 1);
    if (esc == std::string::npos) return end;
    if (esc + 1 >= end) return esc;
    if (text[esc + 1] != '[') return end;
    for (size_t i = esc + 2; i < end; i++)
        if (final_byte(text[i])) return end;
    return esc;
}

std::string without_escapes(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\x1b') {
            out += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '[') {
            i += 2;
            while (i < text.size() && !final_byte(text[i])) i++;
        } else {
            i++;
        }
    }
    return out;
}

std::string without_cr(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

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

}  // namespace mainctl::shell
