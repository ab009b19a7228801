/*
 * Prints a formatted chip-model error to stderr, flushes it and aborts, so control never returns
 * to the caller.
 */
#include "chip_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void sim_chip_error(const char* format, ...) {
    std::fputs("sim chip error: ", stderr);
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    std::fputs("\n", stderr);
    std::fflush(stderr);
    std::abort();
}
