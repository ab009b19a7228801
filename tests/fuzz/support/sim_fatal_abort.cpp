// The host platform's fatal path for harnesses that do not link the simulation: the message on
// standard error, then abort, which libFuzzer and the replay report as a crash.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

extern "C" void sim_fatal(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    vfprintf(stderr, fmt, args);
    va_end(args);
    fputc('\n', stderr);
    abort();
}
