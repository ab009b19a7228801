// The crypto glue against matter.js (tools/matterjs, installed by the setup under build/matterjs): the
// verifier of the device's settings and of the published passcode, a SPAKE2+ exchange with matter.js as
// the prover and our verifier, and ECDSA signatures both ways. Without node 20.19 or later, or without
// the package, the tests report themselves skipped with the reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <crypto/CHIPCryptoPAL.h>
#include <lib/support/Base64.h>

#include "KvxIdentitySettings.h"
#include "command_output.h"
#include "matterjs_check.h"
#include "test_bytes.h"
#include "tovi_fixture.h"
#include <tovi_hal/tovi_hal_random.h>

using namespace chip;
using namespace chip::Crypto;

namespace {

using test_bytes::Bytes;
using test_bytes::hex;
using test_bytes::to_hex;

// Keeps only the text of the command's output; the callers here judge success by what that text
// holds.
std::string run(const std::string& command) {
    return test_command::run_command(command).text;
}

// Why the reference cannot run, or "" when it can.
std::string skip_reason() {
    return matterjs_skip_reason(run("node --version 2>/dev/null"), "@matter/general");
}

// A flat JSON object of strings, numbers and booleans, as the script answers.
std::map<std::string, std::string> parse(const std::string& json) {
    // Looks for one quoted key after another. For {"valid":true,"X":"04ab"} the first quote gives
    // the key valid, its value runs from t up to the comma, and the search goes on there to find
    // X. The value must follow the colon directly, and strings must hold no escaped quotes.
    std::map<std::string, std::string> out;
    size_t i = 0;
    while ((i = json.find('"', i)) != std::string::npos) {
        size_t k = json.find('"', i + 1);
        std::string key = json.substr(i + 1, k - i - 1);
        size_t colon = json.find(':', k);
        size_t v = colon + 1;
        std::string value;
        if (json[v] == '"') {
            size_t e = json.find('"', v + 1);
            value = json.substr(v + 1, e - v - 1);
            // Moves past the closing quote, which would otherwise be taken as the opening quote of
            // the next key.
            i = e + 1;
        } else {
            size_t e = json.find_first_of(",}", v);
            value = json.substr(v, e - v);
            i = e;
        }
        out[key] = value;
    }
    return out;
}

// One request to the script; the answer's fields.
std::map<std::string, std::string> matterjs(const std::string& request) {
    std::string dir = TOVI_MATTERJS_DIR;
    // Test cases run in parallel processes: each has its own request and its own copy of the script,
    // which resolves the package from its own folder.
    std::string id = std::to_string(getpid());
    std::string req_path = std::string(::testing::TempDir()) + "matterjs_request." + id + ".json";
    std::string script = dir + "/crosscheck." + id + ".mjs";
    // The temporary stream is destroyed at the end of this statement, so the request is flushed
    // and closed before node reads it.
    std::ofstream(req_path) << request;
    // Node's error output is merged into the answer, so a script that crashes shows its message in
    // the expectation below.
    std::string out =
        run("cp " TOVI_MATTERJS_SCRIPT " " + script + " && node " + script + " < " + req_path + " 2>&1");
    remove(script.c_str());
    remove(req_path.c_str());
    auto fields = parse(out);
    // A failure is recorded but the fields are still returned. A caller that asks for a missing
    // field gets an empty string, which its own comparison or size check then reports.
    EXPECT_EQ(fields.count("error"), 0u) << out;
    return fields;
}

Bytes salt_of_settings() {
    const char text[] = KVX_SPAKE2P_SALT;
    // The buffer starts at 32 bytes, so the decoded salt must fit in that, and is then cut to the
    // decoded length. The length passed to the decoder leaves out the literal's terminating zero.
    Bytes salt(32);
    uint32_t n = Base64Decode32(text, sizeof(text) - 1, salt.data());
    salt.resize(n);
    return salt;
}

class MatterJs : public ::testing::Test {
  protected:
    // A skip raised in SetUp keeps the test body from running, so no case reaches the script
    // without node and the package. The random source is set up here because the bodies draw keys
    // and scalars from it.
    void SetUp() override {
        std::string reason = skip_reason();
        if (!reason.empty()) GTEST_SKIP() << reason;
        tovi_hal_random_init();
    }
};

TEST_F(MatterJs, VerifierOfTheSettingsAndOfThePublishedPasscode) {
    struct Case {
        uint32_t pin;
        Bytes salt;
    };
    // Sixteen characters used as raw salt bytes; strlen leaves the terminating zero out.
    const char* published = "SPAKE2P Key Salt";
    const Case cases[] = {{KVX_SETUP_PASSCODE, salt_of_settings()},
                          {20202021, Bytes(published, published + strlen(published))}};
    tovi_test::run_in_thread([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.pin);
            Spake2pVerifier ours;
            ASSERT_EQ(ours.Generate(1000, ByteSpan(c.salt.data(), c.salt.size()), c.pin), CHIP_NO_ERROR);
            // The script gets the same passcode, salt and 1000 iterations as Generate above. A
            // difference in one of them would change both w0 and L.
            auto theirs = matterjs("{\"op\":\"w0L\",\"pin\":" + std::to_string(c.pin) + ",\"salt\":\"" +
                                   to_hex(c.salt) + "\",\"iterations\":1000}");
            // w0 is a 32-byte scalar and L an uncompressed P-256 point: one prefix byte and two
            // 32-byte coordinates, 65 in all.
            EXPECT_EQ(theirs["w0"], to_hex(ours.mW0, 32));
            EXPECT_EQ(theirs["L"], to_hex(ours.mL, 65));
        }
        // And the provider's verifier is the one matter.js derives from the settings.
        const char text[] = KVX_SPAKE2P_VERIFIER;
        // The stored verifier is w0 followed by L, 32 + 65 = 97 bytes, so the two hex strings from
        // the script are joined in that order for the comparison.
        uint8_t verifier[97];
        ASSERT_EQ(Base64Decode32(text, sizeof(text) - 1, verifier), 97u);
        Bytes salt = salt_of_settings();
        auto theirs = matterjs("{\"op\":\"w0L\",\"pin\":" + std::to_string(KVX_SETUP_PASSCODE) +
                               ",\"salt\":\"" + to_hex(salt) + "\",\"iterations\":1000}");
        EXPECT_EQ(theirs["w0"] + theirs["L"], to_hex(verifier, 97));
    });
}

