// Random numbers: the HWRNG runs only while a fill reads it. A fill is a read-modify-write of the
// control register and a run of data reads; it holds the core's critical section so fills of several
// threads (the network stack's, the crypto library's) never interleave and one cannot switch the
// generator off under another.
#include <tovi_hal/tovi_hal_random.h>

#include <stddef.h>
#include <string.h>

#include <chip_regs.h>
#include <tovi/core/kernel.h>
#include <tovi/core/log.h>

#include <tovi_hal/tovi_hal_bus.h>

namespace {

constexpr uint32_t kControl = 0x45090000u;
constexpr uint32_t kData = 0x45090004u;
constexpr uint32_t kEnable = 1u << 0;

}  // namespace

extern "C" {

void tovi_hal_random_init(void) {
    TOVI_LOG_D("RNG", "Initializing RNG");
    tovi_hal_bus_enable(ToviHalBusHWRNG_PCLK);
}

void tovi_hal_random_fill_buf(uint8_t* buf, uint32_t len) {
    __ToviCriticalInfo info = __tovi_critical_enter();
    reg_write32(kControl, reg_read32(kControl) | kEnable);
    for (uint32_t offset = 0; offset < len; offset += 4) {
        uint32_t word = reg_read32(kData);
        uint32_t n = len - offset < 4 ? len - offset : 4;
        memcpy(buf + offset, &word, n);
    }
    reg_write32(kControl, 0);
    __tovi_critical_exit(info);
}

// Mbed TLS is built without its threading layer, so the glue has nothing to bind there; its entropy
// source is the hook below, which the library's entropy module adds by itself.
void sl_mbedtls_init(void) {}

// Mbed TLS's hardware entropy hook.
int mbedtls_hardware_poll(void* data, unsigned char* output, size_t len, size_t* olen) {
    (void)data;
    tovi_hal_random_fill_buf(output, (uint32_t)len);
    *olen = len;
    return 0;
}

}  // extern "C"
