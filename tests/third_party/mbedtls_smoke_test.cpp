// Smoke test of the firmware's Mbed TLS: the library inside the firmware object, built with the
// firmware's configuration, reproduces published vectors through PSA Crypto and through the legacy
// interfaces the crypto glue calls, draws its randomness through the entropy hook, and writes a
// certificate request with an opaque PSA key that OpenSSL accepts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <mbedtls/ccm.h>
#include <mbedtls/cmac.h>
#include <mbedtls/hkdf.h>
#include <mbedtls/md.h>
#include <mbedtls/pk.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/sha256.h>
#include <mbedtls/x509_csr.h>
#include <psa/crypto.h>

#include <test_bytes.h>
#include <tovi_hal/tovi_hal_random.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

using test_bytes::Bytes;
using test_bytes::hex;

// Copies the text without its terminating zero, because the lengths passed to the library come
// from size(). An empty string gives an empty vector, which the SHA-256 test uses as its
// zero-length message.
Bytes bytes(const char* text) {
    return Bytes(text, text + strlen(text));
}

// Both ends are included: range(0x00, 0x0c) gives 13 bytes. The counter is wider than a byte so
// that a last value of 0xff still ends the loop instead of wrapping to 0.
Bytes range(uint8_t first, uint8_t last) {
    Bytes out;
    for (unsigned b = first; b <= last; ++b) out.push_back(static_cast<uint8_t>(b));
    return out;
}

// Brings up the random source and PSA Crypto before each test, and destroys every key made through
// its helpers afterwards, including when an ASSERT leaves the test early.
class MbedTls : public ::testing::Test {
  protected:
    void SetUp() override {
        // The entropy hook reads the random-number block, whose clock the HAL's start-up switches on.
        tovi_hal_random_init();
        // Has to follow the random-number start-up, since initialization seeds the PSA generator.
        // Repeating it for each test is allowed. If it fails, the fatal assertion keeps the test
        // body from running.
        ASSERT_EQ(psa_crypto_init(), PSA_SUCCESS);
    }

    void TearDown() override {
        // Destroying PSA_KEY_ID_NULL succeeds without effect, so an id recorded after a failed
        // import or generation does no harm here.
        for (psa_key_id_t id : keys_) psa_destroy_key(id);
    }

    // The usage flags and algorithm become the key's fixed policy, and later calls with the id
    // must match them. The key size is not set because PSA derives it from the material. EXPECT is
    // used since ASSERT cannot return from a non-void function; after a failure the caller gets
    // the null id.
    psa_key_id_t import(psa_key_type_t type, psa_key_usage_t usage, psa_algorithm_t alg,
                        const Bytes& material) {
        psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
        psa_set_key_type(&attributes, type);
        psa_set_key_usage_flags(&attributes, usage);
        psa_set_key_algorithm(&attributes, alg);
        psa_key_id_t id = PSA_KEY_ID_NULL;
        EXPECT_EQ(psa_import_key(&attributes, material.data(), material.size(), &id), PSA_SUCCESS);
        keys_.push_back(id);
        return id;
    }

    psa_key_id_t generate_p256(psa_key_usage_t usage, psa_algorithm_t alg) {
        psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
        psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1));
        // Unlike an import, generation has no material to take the size from, so it must be given.
        psa_set_key_bits(&attributes, 256);
        psa_set_key_usage_flags(&attributes, usage);
        psa_set_key_algorithm(&attributes, alg);
        psa_key_id_t id = PSA_KEY_ID_NULL;
        EXPECT_EQ(psa_generate_key(&attributes, &id), PSA_SUCCESS);
        keys_.push_back(id);
        return id;
    }

  private:
    std::vector<psa_key_id_t> keys_;
};

// RFC 6979 A.2.5: the P-256 key and the deterministic ECDSA-SHA-256 signature of "sample".
const char* const kRfc6979Private = "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";
// Uncompressed point: the 04 prefix, then 32 bytes of X and 32 of Y, 65 bytes in all. Both PSA and
// OpenSSL export this form, so the tests compare it directly.
const char* const kRfc6979Public =
    "04"
    "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
    "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299";
