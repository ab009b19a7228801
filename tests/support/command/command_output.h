// Runs a command of the host (a reference tool: openssl, node, infocmp) through the shell and gives
// back what it printed, for tests that check the firmware's output against it.
#pragma once

#include <string>

namespace test_command {

struct CommandOutput {
    std::string text;  // its standard output (add " 2>&1" to the command for its errors too)
    int status;        // as pclose gives it: 0 when the command succeeded, -1 when it could not start
};

CommandOutput run_command(const std::string& command);

}  // namespace test_command
