// The network processor's crypto engine and true random-number generator as the kit offers them: one
// call per algorithm, each taking a configuration record that is passed to the processor as it is.
// Target-neutral: plain fixed-size records whose sizes are the kit's (checked below for ILP32).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sl_status.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Codes of the configuration records ----
// AES modes.
#define SL_SI91X_AES_CBC 1
#define SL_SI91X_AES_ECB 2
#define SL_SI91X_AES_CTR 3
// AES direction.
#define SL_SI91X_AES_ENCRYPT 1
#define SL_SI91X_AES_DECRYPT 2
// Key types of every key configuration: the key itself, or its wrapped form (made by sl_si91x_wrap).
#define SL_SI91X_TRANSPARENT_KEY 0
#define SL_SI91X_WRAPPED_KEY 1
// Wrap IV mode: CBC with the record's wrap_iv.
#define SL_SI91X_WRAP_IV_CBC_MODE 1
// ECDSA operations and curves.
#define SL_SI91X_ECDSA_SIGN 2
#define SL_SI91X_ECDSA_VERIFY 3
#define SL_SI91X_ECC_SECP256R1 7
#define SL_SI91X_ECC_SECP224R1 14
// ECDSA hash modes.
#define SL_SI91X_ECDSA_SHA_256 1
#define SL_SI91X_ECDSA_SHA_384 2
#define SL_SI91X_ECDSA_SHA_512 3
// HMAC modes (also the hmac_sha_mode of an HMAC wrap).
#define SL_SI91X_HMAC_SHA_1 1
#define SL_SI91X_HMAC_SHA_256 2
#define SL_SI91X_HMAC_SHA_384 3
#define SL_SI91X_HMAC_SHA_512 4
// SHA modes.
#define SL_SI91X_SHA_1 1
#define SL_SI91X_SHA_256 2
#define SL_SI91X_SHA_384 3
#define SL_SI91X_SHA_512 4
#define SL_SI91X_SHA_224 5
// Wrap padding: a plain key, or an HMAC key padded to its mode's rule.
#define SL_SI91X_WRAP_PADDING_NONE 0
#define SL_SI91X_WRAP_PADDING_HMAC 1

#define SL_SI91X_WRAP_IV_SIZE 16
#define SL_SI91X_AES_KEY_BUFFER_SIZE 32
#define SL_SI91X_WRAP_KEY_BUFFER_SIZE 1400
#define SL_SI91X_AES_MAX_MESSAGE_SIZE 1400

// ---- Configuration records ----
typedef struct {
    uint32_t key_type;  // SL_SI91X_TRANSPARENT_KEY or SL_SI91X_WRAPPED_KEY
    uint32_t key_size;  // the plain key's size: 16, 24 or 32
    uint8_t key_slot;
    uint8_t wrap_iv_mode;
    uint16_t reserved;
    uint8_t wrap_iv[SL_SI91X_WRAP_IV_SIZE];
    uint8_t key_buffer[SL_SI91X_AES_KEY_BUFFER_SIZE];  // the key, or its wrapped form
} sl_si91x_aes_key_config_t;

typedef struct {
    uint8_t aes_mode;         // SL_SI91X_AES_CBC, _ECB, _CTR
    uint8_t encrypt_decrypt;  // SL_SI91X_AES_ENCRYPT or _DECRYPT
    uint16_t msg_length;      // a multiple of 16, at most 1400
    const uint8_t* msg;
    const uint8_t* iv;  // 16 bytes; none for ECB
    sl_si91x_aes_key_config_t key_config;
} sl_si91x_aes_config_t;

typedef struct {
    uint32_t key_type;
    uint32_t key_size;
    uint32_t key_slot;
    uint32_t wrap_iv_mode;
    uint8_t wrap_iv[SL_SI91X_WRAP_IV_SIZE];
    uint32_t reserved;
} sl_si91x_ecdsa_key_config_t;

