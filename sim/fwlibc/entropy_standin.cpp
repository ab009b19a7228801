// Host stand-in for the firmware's entropy hook of Mbed TLS.
//
// STAND-IN: Mbed TLS draws all its entropy from mbedtls_hardware_poll(), which on the chip reads the
// random-number hardware through the firmware's HAL. Until the firmware defines it, this weak
// definition fills the buffer from the host kernel's random source, so Mbed TLS and PSA Crypto run
// on the host platform. A firmware definition replaces it without further change.
#include <cerrno>
#include <cstddef>
#include <sys/random.h>

// Mbed TLS's MBEDTLS_ERR_ENTROPY_SOURCE_FAILED.
static constexpr int kEntropySourceFailed = -0x003C;

extern "C" __attribute__((weak)) int mbedtls_hardware_poll(void* data, unsigned char* output, size_t len,
                                                           size_t* olen) {
    (void)data;
    size_t done = 0;
    while (done < len) {
        ssize_t n = getrandom(output + done, len - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            *olen = done;
            return kEntropySourceFailed;
        }
        done += static_cast<size_t>(n);
    }
    *olen = done;
    return 0;
}
