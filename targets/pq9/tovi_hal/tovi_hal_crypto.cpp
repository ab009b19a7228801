// The crypto engine's operations over the kit's one call per algorithm.
//
// A wrap the processor refuses is returned, not fatal: it is a run-time condition (the processor busy,
// a size it does not take) that shell input reaches through the key store.
#include <tovi_hal/tovi_hal_crypto.h>

#include <stdlib.h>
#include <string.h>

#include <sl_si91x_crypto.h>
#include <tovi/core/check.h>
#include <tovi/core/log.h>

#define TAG "Crypto"

// Holds the kit's record between calls: init sets mode and key, and each operation writes its
// message, IV and direction into the same record. One handle therefore serves one operation at a
// time.
struct ToviHalCryptoAes {
    sl_si91x_aes_config_t config;
};

// The record keeps the caller's key pointer, not a copy, so the key buffer must outlive the
// handle.
struct ToviHalCryptoEcdsa {
    sl_si91x_ecdsa_config_t config;
};

struct ToviHalCryptoHmac {
    sl_si91x_hmac_config_t config;
};

#if UINTPTR_MAX == 0xFFFFFFFFu  // the kit's records hold pointers
// These sizes hold only with 4-byte pointers, hence the guard for 32-bit targets.
static_assert(sizeof(ToviHalCryptoAes) == 72);
static_assert(sizeof(ToviHalCryptoEcdsa) == 60);
static_assert(sizeof(ToviHalCryptoHmac) == 48);
#endif

// Kit code = value + 1.
extern "C" const uint8_t tovi_hal_crypto_aes_mode[] = {SL_SI91X_AES_CBC, SL_SI91X_AES_ECB, SL_SI91X_AES_CTR};
extern "C" const uint8_t tovi_hal_crypto_ecdsa_sha_mode[] = {SL_SI91X_ECDSA_SHA_256, SL_SI91X_ECDSA_SHA_384,
                                                             SL_SI91X_ECDSA_SHA_512};
extern "C" const uint8_t tovi_hal_crypto_hmac_sha_mode[] = {SL_SI91X_HMAC_SHA_1, SL_SI91X_HMAC_SHA_256,
                                                            SL_SI91X_HMAC_SHA_384, SL_SI91X_HMAC_SHA_512};
// Indexed by the mode value, in the same order as kShaDigestSize: SHA-224 sits last in both, at
// index 4. Change the two together.
extern "C" const uint8_t tovi_hal_crypto_sha_mode[] = {SL_SI91X_SHA_1, SL_SI91X_SHA_256, SL_SI91X_SHA_384,
                                                       SL_SI91X_SHA_512, SL_SI91X_SHA_224};