// Sign: the private key (its wrapped form is 32 bytes on either curve) and a signature buffer of
// signature_length bytes, which the processor sets to the DER signature's length. Verify: the public
// key as an uncompressed point (65 or 57 bytes), the DER signature; the one-byte result is 1 when the
// signature is valid, 0 otherwise. The processor hashes the message with sha_mode itself.
typedef struct {
    uint8_t ecdsa_operation;  // SL_SI91X_ECDSA_SIGN or _VERIFY
    uint8_t curve_id;         // SL_SI91X_ECC_SECP256R1 or _SECP224R1
    uint8_t sha_mode;         // SL_SI91X_ECDSA_SHA_*
    uint8_t private_key_length;
    uint8_t public_key_length;
    uint8_t signature_length;
    uint16_t msg_length;
    const uint8_t* private_key;
    const uint8_t* public_key;
    uint8_t* signature;  // the signature to verify
    const uint8_t* msg;
    sl_si91x_ecdsa_key_config_t key_config;
} sl_si91x_ecdsa_config_t;

typedef struct {
    uint32_t key_type;
    uint32_t key_size;  // for a wrapped key: the wrapped form's size
    uint32_t key_slot;
    uint32_t wrap_iv_mode;
    uint8_t wrap_iv[SL_SI91X_WRAP_IV_SIZE];
    const uint8_t* key;
} sl_si91x_hmac_key_config_t;

typedef struct {
    uint8_t hmac_mode;  // SL_SI91X_HMAC_SHA_*
    uint8_t reserved[3];
    uint32_t msg_length;
    const uint8_t* msg;
    sl_si91x_hmac_key_config_t key_config;
} sl_si91x_hmac_config_t;

// A wrap encrypts key_buffer under the processor's own device key, which never leaves it; only the
// processor can use the result (as a key of type SL_SI91X_WRAPPED_KEY with the same wrap_iv). The
// output takes key_size rounded up to 16 bytes; an HMAC wrap pads to its mode's rule instead (SHA-384
// and SHA-512: a multiple of 16 up to 128 bytes, of 128 above; the others: of 16 up to 64, of 64
// above) and reports the padded size in key_size.
typedef struct {
    uint32_t key_type;
    uint32_t reserved;
    uint8_t padding;        // SL_SI91X_WRAP_PADDING_NONE or _HMAC
    uint8_t hmac_sha_mode;  // SL_SI91X_HMAC_SHA_*, HMAC wrap only
    uint8_t wrap_iv_mode;
    uint8_t reserved1;
    uint32_t key_size;
    uint8_t wrap_iv[SL_SI91X_WRAP_IV_SIZE];
    uint8_t key_buffer[SL_SI91X_WRAP_KEY_BUFFER_SIZE];
} sl_si91x_wrap_config_t;

#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
#define SL_SI91X_CRYPTO_STATIC_ASSERT static_assert
#else
#define SL_SI91X_CRYPTO_STATIC_ASSERT _Static_assert
#endif
SL_SI91X_CRYPTO_STATIC_ASSERT(sizeof(sl_si91x_aes_config_t) == 72, "AES configuration is 72 bytes");
SL_SI91X_CRYPTO_STATIC_ASSERT(sizeof(sl_si91x_ecdsa_config_t) == 60, "ECDSA configuration is 60 bytes");
SL_SI91X_CRYPTO_STATIC_ASSERT(sizeof(sl_si91x_hmac_config_t) == 48, "HMAC configuration is 48 bytes");
SL_SI91X_CRYPTO_STATIC_ASSERT(sizeof(sl_si91x_wrap_config_t) == 1432, "wrap configuration is 1432 bytes");
#endif

// ---- Calls; each returns 0 on success ----
sl_status_t sl_si91x_aes(sl_si91x_aes_config_t* config, uint8_t* output);
sl_status_t sl_si91x_ecdsa(sl_si91x_ecdsa_config_t* config, uint8_t* output);
sl_status_t sl_si91x_hmac(sl_si91x_hmac_config_t* config, uint8_t* output);
sl_status_t sl_si91x_sha(uint8_t sha_mode, uint8_t* msg, uint16_t msg_length, uint8_t* digest);
sl_status_t sl_si91x_wrap(sl_si91x_wrap_config_t* config, uint8_t* output);

// The true random-number generator: check its entropy source, program its key (key_length words),
// then read `length` random bytes. A read may answer SL_STATUS_TRNG_DUPLICATE_ENTROPY: read again.
sl_status_t sl_si91x_trng_entropy(void);
sl_status_t sl_si91x_trng_program_key(uint32_t* trng_key, uint16_t key_length);
sl_status_t sl_si91x_trng_get_random_num(uint8_t* random_number, uint16_t length);

#ifdef __cplusplus
}
#endif