// Raw r followed by s, 32 bytes each, which is PSA's ECDSA signature format; it is not the DER
// form used inside certificates.
const char* const kRfc6979SampleSignature =
    "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716"
    "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8";

TEST_F(MbedTls, Sha256MatchesPublishedVectors) {
    struct Case {
        const char* message;
        const char* digest;
    };
    // The lengths exercise the padding. "abc" fits one 64-byte block; the second message has 56
    // bytes, and with the marker byte and the 8-byte length needs 65, so it spills into a second
    // block; the empty message hashes padding alone.
    const Case cases[] = {
        // FIPS 180-2 appendix B
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const Bytes message = bytes(c.message);
        uint8_t digest[32] = {};
        size_t length = 0;
        ASSERT_EQ(
            psa_hash_compute(PSA_ALG_SHA_256, message.data(), message.size(), digest, sizeof digest, &length),
            PSA_SUCCESS);
        EXPECT_EQ(Bytes(digest, digest + length), hex(c.digest));

        uint8_t legacy[32] = {};
        // The last argument, 0, selects SHA-256; 1 would select SHA-224.
        ASSERT_EQ(mbedtls_sha256(message.data(), message.size(), legacy, 0), 0);
        EXPECT_EQ(Bytes(legacy, legacy + 32), hex(c.digest));
    }
}

