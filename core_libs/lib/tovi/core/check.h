// Checks that end in the crash path: programming errors are never returned to the caller.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Message kinds of the crash entry; any other value is a pointer to the message text.
#define TOVI_CRASH_KIND_FATAL ((const char*)0)   // "Fatal Error"
#define TOVI_CRASH_KIND_ASSERT ((const char*)1)  // "tovi_assert failed"
#define TOVI_CRASH_KIND_CHECK ((const char*)2)   // "tovi_check failed"

// The crash entry: prints the crash report and halts; never returns.
__attribute__((noreturn)) void __tovi_crash_implementation(const char* kind);

// Weak hook called once per crash, after the heap lines of the report.
void tovi_crash_handler(void);

#define tovi_crash(message) __tovi_crash_implementation((const char*)(message))

#define tovi_check(condition)                                                                      \
    do {                                                                                           \
        if (__builtin_expect(!(condition), 0)) __tovi_crash_implementation(TOVI_CRASH_KIND_CHECK); \
    } while (0)

#define tovi_assert(condition)                                                                      \
    do {                                                                                            \
        if (__builtin_expect(!(condition), 0)) __tovi_crash_implementation(TOVI_CRASH_KIND_ASSERT); \
    } while (0)

#ifdef __cplusplus
}
#endif
