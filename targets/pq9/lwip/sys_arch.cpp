// lwIP's operating-system port on the core runtime: mailboxes are message queues of pointers, mutexes
// are core mutexes, lwIP's short critical sections share one recursive mutex, and its threads are core
// threads. lwIP treats failures of these calls as impossible, so every unexpected result of the core
// runtime is a crash here rather than an error lwIP would not handle.
#include <stdlib.h>

#include <lwip/err.h>
#include <lwip/sys.h>

#include <tovi/core/check.h>
#include <tovi/core/kernel.h>
#include <tovi/core/message_queue.h>
#include <tovi/core/mutex.h>
#include <tovi/core/thread.h>

#include <tovi_hal/tovi_hal_random.h>

struct ThreadWrapper {
    ToviThread* thread;
    lwip_thread_fn function;
    void* arg;
};
static_assert(sizeof(ThreadWrapper) == 3 * sizeof(void*), "a thread wrapper is three pointers");

static_assert(SYS_ARCH_TIMEOUT == 0xFFFFFFFFu, "lwIP's fetch timeout value");

// lwIP's rules for its limits (opt.h, init.c), checked where the options are in force. Fragments
// waiting for reassembly must leave pool buffers for everything else, and the mailbox of received
// frames must never hold the whole pool.
#if LWIP_IPV6_REASS
static_assert(PBUF_POOL_SIZE > IP_REASS_MAX_PBUFS, "reassembly must never take the whole frame pool");
static_assert(MEMP_NUM_REASSDATA <= IP_REASS_MAX_PBUFS, "each datagram under reassembly holds a pbuf");
#endif
static_assert(TCPIP_MBOX_SIZE < PBUF_POOL_SIZE, "frames queued to the tcpip thread leave pool buffers");

static ToviMutex* lwip_protect_mutex;

extern "C" {

void sys_init(void) {
    tovi_check(lwip_protect_mutex == NULL);
    lwip_protect_mutex = tovi_mutex_alloc(ToviMutexTypeRecursive);
}

u32_t sys_now(void) {
    // One tick is one millisecond.
    return tovi_get_tick();
}

sys_prot_t sys_arch_protect(void) {
    tovi_check(lwip_protect_mutex);
    tovi_check(tovi_mutex_acquire(lwip_protect_mutex, ToviWaitForever) == ToviStatusOk);
    return 1;
}

void sys_arch_unprotect(sys_prot_t pval) {
    (void)pval;
    tovi_check(lwip_protect_mutex);
    tovi_check(tovi_mutex_release(lwip_protect_mutex) == ToviStatusOk);
}

err_t sys_mutex_new(sys_mutex_t* mutex) {
    tovi_check(mutex);
    tovi_check(mutex->mut == NULL);
    mutex->mut = tovi_mutex_alloc(ToviMutexTypeNormal);
    return ERR_OK;
}

void sys_mutex_lock(sys_mutex_t* mutex) {
    tovi_check(mutex);
    tovi_check(mutex->mut);
    tovi_check(tovi_mutex_acquire(mutex->mut, ToviWaitForever) == ToviStatusOk);
}

void sys_mutex_unlock(sys_mutex_t* mutex) {
    tovi_check(mutex);
    tovi_check(mutex->mut);
    tovi_check(tovi_mutex_release(mutex->mut) == ToviStatusOk);
}

err_t sys_mbox_new(sys_mbox_t* mbox, int size) {
    tovi_check(mbox);
    tovi_check(size > 0);
    mbox->mbx = tovi_message_queue_alloc((uint32_t)size, sizeof(void*));
    return ERR_OK;
}

void sys_mbox_post(sys_mbox_t* mbox, void* msg) {
    tovi_check(mbox);
    tovi_check(mbox->mbx);
    tovi_check(tovi_message_queue_put(mbox->mbx, &msg, ToviWaitForever) == ToviStatusOk);
}

static err_t try_post(sys_mbox_t* mbox, void* msg) {
    tovi_check(mbox);
    tovi_check(mbox->mbx);
    ToviStatus status = tovi_message_queue_put(mbox->mbx, &msg, 0);
    if (status == ToviStatusErrorResource) return ERR_MEM;
    tovi_check(status == ToviStatusOk);
    return ERR_OK;
}

err_t sys_mbox_trypost(sys_mbox_t* mbox, void* msg) {
    return try_post(mbox, msg);
}

// lwIP's interrupt-side callback posts through here. A message queue accepts a put without waiting
// from an interrupt, so this is the same non-blocking post.
err_t sys_mbox_trypost_fromisr(sys_mbox_t* mbox, void* msg) {
    return try_post(mbox, msg);
}

u32_t sys_arch_mbox_fetch(sys_mbox_t* mbox, void** msg, u32_t timeout) {
    tovi_check(mbox);
    tovi_check(mbox->mbx);
    void* local;
    if (msg == NULL) msg = &local;

    // lwIP's 0 means without limit; any other timeout in milliseconds is the same count of ticks.
    ToviStatus status = tovi_message_queue_get(mbox->mbx, msg, timeout == 0 ? ToviWaitForever : timeout);
    if (status == ToviStatusOk) return 1;
    if (status == ToviStatusErrorTimeout && timeout != 0) {
        *msg = NULL;
        return SYS_ARCH_TIMEOUT;
    }
    tovi_crash("sys_arch_mbox_fetch: unexpected error");
}

// The core thread's body. Once lwIP's body returns, the wrapper is of no further use and is released
// here; the thread record is released by its state callback once the reaper has stopped the thread.
static int32_t sys_thread_wrapper(void* context) {
    tovi_check(context);
    ThreadWrapper* wrapper = (ThreadWrapper*)context;
    wrapper->function(wrapper->arg);
    free(wrapper);
    return 0;
}

static void sys_thread_state_changed(ToviThread* thread, ToviThreadState state, void* context) {
    (void)context;
    if (state == ToviThreadStateStopped) tovi_thread_free(thread);
}

sys_thread_t sys_thread_new(const char* name, lwip_thread_fn thread, void* arg, int stacksize, int prio) {
    // The priority is lwIP's idea, not the firmware's: its threads run at the default priority.
    (void)prio;
    tovi_check(thread);
    tovi_check(stacksize > 0);
    ThreadWrapper* wrapper = (ThreadWrapper*)malloc(sizeof(ThreadWrapper));
    wrapper->function = thread;
    wrapper->arg = arg;
    wrapper->thread = tovi_thread_alloc_ex(name, (uint32_t)stacksize, sys_thread_wrapper, wrapper);
    tovi_check(wrapper->thread);
    tovi_thread_set_state_callback(wrapper->thread, sys_thread_state_changed);
    tovi_thread_start(wrapper->thread);

    sys_thread_t handle;
    handle.thread_handle = wrapper;
    return handle;
}

uint32_t sys_arch_rand(void) {
    uint32_t value;
    tovi_hal_random_fill_buf((uint8_t*)&value, sizeof value);
    return value;
}

}  // extern "C"
