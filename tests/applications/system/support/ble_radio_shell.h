// A BLE radio test application's nested shell, as its tests drive it: each line's own output is what
// the sub-command printed between the line's echo and the next prompt.
#pragma once

#include <functional>
#include <string>

#include "nested_shell.h"

struct BleRadioShell : NestedShell {
    static constexpr const char* kPrompt = "ble_per";

    BleRadioShell(std::function<void(PipeSide*)> command, const std::string& until)
        : NestedShell(std::move(command)) {
        start = read_until(until);
        start += read();
    }

    // The whole text of the line, echo and prompt included.
    std::string run(const std::string& line) { return NestedShell::run(line, kPrompt); }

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

    std::string start;
};
