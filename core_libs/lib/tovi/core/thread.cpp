// Thread records, their lifecycle, the reaper, thread flags and per-thread standard input and output.
#include <tovi/core/thread.h>

#include <stdlib.h>
#include <string.h>

#include <FreeRTOS.h>
#include <cmsis_core.h>
#include <task.h>

#include <tovi/core/check.h>
#include <tovi/core/event_flag.h>
#include <tovi/core/kernel.h>
#include <tovi/core/log.h>
#include <tovi/core/memmgr.h>
#include <tovi/core/message_queue.h>
#include <tovi/core/platform.h>
#include <tovi/core/string.h>

// Thread-local pointer slot of every task that holds its record; notification index of thread flags.
#define TOVI_THREAD_TLS_SLOT 2
// FreeRTOS stream buffers wake their tasks through index 0 by default, so flags kept at a separate
// index are not mixed with those wakeups.
#define TOVI_THREAD_FLAGS_INDEX 1
// Set and wait both refuse a mask with this bit, which keeps it out of the flag values stored
// through them.
#define TOVI_THREAD_FLAGS_INVALID 0x80000000u

// In bytes, like every stack size in this interface; tovi_thread_start converts to RTOS words.
#define TOVI_THREAD_STACK_SIZE_MAX 0x3FFFCu
#define TOVI_THREAD_REAPER_QUEUE_LENGTH 8
#define TOVI_THREAD_JOIN_POLL_TICKS 2
// A traced thread's last frees may still be in flight in other threads when it returns.
#define TOVI_THREAD_TRACE_SETTLE_MS 33

static const char* const TAG = "ToviThread";

typedef struct {
    ToviThreadStdoutWriteCallback write_callback;  // NULL: the log handlers
    ToviString* buffer;                            // pending text of the current line
    void* context;
} ToviThreadStdout;

typedef struct {
    ToviThreadStdinReadCallback read_callback;  // NULL: no input
    ToviString* unread_buffer;                  // served before the callback
    void* context;
} ToviThreadStdin;

// Record, task control block and thread settings share one block, so a ToviThread pointer doubles
// as the task handle and the thread id. The record must outlive the RTOS task, which is why
// freeing needs the Stopped state that the reaper sets after deleting the task.
struct ToviThread {
    StaticTask_t container;  // first: the record is the task handle
    StackType_t* stack_buffer;
    // Volatile because tovi_thread_join polls it while another thread changes it.
    volatile ToviThreadState state;
    int32_t ret;
    ToviThreadCallback callback;
    void* context;
    ToviThreadStateCallback state_callback;
    void* state_context;
    ToviThreadSignalCallback signal_callback;
    void* signal_context;
    char* name;
    char* appid;
    ToviThreadPriority priority;
    uint32_t stack_size;
    // Balance measured when a traced thread returns, not a limit on what it may allocate.
    uint32_t heap_size;
    ToviThreadStdout output;
    ToviThreadStdin input;
    // Record and stack come from the memory pool; such a thread may not return, be joined or be
    // freed.
    bool is_service;
    bool heap_trace_enabled;
};

static ToviMessageQueue* reaper_queue;

static bool in_isr(void) {
    return __get_IPSR() != 0;
}

static bool scheduler_started(void) {
    return xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED;
}

// A missing text stays NULL, so name and appid may be unset.
static char* copy_text(const char* text) {
    return text ? strdup(text) : NULL;
}

// The callback runs in whichever thread makes the change: Starting in the one that calls start,
// Running and Stopping in the thread itself, Stopped in the reaper.
static void tovi_thread_set_state(ToviThread* thread, ToviThreadState state) {
    tovi_assert(thread);
    thread->state = state;
    // The callback may free the record once it is Stopped: nothing touches it afterwards.
    if (thread->state_callback) thread->state_callback(thread, state, thread->state_context);
}

