/*
 * Runs a command through popen and gathers its standard output in blocks.
 */
#include "command_output.h"

#include <stdio.h>

namespace test_command {

CommandOutput run_command(const std::string& command) {
    CommandOutput out{"", -1};
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) out.text.append(buffer, n);
    // Reading to the end comes first; pclose then waits for the command to exit.
    out.status = pclose(p);
    return out;
}

}  // namespace test_command
