// Firmware code for the Cortex-M4F calling one function the platform supplies (memcpy) and one that
// nothing on the chip supplies.
#include <string.h>
void tovi_probe_unlisted_platform_call(void);
void probe_copy(char* to, const char* from) {
    memcpy(to, from, 4);
    tovi_probe_unlisted_platform_call();
}
