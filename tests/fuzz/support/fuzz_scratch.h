// The harnesses' scratch files (flash images, store files, sockets): one folder, one naming rule.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace fuzz {

// A file of this process in $TMPDIR (else /tmp): tovi_fuzz_<name>_<pid>.bin, removed when the process
// ends. A run that crashed or was killed (a contract broken, a sanitizer's report, libFuzzer's
// timeout) ends without its exit handlers and leaves its file behind, naming the process that left
// it: the first call for a name removes the files of that name whose process is gone.
inline std::string scratch_path(const std::string& name) {
    static std::vector<std::string>* made = [] {
        auto* list = new std::vector<std::string>;
        atexit([] {
            for (const std::string& p : *made) unlink(p.c_str());
        });
        return list;
    }();
    const char* dir = getenv("TMPDIR");
    const std::string folder = dir && *dir ? dir : "/tmp";
    const std::string prefix = "tovi_fuzz_" + name + "_";
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d)) {
            if (strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
            char* end = nullptr;
            const long pid = strtol(e->d_name + prefix.size(), &end, 10);
            if (end == e->d_name + prefix.size() || strcmp(end, ".bin") != 0 || pid <= 0 || pid == (long)getpid())
                continue;
            if (kill((pid_t)pid, 0) != 0 && errno == ESRCH) unlink((folder + "/" + e->d_name).c_str());
        }
        closedir(d);
    }
    std::string path = folder + "/" + prefix + std::to_string(getpid()) + ".bin";
    made->push_back(path);
    return path;
}

}  // namespace fuzz
