// The crypto glue against published vectors, its argument checks and the mended faults as one table,
// SPAKE2+ between our prover and verifier, the certificate request through OpenSSL.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <crypto/CHIPCryptoPAL.h>

#include "command_output.h"
#include "sim_hwrng.h"
#include "test_bytes.h"
#include "tovi_fixture.h"
#include <tovi_hal/tovi_hal_random.h>

using namespace chip;
using namespace chip::Crypto;

namespace {

using test_bytes::Bytes;
using test_bytes::hex;
using test_bytes::to_hex;

// Both ends are included: range(0xc0, 0xcf) gives the 16 key bytes of the CCM vectors. The counter
// is wider than a byte, so a last of 0xff would still end the loop.
Bytes range(unsigned first, unsigned last) {
    Bytes out;
    for (unsigned b = first; b <= last; ++b) out.push_back(static_cast<uint8_t>(b));
    return out;
}

class Crypto : public ::testing::Test {
  protected:
    void SetUp() override { tovi_hal_random_init(); }
};

TEST_F(Crypto, Sha256AndHmacAndHkdfGivePublishedVectors) {
    uint8_t out[64];
    ASSERT_EQ(Hash_SHA256(reinterpret_cast<const uint8_t*>("abc"), 3, out), CHIP_NO_ERROR);
    EXPECT_EQ(to_hex(out, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    HMAC_sha hmac;
    const char* msg = "what do ya want for nothing?";
    ASSERT_EQ(hmac.HMAC_SHA256(reinterpret_cast<const uint8_t*>("Jefe"), 4,
                               reinterpret_cast<const uint8_t*>(msg), strlen(msg), out, 32),
              CHIP_NO_ERROR);
    EXPECT_EQ(to_hex(out, 32), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");

    // 42 bytes are more than the 32 of one SHA-256 output, so the expansion has to run a second
    // round and cut what it gives.
    HKDF_sha hkdf;
    Bytes ikm(22, 0x0b), salt = range(0, 0x0c), info = range(0xf0, 0xf9);
    ASSERT_EQ(
        hkdf.HKDF_SHA256(ikm.data(), ikm.size(), salt.data(), salt.size(), info.data(), info.size(), out, 42),
        CHIP_NO_ERROR);
    EXPECT_EQ(to_hex(out, 42),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    // RFC 5869 A.3: no salt and no info; an empty info is refused.
    EXPECT_EQ(hkdf.HKDF_SHA256(ikm.data(), ikm.size(), nullptr, 0, info.data(), 0, out, 42),
              CHIP_ERROR_INVALID_ARGUMENT);
}

TEST_F(Crypto, StreamDigestSoFarThenAll) {
    Hash_SHA256_stream stream;
    uint8_t digest[32];
    MutableByteSpan span(digest);
    ASSERT_EQ(stream.Begin(), CHIP_NO_ERROR);
    ASSERT_EQ(stream.AddData(ByteSpan(reinterpret_cast<const uint8_t*>("ab"), 2)), CHIP_NO_ERROR);
    // GetDigest must leave the running state untouched: it gives the hash of "ab", and adding "c"
    // afterwards must still lead to the same hash of "abc" as the one-shot call in the test above.
    ASSERT_EQ(stream.GetDigest(span), CHIP_NO_ERROR);
    EXPECT_EQ(to_hex(digest, 32), "fb8e20fc2e4c3f248c60c39bd652f3c1347298bb977b8b4d5903b85055620603");
    ASSERT_EQ(stream.AddData(ByteSpan(reinterpret_cast<const uint8_t*>("c"), 1)), CHIP_NO_ERROR);
    // A fresh span over the same 32 bytes, since a call may shorten the span it is given to what
    // it wrote.
    span = MutableByteSpan(digest);
    ASSERT_EQ(stream.Finish(span), CHIP_NO_ERROR);
    EXPECT_EQ(span.size(), 32u);
    EXPECT_EQ(to_hex(digest, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    uint8_t small[31];
    MutableByteSpan small_span(small);
    EXPECT_EQ(stream.Finish(small_span), CHIP_ERROR_BUFFER_TOO_SMALL);
}

// RFC 3610 packets 1 to 6, the packets with 8-byte tags (7 to 12 carry 10-byte tags, refused below):
// key c0..cf, 8 or 12 bytes of additional data.
struct CcmVector {
    // The strings are hex. aad is the number of leading input bytes that are authenticated but not
    // encrypted: in the first vector 31 input bytes split into 8 and 23, and the output is 23
    // bytes of ciphertext and an 8-byte tag.
    const char* nonce;
    const char* input;  // aad || plaintext
    size_t aad;
    const char* output;  // ciphertext || tag
};
// The plaintexts are 23, 24, 25, 19, 20 and 21 bytes long, so each one ends in a partial 16-byte
// block.
const CcmVector kCcm[] = {
    {"00000003020100a0a1a2a3a4a5", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e", 8,
     "588c979a61c663d2f066d0c2c0f989806d5f6b61dac38417e8d12cfdf926e0"},
    {"00000004030201a0a1a2a3a4a5", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 8,
     "72c91a36e135f8cf291ca894085c87e3cc15c439c9e43a3ba091d56e10400916"},
    {"00000005040302a0a1a2a3a4a5", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 8,
     "51b1e5f44a197d1da46b0f8e2d282ae871e838bb64da8596574adaa76fbd9fb0c5"},
    {"00000006050403a0a1a2a3a4a5", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e", 12,
     "a28c6865939a9a79faaa5c4c2a9d4a91cdac8c96c861b9c9e61ef1"},
    {"00000007060504a0a1a2a3a4a5", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 12,
     "dcf1fb7b5d9e23fb9d4e131253658ad86ebdca3e51e83f077d9c2d93"},
    {"00000008070605a0a1a2a3a4a5", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 12,
     "6fc1b011f006568b5171a42d953d469b2570a4bd87405a0443ac91cb94"},
};

TEST_F(Crypto, AesCcmGivesRfc3610PacketsWithEightByteTags) {
    Aes128KeyHandle key;
    Bytes k = range(0xc0, 0xcf);
    memcpy(key.raw, k.data(), 16);
    for (const auto& v : kCcm) {
        SCOPED_TRACE(v.nonce);
        Bytes nonce = hex(v.nonce), input = hex(v.input), expected = hex(v.output);
        size_t plen = input.size() - v.aad;
        Bytes ct(plen), tag(8), pt(plen);
        ASSERT_EQ(AES_CCM_encrypt(input.data() + v.aad, plen, input.data(), v.aad, key, nonce.data(),
                                  nonce.size(), ct.data(), tag.data(), 8),
                  CHIP_NO_ERROR);
        Bytes got = ct;
        got.insert(got.end(), tag.begin(), tag.end());
        EXPECT_EQ(to_hex(got.data(), got.size()), v.output);
        ASSERT_EQ(AES_CCM_decrypt(ct.data(), plen, input.data(), v.aad, tag.data(), 8, key, nonce.data(),
                                  nonce.size(), pt.data()),
                  CHIP_NO_ERROR);
        EXPECT_EQ(pt, Bytes(input.begin() + v.aad, input.end()));
        // One changed bit in the tag has to make the decryption fail, with everything else as in
        // the call that just succeeded.
        tag[0] ^= 1;
        EXPECT_EQ(AES_CCM_decrypt(ct.data(), plen, input.data(), v.aad, tag.data(), 8, key, nonce.data(),
                                  nonce.size(), pt.data()),
                  CHIP_ERROR_INTERNAL);
    }
}

TEST_F(Crypto, EcdsaVerifiesRfc6979AndOwnSignatures) {
    tovi_test::run_in_thread([] {
        // RFC 6979 A.2.5, P-256, SHA-256, "sample".
        Bytes q =
            hex("0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb67903fe1008b8bc99a41ae9e956"
                "28bc64f2f1b20c2d7e"
                "9f5177a3c294d4462299");
        uint8_t raw[65];
        memcpy(raw, q.data(), 65);
        P256PublicKey pub(raw);
        P256ECDSASignature sig;
        // The signature is r and s as 32 bytes each, without DER. Copying into the buffer does not
        // tell the object how much of it is valid, so SetLength has to follow.
        Bytes rs =
            hex("efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716f7cb1c942d657c41d436c7a1b6e2"
                "9f65f3e900dbb9aff4"
                "064dc4ab2f843acda8");
        memcpy(sig.Bytes(), rs.data(), 64);
        ASSERT_EQ(sig.SetLength(64), CHIP_NO_ERROR);
        const uint8_t* msg = reinterpret_cast<const uint8_t*>("sample");
        EXPECT_EQ(pub.ECDSA_validate_msg_signature(msg, 6, sig), CHIP_NO_ERROR);
        EXPECT_EQ(pub.ECDSA_validate_msg_signature(reinterpret_cast<const uint8_t*>("sampld"), 6, sig),
                  CHIP_ERROR_INVALID_SIGNATURE);

        P256Keypair keypair;
        P256ECDSASignature own;
        EXPECT_EQ(keypair.ECDSA_sign_msg(msg, 6, own), CHIP_ERROR_UNINITIALIZED);
        ASSERT_EQ(keypair.Initialize(ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
        ASSERT_EQ(keypair.ECDSA_sign_msg(msg, 6, own), CHIP_NO_ERROR);
        EXPECT_EQ(own.Length(), 64u);
        EXPECT_EQ(keypair.Pubkey().ECDSA_validate_msg_signature(msg, 6, own), CHIP_NO_ERROR);
        // Another key's signature.
        EXPECT_EQ(pub.ECDSA_validate_msg_signature(msg, 6, own), CHIP_ERROR_INVALID_SIGNATURE);
    });
}

TEST_F(Crypto, EcdhGivesCavpCount0ThroughDeserialize) {
    tovi_test::run_in_thread([] {
        // 65 bytes of public key, starting with 04 for an uncompressed point, then the 32-byte
        // private key: 97 in all.
        Bytes serialized =
            hex("04ead218590119e8876b29146ff89ca61770c4edbbf97d38ce385ed281d8a6b23028af61281fd35e2fa7002523ac"
                "c85a429cb06ee6648325"
                "389f59edfce1405141"
                "7d7dc5f71eb29ddaf80d6214632eeae03d9058af1fb6d22ed80badb62bc1a534");
        P256SerializedKeypair input;
        memcpy(input.Bytes(), serialized.data(), 97);
        ASSERT_EQ(input.SetLength(97), CHIP_NO_ERROR);
        P256Keypair keypair;
        ASSERT_EQ(keypair.Deserialize(input), CHIP_NO_ERROR);
        Bytes peer =
            hex("04700c48f77f56584c5cc632ca65640db91b6bacce3a4df6b42ce7cc838833d287db71e509e3fd9b060ddb20ba5c"
                "51dcc5948d46fbf640df"
                "e0441782cab85fa4ac");
        uint8_t raw[65];
        memcpy(raw, peer.data(), 65);
        P256PublicKey peer_key(raw);
        P256ECDHDerivedSecret secret;
        ASSERT_EQ(keypair.ECDH_derive_secret(peer_key, secret), CHIP_NO_ERROR);
        // The shared secret is the x coordinate alone, hence 32 bytes.
        EXPECT_EQ(secret.Length(), 32u);
        EXPECT_EQ(to_hex(secret.ConstBytes(), 32),
                  "46fc62106420ff012e54a434fbdd2d25ccc5852060561e68040dd7778997bd7b");

        P256SerializedKeypair out;
        ASSERT_EQ(keypair.Serialize(out), CHIP_NO_ERROR);
        EXPECT_EQ(Bytes(out.ConstBytes(), out.ConstBytes() + out.Length()), serialized);
    });
}

// passcode 20202021, salt "SPAKE2P Key Salt", 1000 iterations: the stack's published verifier.
TEST_F(Crypto, VerifierOfThePublishedPasscode) {
    tovi_test::run_in_thread([] {
        const uint8_t* salt = reinterpret_cast<const uint8_t*>("SPAKE2P Key Salt");
        // Two values of 40 bytes, one after the other, as Exchange hands them to the prover. The 8
        // bytes beyond the size of the group order keep the later reduction nearly even.
        uint8_t ws[80];
        ASSERT_EQ(Spake2pVerifier::ComputeWS(1000, ByteSpan(salt, 16), 20202021, ws, sizeof(ws)),
                  CHIP_NO_ERROR);
        EXPECT_EQ(to_hex(ws, 8), "aba60c30416b8f41");
        Spake2pVerifier verifier;
        ASSERT_EQ(verifier.Generate(1000, ByteSpan(salt, 16), 20202021), CHIP_NO_ERROR);
        // The verifier holds the first value, reduced to 32 bytes, and in place of the second a
        // 65-byte curve point made from it.
        EXPECT_EQ(to_hex(verifier.mW0, 32),
                  "b96170aae803346884724fe9a3b287c30330c2a660375d17bb205a8cf1aecb35");
        EXPECT_EQ(to_hex(verifier.mL, 65),
                  "0457f8ab79ee253ab6a8e46bb09e543ae422736de501e3db37d441fe344920d09548e4c18240630c4ff4913c53"
                  "513839b7c07f"
                  "cc0627a1b8573a149fcd1fa466cf");
    });
}

// Our prover against our verifier, from the device's settings: the same Ke, each accepts the other's
// confirmation; a wrong passcode fails the verifier's MacVerify.
void Exchange(uint32_t prover_passcode, bool expect_match) {
    const uint8_t* salt = reinterpret_cast<const uint8_t*>("SPAKE2P Key Salt");
    Spake2pVerifier verifier;
    ASSERT_EQ(verifier.Generate(1000, ByteSpan(salt, 16), 20202021), CHIP_NO_ERROR);
    uint8_t ws[80];
    ASSERT_EQ(Spake2pVerifier::ComputeWS(1000, ByteSpan(salt, 16), prover_passcode, ws, sizeof(ws)),
              CHIP_NO_ERROR);

    // Both sides mix the context into the hashed transcript, so it must match byte for byte.
    // sizeof counts the closing NUL, on both sides alike.
    const uint8_t context[] = "test context";
    Spake2p_P256_SHA256_HKDF_HMAC prover, device;
    ASSERT_EQ(prover.Init(context, sizeof(context)), CHIP_NO_ERROR);
    ASSERT_EQ(device.Init(context, sizeof(context)), CHIP_NO_ERROR);
    ASSERT_EQ(prover.BeginProver(nullptr, 0, nullptr, 0, ws, 40, ws + 40, 40), CHIP_NO_ERROR);
    ASSERT_EQ(device.BeginVerifier(nullptr, 0, nullptr, 0, verifier.mW0, 32, verifier.mL, 65), CHIP_NO_ERROR);

    uint8_t X[65], Y[65], cA[32], cB[32];
    // Each length goes in as the room available and comes back as the size written, which the next
    // call then uses.
    size_t x_len = sizeof(X), y_len = sizeof(Y), ca_len = sizeof(cA), cb_len = sizeof(cB);
    ASSERT_EQ(prover.ComputeRoundOne(nullptr, 0, X, &x_len), CHIP_NO_ERROR);
    ASSERT_EQ(device.ComputeRoundOne(X, x_len, Y, &y_len), CHIP_NO_ERROR);
    ASSERT_EQ(device.ComputeRoundTwo(X, x_len, cB, &cb_len), CHIP_NO_ERROR);
    ASSERT_EQ(prover.ComputeRoundTwo(Y, y_len, cA, &ca_len), CHIP_NO_ERROR);
    // With different passcodes the rounds still succeed, because neither side can see the
    // difference in the point it receives. It shows first in the confirmation, so the function
    // stops after the device's refusal; there are no common keys to compare.
    if (!expect_match) {
        EXPECT_EQ(device.KeyConfirm(cA, ca_len), CHIP_ERROR_INTERNAL);
        return;
    }
    ASSERT_EQ(device.KeyConfirm(cA, ca_len), CHIP_NO_ERROR);
    ASSERT_EQ(prover.KeyConfirm(cB, cb_len), CHIP_NO_ERROR);
    SensitiveDataBuffer<16> ke_prover, ke_device;
    ASSERT_EQ(prover.GetKeys(ke_prover), CHIP_NO_ERROR);
    ASSERT_EQ(device.GetKeys(ke_device), CHIP_NO_ERROR);
    EXPECT_EQ(memcmp(ke_prover.ConstBytes(), ke_device.ConstBytes(), 16), 0);
}

TEST_F(Crypto, Spake2pExchangeAgreesAndAWrongPasscodeFails) {
    tovi_test::run_in_thread([] {
        Exchange(20202021, true);
        Exchange(20202022, false);
    });
}

TEST_F(Crypto, CertificateRequestPassesOpenssl) {
    std::string path = std::string(::testing::TempDir()) + "csr_test.der";
    tovi_test::run_in_thread([path] {
        P256Keypair keypair;
        ASSERT_EQ(keypair.Initialize(ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
        uint8_t csr[kMIN_CSR_Buffer_Size];
        size_t len = sizeof(csr);
        ASSERT_EQ(keypair.NewCertificateSigningRequest(csr, len), CHIP_NO_ERROR);
        ASSERT_GT(len, 0u);
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(csr, 1, len, f);
        fclose(f);
        // 100 bytes cannot hold a request. The length must come back as 0, so that a caller who
        // ignores the error finds nothing to send.
        size_t small = 100;
        EXPECT_EQ(keypair.NewCertificateSigningRequest(csr, small), CHIP_ERROR_BUFFER_TOO_SMALL);
        EXPECT_EQ(small, 0u);
    });
    // OpenSSL checks the request's signature with the public key inside it. It reports the outcome
    // on standard error, so 2>&1 is needed to find the text below.
    std::string cmd = "openssl req -inform DER -in " + path + " -noout -verify 2>&1";
    const test_command::CommandOutput verify = test_command::run_command(cmd);
    EXPECT_EQ(verify.status, 0) << verify.text;
    EXPECT_NE(verify.text.find("verify OK"), std::string::npos) << verify.text;
}

// Argument checks of the Part and the mended faults, each with its answer.
struct Negative {
    const char* name;
    // A plain function pointer, so the lambdas in the table can pass fixed arguments but must not
    // capture.
    CHIP_ERROR (*run)();
    // Can be CHIP_NO_ERROR too: the table sets an accepted size beside the refused ones, such as a
    // salt of 16 bytes beside 15 and 33.
    CHIP_ERROR expected;
};

CHIP_ERROR MacVerify31() {
    Spake2p_P256_SHA256_HKDF_HMAC s;
    uint8_t key[16] = {1}, mac[32] = {}, data[4] = {};
    return s.MacVerify(key, 16, mac, 31, data, 4);
}
CHIP_ERROR Salt(size_t n) {
    PBKDF2_sha256 p;
    // 40 bytes, so that a length of 33 still lies inside the array.
    uint8_t salt[40] = {}, out[32];
    return p.pbkdf2_sha256(reinterpret_cast<const uint8_t*>("pw"), 2, salt, n, 1000, 32, out);
}
// The row expects an error, so CHIP_NO_ERROR is the answer that makes it fail. It is returned when
// signing does not report an uninitialised keypair after the refused Deserialize.
CHIP_ERROR Deserialize96() {
    P256Keypair k;
    P256SerializedKeypair in;
    in.SetLength(96);
    CHIP_ERROR err = k.Deserialize(in);
    P256ECDSASignature sig;
    // Not initialised afterwards.
    if (k.ECDSA_sign_msg(reinterpret_cast<const uint8_t*>("m"), 1, sig) != CHIP_ERROR_UNINITIALIZED)
        return CHIP_NO_ERROR;
    return err;
}
CHIP_ERROR PointLoadOf(size_t len, uint8_t prefix) {
    Spake2p_P256_SHA256_HKDF_HMAC s;
    uint8_t point[65];
    Bytes q =
        hex("0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb67903fe1008b8bc99a41ae9e95628bc"
            "64f2f1b20c2d7e"
            "9f5177a3c294d4462299");
    memcpy(point, q.data(), 65);
    // The coordinates are those of a real point, so a refusal can come only from the length or the
    // prefix. 0x03 marks a compressed point, which does not go with 65 bytes.
    point[0] = prefix;
    uint8_t R[64];
    return s.PointLoad(point, len, R);
}
// Ten bytes is a tag length that CCM itself knows; the refusal is this interface's own limit. The
// nonce has the usual 13 bytes and the tag buffer is large enough, so neither can be the cause.
CHIP_ERROR CcmTag10() {
    Aes128KeyHandle key = {};
    uint8_t nonce[13] = {}, pt[4] = {}, ct[4], tag[16];
    return AES_CCM_encrypt(pt, 4, nullptr, 0, key, nonce, 13, ct, tag, 10);
}
CHIP_ERROR EcdhOffCurve() {
    P256Keypair k;
    if (k.Initialize(ECPKeyTarget::ECDH) != CHIP_NO_ERROR) return CHIP_NO_ERROR;
    uint8_t raw[65];
    memcpy(raw, k.Pubkey().ConstBytes(), 65);
    // Flips the lowest bit of y. For a given x at most two values of y lie on the curve, so the
    // changed point falls off it while its length and prefix remain right. The derivation itself
    // has to find out.
    raw[64] ^= 1;
    P256PublicKey peer(raw);
    P256ECDHDerivedSecret secret;
    return k.ECDH_derive_secret(peer, secret);
}
// Key generation, signing and the generator itself all fail on a source stuck on one word, also after
// the generator was seeded; the source mended, the generator serves again.
CHIP_ERROR StuckHwrng() {
    P256Keypair k;
    // The key has to exist before the source sticks, or signing could only report a missing key. A
    // failed set-up answers CHIP_NO_ERROR, which fails the row.
    if (k.Initialize(ECPKeyTarget::ECDSA) != CHIP_NO_ERROR) return CHIP_NO_ERROR;
    sim_hwrng_stick(0x5a5a5a5a);
    uint8_t out[32];
    CHIP_ERROR drbg = DRBG_get_bytes(out, sizeof(out));
    P256Keypair other;
    CHIP_ERROR keygen = other.Initialize(ECPKeyTarget::ECDSA);
    P256ECDSASignature sig;
    CHIP_ERROR sign = k.ECDSA_sign_msg(reinterpret_cast<const uint8_t*>("m"), 1, sig);
    // No return may come between sticking and unsticking, or whatever runs next would draw from
    // the stuck source. The three results are therefore kept and judged afterwards.
    sim_hwrng_unstick();
    if (DRBG_get_bytes(out, sizeof(out)) != CHIP_NO_ERROR) return CHIP_NO_ERROR;
    // The three must agree, and the row then compares the common error with CHIP_ERROR_INTERNAL.
    // Any difference answers CHIP_NO_ERROR and fails it.
    return drbg == keygen && keygen == sign ? drbg : CHIP_NO_ERROR;
}

TEST_F(Crypto, RefusalsTable) {
    tovi_test::run_in_thread([] {
        const Negative table[] = {
            {"MacVerify of 31 bytes", MacVerify31, CHIP_ERROR_INVALID_ARGUMENT},
            {"salt of 15 bytes", [] { return Salt(15); }, CHIP_ERROR_INVALID_ARGUMENT},
            {"salt of 33 bytes", [] { return Salt(33); }, CHIP_ERROR_INVALID_ARGUMENT},
            {"salt of 16 bytes", [] { return Salt(16); }, CHIP_NO_ERROR},
            {"Deserialize of 96 bytes", Deserialize96, CHIP_ERROR_INVALID_ARGUMENT},
            {"point of 64 bytes", [] { return PointLoadOf(64, 0x04); }, CHIP_ERROR_INVALID_ARGUMENT},
            {"point with prefix 0x03", [] { return PointLoadOf(65, 0x03); }, CHIP_ERROR_INVALID_ARGUMENT},
            {"point of 65 bytes, 0x04", [] { return PointLoadOf(65, 0x04); }, CHIP_NO_ERROR},
            {"CCM tag of 10 bytes", CcmTag10, CHIP_ERROR_INVALID_ARGUMENT},
            {"ECDH peer off the curve", EcdhOffCurve, CHIP_ERROR_INTERNAL},
            {"HWRNG stuck on one word", StuckHwrng, CHIP_ERROR_INTERNAL},
        };
        for (const auto& row : table) {
            EXPECT_EQ(row.run().AsInteger(), row.expected.AsInteger()) << row.name;
        }
    });
}

TEST_F(Crypto, DrbgOutputIsNotTheRawWords) {
    tovi_test::run_in_thread([] {
        // A known seed lets the loop below ask for the raw words again with sim_hwrng_word(7, n).
        sim_hwrng_seed(7);
        uint8_t out[64];
        ASSERT_EQ(DRBG_get_bytes(out, sizeof(out)), CHIP_NO_ERROR);
        EXPECT_EQ(DRBG_get_bytes(nullptr, 4), CHIP_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(DRBG_get_bytes(out, 0), CHIP_ERROR_INVALID_ARGUMENT);
        // Each of the 256 raw words is looked for at all 61 byte offsets, so an unaligned copy is
        // found too. That makes 15616 comparisons of 32 bits, so a match by chance has odds of
        // about four in a million.
        for (uint32_t n = 0; n < 256; n++) {
            uint32_t word = sim_hwrng_word(7, n);
            for (size_t i = 0; i + 4 <= sizeof(out); i++) ASSERT_NE(memcmp(out + i, &word, 4), 0) << n;
        }
    });
}

}  // namespace
