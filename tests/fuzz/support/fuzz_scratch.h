// The harnesses' scratch files (flash images, store files): one folder, one naming rule.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

// A file of this process in $TMPDIR (else /tmp): tovi_fuzz_<name>_<pid>.bin, removed when the process
// ends (a file left by a crash names the process that left it).
inline std::string scratch_path(const std::string& name) {
    static std::vector<std::string>* made = [] {
        auto* list = new std::vector<std::string>;
        atexit([] {
            for (const std::string& p : *made) unlink(p.c_str());
        });
        return list;
    }();
    const char* dir = getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/tovi_fuzz_" + name + "_" +
                       std::to_string(getpid()) + ".bin";
    made->push_back(path);
    return path;
}

}  // namespace fuzz
