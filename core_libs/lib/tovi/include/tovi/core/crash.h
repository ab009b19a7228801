// The crash path: the report printed to the log handlers when a check fails, and the halt. The
// checks themselves are in check.h; this header holds what the report is made of.
#pragma once

#include <tovi/core/check.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The message of the crash in progress, once its kind has been turned into text.
extern const char* __tovi_check_message;

// r0 to r11, then lr, as they were at the failing call (placeholders on the host platform).
#define TOVI_CRASH_REGISTER_COUNT 13
extern uint32_t __tovi_check_registers[TOVI_CRASH_REGISTER_COUNT];

// The report, called by the port's entry once the registers are saved. Never returns.
__attribute__((noreturn)) void __tovi_crash_report(const char* kind);

// The port's halt: r0 to r11 back from __tovi_check_registers, then wait for interrupts for ever,
// stopping at a breakpoint first when a debugger is attached.
__attribute__((noreturn)) void __tovi_crash_port_halt(bool debugger_attached);

// Crash output that no log handler is there to take (a crash before the log port exists). The chip
// has nowhere else to put it; the host platform hands it to its console hook, if it has one.
void __tovi_crash_port_unheard(const uint8_t* data, size_t size);

// The RTOS's assertion hook (configASSERT): crashes with "FreeRTOS Assert".
__attribute__((noreturn)) void vAssertCalled(const char* file, unsigned line);

#ifdef __cplusplus
}
#endif
