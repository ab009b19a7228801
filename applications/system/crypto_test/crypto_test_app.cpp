// "crypto_test": the frame's operations and the engine's cases (AES, ECDSA, HMAC, SHA). The PSA and
// X.509 cases are in crypto_test_psa.cpp.
#include <crypto_test/crypto_test.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <shell_app/shell_app.h>
#include <sl_status.h>
#include <tovi/core/check.h>
#include <tovi/core/log.h>
#include <tovi/core/string.h>
#include <tovi_hal/tovi_hal_crypto.h>
#include <tovi_hal/tovi_hal_nwp.h>

#include "crypto_test_i.h"

// Runs known-answer cases on the crypto engine from a shell of its own and prints a green or red
// line for each verdict. crypto_test_command hands the descriptor kCryptoTestApp to the shell
// frame; through it the frame gets the start and stop hooks and the command table. Start takes a
// hold on the network processor and stop gives it back, with the record's state telling stop
// whether there is a hold to release. A sub-command opens an engine handle, runs it, frees it and
// compares the output with the shared vectors; the AES, ECDSA and HMAC cases do so with a plain
// key and again with a wrapped one. Results go out as printed text, not as return values.
#define TAG "CryptoTestApp"

// Set by crypto_test_app_start before it asks for the hold, and cleared by crypto_test_app_stop,
// which also deletes the record it points to.
CryptoTestApp* crypto_test_app_instance = nullptr;

