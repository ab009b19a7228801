// A BLE radio test application's nested shell, as its tests drive it: a line's own output is what
// the sub-command printed between the line's echo and the next prompt; notifications printed after
// that prompt are kept for the next read.
#pragma once

#include <functional>
#include <string>

#include <tovi/core/kernel.h>

#include "nested_shell.h"

struct BleRadioShell : NestedShell {
    static constexpr const char* kPrompt = "ble_per";

    BleRadioShell(std::function<void(PipeSide*)> command, const std::string& until)
        : NestedShell(std::move(command)) {
        start = NestedShell::read_until(until);
        start += NestedShell::read();
    }

    // The whole text of the line, echo and prompt included; what followed the prompt is kept.
    std::string run(const std::string& line) {
        std::string text = NestedShell::run(line, kPrompt);
        const std::string tail = "\r\n" + std::string(kPrompt) + ">: ";
        const size_t at = text.rfind(tail);
        if (at == std::string::npos) return text;  // no prompt came back
        const size_t end = at + tail.size();
        left += text.substr(end);
        return text.substr(0, end);
    }

    // Only what the sub-command printed.
    std::string out(const std::string& line) {
        const std::string text = run(line);
        const std::string echo = line + "\r\n";
        const size_t from = text.find(echo);
        const std::string tail = "\r\n" + std::string(kPrompt) + ">: ";
        const size_t to = text.rfind(tail);
        if (from == std::string::npos || to == std::string::npos || to < from + echo.size()) return text;
        return text.substr(from + echo.size(), to - from - echo.size());
    }

    // What was printed until `text` shows (or `timeout_ms` of simulated time pass).
    std::string until(const std::string& text, uint32_t timeout_ms = 20000) {
        std::string got = take_left();
        const uint32_t begin = tovi_get_tick();
        while (got.find(text) == std::string::npos && tovi_get_tick() - begin < timeout_ms)
            got += read_for(1);
        return got;
    }

    // What is printed within the next `ms` of simulated time.
    std::string during(uint32_t ms) { return take_left() + read_for(ms); }

    std::string start;
    std::string left;

  private:
    std::string take_left() {
        std::string text;
        text.swap(left);
        return text;
    }
};
