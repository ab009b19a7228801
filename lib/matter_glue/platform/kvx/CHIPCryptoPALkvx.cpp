// The device's crypto platform: hashes, MACs, key derivation and AES-CCM on Mbed TLS's legacy modules,
// every elliptic-curve operation through P256Curve, random bytes from a CTR_DRBG seeded from the HWRNG.
// Nothing here uses PSA, whose global state belongs to the shell's crypto commands; the library has no
// threading layer, so the DRBG, the one shared state, takes a lock of its own.
#include <crypto/CHIPCryptoPAL.h>

#include <stdlib.h>

#include <mbedtls/ccm.h>
extern "C" {
#include <mbedtls/constant_time.h>
}
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/ecp.h>
#include <mbedtls/error.h>
#include <mbedtls/hkdf.h>
#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/sha256.h>

#include <lib/support/CodeUtils.h>
#include <lib/support/logging/CHIPLogging.h>
#include <tovi/core/kernel.h>

#include "FreeRTOS.h"
#include "P256Curve.h"
#include "semphr.h"
#include "task.h"
#include <tovi_hal/tovi_hal_random.h>

namespace chip {
namespace Crypto {

namespace {

// Implements the CHIP stack's cryptographic calls for this platform. Methods check their
// arguments, hand the work to Mbed TLS or P256Curve and turn a non-zero result into a CHIP error.
// Random bytes come from one global generator, gDrbg, which DrbgLock guards and HwrngEntropy
// feeds. Key pairs keep raw bytes in mKeypair.mBytes and count as usable once mInitialized is set.
// The SPAKE2+ methods are single arithmetic, hash and MAC steps; their working points and scalars
// live in mSpake2pContext, and InitInternal must set the pointers into it first.
static_assert(sizeof(mbedtls_sha256_context) <= kMAX_Hash_SHA256_Context_Size,
              "the stream's context holds SHA-256's");
// Sha() casts the stream's byte array straight to the library's type, so both size and alignment
// have to hold at build time.
static_assert(alignof(mbedtls_sha256_context) <= 8, "and is aligned for it");
static_assert(sizeof(Spake2pOpaqueContext) <= kMAX_Spake2p_Context_Size, "SPAKE2+ context");

// A library failure: logged with the library's text, reported as an internal error.
CHIP_ERROR LibraryError(int ret) {
    // Room for 128 characters and the terminating zero; mbedtls_strerror is given the full size
    // and keeps within it.
    char text[128 + 1];
    mbedtls_strerror(ret, text, sizeof(text));
    ChipLogError(Crypto, "mbedTLS error: %s", text);
    return CHIP_ERROR_INTERNAL;
}

// Evaluates the expression once and returns from the enclosing function on failure. Code that must
// wipe or free something first cannot use it, which is why several functions below carry ret by
// hand. The do/while makes it one statement after an if.
#define LIB(expr)                                         \
    do {                                                  \
        int _lib_ret = (expr);                            \
        if (_lib_ret != 0) return LibraryError(_lib_ret); \
    } while (0)

mbedtls_sha256_context* Sha(uint8_t* context) {
    return reinterpret_cast<mbedtls_sha256_context*>(context);
}

// --- Random bytes ---------------------------------------------------------------------------------------
// The DRBG's lock is made on the first call, inside the core's critical section, so two first callers
// cannot both make one; before the scheduler runs there is one context and no lock is taken.
struct Drbg {
    // The mutex lives in this static storage, so making it takes no heap and cannot fail for lack
    // of memory.
    StaticSemaphore_t lock_storage;
    SemaphoreHandle_t lock = nullptr;
    // Initialised by the first DrbgLock, together with the mutex; seeded says whether it can also
    // generate.
    mbedtls_ctr_drbg_context ctx;
    bool seeded = false;
    // The repetition-count test over the raw 32-bit words: the last word and its run.
    uint32_t last_word = 0;
    // Starts at 0, so a very first word equal to the initial last_word counts as a run of one,
    // like any other first word.
    uint32_t run = 0;
};

Drbg gDrbg;

// A source stuck on one word repeats it at once; a healthy 32-bit source repeats a word twice in a row
// with a chance of 2^-64.
constexpr uint32_t kRepetitionCutoff = 3;

// Entropy callback for the DRBG, called back from within seeding and random requests. Both happen
// while DRBG_get_bytes holds DrbgLock, which is what protects last_word and run here. Any non-zero
// return makes the library call fail.
int HwrngEntropy(void*, unsigned char* out, size_t length) {
    for (size_t offset = 0; offset < length; offset += 4) {
        uint32_t word;
        tovi_hal_random_fill_buf(reinterpret_cast<uint8_t*>(&word), sizeof(word));
        if (word == gDrbg.last_word) {
            // The run carries over between calls. With words A, A, A it goes 1, 2, 3 and the third
            // A fails; with A, A, B it falls back to 1 at B.
            if (++gDrbg.run >= kRepetitionCutoff) return MBEDTLS_ERR_ENTROPY_SOURCE_FAILED;
        } else {
            gDrbg.last_word = word;
            gDrbg.run = 1;
        }
        // The last word may be needed only in part: a length of 10 takes 4, 4 and then 2 bytes.
        // The health test has still seen the whole word.
        size_t n = length - offset < 4 ? length - offset : 4;
        memcpy(out + offset, &word, n);
        // The word is part of the seed material, so it is not left behind on the stack.
        mbedtls_platform_zeroize(&word, sizeof(word));
    }
    return 0;
}

// Scope guard for gDrbg: whoever constructs it may use the context until the end of the scope,
// early returns included.
class DrbgLock {
  public:
    DrbgLock() {
        // The first test keeps later calls out of the critical section; the second, inside it,
        // catches a caller that lost the race to create the lock.
        if (gDrbg.lock == nullptr) {
            __ToviCriticalInfo info = __tovi_critical_enter();
            if (gDrbg.lock == nullptr) {
                mbedtls_ctr_drbg_init(&gDrbg.ctx);
                // Assigned after the context is initialised, because a non-null lock is the sign
                // to others that both are ready.
                gDrbg.lock = xSemaphoreCreateMutexStatic(&gDrbg.lock_storage);
            }
            __tovi_critical_exit(info);
        }
        // Remembered rather than asked again in the destructor, so that the mutex is given back
        // exactly when it was taken, even if the scheduler starts in between.
        mTaken = xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED;
        if (mTaken) xSemaphoreTake(gDrbg.lock, portMAX_DELAY);
    }
    ~DrbgLock() {
        if (mTaken) xSemaphoreGive(gDrbg.lock);
    }

