// tools/board's program as a library (board.cpp): its entry point is board_main.cpp, so that the
// request line's harness (tests/fuzz/board_words) links the code under test as it is.
#pragma once

#include <string>

// The program: the exit status of `board` run with these arguments.
int board_run(int argc, char** argv);

// The request line: the words argv[first..argc) joined by spaces, and a newline. A word with a
// control character (a newline would make two requests) cannot be sent: empty, with the usage error
// printed.
std::string board_request_line(int first, int argc, char** argv);