// matter.js proves the passcode given; our verifier holds the device's verifier.
void Exchange(uint32_t prover_pin, bool same) {
    Bytes salt = salt_of_settings();
    Spake2pVerifier verifier;
    ASSERT_EQ(verifier.Generate(1000, ByteSpan(salt.data(), salt.size()), KVX_SETUP_PASSCODE), CHIP_NO_ERROR);
    // As an array its size includes the terminating zero. Both sides are given that same length; a
    // context differing by one byte would make the confirmations disagree.
    const uint8_t context[] = "CHIP PAKE V1 Commissioning test";
    uint8_t x[32];
    ASSERT_EQ(DRBG_get_bytes(x, sizeof(x)), CHIP_NO_ERROR);
    // The group order begins with 0xFF, so clearing the top bit keeps x under 2^255 and therefore
    // in range without drawing again.
    x[0] &= 0x7f;  // below the group order
    // Each request starts a new node process that remembers nothing. Sending the same x and inputs
    // twice lets the second call rebuild the prover whose X the device has already answered.
    std::string common = "\"pin\":" + std::to_string(prover_pin) + ",\"salt\":\"" + to_hex(salt) +
                         "\",\"iterations\":1000,\"context\":\"" + to_hex(context, sizeof(context)) +
                         "\",\"x\":\"" + to_hex(x, 32) + "\"";
    Bytes X = hex(matterjs("{\"op\":\"proverX\"," + common + "}")["X"]);
    ASSERT_EQ(X.size(), 65u);

    Spake2p_P256_SHA256_HKDF_HMAC device;
    ASSERT_EQ(device.Init(context, sizeof(context)), CHIP_NO_ERROR);
    // Both identities are empty. The device gets only w0 and L, never the passcode itself.
    ASSERT_EQ(device.BeginVerifier(nullptr, 0, nullptr, 0, verifier.mW0, 32, verifier.mL, 65), CHIP_NO_ERROR);
    uint8_t Y[65], cB[32];
    // The lengths go in as buffer capacities and come back as the bytes written.
    size_t y_len = sizeof(Y), cb_len = sizeof(cB);
    // The object enforces its order: round one gives Y, round two gives cB, then KeyConfirm, and
    // only after that GetKeys.
    ASSERT_EQ(device.ComputeRoundOne(X.data(), X.size(), Y, &y_len), CHIP_NO_ERROR);
    ASSERT_EQ(device.ComputeRoundTwo(X.data(), X.size(), cB, &cb_len), CHIP_NO_ERROR);

    auto theirs = matterjs("{\"op\":\"proverFinish\"," + common + ",\"Y\":\"" + to_hex(Y, y_len) + "\"}");
    Bytes cA = hex(theirs["cA"]);
    ASSERT_EQ(cA.size(), 32u);
    // A wrong passcode still yields a well-formed X and a 32-byte cA, so the checks above pass.
    // The mismatch shows only here, where each side's confirmation differs from what the other
    // computes.
    if (!same) {
        EXPECT_EQ(device.KeyConfirm(cA.data(), cA.size()), CHIP_ERROR_INTERNAL);
        EXPECT_NE(theirs["cB"], to_hex(cB, cb_len));
        return;
    }
    EXPECT_EQ(theirs["cB"], to_hex(cB, cb_len));
    ASSERT_EQ(device.KeyConfirm(cA.data(), cA.size()), CHIP_NO_ERROR);
    SensitiveDataBuffer<16> ke;
    ASSERT_EQ(device.GetKeys(ke), CHIP_NO_ERROR);
    // Equal confirmations show agreement on the transcript; this compares the 16-byte session key
    // itself.
    EXPECT_EQ(theirs["Ke"], to_hex(ke.ConstBytes(), 16));
}