TEST_F(MbedTls, Pbkdf2HmacSha256MatchesPublishedVectors) {
    struct Case {
        const char* password;
        const char* salt;
        uint32_t iterations;
        const char* key;
    };
    // The key lengths cover whole and partial output blocks of 32 bytes: 64 bytes take two blocks,
    // 32 take one, and the last case's 40 take one block and 8 bytes of the next.
    const Case cases[] = {
        // RFC 7914 section 11
        {"passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
        // The RFC 6070 inputs with HMAC-SHA-256
        {"password", "salt", 4096, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        const Bytes password = bytes(c.password), salt = bytes(c.salt), expected = hex(c.key);

        psa_key_derivation_operation_t op = PSA_KEY_DERIVATION_OPERATION_INIT;
        ASSERT_EQ(psa_key_derivation_setup(&op, PSA_ALG_PBKDF2_HMAC(PSA_ALG_SHA_256)), PSA_SUCCESS);
        // The order of the inputs matters: the library accepts the cost first, then the salt, then
        // the password, and reports a bad state otherwise.
        ASSERT_EQ(psa_key_derivation_input_integer(&op, PSA_KEY_DERIVATION_INPUT_COST, c.iterations),
                  PSA_SUCCESS);
        ASSERT_EQ(
            psa_key_derivation_input_bytes(&op, PSA_KEY_DERIVATION_INPUT_SALT, salt.data(), salt.size()),
            PSA_SUCCESS);
        ASSERT_EQ(psa_key_derivation_input_bytes(&op, PSA_KEY_DERIVATION_INPUT_PASSWORD, password.data(),
                                                 password.size()),
                  PSA_SUCCESS);
        // The expected key decides how many bytes are requested, so a new case needs no separate
        // length.
        Bytes key(expected.size());
        ASSERT_EQ(psa_key_derivation_output_bytes(&op, key.data(), key.size()), PSA_SUCCESS);
        psa_key_derivation_abort(&op);
        EXPECT_EQ(key, expected);

        // A fresh zeroed buffer, so the PSA result cannot stand in for the legacy one.
        Bytes legacy(expected.size());
        ASSERT_EQ(mbedtls_pkcs5_pbkdf2_hmac_ext(MBEDTLS_MD_SHA256, password.data(), password.size(),
                                                salt.data(), salt.size(), c.iterations,
                                                static_cast<uint32_t>(legacy.size()), legacy.data()),
                  0);
        EXPECT_EQ(legacy, expected);
    }
}

TEST_F(MbedTls, HkdfSha256MatchesRfc5869Case1) {
    // Parentheses matter for ikm: they make 22 bytes of 0x0b, where braces would make a
    // two-element list. The salt has 13 bytes and the info 10.
    const Bytes ikm(22, 0x0b), salt = range(0x00, 0x0c), info = range(0xf0, 0xf9);
    const Bytes okm =
        hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");

    psa_key_derivation_operation_t op = PSA_KEY_DERIVATION_OPERATION_INIT;
    ASSERT_EQ(psa_key_derivation_setup(&op, PSA_ALG_HKDF(PSA_ALG_SHA_256)), PSA_SUCCESS);
    // The salt must be given before the secret, because the extract step keys its HMAC with the
    // salt and then feeds it the secret.
    ASSERT_EQ(psa_key_derivation_input_bytes(&op, PSA_KEY_DERIVATION_INPUT_SALT, salt.data(), salt.size()),
              PSA_SUCCESS);
    ASSERT_EQ(psa_key_derivation_input_bytes(&op, PSA_KEY_DERIVATION_INPUT_SECRET, ikm.data(), ikm.size()),
              PSA_SUCCESS);
    ASSERT_EQ(psa_key_derivation_input_bytes(&op, PSA_KEY_DERIVATION_INPUT_INFO, info.data(), info.size()),
              PSA_SUCCESS);
    // 42 bytes, so the expand step runs twice: 32 bytes from the first round and 10 from the
    // second.
    Bytes out(okm.size());
    ASSERT_EQ(psa_key_derivation_output_bytes(&op, out.data(), out.size()), PSA_SUCCESS);
    psa_key_derivation_abort(&op);
    EXPECT_EQ(out, okm);

    Bytes legacy(okm.size());
    // Does extract and expand in a single call, with the salt ahead of the input key material.
    ASSERT_EQ(mbedtls_hkdf(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), salt.data(), salt.size(), ikm.data(),
                           ikm.size(), info.data(), info.size(), legacy.data(), legacy.size()),
              0);
    EXPECT_EQ(legacy, okm);
}

TEST_F(MbedTls, AesCcmMatchesRfc3610Packet1AndRejectsATamperedTag) {
    // The 13-byte nonce leaves CCM a 2-byte length field, which limits a message to 65535 bytes.
    const Bytes key = range(0xc0, 0xcf), nonce = hex("00000003020100a0a1a2a3a4a5");
    const Bytes aad = range(0x00, 0x07), plaintext = range(0x08, 0x1e);
    const Bytes sealed = hex("588c979a61c663d2f066d0c2c0f989806d5f6b61dac38417e8d12cfdf926e0");
    // PSA_ALG_CCM alone means a 16-byte tag, while this vector has 8. The key's policy and both
    // calls must name this same shortened variant.
    const psa_algorithm_t alg = PSA_ALG_AEAD_WITH_SHORTENED_TAG(PSA_ALG_CCM, 8);
    psa_key_id_t id = import(PSA_KEY_TYPE_AES, PSA_KEY_USAGE_ENCRYPT | PSA_KEY_USAGE_DECRYPT, alg, key);

    // PSA appends the tag to the ciphertext: 23 bytes of plaintext plus 8 of tag make the 31 bytes
    // of the vector.
    Bytes out(sealed.size());
    size_t length = 0;
    ASSERT_EQ(psa_aead_encrypt(id, alg, nonce.data(), nonce.size(), aad.data(), aad.size(), plaintext.data(),
                               plaintext.size(), out.data(), out.size(), &length),
              PSA_SUCCESS);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + length), sealed);

    Bytes opened(plaintext.size());
    Bytes tampered = sealed;
    // The last byte belongs to the tag, so 0xe0 becomes 0xe1 while the ciphertext stays intact;
    // the refusal therefore comes from the tag comparison.
    tampered.back() ^= 0x01;
    EXPECT_EQ(psa_aead_decrypt(id, alg, nonce.data(), nonce.size(), aad.data(), aad.size(), tampered.data(),
                               tampered.size(), opened.data(), opened.size(), &length),
              PSA_ERROR_INVALID_SIGNATURE);

    // The legacy interface, as the crypto glue calls it.
    mbedtls_ccm_context ccm;
    mbedtls_ccm_init(&ccm);
    // The key length is in bits here, not bytes.
    ASSERT_EQ(mbedtls_ccm_setkey(&ccm, MBEDTLS_CIPHER_ID_AES, key.data(), 128), 0);
    Bytes cipher(plaintext.size()), tag(8);
    ASSERT_EQ(
        mbedtls_ccm_encrypt_and_tag(&ccm, plaintext.size(), nonce.data(), nonce.size(), aad.data(),
                                    aad.size(), plaintext.data(), cipher.data(), tag.data(), tag.size()),
        0);
    // The legacy call returns ciphertext and tag apart, so they are joined to match the PSA
    // layout.
    cipher.insert(cipher.end(), tag.begin(), tag.end());
    EXPECT_EQ(cipher, sealed);
    // The length covers the ciphertext only; the tag is read from offset 23 of the sealed bytes.
    // This is also the test's one successful decryption.
    ASSERT_EQ(
        mbedtls_ccm_auth_decrypt(&ccm, plaintext.size(), nonce.data(), nonce.size(), aad.data(), aad.size(),
                                 sealed.data(), opened.data(), sealed.data() + plaintext.size(), 8),
        0);
    EXPECT_EQ(opened, plaintext);
    mbedtls_ccm_free(&ccm);
}

