// Start-up of the core runtime: prepared by main before the scheduler runs, then the scheduler, then
// the reaper loop that the first thread runs for the rest of the run.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The reaper queue, the log and the record directory, in this order. Thread mode, interrupts not
// masked and the scheduler not started, else a crash.
void tovi_init(void);

// Starts the scheduler (same checks as tovi_init); returns only if the scheduler ever stops.
void tovi_run(void);

// The thread reaper, for good.
__attribute__((noreturn)) void tovi_background(void);

#ifdef __cplusplus
}
#endif