namespace {

// The engine's calls take writable buffers; the vectors are constant and the engine only reads them.
uint8_t* in(const void* bytes) {
    // Casting const away is defined only as long as nothing is written through the result, so this
    // must not be used for an output argument such as a digest or a signature.
    return (uint8_t*)bytes;
}

// The descriptor passes this table without a count, so the null pair has to stay last; a new
// command goes above it.
const ShellAppCommand kCommands[] = {
    {"aes", crypto_aes_command},
    {"ecdsa", crypto_ecdsa_command},
    {"hmac", crypto_hmac_command},
    {"sha", crypto_sha_command},
    {"mbedtls_edsa", crypto_mbedtls_edsa_command},
    {"csr", crypto_csr_command},
    {nullptr, nullptr},
};

// The members are given by position, so their order has to follow the declaration of
// ShellAppDescriptor.
const ShellAppDescriptor kCryptoTestApp = {
    ShellAppOrderStartFirst,
    "crypto_test",
    crypto_test_motd,
    crypto_test_app_start,
    crypto_test_app_stop,
    kCommands,
    "\x1b[31mFailed to start crypto test app\x1b[0m\r",
};

// ---- AES ----

struct AesMode {
    ToviHalCryptoAesMode mode;
    const char* name;
};
// The order here sets only the order of the runs. aes_expected maps each mode to its column
// explicitly, so rows can be moved without touching its table.
const AesMode kAesModes[] = {
    {ToviHalCryptoAesModeECB, "ToviHalCryptoAesModeECB"},
    {ToviHalCryptoAesModeCTR, "ToviHalCryptoAesModeCTR"},
    {ToviHalCryptoAesModeCBC, "ToviHalCryptoAesModeCBC"},
};

// The expected ciphertext of the plaintext under the first key_size bytes of the key, per mode.
const uint8_t* aes_expected(size_t key_size, ToviHalCryptoAesMode mode) {
    static const uint8_t* const table[3][3] = {
        {kAes128EcbCiphertext, kAes128CtrCiphertext, kAes128CbcCiphertext},
        {kAes192EcbCiphertext, kAes192CtrCiphertext, kAes192CbcCiphertext},
        {kAes256EcbCiphertext, kAes256CtrCiphertext, kAes256CbcCiphertext},
    };
    // Any size other than 16 or 24 falls to the 256-bit row, so the caller must pass only 16, 24
    // or 32. For example, 24 with CBC gives row 1, column 2, which is kAes192CbcCiphertext.
    const size_t row = key_size == 16 ? 0 : key_size == 24 ? 1 : 2;
    const size_t column = mode == ToviHalCryptoAesModeECB ? 0 : mode == ToviHalCryptoAesModeCTR ? 1 : 2;
    return table[row][column];
}

// A case passes only when the round trip gives the plaintext back and the ciphertext is the
// expected one: an engine that copies its input, or ignores key or mode, fails it.
void crypto_aes_check(const char* tag, const uint8_t* encrypted, const uint8_t* decrypted,
                      const uint8_t* expected) {
    crypto_common_print_buffer_char("msg =\t\t", kAesPlaintext, 32);
    crypto_common_print_buffer_hex("msg =\t\t", kAesPlaintext, 32);
    // The dumps show 64 bytes although only 32 are compared, so both buffers must hold at least
    // 64. The caller's hold 128 and start zeroed, so nonzero bytes from 32 on would mean the
    // engine wrote past the requested length.
    crypto_common_print_buffer_hex("msg ecrypt =\t", encrypted, 64);
    crypto_common_print_buffer_hex("msg decrypt= \t", decrypted, 64);
    if (memcmp(decrypted, kAesPlaintext, 32) == 0 && memcmp(encrypted, expected, 32) == 0) {
        crypto_common_print_buffer_char("msg decrypt= \t", decrypted, 64);
        printf("\x1b[32m%s mode success\r\n\x1b[0m", tag);
    } else {
        printf("\x1b[31m%s mode failed\r\n\x1b[0m", tag);
    }
}

void aes_crypt(ToviHalCryptoAes* handle, ToviHalCryptoAesMode mode, bool encrypt, const uint8_t* input,
               uint8_t* output) {
    uint8_t iv[16];
    // Each call starts from a fresh copy of the IV. Decryption has to begin with the same IV as
    // encryption, and the copy keeps that true even if a call changes the buffer it is given.
    memcpy(iv, kAesIv, sizeof(iv));
    // ECB does not chain its blocks and has no IV, so it gets null instead.
    uint8_t* iv_arg = mode == ToviHalCryptoAesModeECB ? nullptr : iv;
    if (encrypt) {
        // The 32 bytes are exactly two AES blocks, so ECB and CBC need no padding and the output
        // is as long as the input.
        tovi_hal_crypto_aes_encrypt(handle, iv_arg, in(input), 32, output);
    } else {
        tovi_hal_crypto_aes_decrypt(handle, iv_arg, in(input), 32, output);
    }
}

void crypto_aes_test_custom_size_key(size_t key_size) {
    uint8_t encrypted[128] = {};
    uint8_t decrypted[128] = {};
    puts(key_size == 16   ? "\r\n\r\nCrypto AES 128 bit key\r"
         : key_size == 24 ? "\r\n\r\nCrypto AES 192 bit key\r"
                          : "\r\n\r\nCrypto AES 256 bit key\r");
    uint8_t key[32];
    memcpy(key, kAesKey, sizeof(key));
    for (const AesMode& m : kAesModes) {
        printf("Crypto AES %s\r\n", m.name);
        // One handle serves both directions, so it may be freed only after the decryption.
        ToviHalCryptoAes* handle =
            tovi_hal_crypto_aes_init(m.mode, key, key_size, ToviHalCryptoWrappingModeOff);
        aes_crypt(handle, m.mode, true, kAesPlaintext, encrypted);
        aes_crypt(handle, m.mode, false, encrypted, decrypted);
        tovi_hal_crypto_aes_deinit(handle);
        crypto_aes_check(m.name, encrypted, decrypted, aes_expected(key_size, m.mode));
    }
    puts("Crypto AES Wrap key\r");
    uint8_t wrapped[32] = {};
    // Wraps the first key_size bytes of the key into a form that is handed back to the engine with
    // ToviHalCryptoWrappingModeOn. The wrapped bytes are not the key itself, so using them with
    // wrapping off would be using a different key.
    tovi_hal_crypto_wrap_key((uint32_t)key_size, key, wrapped);
    crypto_common_print_buffer_hex("Wrapped key =\t", wrapped, (uint16_t)key_size);
    for (const AesMode& m : kAesModes) {
        char tag[64];
        // The longest tag is 33 characters, "ToviHalCryptoAesModeECB" (23) plus ", Wrap key" (10),
        // which fits the 64-byte buffer with its terminator.
        snprintf(tag, sizeof(tag), "%s, Wrap key", m.name);
        printf("Crypto AES %s\r\n", tag);
        ToviHalCryptoAes* plain =
            tovi_hal_crypto_aes_init(m.mode, key, key_size, ToviHalCryptoWrappingModeOff);
        // Encrypts with the plain key and decrypts below with the wrapped one. The plaintext comes
        // back only if the engine unwraps to the very key that was wrapped; using the wrapped key
        // both ways would not show that.
        aes_crypt(plain, m.mode, true, kAesPlaintext, encrypted);
        tovi_hal_crypto_aes_deinit(plain);
        ToviHalCryptoAes* wrapped_handle =
            tovi_hal_crypto_aes_init(m.mode, wrapped, key_size, ToviHalCryptoWrappingModeOn);
        aes_crypt(wrapped_handle, m.mode, false, encrypted, decrypted);
        tovi_hal_crypto_aes_deinit(wrapped_handle);
        crypto_aes_check(tag, encrypted, decrypted, aes_expected(key_size, m.mode));
    }
    memset(key, 0, sizeof(key));
}

// ---- ECDSA ----

enum class EcdsaFamily { P256Plain, Other };

// Signs the fixed message and then asks the engine to verify the result with the public key. The
// signature is not compared with a stored one, because ECDSA normally uses a fresh random number
// and gives different bytes each time.
void crypto_ecdsa_sign_case(ToviHalCryptoEcdsaMode mode, uint8_t* key, uint32_t key_size,
                            ToviHalCryptoWrappingMode wrapping, const uint8_t* public_key,
                            uint32_t public_key_length, EcdsaFamily family) {
    puts(mode == ToviHalCryptoEcdsaModeSha256   ? "ECDSA SHA256 mode\r"
         : mode == ToviHalCryptoEcdsaModeSha384 ? "ECDSA SHA384 mode\r"
                                                : "ECDSA SHA512 mode\r");
    // 72 bytes is the longest DER signature for P-256: 2 for the sequence header plus twice 2 +
    // 33, where the 33rd byte is the zero put before a value whose top bit is set. P-224 needs at
    // most 2 + 2 * (2 + 29) = 64.
    uint8_t signature[72] = {};
    // Goes in as the room available and comes back as the length of the signature.
    size_t signature_length = sizeof(signature);
    ToviHalCryptoEcdsa* sign = tovi_hal_crypto_ecdsa_sign_init(mode, key, key_size, wrapping);
    tovi_hal_crypto_ecdsa_sign(sign, in(kEcdsaMessage), 32, signature, &signature_length);
    tovi_hal_crypto_ecdsa_deinit(sign);
    // Keeps the dump and the verification inside the array if the engine reports more than the
    // room it was given.
    if (signature_length > sizeof(signature)) signature_length = sizeof(signature);
    crypto_common_print_buffer_hex("Signature =\t", signature, (uint16_t)signature_length);
    ToviHalCryptoEcdsa* verify = tovi_hal_crypto_ecdsa_verify_init(mode, in(public_key), public_key_length);
    const bool ok =
        tovi_hal_crypto_ecdsa_verify(verify, in(kEcdsaMessage), 32, signature, (uint16_t)signature_length);
    if (!ok) {
        puts("\x1b[31m ECDSA mode failed\x1b[0m\r");
    } else if (family == EcdsaFamily::P256Plain) {
        printf("\x1b[32mECDSA mode success\r\n\x1b[0m");
    } else {
        puts("\x1b[32m ECDSA mode success\x1b[0m\r");
    }
    tovi_hal_crypto_ecdsa_deinit(verify);
}

// Repeats the case for the three hashes with one key pair. The hash is independent of the curve,
// so P-224 runs with SHA-384 and SHA-512 too.
void crypto_ecdsa_block(uint8_t* key, uint32_t key_size, const uint8_t* public_key,
                        uint32_t public_key_length, EcdsaFamily family) {
    const ToviHalCryptoEcdsaMode modes[] = {ToviHalCryptoEcdsaModeSha256, ToviHalCryptoEcdsaModeSha384,
                                            ToviHalCryptoEcdsaModeSha512};
    for (ToviHalCryptoEcdsaMode mode : modes) {
        crypto_ecdsa_sign_case(mode, key, key_size, ToviHalCryptoWrappingModeOff, public_key,
                               public_key_length, family);
    }
}

void crypto_ecdsa_wrapped_block(const char* title, uint8_t* key, uint32_t key_size, const uint8_t* public_key,
                                uint32_t public_key_length) {
    puts(title);
    // The wrapped form is 32 bytes for the P-224 key too.
    uint8_t wrapped[32] = {};
    tovi_hal_crypto_wrap_key(key_size, key, wrapped);
    crypto_common_print_buffer_hex("Wrapped key =\t", wrapped, sizeof(wrapped));
    const ToviHalCryptoEcdsaMode modes[] = {ToviHalCryptoEcdsaModeSha256, ToviHalCryptoEcdsaModeSha384,
                                            ToviHalCryptoEcdsaModeSha512};
    for (ToviHalCryptoEcdsaMode mode : modes) {
        // key_size stays the length of the plain key, so P-224 passes 28 although its wrapped
        // buffer holds 32 bytes. The public key is that of the plain key, so verification succeeds
        // only if the wrapped form still stands for it.
        crypto_ecdsa_sign_case(mode, wrapped, key_size, ToviHalCryptoWrappingModeOn, public_key,
                               public_key_length, EcdsaFamily::Other);
    }
}

// ---- HMAC and SHA ----

// One digest of a command's table: the engine's mode, the digest's length, its name in the result
// line and the expected digest.
template <typename Mode>
struct DigestMode {
    Mode mode;
    // In bytes. It is both the length asked of the engine and the length compared, so it must
    // equal the size of the expected array and must not exceed 64, the digest buffer of the
    // commands.
    size_t length;
    const char* tag;
    const uint8_t* expected;
};
using HmacMode = DigestMode<ToviHalCryptoHmacShaMode>;
using ShaMode = DigestMode<ToviHalCryptoShaMode>;

const HmacMode kHmacModes[] = {
    {ToviHalCryptoHmacShaModeSha1, 20, "HMAC_SHA1", kHmacSha1Expected},
    {ToviHalCryptoHmacShaModeSha256, 32, "HMAC_SHA256", kHmacSha256Expected},
    {ToviHalCryptoHmacShaModeSha384, 48, "HMAC_SHA384", kHmacSha384Expected},
    {ToviHalCryptoHmacShaModeSha512, 64, "HMAC_SHA512", kHmacSha512Expected},
};

void print_result(const char* tag, bool ok) {
    if (ok) {
        printf("\x1b[32m%s mode success\x1b[0m\r\n", tag);
    } else {
        printf("\x1b[31m%s mode failed\x1b[0m\r\n", tag);
    }
}

// The message, the digest and the expected one, then the result line. Each command labels the
// message and the digest with tabs of its own.
struct DigestLabels {
    const char* message;
    const char* digest;
};
template <typename Mode>
void crypto_digest_check(const DigestLabels& labels, const uint8_t* message, size_t message_size,
                         const DigestMode<Mode>& m, const uint8_t* digest) {
    crypto_common_print_buffer_hex(labels.message, message, (uint16_t)message_size);
    crypto_common_print_buffer_hex(labels.digest, digest, (uint16_t)m.length);
    crypto_common_print_buffer_hex("Expected =\t", m.expected, (uint16_t)m.length);
    // Only the first m.length bytes count; for SHA-1 that is 20 of the 64-byte buffer, and the
    // zeros behind them are ignored.
    print_result(m.tag, memcmp(digest, m.expected, m.length) == 0);
}

// Both branches must end in the same digest, because wrapping changes how the key is handed over
// and not its value. That is why one expected digest per mode serves both runs.
void crypto_hmac_case(const HmacMode& m, bool wrapped) {
    uint8_t digest[64] = {};
    if (!wrapped) {
        ToviHalCryptoHmac* h =
            tovi_hal_crypto_hmac_init(m.mode, in(kHmacKey), sizeof(kHmacKey), ToviHalCryptoWrappingModeOff);
        tovi_hal_crypto_hmac_digest(h, in(kHmacMessage), sizeof(kHmacMessage), digest, m.length);
        tovi_hal_crypto_hmac_deinit(h);
    } else {
        uint8_t* key = (uint8_t*)calloc(1, 256);
        // Goes in as the capacity of the buffer and comes back as the length of the wrapped key.
        size_t size = 256;
        // The wrap call takes the mode, so the key is wrapped anew for each digest instead of once
        // for the whole run.
        tovi_hal_crypto_hmac_wrap_key(sizeof(kHmacKey), in(kHmacKey), m.mode, key, &size);
        // Limits the dump and the init below to the 256 bytes allocated.
        if (size > 256) size = 256;
        printf("Wrapped key size = %d\r\n", (int)size);
        crypto_common_print_buffer_hex("Wrapped key =\t", key, (uint16_t)size);
        // Here the engine gets the wrapped length, not sizeof(kHmacKey). The AES and ECDSA cases
        // differ: they pass the plain key's length along with the wrapped bytes.
        ToviHalCryptoHmac* h = tovi_hal_crypto_hmac_init(m.mode, key, size, ToviHalCryptoWrappingModeOn);
        tovi_hal_crypto_hmac_digest(h, in(kHmacMessage), sizeof(kHmacMessage), digest, m.length);
        tovi_hal_crypto_hmac_deinit(h);
        // Freed only after the handle is gone, so the handle never outlives the key memory it was
        // opened with.
        free(key);
    }
    crypto_digest_check({"Message =\t", "Digest =\t"}, kHmacMessage, sizeof(kHmacMessage), m, digest);
}

const ShaMode kShaModes[] = {
    {ToviHalCryptoShaModeSha1, 20, "SHA1", kSha1Expected},
    {ToviHalCryptoShaModeSha256, 32, "SHA256", kSha256Expected},
    {ToviHalCryptoShaModeSha384, 48, "SHA384", kSha384Expected},
    {ToviHalCryptoShaModeSha512, 64, "SHA512", kSha512Expected},
    {ToviHalCryptoShaModeSha244, 28, "SHA224", kSha224Expected},
};

}  // namespace