TEST_F(MbedTls, AesCmacMatchesRfc4493Example2) {
    // The message is exactly one AES block, so CMAC takes its path for a complete last block,
    // without padding.
    const Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c"),
                message = hex("6bc1bee22e409f96e93d7e117393172a");
    const Bytes expected = hex("070a16b46b4d4144f79bdd9dd04a287c");
    psa_key_id_t id = import(PSA_KEY_TYPE_AES, PSA_KEY_USAGE_SIGN_MESSAGE, PSA_ALG_CMAC, key);

    uint8_t mac[16] = {};
    size_t length = 0;
    ASSERT_EQ(psa_mac_compute(id, PSA_ALG_CMAC, message.data(), message.size(), mac, sizeof mac, &length),
              PSA_SUCCESS);
    EXPECT_EQ(Bytes(mac, mac + length), expected);

    uint8_t legacy[16] = {};
    // CMAC is built on the bare block cipher, hence the ECB cipher type. The key length is again
    // in bits.
    ASSERT_EQ(mbedtls_cipher_cmac(mbedtls_cipher_info_from_type(MBEDTLS_CIPHER_AES_128_ECB), key.data(), 128,
                                  message.data(), message.size(), legacy),
              0);
    EXPECT_EQ(Bytes(legacy, legacy + 16), expected);
}

TEST_F(MbedTls, DeterministicEcdsaP256MatchesRfc6979) {
    // The deterministic variant derives its nonce from the key and the hash, so the signature can
    // be compared with a fixed vector.
    const psa_algorithm_t alg = PSA_ALG_DETERMINISTIC_ECDSA(PSA_ALG_SHA_256);
    psa_key_id_t id = import(PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1),
                             PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE | PSA_KEY_USAGE_EXPORT,
                             alg, hex(kRfc6979Private));

    uint8_t pub[65] = {};
    size_t length = 0;
    ASSERT_EQ(psa_export_public_key(id, pub, sizeof pub, &length), PSA_SUCCESS);
    EXPECT_EQ(Bytes(pub, pub + length), hex(kRfc6979Public));

    uint8_t exported[32] = {};
    ASSERT_EQ(psa_export_key(id, exported, sizeof exported, &length), PSA_SUCCESS);
    EXPECT_EQ(Bytes(exported, exported + length), hex(kRfc6979Private));

    const Bytes message = bytes("sample");
    uint8_t signature[64] = {};
    ASSERT_EQ(psa_sign_message(id, alg, message.data(), message.size(), signature, sizeof signature, &length),
              PSA_SUCCESS);
    EXPECT_EQ(Bytes(signature, signature + length), hex(kRfc6979SampleSignature));

    EXPECT_EQ(psa_verify_message(id, alg, message.data(), message.size(), signature, length), PSA_SUCCESS);
    const Bytes other = bytes("samplf");
    EXPECT_EQ(psa_verify_message(id, alg, other.data(), other.size(), signature, length),
              PSA_ERROR_INVALID_SIGNATURE);
}