// Guards the setters whose values the running task or the RTOS may be using. A new record passes
// because zeroed memory already reads as Stopped.
static void check_stopped(ToviThread* thread) {
    tovi_check(thread);
    tovi_check(thread->state == ToviThreadStateStopped);
}

static bool heap_trace_for_new_thread(void) {
    switch (tovi_platform_heap_track_mode()) {
        case ToviPlatformHeapTrackAll:
            return true;
        // Tracing is inherited from the creating thread, so marking one thread covers the threads
        // it starts and their descendants.
        case ToviPlatformHeapTrackTree: {
            ToviThread* current = tovi_thread_get_current();
            return current && current->heap_trace_enabled;
        }
        default:
            return false;
    }
}

static void init_record(ToviThread* thread) {
    thread->output.buffer = tovi_string_alloc();
    thread->input.unread_buffer = tovi_string_alloc();
    // Before the scheduler runs there is no creating thread to take an appid from. Later the
    // creator's appid is copied, with "unknown" when the creator has no record or no appid.
    if (!scheduler_started()) {
        thread->appid = copy_text("driver");
    } else {
        ToviThread* current = tovi_thread_get_current();
        thread->appid = copy_text(current && current->appid ? current->appid : "unknown");
    }
    thread->priority = ToviThreadPriorityNormal;
    thread->heap_trace_enabled = heap_trace_for_new_thread();
}

ToviThread* tovi_thread_alloc(void) {
    ToviThread* thread = (ToviThread*)calloc(1, sizeof(ToviThread));
    init_record(thread);
    return thread;
}

ToviThread* tovi_thread_alloc_ex(const char* name, uint32_t stack_size, ToviThreadCallback callback,
                                 void* context) {
    ToviThread* thread = tovi_thread_alloc();
    tovi_thread_set_name(thread, name);
    tovi_thread_set_stack_size(thread, stack_size);
    tovi_thread_set_callback(thread, callback);
    tovi_thread_set_context(thread, context);
    return thread;
}

ToviThread* tovi_thread_alloc_service(const char* name, uint32_t stack_size, ToviThreadCallback callback,
                                      void* context) {
    ToviThread* thread = (ToviThread*)memmgr_alloc_from_pool(sizeof(ToviThread));
    // The rest of the setup relies on zeroed fields: a zero state reads as Stopped, and
    // tovi_thread_set_name frees the old name, which must be NULL here.
    memset(thread, 0, sizeof(*thread));
    init_record(thread);
    // The stack is set directly because tovi_thread_set_stack_size refuses service threads and
    // would allocate from the heap.
    thread->stack_buffer = (StackType_t*)memmgr_alloc_from_pool(stack_size);
    thread->stack_size = stack_size;
    thread->is_service = true;
    tovi_thread_set_name(thread, name);
    tovi_thread_set_callback(thread, callback);
    tovi_thread_set_context(thread, context);
    return thread;
}

void tovi_thread_free(ToviThread* thread) {
    tovi_check(thread);
    tovi_check(!thread->is_service);
    // Stopped means the reaper has deleted the task, or that it was not started, so no task still
    // runs on the stack freed below.
    tovi_check(thread->state == ToviThreadStateStopped);
    free(thread->name);
    free(thread->appid);
    free(thread->stack_buffer);
    tovi_string_free(thread->output.buffer);
    tovi_string_free(thread->input.unread_buffer);
    free(thread);
}

void tovi_thread_set_name(ToviThread* thread, const char* name) {
    check_stopped(thread);
    free(thread->name);
    thread->name = copy_text(name);
}

void tovi_thread_set_appid(ToviThread* thread, const char* appid) {
    check_stopped(thread);
    free(thread->appid);
    thread->appid = copy_text(appid);
}

void tovi_thread_set_stack_size(ToviThread* thread, uint32_t stack_size) {
    check_stopped(thread);
    tovi_check(stack_size > 0 && stack_size <= TOVI_THREAD_STACK_SIZE_MAX);
    // The size must be a whole number of stack words, as start divides by the word size: with
    // 4-byte words, 1024 bytes become 256 words.
    tovi_check(stack_size % sizeof(StackType_t) == 0);
    tovi_check(!thread->is_service);
    free(thread->stack_buffer);
    thread->stack_buffer = (StackType_t*)malloc(stack_size);
    thread->stack_size = stack_size;
}

