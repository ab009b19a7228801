// Event flag: a group of 24 event bits (an RTOS event group in one heap block) that threads and
// interrupts set and clear and threads wait on. Also the flag options and flag results shared with
// the thread flags, and ToviApiLock, the one-shot completion signal built on an event flag.
#pragma once

#include <tovi/core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

// Wait options; they combine by OR.
#define ToviFlagWaitAny 0x00000000u  // any of the bits
#define ToviFlagWaitAll 0x00000001u  // all of the bits
#define ToviFlagNoClear 0x00000002u  // leave the bits set after a successful wait

// Results with bit 31 set are errors.
#define ToviFlagError 0x80000000u
#define ToviFlagErrorUnknown 0xFFFFFFFFu
#define ToviFlagErrorTimeout 0xFFFFFFFEu
#define ToviFlagErrorResource 0xFFFFFFFDu
#define ToviFlagErrorParameter 0xFFFFFFFCu
#define ToviFlagErrorISR 0xFFFFFFFAu

typedef struct ToviEventFlag ToviEventFlag;

// Crash from an interrupt. All bits clear.
ToviEventFlag* tovi_event_flag_alloc(void);

// Crash from an interrupt, on NULL, or while an event loop watches the flag.
void tovi_event_flag_free(ToviEventFlag* flag);

// Sets `flags` (bits 0 to 23; any higher bit crashes). From a thread returns the bits after the call
// (waiters released by it may already have cleared theirs). From an interrupt the set is deferred to
// the RTOS's timer task and the result is `flags`, or ToviFlagErrorResource when it cannot be queued.
uint32_t tovi_event_flag_set(ToviEventFlag* flag, uint32_t flags);

// Clears `flags` and returns the bits as they were before. From an interrupt the clear is deferred
// like a set (ToviFlagErrorResource when it cannot be queued).
uint32_t tovi_event_flag_clear(ToviEventFlag* flag, uint32_t flags);

// Waits for any or all of `flags` (options above) up to `timeout`; crash from an interrupt. Success
// returns the bits as they were when the condition was met, before the clearing. Failure:
// ToviFlagErrorResource for timeout 0, else ToviFlagErrorTimeout.
uint32_t tovi_event_flag_wait(ToviEventFlag* flag, uint32_t flags, uint32_t options, ToviWait timeout);

// One-shot completion signal between a requester and the thread that serves its request. The
// requester allocates the flag, sends it with the request, waits for bit 0 (WaitAny, forever) and
// frees it; the server sets bit 0 when it is done with the request.
typedef ToviEventFlag* ToviApiLock;

#ifdef __cplusplus
}
#endif
