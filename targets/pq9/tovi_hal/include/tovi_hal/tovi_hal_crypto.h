// The network processor's crypto engine as small handle-based operations: AES (CBC, ECB, CTR), ECDSA
// sign and verify on P-224 and P-256, HMAC, SHA, and the wrapping of keys under the processor's own
// device key. Each handle holds one configuration record of the kit and is passed to it as it is.
// Every operation needs the processor up; none takes a lock (the kit queues concurrent commands),
// and a handle belongs to one caller.
//
// Programming errors (missing pointers, sizes the engine does not take, unknown modes) crash. A
// refusal of the processor is returned: false, with one Error line of the tag "Crypto".
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ToviHalCryptoAesModeCBC = 0,
    ToviHalCryptoAesModeECB = 1,
    ToviHalCryptoAesModeCTR = 2,
} ToviHalCryptoAesMode;

typedef enum {
    ToviHalCryptoEcdsaModeSha256 = 0,
    ToviHalCryptoEcdsaModeSha384 = 1,
    ToviHalCryptoEcdsaModeSha512 = 2,
} ToviHalCryptoEcdsaMode;

typedef enum {
    ToviHalCryptoHmacShaModeSha1 = 0,
    ToviHalCryptoHmacShaModeSha256 = 1,
    ToviHalCryptoHmacShaModeSha384 = 2,
    ToviHalCryptoHmacShaModeSha512 = 3,
} ToviHalCryptoHmacShaMode;

typedef enum {
    ToviHalCryptoShaModeSha1 = 0,
    ToviHalCryptoShaModeSha256 = 1,
    ToviHalCryptoShaModeSha384 = 2,
    ToviHalCryptoShaModeSha512 = 3,
    ToviHalCryptoShaModeSha244 = 4,  // SHA-224
    ToviHalCryptoShaModeMAX = 5,
} ToviHalCryptoShaMode;

typedef enum {
    ToviHalCryptoWrappingModeOff = 0,
    ToviHalCryptoWrappingModeOn = 1,  // the key given is the wrapped form made by the processor
} ToviHalCryptoWrappingMode;

typedef struct ToviHalCryptoAes ToviHalCryptoAes;
typedef struct ToviHalCryptoEcdsa ToviHalCryptoEcdsa;
typedef struct ToviHalCryptoHmac ToviHalCryptoHmac;

// AES. key_size (16, 24 or 32) names the plain key's size also when the wrapped form is given (16
// bytes for a 16-byte key, 32 for the others). Inputs are multiples of 16 bytes, at most 1392; an IV
// (16 bytes) is needed but in ECB mode.
ToviHalCryptoAes* tovi_hal_crypto_aes_init(ToviHalCryptoAesMode mode, uint8_t* key, size_t key_size,
                                           ToviHalCryptoWrappingMode wrapping);
bool tovi_hal_crypto_aes_encrypt(ToviHalCryptoAes* handle, uint8_t* iv, uint8_t* input, uint16_t input_length,
                                 uint8_t* output);
bool tovi_hal_crypto_aes_decrypt(ToviHalCryptoAes* handle, uint8_t* iv, uint8_t* input, uint16_t input_length,
                                 uint8_t* output);
void tovi_hal_crypto_aes_deinit(ToviHalCryptoAes* handle);

// ECDSA. A private key of 28 bytes selects P-224, of 32 bytes P-256 (its wrapped form is 32 bytes on
// both); a public key is an uncompressed point of 57 (P-224) or 65 (P-256) bytes. The processor hashes
// the message with the mode's SHA. Signatures are DER. The key buffers and the messages stay the
// caller's and must live until the call that uses them returns.
ToviHalCryptoEcdsa* tovi_hal_crypto_ecdsa_sign_init(ToviHalCryptoEcdsaMode mode, uint8_t* private_key,
                                                    uint32_t key_size, ToviHalCryptoWrappingMode wrapping);
ToviHalCryptoEcdsa* tovi_hal_crypto_ecdsa_verify_init(ToviHalCryptoEcdsaMode mode, uint8_t* public_key,
                                                      uint32_t key_size);
// *output_length: the room in output (its low byte counts) in, the signature's length out.
bool tovi_hal_crypto_ecdsa_sign(ToviHalCryptoEcdsa* handle, uint8_t* input, uint16_t input_length,
                                uint8_t* output, size_t* output_length);
// True only for a signature that verifies; one that does not is a Debug line and false.
bool tovi_hal_crypto_ecdsa_verify(ToviHalCryptoEcdsa* handle, uint8_t* input, uint16_t input_length,
                                  uint8_t* signature, uint16_t signature_length);
void tovi_hal_crypto_ecdsa_deinit(ToviHalCryptoEcdsa* handle);

// HMAC. The key buffer is not copied: the caller keeps it alive until deinit. For a wrapped key,
// key_size is the wrapped form's size.
ToviHalCryptoHmac* tovi_hal_crypto_hmac_init(ToviHalCryptoHmacShaMode mode, uint8_t* key, size_t key_size,
                                             ToviHalCryptoWrappingMode wrapping);
// output_length must be the mode's digest size (20, 32, 48, 64).
bool tovi_hal_crypto_hmac_digest(ToviHalCryptoHmac* handle, uint8_t* input, uint16_t input_length,
                                 uint8_t* output, size_t output_length);
void tovi_hal_crypto_hmac_deinit(ToviHalCryptoHmac* handle);

// SHA of a non-empty message; digest_length must be the mode's digest size (20, 32, 48, 64, 28).
bool tovi_hal_crypto_sha(ToviHalCryptoShaMode mode, uint8_t* msg, uint16_t msg_length, uint8_t* digest,
                         size_t digest_length);

// Size of the wrapped form of a key of key_size bytes: key_size rounded up to a multiple of 16.
size_t tovi_hal_crypto_wrapped_size(uint32_t key_size);
// Size of the wrapped form of an HMAC key: for SHA-384 and SHA-512 a multiple of 16 up to 128 bytes
// and of 128 above; for the others a multiple of 16 up to 64 bytes and of 64 above.
size_t tovi_hal_crypto_hmac_wrapped_size(uint32_t key_size, ToviHalCryptoHmacShaMode mode);

// Wraps key_size bytes (at most 1400) of key into wrapped_key, which has room for
// tovi_hal_crypto_wrapped_size(key_size) bytes. False when the processor refuses the wrap (busy, a
// size it does not take); wrapped_key then holds nothing of use.
bool tovi_hal_crypto_wrap_key(uint32_t key_size, uint8_t* key, uint8_t* wrapped_key);
// The same for an HMAC key, padded by the processor to its mode's rule; wrapped_key has room for
// tovi_hal_crypto_hmac_wrapped_size(key_size, mode) bytes, and *wrapped_key_size receives the size.
bool tovi_hal_crypto_hmac_wrap_key(uint32_t key_size, uint8_t* key, ToviHalCryptoHmacShaMode mode,
                                   uint8_t* wrapped_key, size_t* wrapped_key_size);

#ifdef __cplusplus
}
#endif
