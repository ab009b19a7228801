// STAND-IN crash entry, until the crash path with its full report replaces it (delete this file then).
// It prints the message on the standard output and halts.
#include <stdio.h>

#include <cmsis_core.h>

#include <tovi/core/check.h>

extern "C" void __tovi_crash_implementation(const char* kind) {
    const char* message = kind == TOVI_CRASH_KIND_FATAL    ? "Fatal Error"
                          : kind == TOVI_CRASH_KIND_ASSERT ? "tovi_assert failed"
                          : kind == TOVI_CRASH_KIND_CHECK  ? "tovi_check failed"
                                                           : kind;
    puts(message);
    fflush(stdout);
    __disable_irq();
    for (;;) __WFI();  // never wakes with interrupts off: the halt (on the host, exit status 70)
}
