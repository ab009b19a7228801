// Types of lwIP's operating-system port on the core runtime. A mailbox is a message queue of pointer
// items, a mutex a core-runtime mutex, and a thread the port's wrapper record around a core thread.
// The port's functions (sys_init, sys_now, mailboxes, mutexes, thread creation, sys_arch_protect on
// one recursive mutex) are defined by its source in targets/pq9/lwip. The semaphore type is here
// because lwIP's headers need it; the lwIP code the firmware compiles never uses semaphores, and the
// port provides none.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ToviMessageQueue ToviMessageQueue;
typedef struct ToviMutex ToviMutex;
typedef struct ToviSemaphore ToviSemaphore;

// The port's record of a thread it started: the core thread, lwIP's body and its argument.
typedef struct ThreadWrapper ThreadWrapper;

typedef struct {
    ToviMessageQueue* mbx;  // items are single pointers
} sys_mbox_t;

typedef struct {
    ToviMutex* mut;  // normal, non-recursive
} sys_mutex_t;

typedef struct {
    ToviSemaphore* sem;
} sys_sem_t;

typedef struct {
    ThreadWrapper* thread_handle;
} sys_thread_t;

// Token of sys_arch_protect (always 1; the release ignores it).
typedef uint32_t sys_prot_t;

// lwIP passes valid record pointers only.
#define sys_mbox_valid(mbox) ((mbox)->mbx != NULL)
#define sys_mbox_set_invalid(mbox) ((mbox)->mbx = NULL)
#define sys_mutex_valid(mutex) ((mutex)->mut != NULL)
#define sys_mutex_set_invalid(mutex) ((mutex)->mut = NULL)
#define sys_sem_valid(s) ((s)->sem != NULL)
#define sys_sem_set_invalid(s) ((s)->sem = NULL)

#ifdef __cplusplus
}
#endif
