// Replays inputs through a harness's entry point without libFuzzer: every file named, and every file
// of every folder named (in name order), once (a firmware harness runs each twice in a row:
// fuzz_firmware.h). A fault shows as the sanitizer's report, the firmware's
// halt or the harness's own abort; the exit status is then not 0.
//
// A 32-bit program sees the 32-bit directory entry by default, and a file system whose entry offsets
// or inode numbers need 64 bits fails its readdir (EOVERFLOW) as soon as it is not run in the kernel's
// own 32-bit mode (under an emulator, say): ask for the large entry and stat.
#define _FILE_OFFSET_BITS 64
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Seen by the firmware harnesses' support (fuzz_firmware.cpp): in the replay every input runs twice.
extern "C" const int fuzz_replay_program = 1;
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

bool read_file(const std::string& path, std::vector<uint8_t>* out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) out->insert(out->end(), buffer, buffer + n);
    fclose(f);
    return true;
}

void collect(const std::string& path, std::vector<std::string>* files) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        fprintf(stderr, "replay: no such input: %s\n", path.c_str());
        exit(2);
    }
    if (!S_ISDIR(st.st_mode)) {
        files->push_back(path);
        return;
    }
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (!dir) {
        fprintf(stderr, "replay: cannot open folder %s: %s\n", path.c_str(), strerror(errno));
        exit(2);
    }
    errno = 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.') names.push_back(e->d_name);
        errno = 0;
    }
    if (errno != 0) {
        fprintf(stderr, "replay: cannot read folder %s: %s\n", path.c_str(), strerror(errno));
        exit(2);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) collect(path + "/" + name, files);
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) collect(argv[i], &files);
    if (files.empty()) {
        fprintf(stderr, "replay: no inputs\n");
        return 2;
    }
    for (const auto& file : files) {
        std::vector<uint8_t> data;
        if (!read_file(file, &data)) {
            fprintf(stderr, "replay: cannot read %s\n", file.c_str());
            return 2;
        }
        fprintf(stderr, "replay: %s (%zu bytes)\n", file.c_str(), data.size());
        // A copy of exactly the input's size, so that a read past its end is seen by the sanitizer.
        std::vector<uint8_t> exact(data);
        LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
    }
    fprintf(stderr, "replay: %zu inputs, no fault\n", files.size());
    fflush(stderr);
    return 0;
}
