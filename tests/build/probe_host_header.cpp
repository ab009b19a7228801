// Firmware code must not include host-only headers; the Cortex-M4F build refuses this file.
#include <pthread.h>
int probe_host_header(void) {
    return 0;
}