void crypto_test_command(PipeSide* pipe, ToviString* args, void* context) {
    (void)args;
    (void)context;
    shell_app_run(&kCryptoTestApp, pipe);
}

void crypto_test_motd(void* context) {
    (void)context;
    shell_app_print_banner("| Welcome to crypto test shell! |\r");
}

// Returns the record that crypto_test_app_stop later takes, or null when the processor could not
// be held; in that case everything allocated here is already freed.
void* crypto_test_app_start(CliShell* shell) {
    TOVI_LOG_I(TAG, "Starting");
    CryptoTestApp* app = new CryptoTestApp();
    app->msg = tovi_string_alloc();
    app->shell = shell;
    // Stays Idle until the hold succeeds, so the stop on the failure path below does not release a
    // hold that was never taken.
    app->state = CryptoTestStateIdle;
    crypto_test_app_instance = app;
    const uint32_t status = tovi_hal_nwp_hold(ToviHalNwpUserCryptoSelfTest);
    // A processor that is already initialized is as good as one just brought up, so that status
    // counts as success and the hold is released at stop as usual.
    if (status != SL_STATUS_OK && status != SL_STATUS_ALREADY_INITIALIZED) {
        crypto_test_app_stop(app);
        return nullptr;
    }
    app->state = CryptoTestStateWifiInit;
    return app;
}

