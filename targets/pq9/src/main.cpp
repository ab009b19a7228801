// The firmware's entry, called by the vendor's start-up code after reset, and the first thread "Init",
// which brings the hardware up, starts the services and hooks, and then reaps ended threads for good.
#include <tovi/core/check.h>
#include <tovi/core/log.h>
#include <tovi/core/thread.h>
#include <tovi/core/tovi.h>
#include <firmware_applications_pq9/zavrine_applications.h>

#include <tovi_hal/tovi_hal_serial_control.h>
#include <tovi_hal/tovi_hal.h>

#define INIT_STACK_SIZE 1024
#define LOG_PORT_BAUD_RATE 230400

static int32_t init_task(void* context) {
    tovi_hal_init();
    tovi_hal_serial_control_set_logging_config(ToviHalSerialIdUlpuart, LOG_PORT_BAUD_RATE);
    zavrine_init_services();
    tovi_background();
}

int main(void) {
    tovi_init();
    tovi_log_set_level(ToviLogLevelDebug);
    tovi_hal_init_early();

    // Before the scheduler runs, so it gets the application id "driver" and priority 16.
    ToviThread* init = tovi_thread_alloc_ex("Init", INIT_STACK_SIZE, init_task, NULL);
    tovi_thread_start(init);

    tovi_run();
    tovi_crash("Kernel is Dead");
}
