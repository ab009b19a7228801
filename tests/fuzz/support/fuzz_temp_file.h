// A file of a harness's own (a flash file, a socket) in the temporary folder (TMPDIR, else /tmp),
// named <prefix><process id><suffix> and removed at exit. A run that crashed or was killed (a contract broken,
// a sanitizer's report, libFuzzer's timeout) ends without its exit handlers and leaves its file
// behind: the first call of a later run of the harness removes every such file whose process is
// gone, before it names its own.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzz {

inline std::string temp_folder() {
    const char* dir = getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

inline std::string own_temp_file(const char* prefix, const char* suffix = ".bin") {
    const std::string folder = temp_folder();
    const size_t n = strlen(prefix);
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d)) {
            const char* name = e->d_name;
            if (strncmp(name, prefix, n) != 0) continue;
            char* end = nullptr;
            const long pid = strtol(name + n, &end, 10);
            if (end == name + n || strcmp(end, suffix) != 0 || pid <= 0 || pid == (long)getpid()) continue;
            if (kill((pid_t)pid, 0) != 0 && errno == ESRCH) unlink((folder + "/" + name).c_str());
        }
        closedir(d);
    }
    static std::string own;  // one file a process: the harnesses name one each
    own = folder + "/" + prefix + std::to_string(getpid()) + suffix;
    atexit([] { unlink(own.c_str()); });
    return own;
}

}  // namespace fuzz
