// The simulated network processor's crypto engine: the kit's AES, ECDSA, HMAC, SHA and wrap calls,
// computed with OpenSSL. A refusal (an unknown mode, a size the engine does not take, a key that
// does not unwrap or parse) answers SL_STATUS_FAIL and writes nothing.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "crypto_model.h"
#include "sim_nwp.h"

namespace sim_nwp_crypto {

// Built at first use, so that callers in other source files do not depend on the order in which
// statics are constructed.
Model& model() {
    static Model instance;
    return instance;
}

// The count goes up before the core is asked, so calls it refuses (an injected status, the
// processor down) are counted too. begun_ records that the command mutex was taken, which holds
// only after SL_STATUS_OK.
Command::Command(SimNwpCryptoCall call, const char* name) {
    model().calls[static_cast<size_t>(call)]++;
    status_ = sim_nwp_command_begin(name);
    begun_ = status_ == SL_STATUS_OK;
}

// Gives the mutex back on whichever return path the call takes. A refused command never took it,
// so it must not end it.
Command::~Command() {
    if (begun_) sim_nwp_command_end();
}

namespace {

// The processor's own device key: it never leaves the model.
constexpr uint8_t kDeviceKey[32] = {0x5d, 0x1e, 0x93, 0x07, 0xc4, 0x2a, 0x8f, 0x61, 0x0b, 0xe6, 0x3d,
                                    0x74, 0x98, 0x25, 0xaf, 0x4c, 0x12, 0xd7, 0x6e, 0x39, 0x80, 0xfb,
                                    0x57, 0xc2, 0x1a, 0x64, 0xe9, 0x03, 0xb8, 0x4d, 0x96, 0x2f};

using Bytes = std::vector<uint8_t>;

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// One AES pass without padding; false when OpenSSL refuses.
bool aes_run(const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* iv, bool encrypt, const uint8_t* in,
             size_t size, uint8_t* out) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, encrypt ? 1 : 0) != 1) return false;
    // Without this, encryption would append a padding block and decryption would try to strip one;
    // the result must be exactly as long as the input.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    int n = 0;
    int tail = 0;
    if (size > 0 && EVP_CipherUpdate(ctx.get(), out, &n, in, static_cast<int>(size)) != 1) return false;
    if (EVP_CipherFinal_ex(ctx.get(), out + n, &tail) != 1) return false;
    // n counts the bytes from the update and tail those from the final step; together they must
    // cover the whole input.
    return static_cast<size_t>(n + tail) == size;
}

// Rounds up to the next multiple: 33 with 16 gives 48, while 32 stays 32 and 0 stays 0.
size_t round_up(size_t size, size_t multiple) {
    return (size + multiple - 1) / multiple * multiple;
}

// The HMAC wrap's padded size: up to the mode's block size a multiple of 16, above it a multiple of
// the block size (zero bytes up to the block size leave an HMAC key's result unchanged).
size_t hmac_padded_size(size_t size, uint8_t hmac_mode) {
    const size_t block =
        (hmac_mode == SL_SI91X_HMAC_SHA_384 || hmac_mode == SL_SI91X_HMAC_SHA_512) ? 128 : 64;
    // With SHA-256 (block 64) a 20-byte key becomes 32 and a 70-byte key 128; with SHA-512 (block
    // 128) a 100-byte key becomes 112.
    return size <= block ? round_up(size, 16) : round_up(size, block);
}

// Reverses the AES-256-CBC step of sl_si91x_wrap with the same device key and the caller's IV. The
// size must be whole 16-byte blocks and not zero. The result still carries the zero padding, so a
// caller that needs the exact key cuts it to length.
bool unwrap(const uint8_t* wrapped, size_t size, const uint8_t* wrap_iv, Bytes& plain) {
    if (size == 0 || size % 16 != 0) return false;
    plain.assign(size, 0);
    return aes_run(EVP_aes_256_cbc(), kDeviceKey, wrap_iv, false, wrapped, size, plain.data());
}

