// Crash entry of the Cortex-M4: the kind travels in r12 (the intra-procedure scratch register) and
// the entry is reached with a plain branch-and-link, so r0 to r11 and lr arrive there as the failing
// code had them and the crash report (and a debugger at the final breakpoint) shows them.
#pragma once

#define TOVI_CRASH_PORT_ENTER(kind)                                                                     \
    ({                                                                                                  \
        register const char* __tovi_crash_kind __asm__("r12") = (const char*)(kind);                    \
        __asm__ volatile("bl __tovi_crash_implementation" : : "r"(__tovi_crash_kind) : "lr", "memory"); \
        __builtin_unreachable();                                                                        \
    })
