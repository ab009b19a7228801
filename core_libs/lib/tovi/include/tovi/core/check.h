// Checks that end in the crash path: programming errors are never returned to the caller.
//
// The checks hand the crash entry a message kind and reach it so that the failing code's general
// registers survive into the crash report (how that is done is the port's business, see
// <tovi_port/crash_port.h>).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Message kinds of the crash entry; any other value is a pointer to the message text.
#define TOVI_CRASH_KIND_FATAL ((const char*)0)   // "Fatal Error"
#define TOVI_CRASH_KIND_ASSERT ((const char*)1)  // "tovi_assert failed"
#define TOVI_CRASH_KIND_CHECK ((const char*)2)   // "tovi_check failed"

// The crash entry: prints the crash report and halts; never returns. Reach it through the macros
// below: on the chip it takes the kind from the port's register, not as a C argument.
__attribute__((noreturn)) void __tovi_crash_implementation(const char* kind);

// Weak hook called once per crash, after the heap lines of the report.
void tovi_crash_handler(void);

#ifdef __cplusplus
}
#endif

#include <tovi_port/crash_port.h>

#define tovi_crash(message) TOVI_CRASH_PORT_ENTER((const char*)(message))

#define tovi_check(condition)                                                     \
    do {                                                                          \
        if (__builtin_expect(!(condition), 0)) tovi_crash(TOVI_CRASH_KIND_CHECK); \
    } while (0)

#define tovi_assert(condition)                                                     \
    do {                                                                           \
        if (__builtin_expect(!(condition), 0)) tovi_crash(TOVI_CRASH_KIND_ASSERT); \
    } while (0)
