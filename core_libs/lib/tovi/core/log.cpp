/*
 * Turns log messages into bytes and passes them to a list of registered handlers, guarded by one
 * mutex. A formatted message is filtered by level, then sent piece by piece through tovi_log_puts
 * to tovi_log_tx, where all output meets and the handlers are called. tovi_log_init has to run
 * first: before it, output is dropped and adding or removing a handler crashes. Once
 * __tovi_log_crash_output_begin has succeeded, output no longer takes the mutex.
 */
#include <tovi/core/log.h>

#include <FreeRTOS.h>
#include <task.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <tovi/core/check.h>
#include <tovi/core/crash.h>
#include <tovi/core/kernel.h>
#include <tovi/core/mutex.h>
#include <tovi/core/string.h>

static_assert(sizeof(ToviLogLevel) == 1, "the level is one byte");

// Serves the lookups in both directions. The name "default" yields ToviLogLevelDefault itself;
// tovi_log_set_level is what turns it into Info.
const ToviLogLevelDescription TOVI_LOG_LEVEL_DESCRIPTIONS[TOVI_LOG_LEVEL_DESCRIPTION_COUNT] = {
    {"default", ToviLogLevelDefault}, {"none", ToviLogLevelNone}, {"error", ToviLogLevelError},
    {"warn", ToviLogLevelWarn},       {"info", ToviLogLevelInfo}, {"debug", ToviLogLevelDebug},
    {"trace", ToviLogLevelTrace},
};

namespace {

struct HandlerNode {
    ToviLogHandler handler;
    HandlerNode* next;
};

struct ToviLogParams {
    ToviLogLevel log_level;
    ToviMutex* mutex;
    HandlerNode* tx_handlers;  // newest first
};

// A NULL mutex marks the log as not yet initialised, and the output functions test for it.
ToviLogParams log_params = {ToviLogLevelInfo, NULL, NULL};

// Set once by the crash path; nothing else runs afterwards.
volatile bool crash_output = false;

// A handler is identified by callback and context together, so one callback may be registered
// several times with different contexts.
bool handler_equal(const ToviLogHandler& a, const ToviLogHandler& b) {
    return a.callback == b.callback && a.context == b.context;
}

// Takes no lock itself; exclusion is up to the caller.
void call_handlers(const uint8_t* data, size_t size) {
    for (HandlerNode* node = log_params.tx_handlers; node != NULL; node = node->next) {
        node->handler.callback(data, size, node->handler.context);
    }
}

// Before the scheduler starts only main runs (the RTOS keeps interrupts that may call it masked until
// then), so there is nobody to exclude and no task that could hold the mutex.
bool scheduler_started(void) {
    return xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED;
}

// Takes the log mutex: waiting forever while the scheduler runs, without waiting while it is locked or
// interrupts are masked (neither may block). False when it is not taken.
bool log_lock(void) {
    if (!scheduler_started()) return true;
    const ToviWait wait = tovi_kernel_is_running() && !tovi_kernel_is_irq_or_masked() ? ToviWaitForever : 0;
    return tovi_mutex_acquire(log_params.mutex, wait) == ToviStatusOk;
}

void log_unlock(void) {
    // Mirrors log_lock, which took nothing before the scheduler started.
    if (!scheduler_started()) return;
    tovi_check(tovi_mutex_release(log_params.mutex) == ToviStatusOk);
}

// The strict form of log_lock: a missing mutex or a failed acquire is a crash, where
// tovi_log_print_format just drops its line. With the scheduler locked the wait is 0, so a mutex
// held by another thread fails the check at once.
void lock_handlers(void) {
    tovi_check(log_params.mutex != NULL);
    tovi_check(log_lock());
}

void unlock_handlers(void) {
    log_unlock();
}

const char* level_letter(ToviLogLevel level) {
    switch (level) {
        case ToviLogLevelError:
            return "E";
        case ToviLogLevelWarn:
            return "W";
        case ToviLogLevelInfo:
            return "I";
        case ToviLogLevelDebug:
            return "D";
        case ToviLogLevelTrace:
            return "T";
        default:
            return " ";
    }
}

// ANSI colour sequences for the line's prefix. The prefix ends with the reset sequence, so the
// message text itself is not coloured.
const char* level_colour(ToviLogLevel level) {
    switch (level) {
        case ToviLogLevelError:
            return "\x1b[0;31m";
        case ToviLogLevelWarn:
            return "\x1b[0;33m";
        case ToviLogLevelInfo:
            return "\x1b[0;32m";
        case ToviLogLevelDebug:
            return "\x1b[0;34m";
        case ToviLogLevelTrace:
            return "\x1b[0;35m";
        default:
            return "\x1b[0m";
    }
}

}  // namespace

void tovi_log_init(void) {
    log_params.log_level = ToviLogLevelInfo;
    // Recursive because tovi_log_print_format holds the mutex for a whole line while each
    // tovi_log_puts inside it takes it again in tovi_log_tx.
    log_params.mutex = tovi_mutex_alloc(ToviMutexTypeRecursive);
    log_params.tx_handlers = NULL;
}

void tovi_log_print_format(ToviLogLevel level, const char* tag, const char* format, ...) {
    // Tested before anything is locked or allocated, so a filtered message costs only this
    // comparison.
    if (level > log_params.log_level) return;
    if (log_params.mutex == NULL) return;
    // Held until the line end is sent, so that prefix, text and line break of one message are not
    // mixed with another thread's output. If the mutex cannot be had, the whole line is dropped.
    if (!log_lock()) return;

    ToviString* text = tovi_string_alloc();
    tovi_string_printf(text, "%lu %s[%s][%s] \x1b[0m", (unsigned long)tovi_get_tick(), level_colour(level),
                       level_letter(level), tag);
    tovi_log_puts(tovi_string_get_cstr(text));
    va_list args;
    va_start(args, format);
    tovi_string_vprintf(text, format, args);
    va_end(args);
    tovi_log_puts(tovi_string_get_cstr(text));
    tovi_log_puts("\r\n");

    tovi_string_free(text);
    log_unlock();
}

