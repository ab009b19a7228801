// Random numbers from the application core's random-number generator (HWRNG), and the crypto
// library's glue to it. The users (the network stack, the crypto library, the Matter crypto glue) may
// call from several threads: one fill runs at a time.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Switches the generator's bus clock on; called once from tovi_hal_init.
void tovi_hal_random_init(void);

// Fills `len` bytes, one generator word per 4 bytes (the last word only partly used).
void tovi_hal_random_fill_buf(uint8_t* buf, uint32_t len);

// The crypto library's threading and random-number glue: its entropy comes from the generator.
void sl_mbedtls_init(void);

#ifdef __cplusplus
}
#endif