  private:
    bool mTaken;
};

const unsigned char kPersonalization[] = "kvx matter drbg";

}  // namespace

CHIP_ERROR DRBG_get_bytes(uint8_t* out_buffer, size_t out_length) {
    // A request for zero bytes is an error here, not an empty success.
    VerifyOrReturnError(out_buffer != nullptr && out_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    DrbgLock lock;
    if (!gDrbg.seeded) {
        // After a failed reseed the context still holds old state, which has to be freed before a
        // new seeding. On the first call this is harmless, as DrbgLock has already initialised the
        // context.
        mbedtls_ctr_drbg_free(&gDrbg.ctx);
        mbedtls_ctr_drbg_init(&gDrbg.ctx);
        // The personalisation string goes in without its terminating zero, 15 bytes. If seeding
        // fails, seeded stays false and the next call starts over.
        int ret = mbedtls_ctr_drbg_seed(&gDrbg.ctx, HwrngEntropy, nullptr, kPersonalization,
                                        sizeof(kPersonalization) - 1);
        if (ret != 0) return LibraryError(ret);
        // Every request draws fresh words from the source through the health test first, so a source
        // that fails after seeding stops the generator at the next request.
        mbedtls_ctr_drbg_set_prediction_resistance(&gDrbg.ctx, MBEDTLS_CTR_DRBG_PR_ON);
        gDrbg.seeded = true;
    }
    // Requests above the library's limit are served in pieces.
    while (out_length > 0) {
        // With a library limit of 1024, for example, 2500 bytes are served as 1024, 1024 and 452.
        size_t n = out_length < MBEDTLS_CTR_DRBG_MAX_REQUEST ? out_length : MBEDTLS_CTR_DRBG_MAX_REQUEST;
        int ret = mbedtls_ctr_drbg_random(&gDrbg.ctx, out_buffer, n);
        // Earlier pieces may already be in the caller's buffer at this point, so the output counts
        // only when CHIP_NO_ERROR is returned.
        if (ret != 0) {
            // A failed reseed leaves nothing usable: the next call seeds afresh.
            gDrbg.seeded = false;
            return LibraryError(ret);
        }
        out_buffer += n;
        out_length -= n;
    }
    return CHIP_NO_ERROR;
}

// --- Hashes, MACs, key derivation ------------------------------------------------------------------------
CHIP_ERROR Hash_SHA256(const uint8_t* data, size_t data_length, uint8_t* out_buffer) {
    // A null data pointer is refused even when the length is zero; hashing an empty message needs
    // a valid pointer.
    VerifyOrReturnError(data != nullptr && out_buffer != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    // The final 0 selects SHA-256; a 1 would give SHA-224.
    LIB(mbedtls_sha256(data, data_length, out_buffer, 0));
    return CHIP_NO_ERROR;
}

void ClearSecretData(uint8_t* buf, size_t len) {
    // Used instead of memset, which the compiler may drop when the buffer is not read again.
    mbedtls_platform_zeroize(buf, len);
}

bool IsBufferContentEqualConstantTime(const void* a, const void* b, size_t n) {
    // The time taken does not depend on where the first difference lies, so it tells nothing about
    // how many leading bytes matched.
    return mbedtls_ct_memcmp(a, b, n) == 0;
}

Hash_SHA256_stream::Hash_SHA256_stream() {
    mbedtls_sha256_init(Sha(mContext));
}

Hash_SHA256_stream::~Hash_SHA256_stream() {
    // The library's free comes first, while its context is still intact; Clear then overwrites the
    // whole byte array.
    mbedtls_sha256_free(Sha(mContext));
    Clear();
}

CHIP_ERROR Hash_SHA256_stream::Begin() {
    // Sets the initial hash state, so it has to come before the first AddData and also starts a
    // new message on a used stream.
    LIB(mbedtls_sha256_starts(Sha(mContext), 0));
    return CHIP_NO_ERROR;
}

CHIP_ERROR Hash_SHA256_stream::AddData(const ByteSpan data) {
    LIB(mbedtls_sha256_update(Sha(mContext), data.data(), data.size()));
    return CHIP_NO_ERROR;
}

CHIP_ERROR Hash_SHA256_stream::GetDigest(MutableByteSpan& out_buffer) {
    // The digest so far, from a copy: the stream goes on afterwards.
    alignas(8) uint8_t saved[kMAX_Hash_SHA256_Context_Size];
    // Finish pads and closes the running hash, so the state is set aside first. A byte copy is
    // enough as long as the context keeps its whole state inside itself.
    memcpy(saved, mContext, sizeof(saved));
    CHIP_ERROR err = Finish(out_buffer);
    // Put back whether or not Finish succeeded, so a too small buffer costs the caller nothing but
    // the error.
    memcpy(mContext, saved, sizeof(saved));
    mbedtls_platform_zeroize(saved, sizeof(saved));
    return err;
}

CHIP_ERROR Hash_SHA256_stream::Finish(MutableByteSpan& out_buffer) {
    // Checked before the hash is closed: on a too small buffer the stream is unchanged and Finish
    // can be called again.
    VerifyOrReturnError(out_buffer.size() >= kSHA256_Hash_Length, CHIP_ERROR_BUFFER_TOO_SMALL);
    LIB(mbedtls_sha256_finish(Sha(mContext), out_buffer.data()));
    // The span is cut to the 32 bytes written, so the caller can pass a larger buffer and read the
    // digest's length from it.
    out_buffer.reduce_size(kSHA256_Hash_Length);
    return CHIP_NO_ERROR;
}

void Hash_SHA256_stream::Clear() {
    mbedtls_platform_zeroize(mContext, sizeof(mContext));
}

CHIP_ERROR HMAC_sha::HMAC_SHA256(const uint8_t* key, size_t key_length, const uint8_t* message,
                                 size_t message_length, uint8_t* out_buffer, size_t out_length) {
    VerifyOrReturnError(key != nullptr && key_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(message != nullptr && message_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(out_buffer != nullptr && out_length >= kSHA256_Hash_Length,
                        CHIP_ERROR_INVALID_ARGUMENT);
    LIB(mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), key, key_length, message,
                        message_length, out_buffer));
    return CHIP_NO_ERROR;
}

CHIP_ERROR HMAC_sha::HMAC_SHA256(const Hmac128KeyHandle& key, const uint8_t* message, size_t message_length,
                                 uint8_t* out_buffer, size_t out_length) {
    // Forwards to the pointer version, so the same checks on message and output apply.
    return HMAC_SHA256(key.raw, sizeof(key.raw), message, message_length, out_buffer, out_length);
}

CHIP_ERROR HKDF_sha::HKDF_SHA256(const uint8_t* secret, size_t secret_length, const uint8_t* salt,
                                 size_t salt_length, const uint8_t* info, size_t info_length,
                                 uint8_t* out_buffer, size_t out_length) {
    VerifyOrReturnError(secret != nullptr && secret_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    // The salt is optional: a null pointer passes with length 0, while secret and info must both
    // be present.
    VerifyOrReturnError(salt_length == 0 || salt != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(info != nullptr && info_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(out_buffer != nullptr && out_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    LIB(mbedtls_hkdf(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), salt, salt_length, secret, secret_length,
                     info, info_length, out_buffer, out_length));
    return CHIP_NO_ERROR;
}

CHIP_ERROR PBKDF2_sha256::pbkdf2_sha256(const uint8_t* password, size_t plen, const uint8_t* salt,
                                        size_t slen, unsigned int iteration_count, uint32_t key_length,
                                        uint8_t* output) {
    VerifyOrReturnError(password != nullptr && plen > 0, CHIP_ERROR_INVALID_ARGUMENT);
    // The salt's length is bounded on both sides by the SPAKE2+ limits, so this is not a
    // general-purpose PBKDF2.
    VerifyOrReturnError(
        salt != nullptr && slen >= kSpake2p_Min_PBKDF_Salt_Length && slen <= kSpake2p_Max_PBKDF_Salt_Length,
        CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(key_length > 0 && output != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    // Mbed TLS 3.6 has PBKDF2 by digest type only: it sets up and frees the HMAC context itself.
    LIB(mbedtls_pkcs5_pbkdf2_hmac_ext(MBEDTLS_MD_SHA256, password, plen, salt, slen, iteration_count,
                                      key_length, output));
    return CHIP_NO_ERROR;
}

// --- AES-CCM --------------------------------------------------------------------------------------------
namespace {

// Narrower than CCM itself, which also defines other even tag lengths; encrypt and decrypt share
// this one rule.
bool TagLengthValid(size_t tag_length) {
    return tag_length == 8 || tag_length == 12 || tag_length == 16;
}

}  // namespace

CHIP_ERROR AES_CCM_encrypt(const uint8_t* plaintext, size_t plaintext_length, const uint8_t* aad,
                           size_t aad_length, const Aes128KeyHandle& key, const uint8_t* nonce,
                           size_t nonce_length, uint8_t* ciphertext, uint8_t* tag, size_t tag_length) {
    // An empty payload is allowed, with null buffers; the tag then authenticates the additional
    // data alone.
    VerifyOrReturnError(plaintext != nullptr || plaintext_length == 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(ciphertext != nullptr || plaintext_length == 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(nonce != nullptr && nonce_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(tag != nullptr && TagLengthValid(tag_length), CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(aad != nullptr || aad_length == 0, CHIP_ERROR_INVALID_ARGUMENT);
    mbedtls_ccm_context ccm;
    mbedtls_ccm_init(&ccm);
    // The library wants the key size in bits: 8 times 16 bytes gives 128.
    int ret = mbedtls_ccm_setkey(&ccm, MBEDTLS_CIPHER_ID_AES, key.raw, 8 * sizeof(key.raw));
    if (ret == 0)
        ret = mbedtls_ccm_encrypt_and_tag(&ccm, plaintext_length, nonce, nonce_length, aad, aad_length,
                                          plaintext, ciphertext, tag, tag_length);
    // Freed on both the good and the failed path, since the context holds the expanded key; this
    // is why ret is tested only afterwards.
    mbedtls_ccm_free(&ccm);
    if (ret != 0) return LibraryError(ret);
    return CHIP_NO_ERROR;
}

CHIP_ERROR AES_CCM_decrypt(const uint8_t* ciphertext, size_t ciphertext_length, const uint8_t* aad,
                           size_t aad_length, const uint8_t* tag, size_t tag_length,
                           const Aes128KeyHandle& key, const uint8_t* nonce, size_t nonce_length,
                           uint8_t* plaintext) {
    VerifyOrReturnError(ciphertext != nullptr || ciphertext_length == 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(plaintext != nullptr || ciphertext_length == 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(nonce != nullptr && nonce_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(tag != nullptr && TagLengthValid(tag_length), CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(aad != nullptr || aad_length == 0, CHIP_ERROR_INVALID_ARGUMENT);
    mbedtls_ccm_context ccm;
    mbedtls_ccm_init(&ccm);
    int ret = mbedtls_ccm_setkey(&ccm, MBEDTLS_CIPHER_ID_AES, key.raw, 8 * sizeof(key.raw));
    // The tag is checked as part of decryption. A mismatch comes back like any other library
    // failure, so the caller gets CHIP_ERROR_INTERNAL, and plaintext may be used only after
    // CHIP_NO_ERROR.
    if (ret == 0)
        ret = mbedtls_ccm_auth_decrypt(&ccm, ciphertext_length, nonce, nonce_length, aad, aad_length,
                                       ciphertext, plaintext, tag, tag_length);
    mbedtls_ccm_free(&ccm);
    if (ret != 0) return LibraryError(ret);
    return CHIP_NO_ERROR;
}

// --- P-256 keys -----------------------------------------------------------------------------------------
namespace {

// Layout of mKeypair.mBytes: the public point's 64 bytes, x then y without a format byte, followed
// by the private scalar at offset 64.
constexpr size_t kPubOffset = 0;
constexpr size_t kPrivOffset = P256Curve::kPoint;

CHIP_ERROR ValidateHash(const uint8_t* pub, const uint8_t* hash, const P256ECDSASignature& signature) {
    int ret = P256Curve::Verify(pub, hash, signature.ConstBytes());
    // Only this result means the signature did not match; other failures are reported as internal
    // errors, so a caller can tell the two apart.
    if (ret == MBEDTLS_ERR_ECP_VERIFY_FAILED) return CHIP_ERROR_INVALID_SIGNATURE;
    if (ret != 0) return LibraryError(ret);
    return CHIP_NO_ERROR;
}

}  // namespace

CHIP_ERROR P256PublicKey::ECDSA_validate_hash_signature(const uint8_t* hash, size_t hash_length,
                                                        const P256ECDSASignature& signature) const {
    VerifyOrReturnError(hash != nullptr && hash_length == kSHA256_Hash_Length, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(signature.Length() == kP256_ECDSA_Signature_Length_Raw, CHIP_ERROR_INVALID_ARGUMENT);
    // The stored key is 65 bytes, a 0x04 format byte and the point; P256Curve takes the 64-byte
    // point alone, hence the + 1.
    return ValidateHash(ConstBytes() + 1, hash, signature);
}

CHIP_ERROR P256PublicKey::ECDSA_validate_msg_signature(const uint8_t* msg, size_t msg_length,
                                                       const P256ECDSASignature& signature) const {
    VerifyOrReturnError(msg != nullptr && msg_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t digest[kSHA256_Hash_Length];
    ReturnErrorOnFailure(Hash_SHA256(msg, msg_length, digest));
    // The digest is always 32 bytes, so the length check in the hash version passes and what
    // remains to be checked is the signature's length.
    return ECDSA_validate_hash_signature(digest, sizeof(digest), signature);
}

P256Keypair::~P256Keypair() {
    Clear();
}

void P256Keypair::Clear() {
    // A pair that was never set, or is already cleared, is left alone, so the destructor and
    // repeated calls are fine.
    if (mInitialized) {
        mbedtls_platform_zeroize(mKeypair.mBytes, sizeof(mKeypair.mBytes));
        mInitialized = false;
    }
}

CHIP_ERROR P256Keypair::NewCertificateSigningRequest(uint8_t* csr, size_t& csr_length) const {
    if (csr == nullptr && csr_length != 0) abort();
    // csr_length is the buffer's capacity on entry and the request's length on return, or 0 after
    // a failure.
    MutableByteSpan out(csr, csr_length);
    CHIP_ERROR err = GenerateCertificateSigningRequest(this, out);
    csr_length = err == CHIP_NO_ERROR ? out.size() : 0;
    if (err == CHIP_NO_ERROR) {
        // The request in hex, 32 bytes a line.
        static const char kHex[] = "0123456789abcdef";
        char line[2 * 32 + 1];
        for (size_t i = 0; i < csr_length; i += 32) {
            // A request of 200 bytes gives six full lines and a seventh with the last 8 bytes, 16
            // digits long.
            size_t n = csr_length - i < 32 ? csr_length - i : 32;
            for (size_t j = 0; j < n; j++) {
                line[2 * j] = kHex[csr[i + j] >> 4];
                line[2 * j + 1] = kHex[csr[i + j] & 0xF];
            }
            line[2 * n] = '\0';
            ChipLogDetail(Crypto, "CSR: %s", line);
        }
    }
    return err;
}

CHIP_ERROR P256Keypair::ECDSA_sign_msg(const uint8_t* msg, size_t msg_length,
                                       P256ECDSASignature& out_signature) const {
    VerifyOrReturnError(mInitialized, CHIP_ERROR_UNINITIALIZED);
    VerifyOrReturnError(msg != nullptr && msg_length > 0, CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t digest[kSHA256_Hash_Length];
    ReturnErrorOnFailure(Hash_SHA256(msg, msg_length, digest));
    // The signature is raw, 64 bytes, with no DER wrapping; SetLength below records that, and the
    // validate methods insist on it.
    LIB(P256Curve::Sign(mKeypair.mBytes + kPrivOffset, digest, out_signature.Bytes()));
    return out_signature.SetLength(kP256_ECDSA_Signature_Length_Raw);
}

CHIP_ERROR P256Keypair::ECDH_derive_secret(const P256PublicKey& remote_public_key,
                                           P256ECDHDerivedSecret& out_secret) const {
    // The length set in out_secret on entry is the caller's wish; 0 means the full 32 bytes.
    size_t wanted = out_secret.Length() == 0 ? kP256_ECDH_Secret_Length : out_secret.Length();
    VerifyOrReturnError(mInitialized, CHIP_ERROR_UNINITIALIZED);
    // The peer's point is checked on the curve by the library: an invalid one is a library failure.
    uint8_t secret[kP256_ECDH_Secret_Length];
    int ret =
        P256Curve::SharedSecret(mKeypair.mBytes + kPrivOffset, remote_public_key.ConstBytes() + 1, secret);
    if (ret != 0) {
        mbedtls_platform_zeroize(secret, sizeof(secret));
        return LibraryError(ret);
    }
    // More than 32 bytes cannot be had from one exchange. For a shorter wish, such as 16, the
    // bytes are still copied in full and only the recorded length becomes 16.
    if (wanted > kP256_ECDH_Secret_Length) {
        mbedtls_platform_zeroize(secret, sizeof(secret));
        return CHIP_ERROR_INVALID_ARGUMENT;
    }
    memcpy(out_secret.Bytes(), secret, kP256_ECDH_Secret_Length);
    mbedtls_platform_zeroize(secret, sizeof(secret));
    return out_secret.SetLength(wanted);
}

CHIP_ERROR P256Keypair::Initialize(ECPKeyTarget) {
    // The old key goes first, so a failed generation leaves an uninitialised pair and not the
    // former one. The key target makes no difference here.
    Clear();
    LIB(P256Curve::GenerateKeyPair(mKeypair.mBytes + kPrivOffset, mKeypair.mBytes + kPubOffset));
    uint8_t* pub = mPublicKey.Bytes();
    // 0x04 marks an uncompressed point, the form in which the public key is kept beside the raw
    // pair.
    pub[0] = 0x04;
    memcpy(pub + 1, mKeypair.mBytes + kPubOffset, P256Curve::kPoint);
    mInitialized = true;
    return CHIP_NO_ERROR;
}

CHIP_ERROR P256Keypair::Serialize(P256SerializedKeypair& output) const {
    // A length of 0 stands for the whole capacity; otherwise the length already set is taken as
    // the room available.
    size_t len = output.Length() == 0 ? output.Capacity() : output.Length();
    VerifyOrReturnError(len >= kP256_PublicKey_Length, CHIP_ERROR_BUFFER_TOO_SMALL);
    memcpy(output.Bytes(), mPublicKey.ConstBytes(), kP256_PublicKey_Length);
    // The room must fit exactly: 97 bytes less the 65 of the public key leaves the 32 of the
    // private key. Other sizes fail, with the public part already written.
    VerifyOrReturnError(len - kP256_PublicKey_Length == kP256_PrivateKey_Length, CHIP_ERROR_INTERNAL);
    uint8_t priv[kP256_PrivateKey_Length];
    memcpy(priv, mKeypair.mBytes + kPrivOffset, sizeof(priv));
    memcpy(output.Bytes() + kP256_PublicKey_Length, priv, sizeof(priv));
    mbedtls_platform_zeroize(priv, sizeof(priv));
    return output.SetLength(kP256_PublicKey_Length + kP256_PrivateKey_Length);
}

CHIP_ERROR P256Keypair::Deserialize(P256SerializedKeypair& input) {
    // Clearing comes before the length check, so input of the wrong size also leaves the pair
    // uninitialised.
    Clear();
    VerifyOrReturnError(input.Length() == kP256_PublicKey_Length + kP256_PrivateKey_Length,
                        CHIP_ERROR_INVALID_ARGUMENT);
    // Input is byte 0 the format, 1 to 64 the point, 65 to 96 the private scalar. The format byte
    // is skipped here but kept in mPublicKey below.
    memcpy(mKeypair.mBytes + kPubOffset, input.ConstBytes() + 1, P256Curve::kPoint);
    memcpy(mKeypair.mBytes + kPrivOffset, input.ConstBytes() + kP256_PublicKey_Length,
           kP256_PrivateKey_Length);
    VerifyOrReturnError(mPublicKey.Length() >= kP256_PublicKey_Length, CHIP_ERROR_NO_MEMORY);
    memcpy(mPublicKey.Bytes(), input.ConstBytes(), kP256_PublicKey_Length);
    mInitialized = true;
    return CHIP_NO_ERROR;
}

// --- SPAKE2+ on P-256 --------------------------------------------------------------------------------------
namespace {

// Slots in the context's mPoints; FeIndex does the same for mFieldElements. InitInternal ties each
// slot to its member pointer.
enum PointIndex { kM, kN, kX, kY, kL, kZ, kV };
enum FeIndex { kW0, kW1, kXY, kTemp };

uint8_t* Pt(void* p) {
    return static_cast<uint8_t*>(p);
}
const uint8_t* Pt(const void* p) {
    return static_cast<const uint8_t*>(p);
}

}  // namespace

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::InitInternal() {
    // Wipes what an earlier exchange left before the pointers are handed out again. The pointers
    // lead into this object's own context, so they hold only for this object.
    memset(&mSpake2pContext, 0, sizeof(mSpake2pContext));
    M = mSpake2pContext.mPoints[kM];
    N = mSpake2pContext.mPoints[kN];
    X = mSpake2pContext.mPoints[kX];
    Y = mSpake2pContext.mPoints[kY];
    L = mSpake2pContext.mPoints[kL];
    Z = mSpake2pContext.mPoints[kZ];
    V = mSpake2pContext.mPoints[kV];
    w0 = mSpake2pContext.mFieldElements[kW0];
    w1 = mSpake2pContext.mFieldElements[kW1];
    xy = mSpake2pContext.mFieldElements[kXY];
    tempbn = mSpake2pContext.mFieldElements[kTemp];
    // The base point is a constant of P256Curve and takes no slot in the context.
    G = P256Curve::BasePoint();
    return CHIP_NO_ERROR;
}

void Spake2p_P256_SHA256_HKDF_HMAC::Clear() {
    // In PREINIT there is nothing to wipe, and the state is set back to PREINIT last, so a second
    // call returns here.
    if (state == CHIP_SPAKE2P_STATE::PREINIT) return;
    mbedtls_platform_zeroize(&mSpake2pContext, sizeof(mSpake2pContext));
    mbedtls_platform_zeroize(Kcab, sizeof(Kcab));
    mbedtls_platform_zeroize(Kae, sizeof(Kae));
    G = nullptr;
    state = CHIP_SPAKE2P_STATE::PREINIT;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::InitImpl() {
    // The hash is started before anything else, as Hash feeds this one running context until
    // HashFinalize closes it.
    ReturnErrorOnFailure(sha256_hash_ctx.Begin());
    return InitInternal();
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::Hash(const uint8_t* in, size_t in_len) {
    return sha256_hash_ctx.AddData(ByteSpan(in, in_len));
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::HashFinalize(MutableByteSpan& out_span) {
    return sha256_hash_ctx.Finish(out_span);
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::KDF(const uint8_t* secret, size_t secret_length,
                                              const uint8_t* salt, size_t salt_length, const uint8_t* info,
                                              size_t info_length, uint8_t* out, size_t out_length) {
    HKDF_sha hkdf;
    return hkdf.HKDF_SHA256(secret, secret_length, salt, salt_length, info, info_length, out, out_length);
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::Mac(const uint8_t* key, size_t key_len, const uint8_t* in,
                                              size_t in_len, MutableByteSpan& out_span) {
    // Checked here because the HMAC call below is told a fixed 32 bytes and would not notice a
    // shorter span.
    VerifyOrReturnError(out_span.size() >= kSHA256_Hash_Length, CHIP_ERROR_BUFFER_TOO_SMALL);
    HMAC_sha hmac;
    ReturnErrorOnFailure(hmac.HMAC_SHA256(key, key_len, in, in_len, out_span.data(), kSHA256_Hash_Length));
    out_span.reduce_size(kSHA256_Hash_Length);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::MacVerify(const uint8_t* key, size_t key_len, const uint8_t* mac,
                                                    size_t mac_len, const uint8_t* in, size_t in_len) {
    // Truncated MACs are refused, so the comparison below can read 32 bytes from both sides.
    VerifyOrReturnError(mac_len == kSHA256_Hash_Length, CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t computed[kSHA256_Hash_Length];
    MutableByteSpan computed_span(computed, sizeof(computed));
    ReturnErrorOnFailure(Mac(key, key_len, in, in_len, computed_span));
    // The result is kept in a variable so that the expected MAC can be wiped before returning; a
    // mismatch is reported as an internal error.
    bool equal = IsBufferContentEqualConstantTime(mac, computed, kSHA256_Hash_Length);
    mbedtls_platform_zeroize(computed, sizeof(computed));
    return equal ? CHIP_NO_ERROR : CHIP_ERROR_INTERNAL;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::FELoad(const uint8_t* in, size_t in_len, void* fe) {
    // The whole number given (Matter's w0s and w1s are 40 bytes), reduced modulo n.
    VerifyOrReturnError(in != nullptr || in_len == 0, CHIP_ERROR_INVALID_ARGUMENT);
    LIB(P256Curve::Reduce(Pt(fe), in, in_len));
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::FEWrite(const void* fe, uint8_t* out, size_t out_len) {
    // A field element is always stored as 32 bytes, leading zeros included, so writing it is a
    // plain copy.
    VerifyOrReturnError(out_len >= kP256_FE_Length, CHIP_ERROR_INVALID_ARGUMENT);
    memcpy(out, fe, kP256_FE_Length);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::FEGenerate(void* fe) {
    LIB(P256Curve::GenerateScalar(Pt(fe)));
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::FEMul(void* fer, const void* fe1, const void* fe2) {
    LIB(P256Curve::MultiplyScalars(Pt(fer), Pt(fe1), Pt(fe2)));
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointLoad(const uint8_t* in, size_t in_len, void* R) {
    // Checks only the form: 65 bytes starting with 0x04. Whether the point lies on the curve is
    // left to PointIsValid, which a point from the peer has to pass before it is used.
    VerifyOrReturnError(in != nullptr && in_len == kP256_Point_Length && in[0] == 0x04,
                        CHIP_ERROR_INVALID_ARGUMENT);
    memcpy(R, in + 1, 2 * kP256_FE_Length);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointWrite(const void* R, uint8_t* out, size_t out_len) {
    VerifyOrReturnError(out_len >= kP256_Point_Length, CHIP_ERROR_INVALID_ARGUMENT);
    // The whole output is zeroed, so a buffer longer than 65 bytes ends in zeros.
    memset(out, 0, out_len);
    out[0] = 0x04;
    memcpy(out + 1, R, 2 * kP256_FE_Length);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointMul(void* R, const void* P1, const void* fe1) {
    LIB(P256Curve::Multiply(Pt(R), Pt(P1), Pt(fe1)));
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointAddMul(void* R, const void* P1, const void* fe1,
                                                      const void* P2, const void* fe2) {
    // Two constant-time multiplications with the secret scalars, then one addition of public points.
    uint8_t R1[P256Curve::kPoint];
    uint8_t R2[P256Curve::kPoint];
    // R1 and R2 are separate from the inputs and R is written only by the addition, so R may be
    // the same buffer as P1 or P2.
    int ret = P256Curve::Multiply(R1, Pt(P1), Pt(fe1));
    if (ret == 0) ret = P256Curve::Multiply(R2, Pt(P2), Pt(fe2));
    if (ret == 0) ret = P256Curve::Add(Pt(R), R1, R2);
    // The partial products depend on the secret scalars, so they are wiped on failure too, before
    // ret is looked at.
    mbedtls_platform_zeroize(R1, sizeof(R1));
    mbedtls_platform_zeroize(R2, sizeof(R2));
    if (ret != 0) return LibraryError(ret);
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointInvert(void* R) {
    LIB(P256Curve::Negate(Pt(R)));
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointCofactorMul(void*) {
    // P-256 has cofactor 1, so the multiplication would change nothing and the point can stay as
    // it is.
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::PointIsValid(void* R) {
    LIB(P256Curve::CheckPoint(Pt(R)));
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::ComputeW0(uint8_t* w0out, size_t* w0_len, const uint8_t* w0sin,
                                                    size_t w0sin_len) {
    // w0_len is the capacity on entry and 32 on return; on an error it keeps the caller's value.
    VerifyOrReturnError(*w0_len >= kP256_FE_Length, CHIP_ERROR_INVALID_ARGUMENT);
    // Goes through tempbn, which InitInternal must have set. The reduced value stays there until
    // the next use of tempbn or Clear.
    ReturnErrorOnFailure(FELoad(w0sin, w0sin_len, tempbn));
    ReturnErrorOnFailure(FEWrite(tempbn, w0out, *w0_len));
    *w0_len = kP256_FE_Length;
    return CHIP_NO_ERROR;
}

CHIP_ERROR Spake2p_P256_SHA256_HKDF_HMAC::ComputeL(uint8_t* Lout, size_t* L_len, const uint8_t* w1in,
                                                   size_t w1in_len) {
    VerifyOrReturnError(*L_len >= kP256_Point_Length, CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t w1_reduced[kP256_FE_Length];
    uint8_t point[P256Curve::kPoint];
    int ret = P256Curve::Reduce(w1_reduced, w1in, w1in_len);
    // L is w1 times the base point, for which the null argument stands. Only locals are used, so
    // unlike ComputeW0 this does not touch the context.
    if (ret == 0) ret = P256Curve::Multiply(point, nullptr, w1_reduced);
    // w1 is the secret behind L, so its reduced copy is wiped before either return.
    mbedtls_platform_zeroize(w1_reduced, sizeof(w1_reduced));
    if (ret != 0) return LibraryError(ret);
    Lout[0] = 0x04;
    memcpy(Lout + 1, point, sizeof(point));
    return CHIP_NO_ERROR;
}

}  // namespace Crypto
}  // namespace chip