// Any key size other than 16 or 24 bytes picks the 256-bit cipher, so the caller must have limited
// the size to 16, 24 or 32 beforehand. An unknown mode gives nullptr.
const EVP_CIPHER* aes_cipher(uint8_t mode, size_t key_size) {
    const int bits = static_cast<int>(key_size * 8);
    switch (mode) {
        case SL_SI91X_AES_CBC:
            return bits == 128 ? EVP_aes_128_cbc() : bits == 192 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
        case SL_SI91X_AES_ECB:
            return bits == 128 ? EVP_aes_128_ecb() : bits == 192 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
        case SL_SI91X_AES_CTR:
            return bits == 128 ? EVP_aes_128_ctr() : bits == 192 ? EVP_aes_192_ctr() : EVP_aes_256_ctr();
        default:
            return nullptr;
    }
}

// nullptr marks a mode that is not supported. sl_si91x_wrap relies on this too, to check the hash
// mode before it pads a key for HMAC.
const EVP_MD* hmac_md(uint8_t mode) {
    switch (mode) {
        case SL_SI91X_HMAC_SHA_1:
            return EVP_sha1();
        case SL_SI91X_HMAC_SHA_256:
            return EVP_sha256();
        case SL_SI91X_HMAC_SHA_384:
            return EVP_sha384();
        case SL_SI91X_HMAC_SHA_512:
            return EVP_sha512();
        default:
            return nullptr;
    }
}

const EVP_MD* sha_md(uint8_t mode) {
    switch (mode) {
        case SL_SI91X_SHA_1:
            return EVP_sha1();
        case SL_SI91X_SHA_256:
            return EVP_sha256();
        case SL_SI91X_SHA_384:
            return EVP_sha384();
        case SL_SI91X_SHA_512:
            return EVP_sha512();
        case SL_SI91X_SHA_224:
            return EVP_sha224();
        default:
            return nullptr;
    }
}

// Kept apart from sha_md and hmac_md because each call has its own mode constants and its own set
// of hashes; ECDSA takes neither SHA-1 nor SHA-224 here.
const EVP_MD* ecdsa_md(uint8_t mode) {
    switch (mode) {
        case SL_SI91X_ECDSA_SHA_256:
            return EVP_sha256();
        case SL_SI91X_ECDSA_SHA_384:
            return EVP_sha384();
        case SL_SI91X_ECDSA_SHA_512:
            return EVP_sha512();
        default:
            return nullptr;
    }
}

struct EcKeyFree {
    void operator()(EC_KEY* k) const { EC_KEY_free(k); }
};
using EcKey = std::unique_ptr<EC_KEY, EcKeyFree>;

// The curve's name and its private scalar's size; 0 for a curve the engine does not know.
int curve_nid(uint8_t curve_id, size_t* scalar_size) {
    switch (curve_id) {
        case SL_SI91X_ECC_SECP256R1:
            *scalar_size = 32;
            return NID_X9_62_prime256v1;
        case SL_SI91X_ECC_SECP224R1:
            *scalar_size = 28;
            return NID_secp224r1;
        default:
            // scalar_size is left as it was, so the caller must test for 0 before using it.
            return 0;
    }
}

// Builds a key pair from the big-endian private scalar, computing the public point as scalar times
// the curve's generator. Gives nullptr when OpenSSL fails or the scalar is out of range.
EcKey private_ec_key(int nid, const uint8_t* scalar, size_t size) {
    EcKey key(EC_KEY_new_by_curve_name(nid));
    if (!key) return nullptr;
    BIGNUM* d = BN_bin2bn(scalar, static_cast<int>(size), nullptr);
    const EC_GROUP* group = EC_KEY_get0_group(key.get());
    EC_POINT* q = EC_POINT_new(group);
    // A valid scalar lies between 1 and the group order minus 1. The chain stops at the first
    // failure, so the null tests must stay ahead of the calls that use d and q.
    bool ok = d != nullptr && q != nullptr && !BN_is_zero(d) && BN_cmp(d, EC_GROUP_get0_order(group)) < 0 &&
              EC_POINT_mul(group, q, d, nullptr, nullptr, nullptr) == 1 &&
              EC_KEY_set_private_key(key.get(), d) == 1 && EC_KEY_set_public_key(key.get(), q) == 1;
    // The key holds its own copies of the point and the scalar, so both temporaries are freed on
    // success and failure alike; the free functions accept null. The scalar is secret, hence the
    // clearing variant.
    EC_POINT_free(q);
    BN_clear_free(d);
    return ok ? std::move(key) : nullptr;
}