void tovi_thread_set_callback(ToviThread* thread, ToviThreadCallback callback) {
    check_stopped(thread);
    thread->callback = callback;
}

void tovi_thread_set_context(ToviThread* thread, void* context) {
    check_stopped(thread);
    thread->context = context;
}

void tovi_thread_set_priority(ToviThread* thread, ToviThreadPriority priority) {
    check_stopped(thread);
    tovi_check(priority <= ToviThreadPriorityIsr);
    thread->priority = priority;
}

void tovi_thread_set_state_callback(ToviThread* thread, ToviThreadStateCallback callback) {
    check_stopped(thread);
    thread->state_callback = callback;
}

void tovi_thread_set_signal_callback(ToviThread* thread, ToviThreadSignalCallback callback, void* context) {
    tovi_check(thread);
    // A running thread may change its own handler; for any other caller the thread has to be
    // stopped.
    tovi_check(thread->state == ToviThreadStateStopped || tovi_thread_get_current() == thread);
    thread->signal_callback = callback;
    thread->signal_context = context;
}

// The RTOS task entry; the parameter is the record.
static void thread_body(void* parameter) {
    ToviThread* thread = (ToviThread*)parameter;
    tovi_check(thread);
    // A fresh task has an empty slot. It is filled before the first state change so that
    // tovi_thread_get_current already works inside the Running callback.
    tovi_check(pvTaskGetThreadLocalStoragePointer(NULL, TOVI_THREAD_TLS_SLOT) == NULL);
    vTaskSetThreadLocalStoragePointer(NULL, TOVI_THREAD_TLS_SLOT, thread);

    tovi_check(thread->state == ToviThreadStateStarting);
    tovi_thread_set_state(thread, ToviThreadStateRunning);
    if (thread->heap_trace_enabled) memmgr_heap_enable_thread_trace(thread);

    thread->ret = thread->callback(thread->context);

    if (thread->is_service) tovi_crash("Service threads MUST NOT return");

    if (thread->heap_trace_enabled) {
        tovi_delay_ms(TOVI_THREAD_TRACE_SETTLE_MS);
        thread->heap_size = (uint32_t)memmgr_heap_get_thread_memory(thread);
        // A nonzero balance means memory allocated by the thread is still held, so it is logged as
        // an error.
        tovi_log_print_format(thread->heap_size ? ToviLogLevelError : ToviLogLevelInfo, TAG,
                              "%s allocation balance: %zu", thread->name ? thread->name : "Thread",
                              (size_t)thread->heap_size);
        memmgr_heap_disable_thread_trace(thread);
    }

    tovi_check(thread->state == ToviThreadStateRunning);
    // Pending text without a newline goes out while the thread is still Running, and the write
    // callback still runs in the thread that set it.
    tovi_thread_stdout_flush();
    tovi_thread_set_state(thread, ToviThreadStateStopping);

    ToviThread* item = thread;
    // The thread cannot report itself Stopped while it still runs on its own stack, so it hands
    // its record to the reaper. If the queue is full, it waits here in the Stopping state.
    tovi_check(tovi_message_queue_put(reaper_queue, &item, ToviWaitForever) == ToviStatusOk);
    // Parks the task until the reaper deletes it; execution must not continue past this line.
    vTaskSuspend(NULL);
    tovi_crash("You are doing it wrong");
}