// Key generation and randomized signatures need the random generator, seeded through the entropy hook.
TEST_F(MbedTls, GeneratedP256KeysSignVerifyAndAgree) {
    const psa_algorithm_t alg = PSA_ALG_ECDSA(PSA_ALG_SHA_256);
    psa_key_id_t id = generate_p256(PSA_KEY_USAGE_SIGN_HASH | PSA_KEY_USAGE_VERIFY_HASH, alg);

    uint8_t hash[32];
    // Any fixed pattern will do as the hash; the largest value is 31 * 7 = 217, which fits a byte.
    for (size_t i = 0; i < sizeof hash; ++i) hash[i] = static_cast<uint8_t>(i * 7);
    uint8_t first[64] = {}, second[64] = {};
    size_t first_length = 0, second_length = 0;
    ASSERT_EQ(psa_sign_hash(id, alg, hash, sizeof hash, first, sizeof first, &first_length), PSA_SUCCESS);
    ASSERT_EQ(psa_sign_hash(id, alg, hash, sizeof hash, second, sizeof second, &second_length), PSA_SUCCESS);
    // Same key and same hash, so only a fresh random nonce can make the signatures differ. Equal
    // ones would mean that the generator repeats itself.
    EXPECT_NE(Bytes(first, first + first_length), Bytes(second, second + second_length));
    EXPECT_EQ(psa_verify_hash(id, alg, hash, sizeof hash, first, first_length), PSA_SUCCESS);
    EXPECT_EQ(psa_verify_hash(id, alg, hash, sizeof hash, second, second_length), PSA_SUCCESS);
    // Byte 10 lies in r, the first 32 bytes of the signature; s stays as signed.
    first[10] ^= 0x40;
    EXPECT_EQ(psa_verify_hash(id, alg, hash, sizeof hash, first, first_length), PSA_ERROR_INVALID_SIGNATURE);

    psa_key_id_t a = generate_p256(PSA_KEY_USAGE_DERIVE, PSA_ALG_ECDH);
    psa_key_id_t b = generate_p256(PSA_KEY_USAGE_DERIVE, PSA_ALG_ECDH);
    uint8_t pub_a[65], pub_b[65], secret_ab[32], secret_ba[32];
    size_t len_a = 0, len_b = 0, len_ab = 0, len_ba = 0;
    ASSERT_EQ(psa_export_public_key(a, pub_a, sizeof pub_a, &len_a), PSA_SUCCESS);
    ASSERT_EQ(psa_export_public_key(b, pub_b, sizeof pub_b, &len_b), PSA_SUCCESS);
    EXPECT_NE(Bytes(pub_a, pub_a + len_a), Bytes(pub_b, pub_b + len_b));
    // Each side combines its own private key with the other's public point. The result is the
    // shared X coordinate, hence 32 bytes, and must be the same from both sides.
    ASSERT_EQ(psa_raw_key_agreement(PSA_ALG_ECDH, a, pub_b, len_b, secret_ab, sizeof secret_ab, &len_ab),
              PSA_SUCCESS);
    ASSERT_EQ(psa_raw_key_agreement(PSA_ALG_ECDH, b, pub_a, len_a, secret_ba, sizeof secret_ba, &len_ba),
              PSA_SUCCESS);
    EXPECT_EQ(len_ab, 32u);
    EXPECT_EQ(Bytes(secret_ab, secret_ab + len_ab), Bytes(secret_ba, secret_ba + len_ba));
}

// There is no file system for key storage on the chip: only volatile keys exist.
TEST_F(MbedTls, PersistentKeysAreRefused) {
    psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attributes, PSA_KEY_TYPE_AES);
    psa_set_key_usage_flags(&attributes, PSA_KEY_USAGE_ENCRYPT);
    psa_set_key_algorithm(&attributes, PSA_ALG_CCM);
    // Setting an id turns the default volatile lifetime into a persistent one; this line is what
    // makes the import ask for storage.
    psa_set_key_id(&attributes, mbedtls_svc_key_id_make(0, 7));
    // A valid AES-128 length, so the key size gives no reason for the refusal.
    const Bytes key(16, 0x11);
    psa_key_id_t id = PSA_KEY_ID_NULL;
    EXPECT_EQ(psa_import_key(&attributes, key.data(), key.size(), &id), PSA_ERROR_NOT_SUPPORTED);
}

// Frees the request on every way out of the test, including a failed ASSERT; freeing null is
// allowed. A copy would free the same request twice.
struct OpenSslRequest {
    X509_REQ* request = nullptr;
    ~OpenSslRequest() { X509_REQ_free(request); }
};

