// "crypto_test": the network processor's crypto engine and the PSA Crypto and X.509 layers of
// Mbed TLS against fixed vectors, from a nested shell ("aes", "ecdsa", "hmac", "sha",
// "mbedtls_edsa", "csr"). Each case prints its inputs and outputs in hex and a green or red line.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PipeSide PipeSide;
typedef struct ToviString ToviString;

// The row of the command table.
void crypto_test_command(PipeSide* pipe, ToviString* args, void* context);

#ifdef __cplusplus
}
#endif
