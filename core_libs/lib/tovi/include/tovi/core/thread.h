// Thread records: every thread of the system except the RTOS's own idle and timer tasks is a ToviThread.
//
// A record wraps an RTOS task created with static memory (the task control block is the record's first
// field, so the record is the task handle and the thread id), and adds a name, an application id, a
// lifecycle with a state callback, thread flags and per-thread standard input and output. Threads end
// only by returning from their callback; the reaper running in "Init" deletes their tasks.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <tovi/core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ToviThread ToviThread;

// The RTOS task handle; for threads made here it is the record itself.
typedef void* ToviThreadId;

// One byte, read and written without locks.
typedef uint8_t ToviThreadState;
enum {
    ToviThreadStateStopped = 0,
    ToviThreadStateStopping = 1,
    ToviThreadStateStarting = 2,
    ToviThreadStateRunning = 3,
};

// Any value 0 to 31 is a valid priority; these are the named levels.
typedef uint8_t ToviThreadPriority;
enum {
    ToviThreadPriorityIdle = 0,
    ToviThreadPriorityInit = 4,
    ToviThreadPriorityLowest = 14,
    ToviThreadPriorityLow = 15,
    ToviThreadPriorityNormal = 16,
    ToviThreadPriorityHigh = 17,
    ToviThreadPriorityHighest = 18,
    ToviThreadPriorityIsr = 31,
};

typedef enum {
    ToviSignalExit = 0,      // asks the thread to stop; handled by its event loop
    ToviSignalCustom = 100,  // first value free for applications
} ToviSignal;

typedef int32_t (*ToviThreadCallback)(void* context);
typedef void (*ToviThreadStateCallback)(ToviThread* thread, ToviThreadState state, void* context);
typedef bool (*ToviThreadSignalCallback)(uint32_t signal, void* arg, void* context);

// Standard output sink: receives whole lines (or writes that end in a line feed).
typedef void (*ToviThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
// Standard input source: returns the number of bytes read into buffer.
typedef size_t (*ToviThreadStdinReadCallback)(char* buffer, size_t size, ToviWait timeout, void* context);

typedef struct ToviThreadList ToviThreadList;

// Creation and setup; every setter needs the state Stopped.
ToviThread* tovi_thread_alloc(void);
ToviThread* tovi_thread_alloc_ex(const char* name, uint32_t stack_size, ToviThreadCallback callback,
                                 void* context);
// Record and stack come from the never-returned pool; a service thread must never return.
ToviThread* tovi_thread_alloc_service(const char* name, uint32_t stack_size, ToviThreadCallback callback,
                                      void* context);
void tovi_thread_free(ToviThread* thread);

void tovi_thread_set_name(ToviThread* thread, const char* name);
void tovi_thread_set_appid(ToviThread* thread, const char* appid);
void tovi_thread_set_stack_size(ToviThread* thread, uint32_t stack_size);
void tovi_thread_set_callback(ToviThread* thread, ToviThreadCallback callback);
void tovi_thread_set_context(ToviThread* thread, void* context);
void tovi_thread_set_priority(ToviThread* thread, ToviThreadPriority priority);
void tovi_thread_set_state_callback(ToviThread* thread, ToviThreadStateCallback callback);
// Allowed while Stopped, or at any time from the thread itself.
void tovi_thread_set_signal_callback(ToviThread* thread, ToviThreadSignalCallback callback, void* context);

// Running.
void tovi_thread_start(ToviThread* thread);
// Polls every 2 ticks until the thread is Stopped. Do not mix with a state callback that frees the
// record: the joiner would then read freed memory.
bool tovi_thread_join(ToviThread* thread);
ToviThreadState tovi_thread_get_state(ToviThread* thread);
ToviThreadId tovi_thread_get_id(ToviThread* thread);
ToviThreadId tovi_thread_get_current_id(void);
// NULL for tasks without a record (the RTOS's idle and timer tasks, kernel-level tasks).
ToviThread* tovi_thread_get_current(void);
ToviThreadSignalCallback tovi_thread_get_signal_callback(ToviThread* thread);
// "system" in an interrupt, for a NULL id and for tasks without a record.
const char* tovi_thread_get_appid(ToviThreadId thread_id);
// Lowest free stack so far, in bytes; 0 in an interrupt or for a NULL id.
uint32_t tovi_thread_get_stack_space(ToviThreadId thread_id);
void tovi_thread_yield(void);
void tovi_thread_suspend(ToviThreadId thread_id);

// Thread flags: bits 0 to 30 of the task's notification index 1. Options and error results are the
// event flag's (ToviFlagWaitAny, ToviFlagWaitAll, ToviFlagNoClear, ToviFlagError...).
uint32_t tovi_thread_flags_set(ToviThreadId thread_id, uint32_t flags);
uint32_t tovi_thread_flags_wait(uint32_t flags, uint32_t options, ToviWait timeout);

// Refreshes a thread list (thread_list.h).
bool tovi_thread_enumerate(ToviThreadList* list);

// Start-up: the reaper queue (tovi_init) and the reaper loop (the "Init" thread, for good).
void tovi_thread_init(void);
__attribute__((noreturn)) void tovi_thread_scrub(void);

// Standard output and input of the calling thread; a caller without a record is a crash.
void tovi_thread_set_stdout_callback(ToviThreadStdoutWriteCallback callback, void* context);
void tovi_thread_set_stdin_callback(ToviThreadStdinReadCallback callback, void* context);
size_t tovi_thread_stdout_write(const char* data, size_t size);
int tovi_thread_stdout_flush(void);
size_t tovi_thread_stdin_read(char* buffer, size_t size, ToviWait timeout);

#ifdef __cplusplus
}
#endif