namespace {

// Every wrapped key stored in the key store was made with this IV: it never changes.
constexpr uint8_t kWrapIv[SL_SI91X_WRAP_IV_SIZE] = {'Z', 'a', 'v', 'r', 'i', 'n', 'e', 'W',
                                                    'r', 'a', 'p', 'I', 'V', '-', '0', '1'};

constexpr uint16_t kAesMaxInput = SL_SI91X_AES_MAX_MESSAGE_SIZE;
constexpr uint8_t kCurveP224 = SL_SI91X_ECC_SECP224R1;
constexpr uint8_t kCurveP256 = SL_SI91X_ECC_SECP256R1;
// A 28-byte P-224 key also fills 32 bytes once wrapped, so one length serves both curves.
constexpr uint32_t kWrappedEcdsaKeySize = 32;

// Digest bytes for SHA-1, SHA-256, SHA-384 and SHA-512. The HMAC digest indexes this with the kit
// code less 1, while kShaDigestSize takes the mode value directly.
const size_t kHmacDigestSize[] = {20, 32, 48, 64};
const size_t kShaDigestSize[] = {20, 32, 48, 64, 28};

// Shared body of encrypt and decrypt. The direction is set on every call, so one handle can do
// both in turn. A kit failure is logged and returned as false.
bool aes_crypt(ToviHalCryptoAes* handle, bool encrypt, uint8_t* iv, uint8_t* input, uint16_t input_length,
               uint8_t* output) {
    tovi_assert(handle);
    tovi_assert(input);
    // No padding is added in any mode, CTR included, so the caller supplies whole blocks: 32 bytes
    // pass, 20 do not.
    tovi_assert(input_length % 16 == 0);
    tovi_assert(input_length <= kAesMaxInput);
    sl_si91x_aes_config_t& config = handle->config;
    // Only ECB may come without an IV.
    tovi_check(iv || config.aes_mode == SL_SI91X_AES_ECB);
    config.encrypt_decrypt = encrypt ? SL_SI91X_AES_ENCRYPT : SL_SI91X_AES_DECRYPT;
    config.msg = input;
    config.msg_length = input_length;
    config.iv = iv;
    const sl_status_t status = sl_si91x_aes(&config, output);
    if (status != SL_STATUS_OK) {
        if (encrypt) {
            TOVI_LOG_E(TAG, "AES encryption failed, Error Code : 0x%08lX", (unsigned long)status);
        } else {
            TOVI_LOG_E(TAG, "AES decryption failed, Error Code : 0x%08lX", (unsigned long)status);
        }
        return false;
    }
    return true;
}

// Returns a zeroed handle or crashes with the given text, so the init functions need no null check
// of their own.
template <typename T>
T* alloc_handle(const char* crash_text) {
    T* handle = static_cast<T*>(malloc(sizeof(T)));
    if (handle == nullptr) tovi_crash(crash_text);
    // Fields that an init function leaves alone reach the kit as zero, and the sign and verify
    // checks rely on the unused key pointer being null.
    memset(handle, 0, sizeof(T));
    return handle;
}

// Integer division drops the remainder: 28 to a multiple of 16 gives 43 / 16 = 2, then 32. Exact
// multiples and 0 stay as they are.
size_t round_up(size_t size, size_t multiple) {
    return (size + multiple - 1) / multiple * multiple;
}

}  // namespace

