// The NVM3 object store's lock hooks: one binary semaphore serialises every operation of every
// thread. It is made at the first use; two first users may both make one, and only the first to
// publish it (inside the critical section) keeps it, so all threads share one lock.
#include <nvm3.h>
#include <stdlib.h>

#include <tovi/core/check.h>
#include <tovi/core/kernel.h>
#include <tovi/core/semaphore.h>

namespace {

ToviSemaphore* nvm3_lock;

ToviSemaphore* lock_semaphore() {
    ToviSemaphore* current = __atomic_load_n(&nvm3_lock, __ATOMIC_ACQUIRE);
    if (current) return current;
    ToviSemaphore* made = tovi_semaphore_alloc(1, 1);
    tovi_check(made);
    __ToviCriticalInfo info = __tovi_critical_enter();
    if (!nvm3_lock) {
        __atomic_store_n(&nvm3_lock, made, __ATOMIC_RELEASE);
        made = nullptr;
    }
    current = nvm3_lock;
    __tovi_critical_exit(info);
    if (made) tovi_semaphore_free(made);
    return current;
}

}  // namespace

extern "C" {

void nvm3_lockBegin(void) {
    tovi_check(tovi_semaphore_acquire(lock_semaphore(), ToviWaitForever) == ToviStatusOk);
}

void nvm3_lockEnd(void) {
    ToviSemaphore* lock = __atomic_load_n(&nvm3_lock, __ATOMIC_ACQUIRE);
    if (!lock) abort();
    tovi_check(tovi_semaphore_release(lock) == ToviStatusOk);
}

}  // extern "C"