// Undoes the start, including one that failed at the hold. The record must not be null and is gone
// afterwards.
void crypto_test_app_stop(void* record) {
    CryptoTestApp* app = (CryptoTestApp*)record;
    tovi_check(app);
    TOVI_LOG_I(TAG, "Stopping");
    if (app->state == CryptoTestStateWifiInit) tovi_hal_nwp_release(ToviHalNwpUserCryptoSelfTest);
    tovi_string_free(app->msg);
    // Clears the pointer only if it still names this record, so stopping one record cannot drop
    // another that has taken its place.
    if (crypto_test_app_instance == app) crypto_test_app_instance = nullptr;
    delete app;
}

void crypto_common_print_buffer_hex(const char* tag, const uint8_t* bytes, uint16_t length) {
    printf("%s", tag);
    for (uint16_t i = 0; i < length; i++) printf("%02X", bytes[i]);
    // puts adds the line feed itself, so "\r" ends the line as CR LF for the terminal.
    puts("\r");
}

void crypto_common_print_buffer_char(const char* tag, const uint8_t* bytes, uint16_t length) {
    printf("%s", tag);
    for (uint16_t i = 0; i < length; i++) {
        // A zero byte would be invisible on a terminal, so it is spelled out; this makes the
        // untouched tail of a buffer readable.
        if (bytes[i] == 0) {
            printf("[00]");
        } else {
            printf("%c", bytes[i]);
        }
    }
    puts("\r");
}

