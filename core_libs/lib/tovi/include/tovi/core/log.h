// The process-wide log: one level, one recursive mutex and a list of output handlers. A line is built
// once and handed as raw text to every handler, newest first. The same raw path carries the crash
// report and the standard output of threads without a redirection.
//
// A line reads: tick, blank, the level's colour, "[letter][tag] ", colour reset, the message, CR LF.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A line is written when its level is less than or equal to the current level; Default and None
// lines are therefore always written.
typedef enum __attribute__((packed)) {
    ToviLogLevelDefault = 0,
    ToviLogLevelNone = 1,
    ToviLogLevelError = 2,
    ToviLogLevelWarn = 3,
    ToviLogLevelInfo = 4,
    ToviLogLevelDebug = 5,
    ToviLogLevelTrace = 6,
} ToviLogLevel;

// Called with bytes that are not terminated and are valid only during the call. Handlers run in the
// logging thread or interrupt: they must return quickly and never block.
typedef void (*ToviLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

// Two handlers are equal when both fields are.
typedef struct {
    ToviLogHandlerCallback callback;
    void* context;
} ToviLogHandler;

typedef struct {
    const char* str;
    ToviLogLevel level;
} ToviLogLevelDescription;

// "default", "none", "error", "warn", "info", "debug", "trace", in level order.
#define TOVI_LOG_LEVEL_DESCRIPTION_COUNT 7
extern const ToviLogLevelDescription TOVI_LOG_LEVEL_DESCRIPTIONS[TOVI_LOG_LEVEL_DESCRIPTION_COUNT];

// Level Info, a new recursive mutex, no handlers.
void tovi_log_init(void);

// Writes one line. Lines above the level, from interrupts, and lines whose mutex cannot be taken
// before the scheduler runs are dropped. Not with interrupts masked.
void tovi_log_print_format(ToviLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#define TOVI_LOG_E(tag, ...) tovi_log_print_format(ToviLogLevelError, tag, __VA_ARGS__)
#define TOVI_LOG_W(tag, ...) tovi_log_print_format(ToviLogLevelWarn, tag, __VA_ARGS__)
#define TOVI_LOG_I(tag, ...) tovi_log_print_format(ToviLogLevelInfo, tag, __VA_ARGS__)
#define TOVI_LOG_D(tag, ...) tovi_log_print_format(ToviLogLevelDebug, tag, __VA_ARGS__)
#define TOVI_LOG_T(tag, ...) tovi_log_print_format(ToviLogLevelTrace, tag, __VA_ARGS__)

// Raw output: the text without its terminator (NULL crashes), a value in decimal, a value in
// lower-case hexadecimal without prefix or leading zeros.
void tovi_log_puts(const char* str);
void tovi_log_putu32(uint32_t value);
void tovi_log_puthex32(uint32_t value);

// Sends raw bytes to every handler. In a thread under the log mutex; in an interrupt or with
// interrupts masked without it, and dropped while any thread holds the mutex.
void tovi_log_tx(const uint8_t* data, size_t size);

// Adds a handler at the head of the list; false if an equal one is registered. NULL callback crashes.
bool tovi_log_add_handler(ToviLogHandler handler);

// Removes every equal handler; true if one was removed.
bool tovi_log_remove_handler(ToviLogHandler handler);

// A level above Trace crashes; Default stores Info.
void tovi_log_set_level(ToviLogLevel level);
ToviLogLevel tovi_log_get_level(void);

// The description text of a level; false when there is none.
bool tovi_log_level_to_string(ToviLogLevel level, const char** str);

// The level whose description equals `str` exactly (case-sensitive); false when none does.
bool tovi_log_level_from_string(const char* str, ToviLogLevel* level);

// For the crash path only: from now on raw output goes to the handlers directly, without the mutex,
// provided the mutex is free or held by the crashing thread itself. Returns false (and output stays
// dropped while another thread holds the mutex) otherwise. Nothing else runs after a crash, so the
// mutex protects nothing any more.
bool __tovi_log_crash_output_begin(void);

#ifdef __cplusplus
}
#endif
