// Mbed TLS configuration of the firmware (X.509, legacy crypto modules and the platform layer); the
// PSA Crypto mechanisms are chosen in crypto_config.h beside this file. One configuration serves the
// chip and the host platform, so both builds run the same code: the only difference is the bignum
// assembly, which exists for the Cortex-M4F and not for the 32-bit x86 host.
//
// What the firmware uses: SHA-256, HMAC, HKDF and PBKDF2, AES-CCM and CMAC, ECDSA (also deterministic)
// and ECDH on P-256 (P-224 for stored keys), bignum and point arithmetic for SPAKE2+, PSA key import
// and export with volatile keys, opaque PSA keys in the PK layer, certificate requests in PEM and DER,
// and the library's error texts. There is no TLS, no file system, no clock and no sockets on the
// chip, and no persistent key storage: keys live in the firmware's own key store.
//
// The Matter crypto glue (lib/matter_glue/platform/kvx) uses the legacy modules only: SHA-256, HMAC,
// HKDF, PBKDF2, CCM, ECDSA, ECDH, bignum and point arithmetic, and its own CTR_DRBG. There is no
// threading layer (no MBEDTLS_THREADING_C): the glue's one shared state, its DRBG, takes its own lock.
//
// Entropy comes from one hook, mbedtls_hardware_poll(), backed by the random-number hardware (the
// HAL's tovi_hal_random.cpp).
#pragma once

#define MBEDTLS_CONFIG_VERSION 0x03000000

// --- System -----------------------------------------------------------------------------------------
// Bignum assembly only where it is written for the core; no x86 assembly (AES-NI, PadLock, SSE2).
#if defined(__arm__) && defined(__thumb2__)
#define MBEDTLS_HAVE_ASM
#endif
// Deprecated interfaces are not part of the firmware's API.
#define MBEDTLS_DEPRECATED_REMOVED
// No MBEDTLS_HAVE_TIME, MBEDTLS_HAVE_TIME_DATE, MBEDTLS_FS_IO, MBEDTLS_NET_C, MBEDTLS_TIMING_C: the
// chip has neither a calendar clock nor files nor sockets. Without MBEDTLS_PLATFORM_C the library's
// calloc, free and snprintf are the C library's names, which the firmware build binds to the
// firmware heap and formatter.

// --- Entropy and random numbers ---------------------------------------------------------------------
#define MBEDTLS_ENTROPY_C
#define MBEDTLS_NO_PLATFORM_ENTROPY
#define MBEDTLS_ENTROPY_HARDWARE_ALT
#define MBEDTLS_CTR_DRBG_C
#define MBEDTLS_HMAC_DRBG_C

// --- Hashes, MACs and key derivation ----------------------------------------------------------------
#define MBEDTLS_MD_C
#define MBEDTLS_SHA224_C
#define MBEDTLS_SHA256_C
#define MBEDTLS_HKDF_C
#define MBEDTLS_PKCS5_C

// --- Ciphers ----------------------------------------------------------------------------------------
#define MBEDTLS_AES_C
// Constant tables in flash, in their smaller form: no 8 KiB of generated tables in RAM.
#define MBEDTLS_AES_ROM_TABLES
#define MBEDTLS_AES_FEWER_TABLES
#define MBEDTLS_CIPHER_C
#define MBEDTLS_CCM_C
#define MBEDTLS_CMAC_C

// --- Elliptic curves --------------------------------------------------------------------------------
#define MBEDTLS_BIGNUM_C
#define MBEDTLS_ECP_C
#define MBEDTLS_ECP_DP_SECP224R1_ENABLED
#define MBEDTLS_ECP_DP_SECP256R1_ENABLED
#define MBEDTLS_ECP_NIST_OPTIM
#define MBEDTLS_ECDSA_C
#define MBEDTLS_ECDSA_DETERMINISTIC
#define MBEDTLS_ECDH_C

// --- Keys, encodings and certificate requests -------------------------------------------------------
#define MBEDTLS_ASN1_PARSE_C
#define MBEDTLS_ASN1_WRITE_C
#define MBEDTLS_OID_C
#define MBEDTLS_BASE64_C
#define MBEDTLS_PEM_PARSE_C
#define MBEDTLS_PEM_WRITE_C
#define MBEDTLS_PK_C
#define MBEDTLS_PK_PARSE_C
#define MBEDTLS_PK_WRITE_C
#define MBEDTLS_X509_CREATE_C
#define MBEDTLS_X509_CSR_WRITE_C

// --- PSA Crypto -------------------------------------------------------------------------------------
#define MBEDTLS_PSA_CRYPTO_C
#define MBEDTLS_PSA_CRYPTO_CONFIG
// PK and X.509 do their cryptography through PSA, so a request can be signed by an opaque PSA key.
#define MBEDTLS_USE_PSA_CRYPTO
// No MBEDTLS_PSA_CRYPTO_STORAGE_C or MBEDTLS_PSA_ITS_FILE_C: only volatile keys; a persistent key
// is refused with PSA_ERROR_NOT_SUPPORTED.

// --- Diagnostics ------------------------------------------------------------------------------------
#define MBEDTLS_ERROR_C
#define MBEDTLS_VERSION_C
