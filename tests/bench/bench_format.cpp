// snprintf("%d %s %08lX"): the firmware's compact formatter next to glibc's. `bench_format [fw|glibc]
// [calls]` runs one side (for callgrind); without arguments both, with wall times.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int fw_snprintf(char* buffer, size_t size, const char* format, ...);

namespace {

char sink[64];

extern "C" __attribute__((noinline)) void run_format_fw(int n) {
    for (int i = 0; i < n; i++) fw_snprintf(sink, sizeof sink, "%d %s %08lX", i, "node", 0x2001ABCUL + i);
}

extern "C" __attribute__((noinline)) void run_format_glibc(int n) {
    for (int i = 0; i < n; i++) snprintf(sink, sizeof sink, "%d %s %08lX", i, "node", 0x2001ABCUL + i);
}

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

void run(const char* side, int calls) {
    bool fw = std::strcmp(side, "fw") == 0;
    double t0 = now();
    if (fw) {
        run_format_fw(calls);
    } else {
        run_format_glibc(calls);
    }
    double t1 = now();
    std::printf("%-5s snprintf(\"%%d %%s %%08lX\"): %.1f ns per call\n", side, (t1 - t0) * 1e9 / calls);
}

}  // namespace

int main(int argc, char** argv) {
    int calls = argc > 2 ? std::atoi(argv[2]) : 500000;
    if (argc > 1) {
        run(argv[1], calls);
    } else {
        run("fw", calls);
        run("glibc", calls);
    }
    return 0;
}