// A certificate request signed by an opaque PSA key, as the key store writes it, in both encodings;
// OpenSSL checks its structure and its signature.
TEST_F(MbedTls, CertificateRequestFromOpaqueKeyVerifiesWithOpenSsl) {
    psa_key_id_t id = import(PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1),
                             PSA_KEY_USAGE_SIGN_HASH | PSA_KEY_USAGE_SIGN_MESSAGE |
                                 PSA_KEY_USAGE_VERIFY_HASH | PSA_KEY_USAGE_VERIFY_MESSAGE,
                             PSA_ALG_ECDSA(PSA_ALG_SHA_256), hex(kRfc6979Private));

    mbedtls_pk_context pk;
    mbedtls_pk_init(&pk);
    // The context refers to the key by id and does not own it: freeing the context leaves the key
    // in place for TearDown to destroy.
    ASSERT_EQ(mbedtls_pk_setup_opaque(&pk, id), 0);
    mbedtls_x509write_csr csr;
    mbedtls_x509write_csr_init(&csr);
    ASSERT_EQ(mbedtls_x509write_csr_set_subject_name(&csr, "CN=tovi-test,O=Tovi"), 0);
    mbedtls_x509write_csr_set_md_alg(&csr, MBEDTLS_MD_SHA256);
    // The writer keeps a pointer to pk, so pk must stay alive until the last write below.
    mbedtls_x509write_csr_set_key(&csr, &pk);

    // DER is written at the end of the buffer; no random callback: PSA signs with its own generator.
    std::vector<unsigned char> buffer(2048);
    int der_length = mbedtls_x509write_csr_der(&csr, buffer.data(), buffer.size(), nullptr, nullptr);
    ASSERT_GT(der_length, 0);
    // Steps back from the end of the buffer: a 250-byte request would start at offset 2048 - 250 =
    // 1798.
    const unsigned char* der = buffer.data() + buffer.size() - der_length;

    std::vector<unsigned char> pem(2048);
    // Writes and signs the request a second time. The signatures are randomized, so the two
    // encodings are checked separately and not against each other.
    ASSERT_EQ(mbedtls_x509write_csr_pem(&csr, pem.data(), pem.size(), nullptr, nullptr), 0);
    mbedtls_x509write_csr_free(&csr);
    mbedtls_pk_free(&pk);

    const std::string pem_text(reinterpret_cast<const char*>(pem.data()));
    EXPECT_EQ(pem_text.rfind("-----BEGIN CERTIFICATE REQUEST-----\n", 0), 0u);

    OpenSslRequest from_der, from_pem;
    // The parser advances the pointer it is given, so a copy is passed. Ending at der + der_length
    // shows that the whole output was one request with nothing left over.
    const unsigned char* cursor = der;
    from_der.request = d2i_X509_REQ(nullptr, &cursor, der_length);
    ASSERT_NE(from_der.request, nullptr);
    EXPECT_EQ(cursor, der + der_length);
    // The memory BIO reads pem_text in place, so the string must outlive it. It is freed before
    // the assertion so that a failed parse does not leak it.
    BIO* bio = BIO_new_mem_buf(pem_text.data(), static_cast<int>(pem_text.size()));
    from_pem.request = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(from_pem.request, nullptr);

    for (X509_REQ* request : {from_der.request, from_pem.request}) {
        // A borrowed pointer that belongs to the request and must not be freed here.
        EVP_PKEY* key = X509_REQ_get0_pubkey(request);
        ASSERT_NE(key, nullptr);
        // Compared with 1 because errors can give negative values, which would count as true.
        EXPECT_EQ(X509_REQ_verify(request, key), 1);

        unsigned char* point = nullptr;
        // Allocates the encoded point for the caller, who has to release it with OPENSSL_free.
        // Matching the RFC key shows that the request carries the public half of the imported key.
        size_t point_length = EVP_PKEY_get1_encoded_public_key(key, &point);
        EXPECT_EQ(Bytes(point, point + point_length), hex(kRfc6979Public));
        OPENSSL_free(point);

        char subject[128] = {};
        X509_NAME_oneline(X509_REQ_get_subject_name(request), subject, sizeof subject);
        EXPECT_STREQ(subject, "/CN=tovi-test/O=Tovi");
    }
}

}  // namespace