void tovi_log_puts(const char* str) {
    tovi_check(str != NULL);
    tovi_log_tx((const uint8_t*)str, strlen(str));
}

// Needs neither the heap nor a formatter. Digits are filled in from the end of the buffer: 305
// puts 5, 0 and 3 at indexes 9, 8 and 7, and the output starts at index 7. Ten places fit the
// largest value, 4294967295, and the do loop makes 0 print as one digit.
void tovi_log_putu32(uint32_t value) {
    char digits[10];
    size_t n = 0;
    do {
        digits[sizeof(digits) - 1 - n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    tovi_log_tx((const uint8_t*)&digits[sizeof(digits) - n], n);
}

// Works like tovi_log_putu32, four bits per digit, without prefix or leading zeros: 0x1A0 prints
// as 1a0.
void tovi_log_puthex32(uint32_t value) {
    char digits[8];
    size_t n = 0;
    do {
        digits[sizeof(digits) - 1 - n++] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    tovi_log_tx((const uint8_t*)&digits[sizeof(digits) - n], n);
}

void tovi_log_tx(const uint8_t* data, size_t size) {
    // The crash path must not wait for a mutex, so it goes straight to the handlers, or to the
    // crash port when none is registered.
    if (crash_output) {
        if (log_params.tx_handlers == NULL) {
            __tovi_crash_port_unheard(data, size);
        } else {
            call_handlers(data, size);
        }
        return;
    }
    if (log_params.mutex == NULL) return;  // before tovi_log_init: no handler can exist
    if (!tovi_kernel_is_irq_or_masked()) {
        lock_handlers();
        call_handlers(data, size);
        unlock_handlers();
        return;
    }
    // An interrupt or masked code cannot wait: drop the data rather than cut into a thread's line or
    // run the handlers beside it.
    if (tovi_mutex_get_owner(log_params.mutex) != NULL) return;
    call_handlers(data, size);
}

// Returns false and leaves the list as it was when the same callback and context are already
// registered. A new handler goes to the front, so it is called before the older ones.
bool tovi_log_add_handler(ToviLogHandler handler) {
    tovi_check(handler.callback != NULL);
    lock_handlers();
    for (HandlerNode* node = log_params.tx_handlers; node != NULL; node = node->next) {
        if (handler_equal(node->handler, handler)) {
            unlock_handlers();
            return false;
        }
    }
    HandlerNode* node = (HandlerNode*)malloc(sizeof(HandlerNode));
    tovi_check(node != NULL);
    // The node is filled in before it is linked, because crash output walks the list without
    // taking the mutex.
    node->handler = handler;
    node->next = log_params.tx_handlers;
    log_params.tx_handlers = node;  // one store: the list is whole at every moment
    unlock_handlers();
    return true;
}

bool tovi_log_remove_handler(ToviLogHandler handler) {
    tovi_check(handler.callback != NULL);
    lock_handlers();
    bool removed = false;
    // Points at the pointer that leads to the current node, so removing the first node needs no
    // special case. After a removal it stays where it is, since it already leads to the next node.
    HandlerNode** link = &log_params.tx_handlers;
    while (*link != NULL) {
        HandlerNode* node = *link;
        if (handler_equal(node->handler, handler)) {
            *link = node->next;
            free(node);
            removed = true;
        } else {
            link = &node->next;
        }
    }
    unlock_handlers();
    return removed;
}

void tovi_log_set_level(ToviLogLevel level) {
    tovi_check(level <= ToviLogLevelTrace);
    // Default is resolved here, so log_level never holds it and the comparison in
    // tovi_log_print_format needs no extra case.
    log_params.log_level = level == ToviLogLevelDefault ? ToviLogLevelInfo : level;
}

ToviLogLevel tovi_log_get_level(void) {
    return log_params.log_level;
}

// Returns false for a level that is not in the table and then leaves the output pointer untouched.
bool tovi_log_level_to_string(ToviLogLevel level, const char** str) {
    tovi_check(str != NULL);
    for (const ToviLogLevelDescription& row : TOVI_LOG_LEVEL_DESCRIPTIONS) {
        if (row.level == level) {
            *str = row.str;
            return true;
        }
    }
    return false;
}

// The name must match exactly, case included: "info" is found, "INFO" is not. On false the output
// level is left untouched.
bool tovi_log_level_from_string(const char* str, ToviLogLevel* level) {
    tovi_check(str != NULL && level != NULL);
    for (const ToviLogLevelDescription& row : TOVI_LOG_LEVEL_DESCRIPTIONS) {
        if (strcmp(row.str, str) == 0) {
            *level = row.level;
            return true;
        }
    }
    return false;
}

// Switches tovi_log_tx to crash output, or returns false and changes nothing when the mutex is
// held by a thread other than the crashing one. A thread that crashed while logging owns the mutex
// itself and may go on. Without a mutex there is nothing to check, and with no handlers the bytes
// go to the crash port.
bool __tovi_log_crash_output_begin(void) {
    if (log_params.mutex != NULL) {
        const ToviThreadId owner = tovi_mutex_get_owner(log_params.mutex);
        // An interrupt never holds the mutex: if a thread does, the crash cut into its line.
        if (owner != NULL && (tovi_kernel_is_irq() || owner != (ToviThreadId)xTaskGetCurrentTaskHandle())) {
            return false;
        }
    }
    crash_output = true;
    return true;
}