void tovi_thread_start(ToviThread* thread) {
    tovi_check(thread);
    tovi_check(thread->callback);
    tovi_check(thread->state == ToviThreadStateStopped);
    tovi_check(thread->stack_size > 0);
    // Set before the task is created: a new task of higher priority can run before
    // xTaskCreateStatic returns, and thread_body checks for Starting.
    tovi_thread_set_state(thread, ToviThreadStateStarting);
    TaskHandle_t handle =
        xTaskCreateStatic(thread_body, thread->name, thread->stack_size / sizeof(StackType_t), thread,
                          thread->priority, thread->stack_buffer, &thread->container);
    tovi_check(handle == (TaskHandle_t)thread);
}

bool tovi_thread_join(ToviThread* thread) {
    tovi_check(thread);
    tovi_check(!thread->is_service);
    // A thread waiting for itself would poll forever, because it could not reach the end of its
    // callback.
    tovi_check(thread != tovi_thread_get_current());
    while (thread->state != ToviThreadStateStopped) tovi_delay_tick(TOVI_THREAD_JOIN_POLL_TICKS);
    return true;
}

ToviThreadState tovi_thread_get_state(ToviThread* thread) {
    tovi_check(thread);
    return thread->state;
}

ToviThreadId tovi_thread_get_id(ToviThread* thread) {
    tovi_check(thread);
    return (ToviThreadId)thread;
}

// Returns the RTOS handle even for a task that has no ToviThread record, where
// tovi_thread_get_current gives NULL.
ToviThreadId tovi_thread_get_current_id(void) {
    return (ToviThreadId)xTaskGetCurrentTaskHandle();
}

// Gives NULL before the first task exists and for tasks whose slot is empty. Called in an
// interrupt, it yields the record of the interrupted task.
ToviThread* tovi_thread_get_current(void) {
    if (xTaskGetCurrentTaskHandle() == NULL) return NULL;
    return (ToviThread*)pvTaskGetThreadLocalStoragePointer(NULL, TOVI_THREAD_TLS_SLOT);
}

ToviThreadSignalCallback tovi_thread_get_signal_callback(ToviThread* thread) {
    tovi_check(thread);
    return thread->signal_callback;
}

const char* tovi_thread_get_appid(ToviThreadId thread_id) {
    // Interrupts and tasks without a record are both reported as "system".
    if (in_isr() || thread_id == NULL) return "system";
    ToviThread* thread =
        (ToviThread*)pvTaskGetThreadLocalStoragePointer((TaskHandle_t)thread_id, TOVI_THREAD_TLS_SLOT);
    if (thread == NULL) return "system";
    return thread->appid;
}

uint32_t tovi_thread_get_stack_space(ToviThreadId thread_id) {
    if (in_isr() || thread_id == NULL) return 0;
    // This is the smallest free space the stack has had so far, not the current one. The RTOS
    // counts in words: 32 words of 4 bytes are returned as 128.
    return (uint32_t)uxTaskGetStackHighWaterMark((TaskHandle_t)thread_id) * sizeof(StackType_t);
}

void tovi_thread_yield(void) {
    tovi_check(!in_isr());
    taskYIELD();
}

void tovi_thread_suspend(ToviThreadId thread_id) {
    tovi_check(thread_id);
    vTaskSuspend((TaskHandle_t)thread_id);
}

uint32_t tovi_thread_flags_set(ToviThreadId thread_id, uint32_t flags) {
    if (thread_id == NULL || (flags & TOVI_THREAD_FLAGS_INVALID)) return ToviFlagErrorParameter;
    TaskHandle_t task = (TaskHandle_t)thread_id;
    if (in_isr()) {
        // The woken task cannot run before this handler ends, so the value after the OR is the result.
        BaseType_t woken = pdFALSE;
        uint32_t previous = 0;
        xTaskNotifyAndQueryIndexedFromISR(task, TOVI_THREAD_FLAGS_INDEX, flags, eSetBits, &previous, &woken);
        portYIELD_FROM_ISR(woken);
        // With 0x1 already set, setting 0x4 returns 0x5.
        return previous | flags;
    }
    xTaskNotifyIndexed(task, TOVI_THREAD_FLAGS_INDEX, flags, eSetBits);
    // A woken waiter of higher priority has already run and may have cleared its bits.
    return (uint32_t)ulTaskNotifyValueClearIndexed(task, TOVI_THREAD_FLAGS_INDEX, 0);
}