extern "C" {

// ---- AES ----

ToviHalCryptoAes* tovi_hal_crypto_aes_init(ToviHalCryptoAesMode mode, uint8_t* key, size_t key_size,
                                           ToviHalCryptoWrappingMode wrapping) {
    ToviHalCryptoAes* handle = alloc_handle<ToviHalCryptoAes>("Failed to allocate memory for AES handle");
    if (key_size != 16 && key_size != 24 && key_size != 32) tovi_crash("Invalid key size");
    // The mode indexes the kit code table below, so it is bounded first.
    tovi_check(mode <= ToviHalCryptoAesModeCTR);
    tovi_check(key);
    sl_si91x_aes_config_t& config = handle->config;
    config.aes_mode = tovi_hal_crypto_aes_mode[mode];
    config.encrypt_decrypt = SL_SI91X_AES_ENCRYPT;
    sl_si91x_aes_key_config_t& k = config.key_config;
    // This stays the plain size even for a wrapped key: a wrapped 24-byte key is recorded as 24
    // with 32 bytes in the buffer.
    k.key_size = (uint32_t)key_size;
    k.key_slot = 0;
    k.wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
    memcpy(k.wrap_iv, kWrapIv, sizeof(kWrapIv));
    if (wrapping == ToviHalCryptoWrappingModeOn) {
        // The wrapped form of a 24-byte key fills 32 bytes.
        k.key_type = SL_SI91X_WRAPPED_KEY;
        // With wrapping on and a key_size of 24, the caller's buffer must still have 32 readable
        // bytes. The key is copied in both branches, so the caller's buffer is not needed after
        // init.
        memcpy(k.key_buffer, key, key_size == 16 ? 16 : 32);
    } else {
        k.key_type = SL_SI91X_TRANSPARENT_KEY;
        memcpy(k.key_buffer, key, key_size);
    }
    return handle;
}

bool tovi_hal_crypto_aes_encrypt(ToviHalCryptoAes* handle, uint8_t* iv, uint8_t* input, uint16_t input_length,
                                 uint8_t* output) {
    return aes_crypt(handle, true, iv, input, input_length, output);
}

bool tovi_hal_crypto_aes_decrypt(ToviHalCryptoAes* handle, uint8_t* iv, uint8_t* input, uint16_t input_length,
                                 uint8_t* output) {
    return aes_crypt(handle, false, iv, input, input_length, output);
}

void tovi_hal_crypto_aes_deinit(ToviHalCryptoAes* handle) {
    // A null handle is accepted here, as free ignores it; the ECDSA and HMAC versions check for it
    // instead.
    free(handle);
}

// ---- ECDSA ----

ToviHalCryptoEcdsa* tovi_hal_crypto_ecdsa_sign_init(ToviHalCryptoEcdsaMode mode, uint8_t* private_key,
                                                    uint32_t key_size, ToviHalCryptoWrappingMode wrapping) {
    ToviHalCryptoEcdsa* handle =
        alloc_handle<ToviHalCryptoEcdsa>("Failed to allocate memory for ECDSA handle");
    sl_si91x_ecdsa_config_t& config = handle->config;
    // The private key's plain length picks the curve: 28 bytes for P-224, 32 for P-256. For a
    // wrapped key, pass the plain length too, not the wrapped one.
    if (key_size == 28) {
        config.curve_id = kCurveP224;
    } else if (key_size == 32) {
        config.curve_id = kCurveP256;
    } else {
        tovi_crash("Invalid key size");
    }
    tovi_check(mode <= ToviHalCryptoEcdsaModeSha512);
    config.ecdsa_operation = SL_SI91X_ECDSA_SIGN;
    config.sha_mode = tovi_hal_crypto_ecdsa_sha_mode[mode];
    // Only the pointer is stored: the key must stay in place until the last signature is made.
    config.private_key = private_key;
    config.private_key_length = (uint8_t)key_size;
    if (wrapping == ToviHalCryptoWrappingModeOn) {
        config.key_config.key_type = SL_SI91X_WRAPPED_KEY;
        // Replaces the plain length set above, after the curve has been chosen from it.
        config.private_key_length = kWrappedEcdsaKeySize;
        config.key_config.wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
        memcpy(config.key_config.wrap_iv, kWrapIv, sizeof(kWrapIv));
    }
    return handle;
}

ToviHalCryptoEcdsa* tovi_hal_crypto_ecdsa_verify_init(ToviHalCryptoEcdsaMode mode, uint8_t* public_key,
                                                      uint32_t key_size) {
    ToviHalCryptoEcdsa* handle =
        alloc_handle<ToviHalCryptoEcdsa>("Failed to allocate memory for ECDSA handle");
    sl_si91x_ecdsa_config_t& config = handle->config;
    // An uncompressed point is one prefix byte and two coordinates: 1 + 2 * 28 = 57 for P-224, 1 +
    // 2 * 32 = 65 for P-256.
    if (key_size == 57) {
        config.curve_id = kCurveP224;
    } else if (key_size == 65) {
        config.curve_id = kCurveP256;
    } else {
        tovi_crash("Invalid key size");
    }
    tovi_check(mode <= ToviHalCryptoEcdsaModeSha512);
    config.ecdsa_operation = SL_SI91X_ECDSA_VERIFY;
    config.sha_mode = tovi_hal_crypto_ecdsa_sha_mode[mode];
    // As with signing, the key is not copied and must outlive the handle.
    config.public_key = public_key;
    config.public_key_length = (uint8_t)key_size;
    return handle;
}

bool tovi_hal_crypto_ecdsa_sign(ToviHalCryptoEcdsa* handle, uint8_t* input, uint16_t input_length,
                                uint8_t* output, size_t* output_length) {
    tovi_check(handle);
    tovi_check(input);
    tovi_check(output);
    tovi_check(output_length);
    sl_si91x_ecdsa_config_t& config = handle->config;
    // Stops a handle made by the verify init: its private key is still null.
    tovi_check(config.private_key && config.private_key_length != 0);
    config.msg = input;
    config.msg_length = input_length;
    // The caller passes the capacity of output in output_length. The kit's field is one byte wide,
    // so the capacity must be below 256.
    config.signature_length = (uint8_t)(*output_length & 0xFF);
    const sl_status_t status = sl_si91x_ecdsa(&config, output);
    if (status != SL_STATUS_OK) {
        TOVI_LOG_E(TAG, "Failed to sign data");
        return false;
    }
    *output_length = config.signature_length;
    return true;
}

bool tovi_hal_crypto_ecdsa_verify(ToviHalCryptoEcdsa* handle, uint8_t* input, uint16_t input_length,
                                  uint8_t* signature, uint16_t signature_length) {
    tovi_check(handle);
    tovi_check(input);
    tovi_check(signature);
    sl_si91x_ecdsa_config_t& config = handle->config;
    // Stops a handle made by the sign init, where no public key was set.
    tovi_check(config.public_key && config.public_key_length != 0);
    config.msg = input;
    config.msg_length = input_length;
    config.signature = signature;
    config.signature_length = (uint8_t)(signature_length & 0xFF);
    // Starts as not verified; only a 1 written by the kit counts as a match.
    uint8_t result = 0;
    const sl_status_t status = sl_si91x_ecdsa(&config, &result);
    if (status != SL_STATUS_OK) {
        TOVI_LOG_E(TAG, "Failed to verify data, Error Code : 0x%08lX", (unsigned long)status);
        return false;
    }
    // The call worked but the signature does not match. The caller gets the same false as for a
    // failed call; only the log level and text tell them apart.
    if (result != 1) {
        TOVI_LOG_D(TAG, "Failed to verify data");
        return false;
    }
    return true;
}

void tovi_hal_crypto_ecdsa_deinit(ToviHalCryptoEcdsa* handle) {
    tovi_check(handle);
    // Frees the record only; the key buffer belongs to the caller.
    free(handle);
}

// ---- HMAC ----

ToviHalCryptoHmac* tovi_hal_crypto_hmac_init(ToviHalCryptoHmacShaMode mode, uint8_t* key, size_t key_size,
                                             ToviHalCryptoWrappingMode wrapping) {
    ToviHalCryptoHmac* handle = alloc_handle<ToviHalCryptoHmac>("Failed to allocate memory for HMAC handle");
    // Checked before the mode is used as an index into the code table.
    tovi_check(mode <= ToviHalCryptoHmacShaModeSha512);
    sl_si91x_hmac_config_t& config = handle->config;
    config.hmac_mode = tovi_hal_crypto_hmac_sha_mode[mode];
    sl_si91x_hmac_key_config_t& k = config.key_config;
    if (wrapping == ToviHalCryptoWrappingModeOn) {
        k.key_type = SL_SI91X_WRAPPED_KEY;
        k.wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
        memcpy(k.wrap_iv, kWrapIv, sizeof(kWrapIv));
    } else {
        k.key_type = SL_SI91X_TRANSPARENT_KEY;
    }
    k.key_size = (uint32_t)key_size;
    k.key_slot = 0;
    // Kept by pointer, so the key must remain valid for every digest made with this handle.
    k.key = key;
    return handle;
}

bool tovi_hal_crypto_hmac_digest(ToviHalCryptoHmac* handle, uint8_t* input, uint16_t input_length,
                                 uint8_t* output, size_t output_length) {
    tovi_check(handle);
    tovi_check(input);
    tovi_check(output);
    sl_si91x_hmac_config_t& config = handle->config;
    // The record holds the kit code, one more than the table index: SHA-256 is code 2, index 1, 32
    // bytes. The length must match exactly; a larger buffer is refused too.
    tovi_check(output_length == kHmacDigestSize[config.hmac_mode - 1]);
    config.msg = input;
    config.msg_length = input_length;
    if (sl_si91x_hmac(&config, output) != SL_STATUS_OK) {
        TOVI_LOG_E(TAG, "Failed to compute HMAC");
        return false;
    }
    return true;
}

void tovi_hal_crypto_hmac_deinit(ToviHalCryptoHmac* handle) {
    tovi_check(handle);
    free(handle);
}

// ---- SHA ----

bool tovi_hal_crypto_sha(ToviHalCryptoShaMode mode, uint8_t* msg, uint16_t msg_length, uint8_t* digest,
                         size_t digest_length) {
    // The mode indexes both the digest size table and the kit code table, so it is checked before
    // either is read.
    if (mode > ToviHalCryptoShaModeSha244) tovi_crash("Invalid SHA mode");
    tovi_assert(msg);
    // An empty message is not accepted, and the 16-bit length limits one call to 65535 bytes.
    // There is no way to feed a hash in parts.
    tovi_assert(msg_length != 0);
    tovi_assert(digest);
    tovi_assert(digest_length == kShaDigestSize[mode]);
    const sl_status_t status = sl_si91x_sha(tovi_hal_crypto_sha_mode[mode], msg, msg_length, digest);
    if (status != SL_STATUS_OK) {
        TOVI_LOG_E(TAG, "Failed, Error Code : 0x%08lX", (unsigned long)status);
        return false;
    }
    return true;
}

// ---- Key wrapping ----

size_t tovi_hal_crypto_wrapped_size(uint32_t key_size) {
    // Wrapping works on 16-byte blocks: 28 gives 32, 32 stays 32.
    return round_up(key_size, 16);
}

size_t tovi_hal_crypto_hmac_wrapped_size(uint32_t key_size, ToviHalCryptoHmacShaMode mode) {
    // The hash's own block size: 128 bytes for SHA-384 and SHA-512, 64 for the others.
    const size_t block =
        (mode == ToviHalCryptoHmacShaModeSha384 || mode == ToviHalCryptoHmacShaModeSha512) ? 128 : 64;
    // With SHA-256, a 20-byte key takes 32 bytes and a 65-byte key takes 128. The key store sizes
    // its buffer from this and rejects the wrap when the kit reports another size.
    return key_size <= block ? round_up(key_size, 16) : round_up(key_size, block);
}

// Common path of both wrap functions. It fills a temporary kit record with the plain key and has
// the kit write the result to wrapped_key, which must have room for the size given by the matching
// size function above.
static bool wrap(uint32_t key_size, uint8_t* key, bool hmac, ToviHalCryptoHmacShaMode mode,
                 uint8_t* wrapped_key, size_t* wrapped_key_size) {
    tovi_assert(key);
    tovi_assert(wrapped_key);
    // Bounds the copy into key_buffer below.
    tovi_check(key_size <= SL_SI91X_WRAP_KEY_BUFFER_SIZE);
    sl_si91x_wrap_config_t* config =
        static_cast<sl_si91x_wrap_config_t*>(malloc(sizeof(sl_si91x_wrap_config_t)));
    memset(config, 0, sizeof(*config));
    config->key_type = SL_SI91X_TRANSPARENT_KEY;
    config->padding = hmac ? SL_SI91X_WRAP_PADDING_HMAC : SL_SI91X_WRAP_PADDING_NONE;
    // The hash mode matters only for HMAC keys; the plain wrapper passes SHA-1 just to fill the
    // argument.
    if (hmac) config->hmac_sha_mode = tovi_hal_crypto_hmac_sha_mode[mode];
    config->key_size = key_size;
    config->wrap_iv_mode = SL_SI91X_WRAP_IV_CBC_MODE;
    memcpy(config->wrap_iv, kWrapIv, sizeof(kWrapIv));
    memcpy(config->key_buffer, key, key_size);
    const sl_status_t status = sl_si91x_wrap(config, wrapped_key);
    // Taken out now, because the record is cleared and freed before the status is examined.
    const uint32_t reported_size = config->key_size;
    // The record held the plain key: it does not stay on the heap.
    memset(config, 0, sizeof(*config));
    free(config);
    if (status != SL_STATUS_OK) {
        TOVI_LOG_E(TAG, "Failed to wrap key: 0x%08lX", (unsigned long)status);
        return false;
    }
    // Only HMAC keys report a size back. The plain wrapper passes a null wrapped_key_size, so it
    // must not be written on that path.
    if (hmac) {
        *wrapped_key_size = reported_size;
    } else if (reported_size != key_size) {
        // For other keys the kit must leave the size as it was given, also when the output is
        // longer, as with 28 bytes.
        tovi_crash("Invalid key size");
    }
    return true;
}

bool tovi_hal_crypto_wrap_key(uint32_t key_size, uint8_t* key, uint8_t* wrapped_key) {
    return wrap(key_size, key, false, ToviHalCryptoHmacShaModeSha1, wrapped_key, nullptr);
}

bool tovi_hal_crypto_hmac_wrap_key(uint32_t key_size, uint8_t* key, ToviHalCryptoHmacShaMode mode,
                                   uint8_t* wrapped_key, size_t* wrapped_key_size) {
    tovi_check(mode <= ToviHalCryptoHmacShaModeSha512);
    tovi_assert(wrapped_key_size);
    // On failure wrapped_key_size is left untouched, so read it only after true.
    return wrap(key_size, key, true, mode, wrapped_key, wrapped_key_size);
}

}  // extern "C"