EcKey public_ec_key(int nid, const uint8_t* point, size_t size) {
    EcKey key(EC_KEY_new_by_curve_name(nid));
    if (!key) return nullptr;
    const EC_GROUP* group = EC_KEY_get0_group(key.get());
    EC_POINT* q = EC_POINT_new(group);
    // Decoding checks the encoding, and EC_KEY_check_key then checks that the point is a usable
    // public key on this curve.
    bool ok = q != nullptr && EC_POINT_oct2point(group, q, point, size, nullptr) == 1 &&
              EC_KEY_set_public_key(key.get(), q) == 1 && EC_KEY_check_key(key.get()) == 1;
    EC_POINT_free(q);
    return ok ? std::move(key) : nullptr;
}

// An empty message may come with a null pointer; the hash then gets the address of a dummy byte
// with size 0, which yields the digest of no data.
bool digest(const EVP_MD* md, const uint8_t* msg, size_t size, uint8_t* out, unsigned* out_size) {
    static const uint8_t empty = 0;
    return EVP_Digest(size > 0 ? msg : &empty, size, out, out_size, md, nullptr) == 1;
}

// c.signature_length works both ways: on entry it is the room in output, on success it becomes the
// length of the DER signature. With room for 70 bytes and a 71-byte signature the call fails and
// output stays untouched.
sl_status_t ecdsa_sign(sl_si91x_ecdsa_config_t& c, int nid, size_t scalar_size, uint8_t* output) {
    Bytes scalar;
    if (c.private_key == nullptr) return SL_STATUS_FAIL;
    if (c.key_config.key_type == SL_SI91X_WRAPPED_KEY) {
        // A wrapped scalar is 32 bytes for both curves: P-256 fills them, and the 28 bytes of
        // P-224 round up to two AES blocks.
        if (c.key_config.wrap_iv_mode != SL_SI91X_WRAP_IV_CBC_MODE || c.private_key_length != 32 ||
            !unwrap(c.private_key, 32, c.key_config.wrap_iv, scalar)) {
            return SL_STATUS_FAIL;
        }
        // Drops the padding at the end: for P-224 the last 4 of the 32 bytes go, for P-256 nothing
        // changes.
        scalar.resize(scalar_size);
    } else {
        if (c.private_key_length != scalar_size) return SL_STATUS_FAIL;
        scalar.assign(c.private_key, c.private_key + scalar_size);
    }
    EcKey key = private_ec_key(nid, scalar.data(), scalar.size());
    // The EC key has its own copy by now. Wiping here, ahead of the checks below, covers their
    // early returns as well.
    OPENSSL_cleanse(scalar.data(), scalar.size());
    const EVP_MD* md = ecdsa_md(c.sha_mode);
    uint8_t hash[EVP_MAX_MD_SIZE];
    unsigned hash_size = 0;
    if (!key || md == nullptr || !digest(md, c.msg, c.msg_length, hash, &hash_size)) return SL_STATUS_FAIL;
    ECDSA_SIG* sig = ECDSA_do_sign(hash, static_cast<int>(hash_size), key.get());
    if (sig == nullptr) return SL_STATUS_FAIL;
    // A null pointer makes i2d_ECDSA_SIG allocate the buffer itself, so it has to be released with
    // OPENSSL_free.
    unsigned char* der = nullptr;
    const int der_size = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    sl_status_t status = SL_STATUS_FAIL;
    if (der_size > 0 && static_cast<unsigned>(der_size) <= c.signature_length) {
        std::memcpy(output, der, static_cast<size_t>(der_size));
        status = SL_STATUS_OK;
    }
    OPENSSL_free(der);
    // The engine reports the signature's length in the record.
    if (status == SL_STATUS_OK) c.signature_length = static_cast<uint8_t>(der_size);
    return status;
}

