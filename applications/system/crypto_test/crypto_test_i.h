// Inside "crypto_test": its record, its vectors, its print routines and the sub-commands, shared by
// its sources and reached by its tests.
#pragma once

#include <atomic>
#include <stddef.h>
#include <stdint.h>

#include <cli/shell/cli_shell.h>

// Declares what the sources of the test shell share: the record, the sub-commands and the
// known-answer vectors. Start creates the record and stop frees it, and its state tells stop
// whether a hold on the processor has to be released. The sub-commands have one signature so that
// they fit a single command table.
typedef struct PipeSide PipeSide;
typedef struct ToviString ToviString;

// One byte wide; the unnamed enum only supplies the values.
typedef uint8_t CryptoTestState;
enum {
    CryptoTestStateIdle = 0,
    CryptoTestStateWifiInit = 1,  // network processor up
};

typedef struct {
    // Allocated by start and freed by stop.
    ToviString* msg;
    // Borrowed from the caller of start; stop does not free it.
    CliShell* shell;
    CryptoTestState state;
} CryptoTestApp;

extern CryptoTestApp* crypto_test_app_instance;

void crypto_test_motd(void* context);
void* crypto_test_app_start(CliShell* shell);
void crypto_test_app_stop(void* record);

void crypto_aes_command(PipeSide* pipe, ToviString* args, void* context);
void crypto_ecdsa_command(PipeSide* pipe, ToviString* args, void* context);
void crypto_hmac_command(PipeSide* pipe, ToviString* args, void* context);
void crypto_sha_command(PipeSide* pipe, ToviString* args, void* context);
void crypto_mbedtls_edsa_command(PipeSide* pipe, ToviString* args, void* context);
void crypto_csr_command(PipeSide* pipe, ToviString* args, void* context);

void crypto_common_print_buffer_hex(const char* tag, const uint8_t* bytes, uint16_t length);
void crypto_common_print_buffer_char(const char* tag, const uint8_t* bytes, uint16_t length);

// Wraps a PSA private key of 32 bytes on the engine; any other size is a check failure.
void crypto_mbedtls_edsa_wrap(const uint8_t* key, size_t key_size, uint8_t* out);

// Vectors (crypto_test_vectors.cpp).
extern const uint8_t kAesPlaintext[32];
// The shorter AES keys are the first 16 and 24 bytes of this one.
extern const uint8_t kAesKey[32];
extern const uint8_t kAesIv[16];
extern const uint8_t kAes128EcbCiphertext[32];
extern const uint8_t kAes128CtrCiphertext[32];
extern const uint8_t kAes128CbcCiphertext[32];
extern const uint8_t kAes192EcbCiphertext[32];
extern const uint8_t kAes192CtrCiphertext[32];
extern const uint8_t kAes192CbcCiphertext[32];
extern const uint8_t kAes256EcbCiphertext[32];
extern const uint8_t kAes256CtrCiphertext[32];
extern const uint8_t kAes256CbcCiphertext[32];
extern const uint8_t kEcdsaMessage[32];
extern const uint8_t kP256PrivateKey[32];
// An uncompressed point: one format byte and two coordinates of 32 bytes, 1 + 32 + 32 = 65. For
// P-224 the sum is 1 + 28 + 28 = 57.
extern const uint8_t kP256PublicKey[65];
extern const uint8_t kStoredSignature[72];
extern const uint8_t kP224PrivateKey[28];
extern const uint8_t kP224PublicKey[57];
extern const uint8_t kHmacKey[64];
extern const uint8_t kHmacMessage[54];
extern const uint8_t kHmacSha1Expected[20];
extern const uint8_t kHmacSha256Expected[32];
extern const uint8_t kHmacSha384Expected[48];
extern const uint8_t kHmacSha512Expected[64];
// The SHA cases hash only the first 112 bytes.
extern const char kShaMessage[113];
extern const uint8_t kSha1Expected[20];
extern const uint8_t kSha256Expected[32];
extern const uint8_t kSha384Expected[48];
extern const uint8_t kSha512Expected[64];
extern const uint8_t kSha224Expected[28];
extern const uint8_t kPsaPrivateKey[32];
extern const uint8_t kPsaPublicKey[65];
