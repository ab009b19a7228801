// The crypto engine's HAL over the simulated network processor's engine, checked against published
// vectors (SP 800-38A, FIPS 180, RFC 2202 and RFC 4231) and, for ECDSA, against OpenSSL both ways.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <string>
#include <vector>

#include <fw_test.h>
#include <sim_nwp.h>
#include <sim_nwp_crypto.h>
#include <test_bytes.h>
#include <tovi_fixture.h>

#include <tovi_hal/tovi_hal_crypto.h>
#include <tovi_hal/tovi_hal_nwp.h>

using ::testing::HasSubstr;

namespace {

using test_bytes::Bytes;
using test_bytes::hex;
using test_bytes::to_hex;

// The length comes from strlen, so the terminating zero stays out of the bytes: "abc" becomes
// three bytes, which is the message the published digests are computed over.
Bytes text(const char* s) {
    return Bytes(s, s + strlen(s));
}

// Every part appears in text, in this order.
::testing::AssertionResult in_order(const std::string& text, const std::vector<std::string>& parts) {
    // Where the next search starts: just past the previous match. Two equal parts therefore need
    // two separate occurrences, and a part that appears only before the previous one counts as
    // missing.
    size_t at = 0;
    for (const std::string& part : parts) {
        const size_t found = text.find(part, at);
        if (found == std::string::npos) return ::testing::AssertionFailure() << "missing, in order: " << part;
        at = found + part.size();
    }
    return ::testing::AssertionSuccess();
}

// Runs a test body on the thread that run_in_thread provides, with both simulators reset and the
// processor held for the self-test user. The call counts and "last" records that tests read from
// the simulator therefore start afresh with each call. The resets come first so that the hold is
// taken on the simulator in its fresh state.
void in_firmware(std::function<void()> body) {
    tovi_test::run_in_thread([&] {
        sim_nwp_reset();
        sim_nwp_crypto_reset();
        // ASSERT returns from this lambda only. If the hold fails, the body is skipped, and so is
        // the release of a hold that was not obtained.
        ASSERT_EQ(tovi_hal_nwp_hold(ToviHalNwpUserCryptoSelfTest), 0u);
        body();
        // An ASSERT that fails inside the body returns from the body alone, so control still gets
        // here and the hold is given back.
        tovi_hal_nwp_release(ToviHalNwpUserCryptoSelfTest);
    });
}

// ---- AES: SP 800-38A, F.1 (ECB), F.2 (CBC), F.5 (CTR) ----

const char* const kPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52ef"
    "f69f2445df4f9b17ad2b417be66c3710";
// Two hex digits stand for one byte, so the three keys decode to 16, 24 and 32 bytes. The tests
// pass the decoded length on as the key size, which selects the AES variant.
const char* const kKey128 = "2b7e151628aed2a6abf7158809cf4f3c";
const char* const kKey192 = "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b";
const char* const kKey256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char* const kCbcIv = "000102030405060708090a0b0c0d0e0f";
// The starting counter block. It ends in ff, so the step to the second block already carries:
// ...fcfdfeff becomes ...fcfdff00. A counter that incremented only its last byte would go wrong
// from the second block on.
const char* const kCtrIv = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

// The plaintext is not part of a row because the rows share kPlain. The expected ciphertext stays
// as hex text, since the test compares it with the output of to_hex, and a mismatch then prints
// readable digits.
struct AesCase {
    const char* name;
    ToviHalCryptoAesMode mode;
    const char* key;
    const char* iv;  // nullptr for ECB
    const char* cipher;
};

// Three modes by three key sizes. The names cite the encryption examples, but each row is used in
// both directions, the second time with the ciphertext as input.
const AesCase kAesCases[] = {
    {"F.1.1 ECB-AES128", ToviHalCryptoAesModeECB, kKey128, nullptr,
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf43b1cd7f598ece23881b00e3ed030688"
     "7b0c785e27e8ad3f8223207104725dd4"},
    {"F.1.3 ECB-AES192", ToviHalCryptoAesModeECB, kKey192, nullptr,
     "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eefef7afd2270e2e60adce0ba2face6444e"
     "9a4b41ba738d6c72fb16691603c18e0e"},
    {"F.1.5 ECB-AES256", ToviHalCryptoAesModeECB, kKey256, nullptr,
     "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870b6ed21b99ca6f4f9f153e7b1beafed1d"
     "23304b7a39f9f3ff067d8d8f9e24ecc7"},
    {"F.2.1 CBC-AES128", ToviHalCryptoAesModeCBC, kKey128, kCbcIv,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e22229516"
     "3ff1caa1681fac09120eca307586e1a7"},
    {"F.2.3 CBC-AES192", ToviHalCryptoAesModeCBC, kKey192, kCbcIv,
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a571b242012fb7ae07fa9baac3df102e0"
     "08b0e27988598881d920a9e64f5615cd"},
    {"F.2.5 CBC-AES256", ToviHalCryptoAesModeCBC, kKey256, kCbcIv,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461"
     "b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {"F.5.1 CTR-AES128", ToviHalCryptoAesModeCTR, kKey128, kCtrIv,
     "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff5ae4df3edbd5d35e5b4f09020db03eab"
     "1e031dda2fbe03d1792170a0f3009cee"},
    {"F.5.3 CTR-AES192", ToviHalCryptoAesModeCTR, kKey192, kCtrIv,
     "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e941e36b26bd1ebc670d1bd1d665620abf7"
     "4f78a7f6d29809585a97daec58c6b050"},
    {"F.5.5 CTR-AES256", ToviHalCryptoAesModeCTR, kKey256, kCtrIv,
     "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c52b0930daa23de94ce87017ba2d84988d"
     "dfc9c58db67aada613c2dd08457941a6"},
};

TEST(HalCryptoAes, EncryptsAndDecryptsTheSp80038aVectors) {
    in_firmware([] {
        for (const AesCase& c : kAesCases) {
            SCOPED_TRACE(c.name);
            // The output has the size of the input: kPlain is 64 bytes, four whole blocks, and no
            // padding is added.
            Bytes key = hex(c.key), plain = hex(kPlain), cipher = hex(c.cipher), out(plain.size());
            // For ECB this is an empty vector whose data() need not be null. That is why the calls
            // below test c.iv again and pass an explicit nullptr.
            Bytes iv = c.iv ? hex(c.iv) : Bytes();
            ToviHalCryptoAes* aes =
                tovi_hal_crypto_aes_init(c.mode, key.data(), key.size(), ToviHalCryptoWrappingModeOff);
            ASSERT_TRUE(tovi_hal_crypto_aes_encrypt(aes, c.iv ? iv.data() : nullptr, plain.data(),
                                                    (uint16_t)plain.size(), out.data()));
            // This must come before the decryption, which writes into the same buffer.
            EXPECT_EQ(to_hex(out), c.cipher);
            // Decrypts the published ciphertext, not the result of the call above, so a wrong
            // encryption cannot hide or cause a failure here. One handle serves both directions,
            // and the IV is given again with each call.
            ASSERT_TRUE(tovi_hal_crypto_aes_decrypt(aes, c.iv ? iv.data() : nullptr, cipher.data(),
                                                    (uint16_t)cipher.size(), out.data()));
            EXPECT_EQ(to_hex(out), kPlain);
            tovi_hal_crypto_aes_deinit(aes);
        }
    });
}

// Edge lengths that pass the checks: nothing and the largest multiple of 16 under the limit.
TEST(HalCryptoAes, TakesAnEmptyInputAndThe1392ByteMaximum) {
    in_firmware([] {
        // 1392 is 87 times 16. The next multiple, 1408, is refused, as the crash cases at the end
        // of the file check.
        Bytes key = hex(kKey128), iv = hex(kCbcIv), in(1392, 0x5a), out(1392), back(1392);
        ToviHalCryptoAes* aes =
            tovi_hal_crypto_aes_init(ToviHalCryptoAesModeCBC, key.data(), 16, ToviHalCryptoWrappingModeOff);
        EXPECT_TRUE(tovi_hal_crypto_aes_encrypt(aes, iv.data(), in.data(), 0, out.data()));
        // One call was counted since the reset in in_firmware, so the empty input did go to the
        // engine and was not answered by the HAL alone. The count has to be read before the next
        // encryption raises it.
        EXPECT_EQ(sim_nwp_crypto_calls(SimNwpCryptoCall::Aes), 1u);
        ASSERT_TRUE(tovi_hal_crypto_aes_encrypt(aes, iv.data(), in.data(), 1392, out.data()));
        ASSERT_TRUE(tovi_hal_crypto_aes_decrypt(aes, iv.data(), out.data(), 1392, back.data()));
        // A round trip shows only that the two directions match each other at this length. That
        // the cipher itself is right rests on the published vectors above.
        EXPECT_EQ(back, in);
        tovi_hal_crypto_aes_deinit(aes);
    });
}

// ---- SHA: FIPS 180 examples ----

TEST(HalCryptoSha, DigestsMatchTheFips180Examples) {
    const char* const abc = "abc";
    // 56 bytes, chosen by the standard to spill over: with the padding byte and the 8-byte length
    // it needs 65 bytes, one more than a 64-byte block, so a second block holds only padding.
    const char* const m448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // The same idea for the 128-byte blocks of SHA-384 and SHA-512: 112 bytes plus the padding
    // byte and a 16-byte length make 129, which takes two blocks.
    const char* const m896 =
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnop"
        "q"
        "rstnopqrstu";
    struct Case {
        ToviHalCryptoShaMode mode;
        const char* msg;
        const char* digest;
    };
    // Static, so the lambda below can use the table without capturing it.
    static const Case cases[] = {
        {ToviHalCryptoShaModeSha1, abc, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {ToviHalCryptoShaModeSha1, m448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {ToviHalCryptoShaModeSha244, abc, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {ToviHalCryptoShaModeSha244, m448, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
        {ToviHalCryptoShaModeSha256, abc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {ToviHalCryptoShaModeSha256, m448,
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {ToviHalCryptoShaModeSha384, abc,
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {ToviHalCryptoShaModeSha384, m896,
         "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
        {ToviHalCryptoShaModeSha512, abc,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
         "454d4423643ce80e2a9ac94fa54ca49f"},
        {ToviHalCryptoShaModeSha512, m896,
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433a"
         "c7d329eeb6dd26545e96e55b874be909"},
    };
    in_firmware([] {
        for (const Case& c : cases) {
            // The messages repeat from mode to mode, so it takes both traces together to tell
            // which row failed.
            SCOPED_TRACE(c.msg);
            SCOPED_TRACE(c.mode);
            // The buffer is exactly as long as the expected digest: 40 hex digits give 20 bytes
            // for SHA-1. The size must match the mode, as a wrong one crashes instead of returning
            // false.
            Bytes msg = text(c.msg), digest(strlen(c.digest) / 2);
            ASSERT_TRUE(
                tovi_hal_crypto_sha(c.mode, msg.data(), (uint16_t)msg.size(), digest.data(), digest.size()));
            EXPECT_EQ(to_hex(digest), c.digest);
        }
    });
}

// ---- HMAC: RFC 2202 (SHA-1) and RFC 4231 (SHA-2) ----

struct HmacCase {
    const char* name;
    ToviHalCryptoHmacShaMode mode;
    // Held as bytes because some keys are raw fills such as twenty times 0x0b. The vector also
    // owns the storage that the HAL is pointed at while a handle is in use.
    Bytes key;
    Bytes data;
    const char* mac;
};

// The keys cover both ways HMAC treats a key. k1 (20 bytes) and k2 (4 bytes) are shorter than a
// block and get filled up, while k6 (131 bytes) is longer than the 64-byte and the 128-byte block
// and is hashed first.
std::vector<HmacCase> hmac_cases() {
    const Bytes k1(20, 0x0b), k2 = text("Jefe"), k6(131, 0xaa);
    const Bytes d1 = text("Hi There"), d2 = text("what do ya want for nothing?"),
                d6 = text("Test Using Larger Than Block-Size Key - Hash Key First");
    return {
        {"RFC 2202 case 1", ToviHalCryptoHmacShaModeSha1, k1, d1, "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"RFC 4231 case 1 SHA-256", ToviHalCryptoHmacShaModeSha256, k1, d1,
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"RFC 4231 case 2 SHA-256", ToviHalCryptoHmacShaModeSha256, k2, d2,
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"RFC 4231 case 6 SHA-256", ToviHalCryptoHmacShaModeSha256, k6, d6,
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"RFC 4231 case 1 SHA-384", ToviHalCryptoHmacShaModeSha384, k1, d1,
         "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
        {"RFC 4231 case 6 SHA-384", ToviHalCryptoHmacShaModeSha384, k6, d6,
         "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952"},
        {"RFC 4231 case 2 SHA-512", ToviHalCryptoHmacShaModeSha512, k2, d2,
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fd"
         "caeab1a34d4a6b4b636e070a38bce737"},
        {"RFC 4231 case 6 SHA-512", ToviHalCryptoHmacShaModeSha512, k6, d6,
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e52"
         "95e64f73f63f0aec8b915a985d786598"},
    };
}

TEST(HalCryptoHmac, DigestsMatchTheRfcVectors) {
    in_firmware([] {
        // The returned vector lives until the loop ends, so c.key outlasts the handle made from
        // it. That matters because the HAL passes on the caller's key pointer and does not copy
        // the key.
        for (HmacCase& c : hmac_cases()) {
            SCOPED_TRACE(c.name);
            // Sized from the expected MAC, since the digest call takes only the exact length of
            // its mode.
            Bytes mac(strlen(c.mac) / 2);
            ToviHalCryptoHmac* h =
                tovi_hal_crypto_hmac_init(c.mode, c.key.data(), c.key.size(), ToviHalCryptoWrappingModeOff);
            ASSERT_TRUE(tovi_hal_crypto_hmac_digest(h, c.data.data(), (uint16_t)c.data.size(), mac.data(),
                                                    mac.size()));
            EXPECT_EQ(to_hex(mac), c.mac);
            tovi_hal_crypto_hmac_deinit(h);
        }
    });
}

// An HMAC key wrapped by the processor (padded to its mode's rule) gives the same MAC as the plain
// key, for keys up to the block size.
TEST(HalCryptoHmac, AWrappedKeyGivesTheSameMacAsThePlainKey) {
    in_firmware([] {
        for (HmacCase& c : hmac_cases()) {
            // HMAC itself fills a key shorter than a block with zeros, so zero padding added by a
            // wrap does not alter the MAC. A key longer than a block is hashed first, and padding
            // would change that hash. The limit drops the three rows with the 131-byte key and
            // keeps five.
            if (c.key.size() > 64) continue;
            SCOPED_TRACE(c.name);
            // The HAL says how much room the wrapped form needs, for example 32 bytes for a
            // 20-byte SHA-1 key.
            Bytes wrapped(tovi_hal_crypto_hmac_wrapped_size((uint32_t)c.key.size(), c.mode));
            size_t wrapped_size = 0;
            ASSERT_TRUE(tovi_hal_crypto_hmac_wrap_key((uint32_t)c.key.size(), c.key.data(), c.mode,
                                                      wrapped.data(), &wrapped_size));
            ASSERT_EQ(wrapped_size, wrapped.size());
            // Text and pattern have the same length, so the only possible match is at position 0.
            // The check is that the wrapped form does not simply begin with the plain key.
            EXPECT_EQ(
                std::string((char*)wrapped.data(), c.key.size()).find((char*)c.key.data(), 0, c.key.size()),
                std::string::npos);
            Bytes mac(strlen(c.mac) / 2);
            // HMAC is given the wrapped length here. The AES and ECDSA calls differ: they keep
            // taking the length of the plain key even when the buffer holds the wrapped one.
            ToviHalCryptoHmac* h =
                tovi_hal_crypto_hmac_init(c.mode, wrapped.data(), wrapped_size, ToviHalCryptoWrappingModeOn);
            ASSERT_TRUE(tovi_hal_crypto_hmac_digest(h, c.data.data(), (uint16_t)c.data.size(), mac.data(),
                                                    mac.size()));
            EXPECT_EQ(to_hex(mac), c.mac);
            tovi_hal_crypto_hmac_deinit(h);
        }
    });
}

// ---- ECDSA against OpenSSL ----

struct Curve {
    const char* name;
    int nid;
    // Bytes in a private key. It also fixes the size of the public point, which is one format byte
    // and two coordinates: 57 bytes for P-224 and 65 for P-256.
    size_t scalar;
};
// The order matters: the refusal test takes kCurves[1] and passes the P-256 lengths 32 and 65 as
// fixed numbers.
const Curve kCurves[] = {{"P-224", NID_secp224r1, 28}, {"P-256", NID_X9_62_prime256v1, 32}};

// Pairs a HAL mode with the OpenSSL digest that matches it. The HAL takes the whole message, while
// OpenSSL's ECDSA calls take a finished hash, so both sides agree only if the pair names the same
// SHA. The digest is kept as a function because that is how OpenSSL hands it out.
struct ShaMode {
    ToviHalCryptoEcdsaMode mode;
    const EVP_MD* (*md)();
};
// The wrapped key test uses entry 0 as SHA-256, so that one has to stay first.
const ShaMode kEcdsaModes[] = {{ToviHalCryptoEcdsaModeSha256, EVP_sha256},
                               {ToviHalCryptoEcdsaModeSha384, EVP_sha384},
                               {ToviHalCryptoEcdsaModeSha512, EVP_sha512}};

// A key pair made by OpenSSL, with its raw private scalar and uncompressed public point.
struct OpenSslKey {
    // Owned by the struct and freed in the destructor. A copy would share this pointer, so each
    // object is built in place and not passed by value.
    EC_KEY* key;
    Bytes scalar;
    Bytes point;

    explicit OpenSslKey(const Curve& curve) : key(EC_KEY_new_by_curve_name(curve.nid)) {
        EC_KEY_generate_key(key);
        scalar.resize(curve.scalar);
        // The padded form always fills the given length, with zeros in front. Without it, a random
        // scalar whose top byte is zero would come out a byte short and no longer have the fixed
        // key size the HAL expects.
        BN_bn2binpad(EC_KEY_get0_private_key(key), scalar.data(), (int)scalar.size());
        point.resize(1 + 2 * curve.scalar);
        EC_POINT_point2oct(EC_KEY_get0_group(key), EC_KEY_get0_public_key(key), POINT_CONVERSION_UNCOMPRESSED,
                           point.data(), point.size(), nullptr);
    }
    ~OpenSslKey() { EC_KEY_free(key); }

    Bytes hash(const ShaMode& m, const Bytes& msg) const {
        // Room for the longest digest OpenSSL has, cut afterwards to the 32, 48 or 64 bytes that
        // were written.
        Bytes h(EVP_MAX_MD_SIZE);
        unsigned size = 0;
        EVP_Digest(msg.data(), msg.size(), h.data(), &size, m.md(), nullptr);
        h.resize(size);
        return h;
    }
    bool verifies(const ShaMode& m, const Bytes& msg, const Bytes& der) const {
        Bytes h = hash(m, msg);
        // ECDSA_verify returns 1 for a good signature, 0 for a bad one and -1 on an error. The
        // comparison with 1 keeps an error from counting as success.
        return ECDSA_verify(0, h.data(), (int)h.size(), der.data(), (int)der.size(), key) == 1;
    }
    Bytes sign(const ShaMode& m, const Bytes& msg) const {
        // ECDSA_size is the upper bound for the DER form. The real length varies from one
        // signature to the next, so the buffer is cut to what ECDSA_sign reports.
        Bytes h = hash(m, msg), der(ECDSA_size(key));
        unsigned size = 0;
        ECDSA_sign(0, h.data(), (int)h.size(), der.data(), &size, key);
        der.resize(size);
        return der;
    }
};

// Signs through a handle of its own and returns just the signature. key_size is the length of the
// plain scalar, also when the key buffer holds the wrapped form.
Bytes hal_sign(ToviHalCryptoEcdsaMode mode, Bytes& key, uint32_t key_size, ToviHalCryptoWrappingMode wrapping,
               Bytes& msg) {
    ToviHalCryptoEcdsa* e = tovi_hal_crypto_ecdsa_sign_init(mode, key.data(), key_size, wrapping);
    // Enough for both curves: on P-256 the DER form takes at most 72 bytes, a 2-byte header and
    // two integers of up to 35 bytes each.
    Bytes sig(80);
    // Goes in as the room available and comes back as the length written.
    size_t size = sig.size();
    // EXPECT is used because ASSERT cannot return from a function with a result. After a refusal
    // the handle is still freed and size keeps its 80, so the caller gets a signature that fails
    // to verify.
    EXPECT_TRUE(tovi_hal_crypto_ecdsa_sign(e, msg.data(), (uint16_t)msg.size(), sig.data(), &size));
    tovi_hal_crypto_ecdsa_deinit(e);
    sig.resize(size);
    return sig;
}

// Hands the result back unjudged, since callers expect true in one place and false in another.
// False covers both a signature that does not match and a refusal by the processor; only the log
// tells them apart.
bool hal_verify(ToviHalCryptoEcdsaMode mode, Bytes& point, Bytes& msg, Bytes& sig) {
    ToviHalCryptoEcdsa* e = tovi_hal_crypto_ecdsa_verify_init(mode, point.data(), (uint32_t)point.size());
    const bool ok =
        tovi_hal_crypto_ecdsa_verify(e, msg.data(), (uint16_t)msg.size(), sig.data(), (uint16_t)sig.size());
    tovi_hal_crypto_ecdsa_deinit(e);
    return ok;
}

TEST(HalCryptoEcdsa, SignaturesVerifyWithOpenSslAndOpenSslSignaturesVerifyThroughTheHal) {
    in_firmware([] {
        Bytes msg =
            text("a message of the key store, longer than one hash block to be sure of it ............");
        for (const Curve& curve : kCurves) {
            OpenSslKey key(curve);
            for (const ShaMode& m : kEcdsaModes) {
                SCOPED_TRACE(std::string(curve.name) + " mode " + std::to_string(m.mode));
                // Each direction is checked against OpenSSL. Signing and verifying through the HAL
                // alone would also pass if both sides made the same mistake.
                Bytes ours =
                    hal_sign(m.mode, key.scalar, (uint32_t)curve.scalar, ToviHalCryptoWrappingModeOff, msg);
                EXPECT_TRUE(key.verifies(m, msg, ours));
                Bytes theirs = key.sign(m, msg);
                EXPECT_TRUE(hal_verify(m.mode, key.point, msg, theirs));

                // One bit changes, 'a' (0x61) to 0x60, while the signature stays well formed. The
                // false result must then come from the hash and not from parsing.
                Bytes other = msg;
                other[0] ^= 1;
                EXPECT_FALSE(hal_verify(m.mode, key.point, other, theirs));
            }
        }
        // A mismatch is logged at debug level and without a code, unlike a refusal by the
        // processor, which gives an error line with its status.
        EXPECT_THAT(tovi_test::log_text(), HasSubstr("[D][Crypto] \x1b[0mFailed to verify data\r\n"));
    });
}

// A private key stored wrapped (32 bytes on both curves) signs as the plain key does.
TEST(HalCryptoEcdsa, AWrappedPrivateKeySignsOnBothCurves) {
    in_firmware([] {
        Bytes msg = text("wrapped");
        for (const Curve& curve : kCurves) {
            SCOPED_TRACE(curve.name);
            OpenSslKey key(curve);
            // 28 bytes are padded to 32, and 32 stay as they are.
            Bytes wrapped(tovi_hal_crypto_wrapped_size((uint32_t)curve.scalar));
            ASSERT_EQ(wrapped.size(), 32u);
            ASSERT_TRUE(tovi_hal_crypto_wrap_key((uint32_t)curve.scalar, key.scalar.data(), wrapped.data()));
            Bytes sig = hal_sign(ToviHalCryptoEcdsaModeSha256, wrapped, (uint32_t)curve.scalar,
                                 ToviHalCryptoWrappingModeOn, msg);
            EXPECT_TRUE(key.verifies(kEcdsaModes[0], msg, sig));
            // OpenSSL did the verification, so the last ECDSA record is still the one from
            // signing.
            const sl_si91x_ecdsa_config_t seen = sim_nwp_crypto_last_ecdsa();
            EXPECT_EQ(seen.private_key_length, 32u);
            EXPECT_EQ(seen.key_config.key_type, (uint32_t)SL_SI91X_WRAPPED_KEY);
            // The curve has to follow from the plain length given to the HAL, 28 or 32, because
            // the wrapped length is 32 for both curves and cannot tell them apart.
            EXPECT_EQ(seen.curve_id, curve.scalar == 28 ? 14 : 7);
        }
    });
}

// ---- Key wrapping ----

TEST(HalCryptoWrap, WrappedSizesFollowThePaddingRules) {
    struct Case {
        uint32_t size;
        ToviHalCryptoHmacShaMode mode;
        // Size of the key wrapped for HMAC. Several rows sit on or just past a boundary: with
        // SHA-256, 64 stays 64 but 65 becomes 128, and with SHA-512, 128 stays but 129 becomes
        // 256.
        size_t hmac;
        // Size of the same key wrapped without an HMAC rule, which rounds up to a multiple of 16:
        // 65 gives 80, and 961 gives 976.
        size_t plain;
    };
    static const Case cases[] = {
        {20, ToviHalCryptoHmacShaModeSha1, 32, 32},       {64, ToviHalCryptoHmacShaModeSha256, 64, 64},
        {65, ToviHalCryptoHmacShaModeSha256, 128, 80},    {24, ToviHalCryptoHmacShaModeSha384, 32, 32},
        {128, ToviHalCryptoHmacShaModeSha512, 128, 128},  {129, ToviHalCryptoHmacShaModeSha512, 256, 144},
        {961, ToviHalCryptoHmacShaModeSha256, 1024, 976},
    };
    in_firmware([] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.size);
            EXPECT_EQ(tovi_hal_crypto_hmac_wrapped_size(c.size, c.mode), c.hmac);
            EXPECT_EQ(tovi_hal_crypto_wrapped_size(c.size), c.plain);
            // The processor agrees.
            Bytes key(c.size, 0x42), out(c.hmac);
            // Starts at zero, so the value compared below must have been written by the wrap. This
            // sets the size the HAL predicts against the size that comes back from a real wrap.
            size_t reported = 0;
            ASSERT_TRUE(tovi_hal_crypto_hmac_wrap_key(c.size, key.data(), c.mode, out.data(), &reported));
            EXPECT_EQ(reported, c.hmac);
        }
    });
}

// A 24-byte AES key wraps to 32 bytes, and the wrapped form decrypts what the plain key encrypted.
TEST(HalCryptoWrap, AWrappedAesKeyDecryptsWhatThePlainKeyEncrypted) {
    in_firmware([] {
        Bytes key = hex(kKey192), iv = hex(kCbcIv), plain = hex(kPlain), cipher(64), back(64);
        // Eight bytes longer than the wrapped key and filled with 0xEE, so a write past byte 31
        // shows up in wrapped[32].
        Bytes wrapped(40, 0xEE);
        ASSERT_TRUE(tovi_hal_crypto_wrap_key(24, key.data(), wrapped.data()));
        EXPECT_EQ(wrapped[32], 0xEE) << "the wrap wrote past 32 bytes";
        EXPECT_NE(Bytes(wrapped.begin(), wrapped.begin() + 24), key);
        // Undoing the wrap with the IV it used gives the 24 key bytes followed by 8 zeros, which
        // is what resize(32) builds here. So the padding is zeros and sits at the end.
        EXPECT_EQ(sim_nwp_crypto_unwrap(wrapped.data(), 32, sim_nwp_crypto_last_wrap().wrap_iv), [&] {
            Bytes k = key;
            k.resize(32);
            return k;
        }());

        ToviHalCryptoAes* enc =
            tovi_hal_crypto_aes_init(ToviHalCryptoAesModeCBC, key.data(), 24, ToviHalCryptoWrappingModeOff);
        ASSERT_TRUE(tovi_hal_crypto_aes_encrypt(enc, iv.data(), plain.data(), 64, cipher.data()));
        // The size stays 24 although the buffer holds 32 bytes. It names the AES variant, and 32
        // would select AES-256.
        ToviHalCryptoAes* dec = tovi_hal_crypto_aes_init(ToviHalCryptoAesModeCBC, wrapped.data(), 24,
                                                         ToviHalCryptoWrappingModeOn);
        ASSERT_TRUE(tovi_hal_crypto_aes_decrypt(dec, iv.data(), cipher.data(), 64, back.data()));
        EXPECT_EQ(back, plain);
        // The plain encryption ran first, so the latest record belongs to the decryption with the
        // wrapped key.
        const sl_si91x_aes_config_t seen = sim_nwp_crypto_last_aes();
        EXPECT_EQ(seen.key_config.key_type, (uint32_t)SL_SI91X_WRAPPED_KEY);
        EXPECT_EQ(seen.key_config.key_size, 24u);
        // All 32 bytes must reach the processor, even though key_size says 24; the last eight are
        // part of the wrapped form.
        EXPECT_EQ(Bytes(seen.key_config.key_buffer, seen.key_config.key_buffer + 32),
                  Bytes(wrapped.begin(), wrapped.begin() + 32));
        // The IV used for wrapping must be sent along again, or the processor would recover a
        // different key.
        EXPECT_EQ(memcmp(seen.key_config.wrap_iv, sim_nwp_crypto_last_wrap().wrap_iv, 16), 0);
        tovi_hal_crypto_aes_deinit(enc);
        tovi_hal_crypto_aes_deinit(dec);
    });
}

// The processor's refusals of a wrap (busy; a key of no bytes; an HMAC key whose padded form passes
// its 1400-byte buffer) are returned with the log line, and the system keeps running.
TEST(HalCryptoWrap, ARefusedWrapIsReturnedNotFatal) {
    in_firmware([] {
        Bytes key(1399, 0x11), out(1536);
        size_t size = 0;
        // The last argument limits the injected status to one call, so the failures further down
        // are the simulated processor's own answers.
        sim_nwp_inject_status("sl_si91x_wrap", SL_STATUS_TIMEOUT, 1);
        EXPECT_FALSE(tovi_hal_crypto_wrap_key(16, key.data(), out.data()));
        EXPECT_THAT(tovi_test::log_text(),
                    HasSubstr("[E][Crypto] \x1b[0mFailed to wrap key: 0x00000007\r\n"));
        EXPECT_FALSE(tovi_hal_crypto_wrap_key(0, key.data(), out.data()));
        EXPECT_FALSE(tovi_hal_crypto_hmac_wrap_key(1399, key.data(), ToviHalCryptoHmacShaModeSha256,
                                                   out.data(), &size));
        // The refused wrap left the caller's size as it was.
        EXPECT_EQ(size, 0u);
        // An ordinary wrap still works after three refusals, so none of them left the HAL stuck.
        EXPECT_TRUE(tovi_hal_crypto_wrap_key(16, key.data(), out.data()));
    });
}

// ---- What the HAL hands the kit ----

TEST(HalCryptoRecords, ModesMapToKitCodesAndOnlyWrappedKeysCarryTheWrapType) {
    in_firmware([] {
        Bytes key(32, 1), iv(16, 2), in(16, 3), out(16);
        const ToviHalCryptoAesMode aes_modes[] = {ToviHalCryptoAesModeCBC, ToviHalCryptoAesModeECB,
                                                  ToviHalCryptoAesModeCTR};
        for (ToviHalCryptoAesMode mode : aes_modes) {
            ToviHalCryptoAes* aes =
                tovi_hal_crypto_aes_init(mode, key.data(), 16, ToviHalCryptoWrappingModeOff);
            ASSERT_TRUE(tovi_hal_crypto_aes_encrypt(aes, iv.data(), in.data(), 16, out.data()));
            const sl_si91x_aes_config_t seen = sim_nwp_crypto_last_aes();
            // Each kit code is the HAL's value plus one. Reordering the HAL's enum would therefore
            // send the wrong mode to the processor.
            EXPECT_EQ(seen.aes_mode, mode + 1);
            EXPECT_EQ(seen.encrypt_decrypt, SL_SI91X_AES_ENCRYPT);
            EXPECT_EQ(seen.key_config.key_type, (uint32_t)SL_SI91X_TRANSPARENT_KEY);
            EXPECT_EQ(seen.key_config.key_slot, 0);
            tovi_hal_crypto_aes_deinit(aes);
        }
        // Relies on the HMAC modes being numbered from 0 without gaps, in the order SHA-1,
        // SHA-256, SHA-384, SHA-512. The MAC sizes chosen below follow that order.
        for (int mode = 0; mode <= ToviHalCryptoHmacShaModeSha512; ++mode) {
            ToviHalCryptoHmac* h = tovi_hal_crypto_hmac_init((ToviHalCryptoHmacShaMode)mode, key.data(), 32,
                                                             ToviHalCryptoWrappingModeOff);
            Bytes mac(mode == 0 ? 20 : mode == 1 ? 32 : mode == 2 ? 48 : 64);
            ASSERT_TRUE(tovi_hal_crypto_hmac_digest(h, in.data(), 16, mac.data(), mac.size()));
            const sl_si91x_hmac_config_t seen = sim_nwp_crypto_last_hmac();
            EXPECT_EQ(seen.hmac_mode, mode + 1);
            // Since the pointer itself is handed on, a caller must keep the key buffer alive and
            // unchanged for as long as the handle is used.
            EXPECT_EQ(seen.key_config.key, key.data()) << "the key is passed, not copied";
            EXPECT_EQ(seen.key_config.key_type, (uint32_t)SL_SI91X_TRANSPARENT_KEY);
            tovi_hal_crypto_hmac_deinit(h);
        }
        // The room in the signature buffer goes to the kit as its low byte.
        Bytes scalar(32, 0);
        // The scalar is big-endian, so setting the last byte makes the private key the number 7, a
        // valid one on P-256.
        scalar[31] = 7;
        ToviHalCryptoEcdsa* e = tovi_hal_crypto_ecdsa_sign_init(ToviHalCryptoEcdsaModeSha384, scalar.data(),
                                                                32, ToviHalCryptoWrappingModeOff);
        // 0x148 is 328 bytes, whose low byte is 0x48, or 72. That is just the longest P-256
        // signature, so the signing still succeeds with the shortened value.
        Bytes sig(0x148);
        size_t room = sig.size();
        ASSERT_TRUE(tovi_hal_crypto_ecdsa_sign(e, in.data(), 16, sig.data(), &room));
        EXPECT_EQ(sim_nwp_crypto_last_ecdsa().signature_length, 0x48);
        EXPECT_EQ(sim_nwp_crypto_last_ecdsa().sha_mode, 2);
        EXPECT_EQ(sim_nwp_crypto_last_ecdsa().key_config.key_type, (uint32_t)SL_SI91X_TRANSPARENT_KEY);
        EXPECT_LE(room, 72u);
        tovi_hal_crypto_ecdsa_deinit(e);
    });
}

// ---- Refusals of the processor: false and one Error line ----

TEST(HalCryptoFailures, AProcessorRefusalIsFalseWithItsLogLine) {
    in_firmware([] {
        Bytes key(32, 1), iv(16, 2), in(16, 3), out(64);
        ToviHalCryptoAes* aes =
            tovi_hal_crypto_aes_init(ToviHalCryptoAesModeCBC, key.data(), 32, ToviHalCryptoWrappingModeOff);
        // Two uses, one for the encryption and one for the decryption. The two log lines show
        // which direction failed.
        sim_nwp_inject_status("sl_si91x_aes", 0x1234, 2);
        EXPECT_FALSE(tovi_hal_crypto_aes_encrypt(aes, iv.data(), in.data(), 16, out.data()));
        EXPECT_FALSE(tovi_hal_crypto_aes_decrypt(aes, iv.data(), in.data(), 16, out.data()));
        tovi_hal_crypto_aes_deinit(aes);

        sim_nwp_inject_status("sl_si91x_sha", 0xB36, 1);
        EXPECT_FALSE(tovi_hal_crypto_sha(ToviHalCryptoShaModeSha256, in.data(), 16, out.data(), 32));

        ToviHalCryptoHmac* h = tovi_hal_crypto_hmac_init(ToviHalCryptoHmacShaModeSha256, key.data(), 32,
                                                         ToviHalCryptoWrappingModeOff);
        sim_nwp_inject_status("sl_si91x_hmac", 7, 1);
        EXPECT_FALSE(tovi_hal_crypto_hmac_digest(h, in.data(), 16, out.data(), 32));
        tovi_hal_crypto_hmac_deinit(h);

        OpenSslKey pair(kCurves[1]);
        ToviHalCryptoEcdsa* s = tovi_hal_crypto_ecdsa_sign_init(
            ToviHalCryptoEcdsaModeSha256, pair.scalar.data(), 32, ToviHalCryptoWrappingModeOff);
        size_t room = out.size();
        sim_nwp_inject_status("sl_si91x_ecdsa", 7, 1);
        EXPECT_FALSE(tovi_hal_crypto_ecdsa_sign(s, in.data(), 16, out.data(), &room));
        // After a refusal the length still holds the room that was passed in, so only the return
        // value tells the caller that there is no signature.
        EXPECT_EQ(room, out.size());
        tovi_hal_crypto_ecdsa_deinit(s);
        ToviHalCryptoEcdsa* v =
            tovi_hal_crypto_ecdsa_verify_init(ToviHalCryptoEcdsaModeSha256, pair.point.data(), 65);
        // The status is injected, so the content of the eight signature bytes does not matter. All
        // eight digits of the code are set, to check that the log prints the full 32 bits.
        sim_nwp_inject_status("sl_si91x_ecdsa", 0xABCDEF01, 1);
        EXPECT_FALSE(tovi_hal_crypto_ecdsa_verify(v, in.data(), 16, out.data(), 8));
        tovi_hal_crypto_ecdsa_deinit(v);

        // The texts are listed in the order of the calls above, so this checks both that each
        // refusal logged its line and that the lines came in sequence.
        EXPECT_TRUE(in_order(tovi_test::log_text(),
                             {
                                 "[E][Crypto] \x1b[0mAES encryption failed, Error Code : 0x00001234\r\n",
                                 "[E][Crypto] \x1b[0mAES decryption failed, Error Code : 0x00001234\r\n",
                                 "[E][Crypto] \x1b[0mFailed, Error Code : 0x00000B36\r\n",
                                 "[E][Crypto] \x1b[0mFailed to compute HMAC\r\n",
                                 "[E][Crypto] \x1b[0mFailed to sign data\r\n",
                                 "[E][Crypto] \x1b[0mFailed to verify data, Error Code : 0xABCDEF01\r\n",
                             }));
    });
}

// ---- Programming errors crash ----

TEST(HalCryptoDeathTest, ProgrammingErrorsCrashWithTheirTexts) {
    // Static, so the lambdas below can reach the buffers without a capture; only then do they
    // convert to plain function pointers. buf holds 1408 bytes, enough for the longest AES length
    // tried here.
    static uint8_t key[64], buf[1408], iv[16];
    struct Case {
        const char* name;
        void (*call)();
        // Text expected from the crash. It separates the kinds of check, so a case that dies at a
        // different kind of check than intended does not pass.
        const char* text;
    };
    static const Case cases[] = {
        {"AES key of 20 bytes",
         [] { tovi_hal_crypto_aes_init(ToviHalCryptoAesModeECB, key, 20, ToviHalCryptoWrappingModeOff); },
         "Invalid key size"},
        {"AES input of 15 bytes",
         [] {
             auto* a =
                 tovi_hal_crypto_aes_init(ToviHalCryptoAesModeECB, key, 16, ToviHalCryptoWrappingModeOff);
             tovi_hal_crypto_aes_encrypt(a, nullptr, buf, 15, buf);
         },
         "tovi_assert failed"},
        {"AES input of 1400 bytes",
         [] {
             auto* a =
                 tovi_hal_crypto_aes_init(ToviHalCryptoAesModeECB, key, 16, ToviHalCryptoWrappingModeOff);
             // 1400 is over the largest accepted length and also no multiple of 16, as it is 87.5
             // blocks.
             tovi_hal_crypto_aes_encrypt(a, nullptr, buf, 1400, buf);
         },
         "tovi_assert failed"},
        {"AES input of 1408 bytes",
         [] {
             auto* a =
                 tovi_hal_crypto_aes_init(ToviHalCryptoAesModeECB, key, 16, ToviHalCryptoWrappingModeOff);
             // 1408 is 88 whole blocks, so only the upper limit can refuse it. This case goes
             // through decryption, which shows that the limit holds there too.
             tovi_hal_crypto_aes_decrypt(a, nullptr, buf, 1408, buf);
         },
         "tovi_assert failed"},
        {"CBC without an IV",
         [] {
             auto* a =
                 tovi_hal_crypto_aes_init(ToviHalCryptoAesModeCBC, key, 16, ToviHalCryptoWrappingModeOff);
             // ECB accepts a null IV, as the vector test shows, so this check depends on the mode
             // of the handle.
             tovi_hal_crypto_aes_encrypt(a, nullptr, buf, 16, buf);
         },
         "tovi_check failed"},
        {"CTR without an IV",
         [] {
             auto* a =
                 tovi_hal_crypto_aes_init(ToviHalCryptoAesModeCTR, key, 16, ToviHalCryptoWrappingModeOff);
             tovi_hal_crypto_aes_encrypt(a, nullptr, buf, 16, buf);
         },
         "tovi_check failed"},
        {"ECDSA private key of 24 bytes",
         [] {
             // 24 bytes is a valid AES key length but fits neither curve, which take 28 or 32.
             tovi_hal_crypto_ecdsa_sign_init(ToviHalCryptoEcdsaModeSha256, key, 24,
                                             ToviHalCryptoWrappingModeOff);
         },
         "Invalid key size"},
        {"ECDSA public key of 64 bytes",
         [] { tovi_hal_crypto_ecdsa_verify_init(ToviHalCryptoEcdsaModeSha256, key, 64); },
         "Invalid key size"},
        {"ECDSA sign without a length",
         [] {
             auto* e = tovi_hal_crypto_ecdsa_sign_init(ToviHalCryptoEcdsaModeSha256, key, 32,
                                                       ToviHalCryptoWrappingModeOff);
             tovi_hal_crypto_ecdsa_sign(e, buf, 16, buf, nullptr);
         },
         "tovi_check failed"},
        {"ECDSA verify with a signing handle",
         [] {
             auto* e = tovi_hal_crypto_ecdsa_sign_init(ToviHalCryptoEcdsaModeSha256, key, 32,
                                                       ToviHalCryptoWrappingModeOff);
             // A handle is good only for the operation it was made for.
             tovi_hal_crypto_ecdsa_verify(e, buf, 16, buf, 8);
         },
         "tovi_check failed"},
        {"ECDSA deinit of nothing", [] { tovi_hal_crypto_ecdsa_deinit(nullptr); }, "tovi_check failed"},
        {"HMAC-SHA-1 into 32 bytes",
         [] {
             auto* h = tovi_hal_crypto_hmac_init(ToviHalCryptoHmacShaModeSha1, key, 20,
                                                 ToviHalCryptoWrappingModeOff);
             // The length must be exact, not just large enough: a SHA-1 MAC has 20 bytes, and 32
             // is refused although it would fit.
             tovi_hal_crypto_hmac_digest(h, buf, 16, buf, 32);
         },
         "tovi_check failed"},
        {"SHA mode 5", [] { tovi_hal_crypto_sha(ToviHalCryptoShaModeMAX, buf, 16, buf, 32); },
         "Invalid SHA mode"},
        {"SHA-224 into 32 bytes", [] { tovi_hal_crypto_sha(ToviHalCryptoShaModeSha244, buf, 16, buf, 32); },
         "tovi_assert failed"},
        {"SHA of no bytes", [] { tovi_hal_crypto_sha(ToviHalCryptoShaModeSha256, buf, 0, buf, 32); },
         "tovi_assert failed"},
        {"wrap of 1401 bytes", [] { tovi_hal_crypto_wrap_key(1401, buf, buf); }, "tovi_check failed"},
        {"wrap without output", [] { tovi_hal_crypto_wrap_key(16, key, nullptr); }, "tovi_assert failed"},
    };
    (void)iv;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All of in_firmware runs inside the crash check, so each case starts with its own reset
        // simulator and hold. The crash ends the body, which is why the cases do not free their
        // handles.
        EXPECT_FW_CRASH(in_firmware([&] { c.call(); }), c.text);
    }
}

}  // namespace