// The status tells whether the check could be run, and output[0] tells its result: 1 for a
// matching signature, 0 otherwise. A signature that does not parse as DER is a 0 with
// SL_STATUS_OK, not a failure.
sl_status_t ecdsa_verify(const sl_si91x_ecdsa_config_t& c, int nid, size_t scalar_size, uint8_t* output) {
    // The key has the length of an uncompressed point, one format byte and two coordinates: 65
    // bytes for P-256, 57 for P-224.
    if (c.public_key == nullptr || c.signature == nullptr || c.public_key_length != 1 + 2 * scalar_size) {
        return SL_STATUS_FAIL;
    }
    EcKey key = public_ec_key(nid, c.public_key, c.public_key_length);
    const EVP_MD* md = ecdsa_md(c.sha_mode);
    uint8_t hash[EVP_MAX_MD_SIZE];
    unsigned hash_size = 0;
    if (!key || md == nullptr || !digest(md, c.msg, c.msg_length, hash, &hash_size)) return SL_STATUS_FAIL;
    // d2i_ECDSA_SIG advances the pointer it is given, so it works on a copy.
    const unsigned char* p = c.signature;
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, c.signature_length);
    output[0] = 0;
    if (sig != nullptr) {
        // ECDSA_do_verify answers 1 for valid, 0 for invalid and -1 for an error; comparing with 1
        // keeps an error from counting as valid.
        output[0] = ECDSA_do_verify(hash, static_cast<int>(hash_size), sig, key.get()) == 1 ? 1 : 0;
        ECDSA_SIG_free(sig);
    }
    return SL_STATUS_OK;
}

// The fault that tests switch on to make the engine answer wrongly. Atomic, so one thread can set
// it while another computes.
std::atomic<SimNwpCryptoFault> fault{SimNwpCryptoFault::None};

}  // namespace
}  // namespace sim_nwp_crypto

using namespace sim_nwp_crypto;

extern "C" sl_status_t sl_si91x_aes(sl_si91x_aes_config_t* config, uint8_t* output) {
    if (config == nullptr || output == nullptr) return SL_STATUS_NULL_POINTER;
    // Recorded ahead of any check but the null test, so tests also see the configuration of a
    // refused call. The copy is shallow: its message and IV pointers still lead to the caller's
    // buffers.
    model().last_aes = *config;
    const Command command(SimNwpCryptoCall::Aes, "sl_si91x_aes");
    if (!command.ok()) return command.status();
    const sl_si91x_aes_config_t& c = *config;
    const sl_si91x_aes_key_config_t& k = c.key_config;
    const size_t key_size = k.key_size;
    // Must come before aes_cipher, which takes any size it does not recognise for 256 bits.
    if (key_size != 16 && key_size != 24 && key_size != 32) return SL_STATUS_FAIL;
    const EVP_CIPHER* cipher = aes_cipher(c.aes_mode, key_size);
    // Whole blocks are required in CTR mode too, although the cipher itself could take any length.
    if (cipher == nullptr || c.msg_length > SL_SI91X_AES_MAX_MESSAGE_SIZE || c.msg_length % 16 != 0) {
        return SL_STATUS_FAIL;
    }
    if (c.encrypt_decrypt != SL_SI91X_AES_ENCRYPT && c.encrypt_decrypt != SL_SI91X_AES_DECRYPT)
        return SL_STATUS_FAIL;
    if (c.aes_mode != SL_SI91X_AES_ECB && c.iv == nullptr) return SL_STATUS_FAIL;
    if (c.msg_length > 0 && c.msg == nullptr) return SL_STATUS_FAIL;
    Bytes key(k.key_buffer, k.key_buffer + key_size);
    if (k.key_type == SL_SI91X_WRAPPED_KEY) {
        if (k.wrap_iv_mode != SL_SI91X_WRAP_IV_CBC_MODE ||
            !unwrap(k.key_buffer, key_size == 16 ? 16 : 32, k.wrap_iv, key)) {
            return SL_STATUS_FAIL;
        }
        key.resize(key_size);
    } else if (k.key_type != SL_SI91X_TRANSPARENT_KEY) {
        return SL_STATUS_FAIL;
    }
    // IdentityAes hands the message back unchanged, after the same argument checks as a real run.
    // memmove allows output to be the message buffer itself.
    const bool ok = fault.load() == SimNwpCryptoFault::IdentityAes
                        ? (std::memmove(output, c.msg, c.msg_length), true)
                        : aes_run(cipher, key.data(), c.aes_mode == SL_SI91X_AES_ECB ? nullptr : c.iv,
                                  c.encrypt_decrypt == SL_SI91X_AES_ENCRYPT, c.msg, c.msg_length, output);
    OPENSSL_cleanse(key.data(), key.size());
    return ok ? SL_STATUS_OK : SL_STATUS_FAIL;
}