// Checks the calling task's flags against the request and, when it is met, clears the requested bits in
// the same critical section: bits are taken only by a wait that succeeds, never by one that fails.
static bool take_flags(uint32_t flags, uint32_t options, uint32_t* result) {
    taskENTER_CRITICAL();
    // Clearing with a mask of 0 changes nothing and returns the current value, so it serves as a
    // read.
    const uint32_t value = (uint32_t)ulTaskNotifyValueClearIndexed(NULL, TOVI_THREAD_FLAGS_INDEX, 0);
    // For a value of 0x5 and a request of 0x7, waiting for any bit succeeds and waiting for all
    // fails. A request of 0 is met at once in the all mode and is not met in the any mode.
    const bool done = (options & ToviFlagWaitAll) ? (value & flags) == flags : (value & flags) != 0;
    if (done && !(options & ToviFlagNoClear)) {
        // Clears the requested bits and leaves others for later waits; the result still holds the
        // full value from before the clear.
        ulTaskNotifyValueClearIndexed(NULL, TOVI_THREAD_FLAGS_INDEX, flags);
    }
    taskEXIT_CRITICAL();
    *result = value;
    return done;
}

uint32_t tovi_thread_flags_wait(uint32_t flags, uint32_t options, ToviWait timeout) {
    if (in_isr()) return ToviFlagErrorISR;
    if (flags & TOVI_THREAD_FLAGS_INVALID) return ToviFlagErrorParameter;

    const TickType_t start = xTaskGetTickCount();
    TickType_t remaining = timeout;
    for (;;) {
        uint32_t result;
        // Checked before every wait: bits left by an earlier wait do not renew the notification.
        if (take_flags(flags, options, &result)) return result;
        // A failed poll gets its own error, distinct from the timeout of a real wait.
        if (timeout == 0) return ToviFlagErrorResource;
        if (timeout != ToviWaitForever) {
            // Unsigned subtraction stays correct when the tick counter wraps: with 32-bit ticks,
            // from 0xFFFFFFF0 to 0x10 is 32 ticks. The remaining time is recomputed each round, so
            // wakeups for unrelated flags do not extend the wait: a timeout of 100 with 30 elapsed
            // leaves 70.
            const TickType_t elapsed = xTaskGetTickCount() - start;
            remaining = elapsed >= timeout ? 0 : timeout - elapsed;
            if (remaining == 0) return ToviFlagErrorTimeout;
        }
        uint32_t value;
        // Both clear masks are 0, so the wait itself takes no bits. Its result is not needed,
        // since the loop checks the flags again, also once after the time has run out.
        xTaskNotifyWaitIndexed(TOVI_THREAD_FLAGS_INDEX, 0, 0, &value, remaining);
    }
}

// Creates the queue that both ending threads and tovi_thread_scrub use, so it has to run before
// either of them.
void tovi_thread_init(void) {
    reaper_queue = tovi_message_queue_alloc(TOVI_THREAD_REAPER_QUEUE_LENGTH, sizeof(ToviThread*));
}

// Body of the reaper: it does not return, and the calling thread serves ended threads one at a
// time for as long as the system runs.
void tovi_thread_scrub(void) {
    for (;;) {
        ToviThread* thread = NULL;
        tovi_check(tovi_message_queue_get(reaper_queue, &thread, ToviWaitForever) == ToviStatusOk);
        tovi_check(thread);
        TaskHandle_t task = (TaskHandle_t)thread;
        // The slot is checked and cleared before the delete, so the kernel is never asked about a
        // deleted task; the ended task runs no more firmware code either way.
        tovi_check(pvTaskGetThreadLocalStoragePointer(task, TOVI_THREAD_TLS_SLOT) == thread);
        vTaskSetThreadLocalStoragePointer(task, TOVI_THREAD_TLS_SLOT, NULL);
        vTaskDelete(task);
        // Comes last, because Stopped releases joiners and permits freeing the record and stack,
        // which the RTOS must no longer use by then.
        tovi_thread_set_state(thread, ToviThreadStateStopped);
    }
}

