// Network start-up on "Init": the stack's thread first, then the record that services wait on.
#include <network/network.h>

#include <lwip/tcpip.h>
#include <tovi/core/check.h>
#include <tovi/core/record.h>
#include <tovi/core/semaphore.h>

void network_tcpip_init_done_callback(void* arg) {
    tovi_assert(arg);
    tovi_semaphore_release((ToviSemaphore*)arg);
}

void network_on_system_start(void) {
    ToviSemaphore* started = tovi_semaphore_alloc(1, 0);
    tcpip_init(network_tcpip_init_done_callback, started);
    tovi_check(tovi_semaphore_acquire(started, ToviWaitForever) == ToviStatusOk);
    tovi_semaphore_free(started);
    tovi_record_create("network", NULL);
}

void network_init_current_thread(Network* instance) {}
