// What the debugger and valgrind tests ask of the machine: a program on PATH, and whether this
// build's programs run under emulation (a 32-bit build on a kernel without i386 support runs them
// under qemu-user, registered with binfmt_misc by tools/setup/exec32.sh), where neither gdb nor
// valgrind can trace them.
#pragma once

#include <stdint.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace system_test {

// The program's path on PATH, or "" when it is not installed.
inline std::string find_program(const char* name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

inline bool programs_are_emulated() {
#if UINTPTR_MAX == 0xFFFFFFFFu
    std::ifstream entry("/proc/sys/fs/binfmt_misc/qemu-i386");
    std::string state;
    return std::getline(entry, state) && state == "enabled";
#else
    return false;
#endif
}

}  // namespace system_test