// Standard output and input.

static ToviThread* current_record(void) {
    ToviThread* thread = tovi_thread_get_current();
    tovi_check(thread);
    return thread;
}

static void stdout_sink(ToviThread* thread, const char* data, size_t size) {
    if (thread->output.write_callback) {
        thread->output.write_callback(data, size, thread->output.context);
    } else {
        tovi_log_tx((const uint8_t*)data, size);
    }
}

static void stdout_flush(ToviThread* thread) {
    ToviString* buffer = thread->output.buffer;
    // An empty buffer causes no sink call, so a write callback is not invoked with a size of 0
    // from here.
    if (tovi_string_empty(buffer)) return;
    stdout_sink(thread, tovi_string_get_cstr(buffer), tovi_string_size(buffer));
    // Empties the text but keeps the allocated capacity for the next line.
    tovi_string_left(buffer, 0);
}

static void stdout_append(ToviThread* thread, const char* data, size_t size) {
    // Going byte by byte lets tovi_string_push_back drop NUL bytes, and data needs no terminator.
    for (size_t i = 0; i < size; i++) tovi_string_push_back(thread->output.buffer, data[i]);
}

void tovi_thread_set_stdout_callback(ToviThreadStdoutWriteCallback callback, void* context) {
    ToviThread* thread = current_record();
    // Text written before the change still goes to the old callback and its context.
    stdout_flush(thread);
    thread->output.write_callback = callback;
    thread->output.context = context;
}

void tovi_thread_set_stdin_callback(ToviThreadStdinReadCallback callback, void* context) {
    ToviThread* thread = current_record();
    // The unread buffer is left alone, so text waiting there is served ahead of the new callback.
    thread->input.read_callback = callback;
    thread->input.context = context;
}

size_t tovi_thread_stdout_write(const char* data, size_t size) {
    ToviThread* thread = current_record();
    // NULL or an empty write is a request to flush and returns 0.
    if (data == NULL || size == 0) {
        stdout_flush(thread);
        return 0;
    }
    if (data[size - 1] == '\n') {
        // One sink call per line: pending text and the data that ends it go out together, so lines of
        // different threads never interleave inside a line.
        if (tovi_string_empty(thread->output.buffer)) {
            stdout_sink(thread, data, size);
        } else {
            stdout_append(thread, data, size);
            stdout_flush(thread);
        }
        return size;
    }
    // Data that does not end in a newline is split at each one it contains: for "ab\ncd", "ab\n"
    // is sent and "cd" stays pending until a later newline or flush.
    for (size_t i = 0; i < size; i++) {
        tovi_string_push_back(thread->output.buffer, data[i]);
        if (data[i] == '\n') stdout_flush(thread);
    }
    return size;
}

int tovi_thread_stdout_flush(void) {
    stdout_flush(current_record());
    return 0;
}

size_t tovi_thread_stdin_read(char* buffer, size_t size, ToviWait timeout) {
    ToviThread* thread = current_record();
    ToviString* unread = thread->input.unread_buffer;
    const size_t available = tovi_string_size(unread);
    const size_t n = available < size ? available : size;
    size_t read = 0;
    if (thread->input.read_callback) {
        // The callback fills the space after the unread text, which is copied to the front below.
        // With 3 unread bytes and a size of 8, it may write up to 5 bytes at buffer + 3; if it
        // delivers 2, the call returns 5.
        read = thread->input.read_callback(buffer + n, size - n, timeout, thread->input.context);
    }
    if (n > 0) {
        memcpy(buffer, tovi_string_get_cstr(unread), n);
        // Removes just the bytes that were served; with a small buffer, the rest stays for the
        // next read.
        tovi_string_right(unread, n);
    }
    return n + read;
}
