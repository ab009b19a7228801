// One request line to the board's control, run in-process (sim_board_control_request), and its whole
// answer as text, for tests that drive the board's hands and radio peers as tools/board does.
#pragma once

#include <stdlib.h>

#include <string>

#include <sim_board_control.h>

namespace test_board {

inline std::string request(const std::string& line) {
    char* answer = sim_board_control_request(line.c_str());
    std::string text = answer;
    free(answer);
    return text;
}

}  // namespace test_board