TEST_F(MatterJs, Spake2pWithMatterJsAsProver) {
    tovi_test::run_in_thread([] {
        Exchange(KVX_SETUP_PASSCODE, true);
        // One passcode off is enough to derive a different w0, so this run must end in refusal.
        Exchange(KVX_SETUP_PASSCODE + 1, false);
    });
}

TEST_F(MatterJs, EcdsaSignaturesBothWays) {
    tovi_test::run_in_thread([] {
        const char* message = "matter.js cross-check";
        Bytes msg(message, message + strlen(message));
        P256Keypair keypair;
        ASSERT_EQ(keypair.Initialize(ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
        P256ECDSASignature ours;
        ASSERT_EQ(keypair.ECDSA_sign_msg(msg.data(), msg.size(), ours), CHIP_NO_ERROR);
        auto verdict = matterjs("{\"op\":\"verify\",\"publicKey\":\"" +
                                to_hex(keypair.Pubkey().ConstBytes(), 65) + "\",\"message\":\"" +
                                to_hex(msg) + "\",\"signature\":\"" + to_hex(ours.ConstBytes(), 64) + "\"}");
        EXPECT_EQ(verdict["valid"], "true");
        // Flips one bit in the first half of the 64-byte signature, the r value. Message and key
        // stay the same, so the second verdict can only change because of the signature.
        ours.Bytes()[10] ^= 1;
        verdict = matterjs("{\"op\":\"verify\",\"publicKey\":\"" + to_hex(keypair.Pubkey().ConstBytes(), 65) +
                           "\",\"message\":\"" + to_hex(msg) + "\",\"signature\":\"" +
                           to_hex(ours.ConstBytes(), 64) + "\"}");
        EXPECT_EQ(verdict["valid"], "false");

        // The other direction: the script signs and sends its public key along, so nothing of our
        // key pair is involved.
        auto theirs = matterjs("{\"op\":\"sign\",\"message\":\"" + to_hex(msg) + "\"}");
        Bytes pub = hex(theirs["publicKey"]), sig = hex(theirs["signature"]);
        ASSERT_EQ(pub.size(), 65u);
        ASSERT_EQ(sig.size(), 64u);
        // The key's constructor takes an array of exactly 65 bytes, which a vector cannot provide.
        uint8_t raw[65];
        memcpy(raw, pub.data(), 65);
        P256PublicKey key(raw);
        P256ECDSASignature signature;
        memcpy(signature.Bytes(), sig.data(), 64);
        // Writing through Bytes() does not change the buffer's recorded length, which validation
        // checks, so it is set explicitly.
        ASSERT_EQ(signature.SetLength(64), CHIP_NO_ERROR);
        EXPECT_EQ(key.ECDSA_validate_msg_signature(msg.data(), msg.size(), signature), CHIP_NO_ERROR);
    });
}

}  // namespace