extern "C" sl_status_t sl_si91x_ecdsa(sl_si91x_ecdsa_config_t* config, uint8_t* output) {
    if (config == nullptr || output == nullptr) return SL_STATUS_NULL_POINTER;
    // Taken before signing, so the record keeps the signature_length the caller passed in, not the
    // length that ecdsa_sign writes back.
    model().last_ecdsa = *config;
    const Command command(SimNwpCryptoCall::Ecdsa, "sl_si91x_ecdsa");
    if (!command.ok()) return command.status();
    size_t scalar_size = 0;
    const int nid = curve_nid(config->curve_id, &scalar_size);
    if (nid == 0 || (config->msg_length > 0 && config->msg == nullptr)) return SL_STATUS_FAIL;
    switch (config->ecdsa_operation) {
        case SL_SI91X_ECDSA_SIGN:
            return ecdsa_sign(*config, nid, scalar_size, output);
        case SL_SI91X_ECDSA_VERIFY: {
            const sl_status_t status = ecdsa_verify(*config, nid, scalar_size, output);
            // Changes only the result of a check that ran; a refused verification keeps its
            // failure status.
            if (status == SL_STATUS_OK && fault.load() == SimNwpCryptoFault::VerifyAlwaysTrue) output[0] = 1;
            return status;
        }
        default:
            return SL_STATUS_FAIL;
    }
}

extern "C" sl_status_t sl_si91x_hmac(sl_si91x_hmac_config_t* config, uint8_t* output) {
    if (config == nullptr || output == nullptr) return SL_STATUS_NULL_POINTER;
    model().last_hmac = *config;
    const Command command(SimNwpCryptoCall::Hmac, "sl_si91x_hmac");
    if (!command.ok()) return command.status();
    const sl_si91x_hmac_key_config_t& k = config->key_config;
    const EVP_MD* md = hmac_md(config->hmac_mode);
    if (md == nullptr || k.key == nullptr || k.key_size == 0 ||
        (config->msg_length > 0 && config->msg == nullptr)) {
        return SL_STATUS_FAIL;
    }
    Bytes key(k.key, k.key + k.key_size);
    // key_size is here the size of the wrapped form, which sl_si91x_wrap writes back into its
    // configuration when it pads for HMAC. The padding is not cut off, as the key's original
    // length is not passed in.
    if (k.key_type == SL_SI91X_WRAPPED_KEY) {
        // The wrapped form holds the key zero-padded, which up to the block size is the same HMAC key.
        if (k.wrap_iv_mode != SL_SI91X_WRAP_IV_CBC_MODE || !unwrap(k.key, k.key_size, k.wrap_iv, key)) {
            return SL_STATUS_FAIL;
        }
    } else if (k.key_type != SL_SI91X_TRANSPARENT_KEY) {
        return SL_STATUS_FAIL;
    }
    static const uint8_t empty = 0;
    unsigned size = 0;
    const bool ok =
        HMAC(md, key.data(), static_cast<int>(key.size()), config->msg_length > 0 ? config->msg : &empty,
             config->msg_length, output, &size) != nullptr;
    // Flips the lowest bit of the first byte, so 0xA4 becomes 0xA5: the length and status stay
    // right and only the value differs.
    if (ok && fault.load() == SimNwpCryptoFault::WrongDigest) output[0] ^= 0x01;
    OPENSSL_cleanse(key.data(), key.size());
    return ok ? SL_STATUS_OK : SL_STATUS_FAIL;
}

extern "C" sl_status_t sl_si91x_sha(uint8_t sha_mode, uint8_t* msg, uint16_t msg_length,
                                    uint8_t* digest_out) {
    // A missing message with a nonzero length is a null pointer error here, where the AES, ECDSA
    // and HMAC calls answer SL_STATUS_FAIL. It returns before the command begins, so it is neither
    // counted nor logged.
    if (digest_out == nullptr || (msg_length > 0 && msg == nullptr)) return SL_STATUS_NULL_POINTER;
    const Command command(SimNwpCryptoCall::Sha, "sl_si91x_sha");
    if (!command.ok()) return command.status();
    const EVP_MD* md = sha_md(sha_mode);
    unsigned size = 0;
    if (md == nullptr || !digest(md, msg, msg_length, digest_out, &size)) return SL_STATUS_FAIL;
    if (fault.load() == SimNwpCryptoFault::WrongDigest) digest_out[0] ^= 0x01;
    return SL_STATUS_OK;
}