void crypto_aes_command(PipeSide* pipe, ToviString* args, void* context) {
    crypto_aes_test_custom_size_key(16);
    crypto_aes_test_custom_size_key(24);
    crypto_aes_test_custom_size_key(32);
    puts("Crypto AES Encryption done\r");
}

void crypto_ecdsa_command(PipeSide* pipe, ToviString* args, void* context) {
    crypto_common_print_buffer_hex("message =\t\t", kEcdsaMessage, 32);

    // The stored signature holds only when the engine also refuses it for a changed message.
    uint8_t changed[32];
    memcpy(changed, kEcdsaMessage, sizeof(changed));
    // One flipped bit is enough: the hash of the message changes completely, so a correct engine
    // has to refuse the signature.
    changed[0] ^= 0x01;
    ToviHalCryptoEcdsa* verify = tovi_hal_crypto_ecdsa_verify_init(
        ToviHalCryptoEcdsaModeSha256, in(kP256PublicKey), sizeof(kP256PublicKey));
    const bool holds = tovi_hal_crypto_ecdsa_verify(verify, in(kEcdsaMessage), 32, in(kStoredSignature),
                                                    sizeof(kStoredSignature));
    const bool refused =
        !tovi_hal_crypto_ecdsa_verify(verify, changed, 32, in(kStoredSignature), sizeof(kStoredSignature));
    // Both halves are needed. An engine that accepts everything fails on refused, and one that
    // rejects everything fails on holds.
    puts(holds && refused ? "\x1b[32m ECDSA signature_test success\x1b[0m\r"
                          : "\x1b[31m ECDSA signature_test failed\x1b[0m\r");
    tovi_hal_crypto_ecdsa_deinit(verify);

    uint8_t p256[32];
    // The signing and wrapping calls take writable key pointers, so they work on copies and the
    // constant vectors are left alone.
    memcpy(p256, kP256PrivateKey, sizeof(p256));
    uint8_t p224[28];
    memcpy(p224, kP224PrivateKey, sizeof(p224));

    puts("\x1b[33mECDSA SECP256R1 key wrap off test\x1b[0m\r");
    crypto_ecdsa_block(p256, sizeof(p256), kP256PublicKey, sizeof(kP256PublicKey), EcdsaFamily::P256Plain);
    crypto_ecdsa_wrapped_block("\x1b[33mECDSA SECP256R1 key wrap on test\x1b[0m\r", p256, sizeof(p256),
                               kP256PublicKey, sizeof(kP256PublicKey));
    puts("\x1b[33mECDSA SECP224R1 key wrap off test\x1b[0m\r");
    crypto_ecdsa_block(p224, sizeof(p224), kP224PublicKey, sizeof(kP224PublicKey), EcdsaFamily::Other);
    crypto_ecdsa_wrapped_block("\x1b[33mECDSA SECP224R1 key wrap on test\x1b[0m\r", p224, sizeof(p224),
                               kP224PublicKey, sizeof(kP224PublicKey));
    memset(p256, 0, sizeof(p256));
    memset(p224, 0, sizeof(p224));
    puts("Crypto ECDSA done\r");
}

// Runs four modes with the plain key and the same four with the wrapped key, eight cases in all.
void crypto_hmac_command(PipeSide* pipe, ToviString* args, void* context) {
    puts("\x1b[33mHMAC key wrap off test\x1b[0m\r");
    for (const HmacMode& m : kHmacModes) crypto_hmac_case(m, false);
    puts("\x1b[33mHMAC key wrap on test\x1b[0m\r");
    for (const HmacMode& m : kHmacModes) crypto_hmac_case(m, true);
    puts("Crypto HMAC done\r");
}

void crypto_sha_command(PipeSide* pipe, ToviString* args, void* context) {
    for (const ShaMode& m : kShaModes) {
        uint8_t digest[64] = {};
        // Hashes 112 of the 113 bytes of kShaMessage. The dump below prints all 113, so its last
        // byte is not part of the digest.
        tovi_hal_crypto_sha(m.mode, in(kShaMessage), 112, digest, m.length);
        crypto_digest_check({"Message =\t\t", "Digest =\t\t"}, (const uint8_t*)kShaMessage,
                            sizeof(kShaMessage), m, digest);
    }
    puts("Crypto SHA done\r");
}