extern "C" sl_status_t sl_si91x_wrap(sl_si91x_wrap_config_t* config, uint8_t* output) {
    if (config == nullptr || output == nullptr) return SL_STATUS_NULL_POINTER;
    model().last_wrap = *config;
    const Command command(SimNwpCryptoCall::Wrap, "sl_si91x_wrap");
    if (!command.ok()) return command.status();
    sl_si91x_wrap_config_t& c = *config;
    // Only a plain key can be wrapped. The size limit has to hold before key_size bytes are copied
    // out of key_buffer below.
    if (c.key_type != SL_SI91X_TRANSPARENT_KEY || c.wrap_iv_mode != SL_SI91X_WRAP_IV_CBC_MODE ||
        c.key_size == 0 || c.key_size > SL_SI91X_WRAP_KEY_BUFFER_SIZE) {
        return SL_STATUS_FAIL;
    }
    size_t wrapped_size = 0;
    if (c.padding == SL_SI91X_WRAP_PADDING_NONE) {
        // A 20-byte key takes 32 bytes, and a 32-byte key stays at 32.
        wrapped_size = round_up(c.key_size, 16);
    } else if (c.padding == SL_SI91X_WRAP_PADDING_HMAC && hmac_md(c.hmac_sha_mode) != nullptr) {
        wrapped_size = hmac_padded_size(c.key_size, c.hmac_sha_mode);
    } else {
        return SL_STATUS_FAIL;
    }
    // Checked again because padding can push a key that passed the first limit beyond the buffer
    // size.
    if (wrapped_size > SL_SI91X_WRAP_KEY_BUFFER_SIZE) return SL_STATUS_FAIL;
    // Zero-filled, so the bytes after the key are the padding.
    Bytes plain(wrapped_size, 0);
    std::memcpy(plain.data(), c.key_buffer, c.key_size);
    // Written to the caller's buffer by a copy that AddressSanitizer sees, so that a buffer too small
    // for the wrapped form shows in sanitized tests.
    Bytes wrapped(wrapped_size, 0);
    const bool ok =
        aes_run(EVP_aes_256_cbc(), kDeviceKey, c.wrap_iv, true, plain.data(), wrapped_size, wrapped.data());
    OPENSSL_cleanse(plain.data(), plain.size());
    if (!ok) return SL_STATUS_FAIL;
    std::memcpy(output, wrapped.data(), wrapped_size);
    // The caller passes this size on to sl_si91x_hmac: a 20-byte key reports 32. Without HMAC
    // padding key_size stays the true key length, which sl_si91x_aes expects, as it works out the
    // wrapped size itself.
    if (c.padding == SL_SI91X_WRAP_PADDING_HMAC) c.key_size = static_cast<uint32_t>(wrapped_size);
    return SL_STATUS_OK;
}

// Clears the counts, the recorded configurations, the random generator's state and the fault. The
// core's call log and injected statuses are separate and belong to sim_nwp_reset.
void sim_nwp_crypto_reset() {
    model() = Model{};
    fault = SimNwpCryptoFault::None;
    reset_trng();
}

// Includes calls the core or the engine refused, but not those turned away for a null pointer,
// which return before the Command is made.
unsigned sim_nwp_crypto_calls(SimNwpCryptoCall call) {
    return model().calls[static_cast<size_t>(call)];
}

// Returned by value, so a later call does not change it; its pointers are still the caller's and
// are good only while those buffers live.
sl_si91x_aes_config_t sim_nwp_crypto_last_aes() {
    return model().last_aes;
}
sl_si91x_ecdsa_config_t sim_nwp_crypto_last_ecdsa() {
    return model().last_ecdsa;
}
sl_si91x_hmac_config_t sim_nwp_crypto_last_hmac() {
    return model().last_hmac;
}
sl_si91x_wrap_config_t sim_nwp_crypto_last_wrap() {
    return model().last_wrap;
}

// Lets tests look inside a wrapped key without having the device key. The result includes the zero
// padding; an empty vector means the size was zero or not whole blocks, or the cipher failed.
std::vector<uint8_t> sim_nwp_crypto_unwrap(const uint8_t* wrapped, size_t size, const uint8_t wrap_iv[16]) {
    std::vector<uint8_t> plain;
    if (!unwrap(wrapped, size, wrap_iv, plain)) plain.clear();
    return plain;
}

// Stays in force for all later calls until it is set again or sim_nwp_crypto_reset returns it to
// None.
void sim_nwp_crypto_set_fault(SimNwpCryptoFault value) {
    fault = value;
}
