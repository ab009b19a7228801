// "crypto_test" through its nested shell: the result lines of each sub-command with a working engine
// and under the engine's fault modes, a failed bring-up, and its vectors and request checked against
// OpenSSL's command line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <crypto_test/crypto_test.h>
#include <fresh_processor.h>
#include <sim_nwp.h>
#include <sim_nwp_crypto.h>
#include <tovi_fixture.h>
#include <tovi_hal/tovi_hal_nwp.h>
#include <tovi_hal/tovi_hal_random.h>

#include "command_output.h"
#include "crypto_test_i.h"
#include "nested_shell.h"
#include "test_bytes.h"

using test_bytes::to_hex;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

const char kPrompt[] = "crypto_test";

// Gives the body a fresh processor for its whole run. Some callers read captured variables after
// this returns, for example the CSR test, so run_in_thread has to come back only once the body is
// done.
void in_firmware(const std::function<void()>& body) {
    tovi_test::run_in_thread([&] {
        test_nwp::FreshProcessor nwp("crypto_test");
        body();
    });
}

// The constructor reads up to the first prompt, so the output of the first run() starts with that
// command's own text. What it swallowed stays in `banner` for the test that compares it.
struct CryptoTestShell : NestedShell {
    CryptoTestShell() : NestedShell([](PipeSide* pipe) { crypto_test_command(pipe, nullptr, nullptr); }) {
        banner = read_until(std::string(kPrompt) + ">: ");
    }
    std::string banner;
};

struct Lines {
    size_t green, red;
};
// Counts the escape codes that switch to green or red, not the texts after them, so a result line
// worded differently still counts. The reset code \x1b[0m is not counted.
Lines result_lines(const std::string& text) {
    return {count(text, "\x1b[32m"), count(text, "\x1b[31m")};
}

TEST(CryptoTest, BannerAndPromptThenTheProcessorIsHeldUntilExit) {
    in_firmware([] {
        CryptoTestShell sh;
        EXPECT_EQ(sh.banner,
                  "\r\n+-------------------------------+\r\n| Welcome to crypto test shell! |\r\n"
                  "+-------------------------------+\r\n\r\n\r\ncrypto_test>: ");
        // The constructor has already seen the prompt, so the command has finished its bring-up by
        // now and the hold can be checked without a wait.
        EXPECT_TRUE(tovi_hal_nwp_is_held_by(ToviHalNwpUserCryptoSelfTest));
        sh.finish();
        EXPECT_FALSE(tovi_hal_nwp_is_held_by(ToviHalNwpUserCryptoSelfTest));
        // The self test's hold was the last one, so letting go of it also shuts the processor
        // down.
        EXPECT_FALSE(sim_nwp_is_booted());
    });
}

TEST(CryptoTest, FailedBringUpPrintsItsLineAndNoBanner) {
    in_firmware([] {
        sim_nwp_inject_status("sl_net_init", SL_STATUS_FAIL, 1);
        // A plain NestedShell, because CryptoTestShell waits in its constructor for a prompt, and
        // this run prints none. The exact comparison below shows that the error line is the whole
        // output.
        NestedShell sh([](PipeSide* pipe) { crypto_test_command(pipe, nullptr, nullptr); });
        sh.finish(false);
        EXPECT_EQ(sh.seen, "\x1b[31mFailed to start crypto test app\x1b[0m\r\n");
        EXPECT_FALSE(tovi_hal_nwp_is_held_by(ToviHalNwpUserCryptoSelfTest));
    });
}

TEST(CryptoTest, ShaPrintsFiveGreenLinesEachAfterThe113ByteMessage) {
    in_firmware([] {
        CryptoTestShell sh;
        const std::string out = sh.run("sha", kPrompt);
        sh.finish();
        const char* tags[] = {"SHA1", "SHA256", "SHA384", "SHA512", "SHA224"};
        // Each search starts where the previous result line was found, so the five messages and
        // their results must come in the order of `tags`, each message before its own result.
        size_t at = 0;
        for (const char* tag : tags) {
            const size_t message = out.find("Message =\t\t", at);
            ASSERT_NE(message, std::string::npos) << tag;
            const size_t end = out.find("\r\n", message);
            // "Message =" and its two tabs are 11 characters; the hex runs from there to the end
            // of the line.
            const std::string hex = out.substr(message + 11, end - message - 11);
            // 113 bytes at two digits each. The last byte is the zero that ends the text; the
            // digests cover the 112 bytes before it, as the OpenSSL comparison below shows.
            EXPECT_EQ(hex.size(), 226u) << tag;
            EXPECT_THAT(hex, testing::EndsWith("7475"
                                               "00"))
                << tag;
            const std::string line = std::string("\x1b[32m") + tag + " mode success\x1b[0m\r\n";
            at = out.find(line, message);
            ASSERT_NE(at, std::string::npos) << tag;
        }
        EXPECT_EQ(result_lines(out).green, 5u);
        EXPECT_EQ(result_lines(out).red, 0u);
        EXPECT_THAT(out, HasSubstr("Crypto SHA done\r\n"));
    });
}

TEST(CryptoTest, EveryEngineCaseIsGreenWithAWorkingEngine) {
    in_firmware([] {
        CryptoTestShell sh;
        const std::string aes = sh.run("aes", kPrompt);
        EXPECT_EQ(count(aes, " bit key\r\n"), 3u);
        EXPECT_EQ(result_lines(aes).green, 18u);
        EXPECT_EQ(result_lines(aes).red, 0u);
        EXPECT_THAT(aes, HasSubstr("\x1b[32mToviHalCryptoAesModeCBC, Wrap key mode success\r\n\x1b[0m"));
        EXPECT_THAT(aes, HasSubstr("Crypto AES Encryption done\r\n"));

        const std::string ecdsa = sh.run("ecdsa", kPrompt);
        // The 13 are the three kinds of line checked below: 3 for the plain P-256 key, 9 that
        // start with a space, and 1 for signature_test. A new case has to change the total and its
        // own count.
        EXPECT_EQ(result_lines(ecdsa).green, 13u);
        EXPECT_EQ(result_lines(ecdsa).red, 0u);
        EXPECT_EQ(count(ecdsa, "\x1b[32mECDSA mode success\r\n\x1b[0m"), 3u);  // P-256 with the plain key
        EXPECT_EQ(count(ecdsa, "\x1b[32m ECDSA mode success\x1b[0m\r\n"), 9u);
        EXPECT_THAT(ecdsa, HasSubstr("\x1b[32m ECDSA signature_test success\x1b[0m\r\n"));

        const std::string hmac = sh.run("hmac", kPrompt);
        EXPECT_EQ(result_lines(hmac).green, 8u);
        EXPECT_EQ(result_lines(hmac).red, 0u);
        // This count and the next one must agree: four sizes printed, and four of them 64, so no
        // wrapped key has another size.
        EXPECT_EQ(count(hmac, "Wrapped key size = "), 4u);
        EXPECT_EQ(count(hmac, "Wrapped key size = 64\r\n"), 4u);  // 64 bytes pad to 64 in every mode
        sh.finish();
    });
}

TEST(CryptoTest, EngineFaultsTurnExactlyTheirOwnLinesRed) {
    struct Case {
        SimNwpCryptoFault fault;
        Lines aes, ecdsa, hmac, sha;
    };
    // Each pair is {green, red}, in the order aes, ecdsa, hmac, sha. A command prints the same
    // number of result lines with or without a fault, so a pair adds up to 18, 13, 8 or 5. With
    // VerifyAlwaysTrue a single ecdsa line turns red, and the other twelve stay green.
    const Case cases[] = {
        {SimNwpCryptoFault::IdentityAes, {0, 18}, {13, 0}, {8, 0}, {5, 0}},
        {SimNwpCryptoFault::VerifyAlwaysTrue, {18, 0}, {12, 1}, {8, 0}, {5, 0}},
        {SimNwpCryptoFault::WrongDigest, {18, 0}, {13, 0}, {0, 8}, {0, 5}},
    };
    in_firmware([&] {
        for (const Case& c : cases) {
            sim_nwp_crypto_set_fault(c.fault);
            CryptoTestShell sh;
            // Must stay in the same order as `commands`, since one index walks both.
            const Lines expected[] = {c.aes, c.ecdsa, c.hmac, c.sha};
            const char* commands[] = {"aes", "ecdsa", "hmac", "sha"};
            for (size_t i = 0; i < 4; i++) {
                const Lines got = result_lines(sh.run(commands[i], kPrompt));
                EXPECT_EQ(got.green, expected[i].green) << commands[i] << " fault " << (int)c.fault;
                EXPECT_EQ(got.red, expected[i].red) << commands[i] << " fault " << (int)c.fault;
            }
            sh.finish();
        }
        // The fault outlives each shell in the loop, so it is cleared for the tests that follow.
        // The checks above are EXPECTs, which do not return early, so a mismatch still reaches
        // this line.
        sim_nwp_crypto_set_fault(SimNwpCryptoFault::None);
    });
}

TEST(CryptoTest, MbedtlsEdsaSignsWithTheWrappedKeyOnTheEngine) {
    in_firmware([] {
        CryptoTestShell sh;
        // The counter may already hold calls from earlier work, so the test compares against this
        // value and not against zero.
        const unsigned signs_before = sim_nwp_crypto_calls(SimNwpCryptoCall::Ecdsa);
        const std::string out = sh.run("mbedtls_edsa", kPrompt);
        sh.finish();
        EXPECT_EQ(result_lines(out).red, 0u) << out;
        const char* lines[] = {
            "PSA crypto library initialization Success",
            "Import Key success",
            "Export Public Key from Private Key Success",
            "Destroy Key Success",
            "Public Key generated and Public Key Check match",
            "Sign Message with Private Key Success",
            "Import Public Key Success",
            "Signature Verification with Public Key Success",
        };
        for (const char* line : lines)
            EXPECT_THAT(out, HasSubstr(std::string("\x1b[32m") + line + "\r\n")) << line;
        // Both imports of the private key count here. "Import Public Key Success" is a different
        // text and does not match.
        EXPECT_EQ(count(out, "Import Key success"), 2u);
        EXPECT_EQ(count(out, "Destroy Key Success"), 3u);
        EXPECT_THAT(out, HasSubstr("Crypto MbedTLS ECDSA done\r\n"));
        // The signature came from the engine, with the wrapped key.
        EXPECT_EQ(sim_nwp_crypto_calls(SimNwpCryptoCall::Ecdsa), signs_before + 1);
        EXPECT_EQ(sim_nwp_crypto_last_ecdsa().key_config.key_type, SL_SI91X_WRAPPED_KEY);
    });
}

// ---- OpenSSL as the reference ----

std::string dir() {
    // The process id keeps two test runs at the same time out of each other's files. The path ends
    // in a slash, so callers append a file name directly.
    static const std::string d = ::testing::TempDir() + "crypto_test_ref_" + std::to_string(getpid()) + "/";
    // A static initialiser, so mkdir runs once, on the first call. The comma operator drops its
    // exit status and gives `made` its value.
    static const bool made = (system(("mkdir -p " + d).c_str()), true);
    (void)made;
    return d;
}

void write_file(const std::string& name, const void* data, size_t size) {
    // The stream is a temporary and closes at the end of this statement, so the data is on disk
    // before the caller starts openssl. An older file of the same name is replaced.
    std::ofstream(dir() + name, std::ios::binary).write((const char*)data, (std::streamsize)size);
}

// What the command printed, its errors too.
std::string shell_out(const std::string& command) {
    return test_command::run_command(command + " 2>&1").text;
}

// The hex after "= " (or the last field) of one openssl dgst or mac line.
std::string digest_of(const std::string& line) {
    std::smatch m;
    // A named string, because the match object keeps iterators into it and is read after the
    // search.
    const std::string trimmed = line.substr(0, line.find('\n'));
    // Takes the run of hex digits that ends the line: "SHA1(sha.bin)= 0a1b" gives "0a1b", and a
    // line that is just "0A1B" gives all of it. With no match the result is empty, and the
    // caller's comparison fails.
    std::regex_search(trimmed, m, std::regex("([0-9a-fA-F]+)$"));
    std::string s = m[1];
    // "openssl mac" prints capitals, while the expected values from to_hex are compared in lower
    // case.
    for (char& c : s) c = (char)tolower(c);
    return s;
}

bool have_openssl() {
    // rfind from position 0 is a test for the prefix. A shell's "not found" message starts
    // differently, so the reference tests are skipped and do not fail.
    return shell_out("openssl version").rfind("OpenSSL", 0) == 0;
}

TEST(CryptoTestReference, ShaAndHmacConstantsAreOpensslsDigests) {
    if (!have_openssl()) GTEST_SKIP() << "openssl is missing (tools/setup/setup.sh installs it)";
    // 112 bytes leave out the terminating zero that the shell prints as the message's 113th byte.
    write_file("sha.bin", kShaMessage, 112);
    struct Sha {
        const char* name;
        const uint8_t* expected;
        size_t size;
    };
    const Sha shas[] = {{"sha1", kSha1Expected, 20},
                        {"sha224", kSha224Expected, 28},
                        {"sha256", kSha256Expected, 32},
                        {"sha384", kSha384Expected, 48},
                        {"sha512", kSha512Expected, 64}};
    for (const Sha& s : shas) {
        EXPECT_EQ(digest_of(shell_out("openssl dgst -" + std::string(s.name) + " " + dir() + "sha.bin")),
                  to_hex(s.expected, s.size))
            << s.name;
    }
    write_file("hmac.bin", kHmacMessage, sizeof(kHmacMessage));
    const Sha hmacs[] = {{"SHA1", kHmacSha1Expected, 20},
                         {"SHA256", kHmacSha256Expected, 32},
                         {"SHA384", kHmacSha384Expected, 48},
                         {"SHA512", kHmacSha512Expected, 64}};
    for (const Sha& h : hmacs) {
        EXPECT_EQ(digest_of(shell_out("openssl mac -digest " + std::string(h.name) +
                                      " -macopt hexkey:" + to_hex(kHmacKey, sizeof(kHmacKey)) + " -in " +
                                      dir() + "hmac.bin HMAC")),
                  to_hex(h.expected, h.size))
            << h.name;
    }
}

TEST(CryptoTestReference, AesCiphertextsAreOpensslsEncryptions) {
    if (!have_openssl()) GTEST_SKIP() << "openssl is missing";
    // 32 bytes are two whole AES blocks, so -nopad below is allowed and the output is 32 bytes
    // too. With padding, ECB and CBC would add a third block.
    write_file("aes.bin", kAesPlaintext, 32);
    struct Aes {
        size_t bits;
        const char* mode;
        const uint8_t* expected;
    };
    const Aes cases[] = {
        {128, "ecb", kAes128EcbCiphertext}, {128, "ctr", kAes128CtrCiphertext},
        {128, "cbc", kAes128CbcCiphertext}, {192, "ecb", kAes192EcbCiphertext},
        {192, "ctr", kAes192CtrCiphertext}, {192, "cbc", kAes192CbcCiphertext},
        {256, "ecb", kAes256EcbCiphertext}, {256, "ctr", kAes256CtrCiphertext},
        {256, "cbc", kAes256CbcCiphertext},
    };
    for (const Aes& a : cases) {
        const std::string name = "aes-" + std::to_string(a.bits) + "-" + a.mode;
        // ECB has no initialisation vector, so the option is passed for CTR and CBC alone.
        const std::string iv = std::string(a.mode) == "ecb" ? "" : " -iv " + to_hex(kAesIv, 16);
        const std::string out = dir() + name + ".out";
        // One key array serves the three sizes: 128 bits use its first 16 bytes, 192 its first 24
        // and 256 its first 32.
        shell_out("openssl enc -" + name + " -nopad -K " + to_hex(kAesKey, a.bits / 8) + iv + " -in " +
                  dir() + "aes.bin -out " + out);
        std::ifstream f(out, std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration. If openssl
        // wrote no file, the string is empty and the comparison fails.
        const std::string cipher((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(to_hex((const uint8_t*)cipher.data(), cipher.size()), to_hex(a.expected, 32)) << name;
    }
}

// DER of an EC private key (RFC 5915) on the named curve, for openssl to derive the public key from.
std::vector<uint8_t> ec_private_der(const uint8_t* d, size_t size, bool p256) {
    const std::vector<uint8_t> oid256 = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
    const std::vector<uint8_t> oid224 = {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x21};
    const std::vector<uint8_t>& oid = p256 ? oid256 : oid224;
    // The version, INTEGER 1, then the header of the OCTET STRING that carries the private key.
    std::vector<uint8_t> body = {0x02, 0x01, 0x01, 0x04, (uint8_t)size};
    body.insert(body.end(), d, d + size);
    // Context tag 0 wraps the curve's identifier. The optional public key is left out, so openssl
    // has to compute it from the private key.
    body.push_back(0xA0);
    body.push_back((uint8_t)oid.size());
    body.insert(body.end(), oid.begin(), oid.end());
    // One length byte is enough while the body stays under 128 bytes: 5 + 32 + 2 + 10 = 49 for
    // P-256 and 5 + 28 + 2 + 7 = 42 for P-224.
    std::vector<uint8_t> der = {0x30, (uint8_t)body.size()};
    der.insert(der.end(), body.begin(), body.end());
    return der;
}

std::string public_of(const std::string& name, const uint8_t* d, size_t size, bool p256) {
    const std::vector<uint8_t> der = ec_private_der(d, size, p256);
    write_file(name + ".der", der.data(), der.size());
    const std::string out = dir() + name + ".pub";
    shell_out("openssl ec -inform DER -in " + dir() + name + ".der -pubout -outform DER -out " + out);
    std::ifstream f(out, std::ios::binary);
    const std::string spki((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // An uncompressed point is a 0x04 byte and two coordinates: 1 + 2 * 32 = 65 for P-256, 1 + 2 *
    // 28 = 57 for P-224. It ends the public key's DER, so the last bytes of the file are the
    // point.
    const size_t point = p256 ? 65 : 57;
    // Covers a failed openssl call: without this, the subtraction below would wrap around and read
    // outside the string. The empty result fails the caller's comparison.
    if (spki.size() < point) return "";
    return to_hex((const uint8_t*)spki.data() + spki.size() - point, point);
}

TEST(CryptoTestReference, PublicKeysBelongToThePrivateKeysAndTheStoredSignatureVerifies) {
    if (!have_openssl()) GTEST_SKIP() << "openssl is missing";
    // This call also leaves p256.pub in the directory, which the signature check at the end of the
    // test reads.
    EXPECT_EQ(public_of("p256", kP256PrivateKey, 32, true), to_hex(kP256PublicKey, 65));
    EXPECT_EQ(public_of("p224", kP224PrivateKey, 28, false), to_hex(kP224PublicKey, 57));
    EXPECT_EQ(public_of("psa", kPsaPrivateKey, 32, true), to_hex(kPsaPublicKey, 65));

    // DER of 72 bytes: r and s both with the high bit set.
    ASSERT_EQ(kStoredSignature[0], 0x30);
    // 70 bytes after the two-byte header: r and s each take a tag, a length and 33 bytes, so 2 *
    // 35 = 70.
    ASSERT_EQ(kStoredSignature[1], 70);
    EXPECT_EQ(kStoredSignature[3], 33);
    // r's value starts at offset 4 and fills 33 bytes, so s has its tag at 37 and its length at
    // 38. The 33rd byte is the leading zero that keeps a number with its high bit set positive.
    EXPECT_EQ(kStoredSignature[3 + 34 + 1], 33);
    write_file("message.bin", kEcdsaMessage, 32);
    write_file("signature.der", kStoredSignature, 72);
    // openssl hashes the 32-byte message with SHA-256 itself, so the stored signature has to be
    // over that hash and not over the raw message.
    EXPECT_THAT(shell_out("openssl dgst -sha256 -verify " + dir() + "p256.pub -keyform DER -signature " +
                          dir() + "signature.der " + dir() + "message.bin"),
                HasSubstr("Verified OK"));
}

// The hex of a request's DER from its request information to the end of its signature algorithm
// (the outer header, whose length depends on the signature's size, left out).
std::string signed_part(const std::string& h) {
    auto byte = [&](size_t at) { return (size_t)std::stoi(h.substr(at * 2, 2), nullptr, 16); };
    // One TLV at `at`: the offset after it.
    auto skip = [&](size_t at) {
        size_t length = byte(at + 1);
        size_t header = 2;
        // The long form: the low seven bits say how many length bytes follow, most significant
        // first. For example 82 01 0A is a length of 1 * 256 + 10 = 266, with a header of 4 bytes.
        if (length & 0x80) {
            const size_t n = length & 0x7F;
            length = 0;
            for (size_t i = 0; i < n; i++) length = length * 256 + byte(at + 2 + i);
            header += n;
        }
        return at + header + length;
    };
    // Text too short to hold the headers gives an empty result, which the caller rejects before it
    // compares.
    if (h.size() < 8) return "";
    const size_t outer_header = (byte(1) & 0x80) ? 2 + (byte(1) & 0x7F) : 2;
    // The inner skip passes the request information, the outer one the signature algorithm. What
    // follows is the signature itself, which is left out.
    const size_t end = skip(skip(outer_header));
    return h.substr(outer_header * 2, (end - outer_header) * 2);
}

TEST(CryptoTestReference, CsrPemVerifiesAndItsDerIsThePemBody) {
    if (!have_openssl()) GTEST_SKIP() << "openssl is missing";
    std::string out;
    in_firmware([&] {
        CryptoTestShell sh;
        out = sh.run("csr", kPrompt);
        sh.finish();
    });
    EXPECT_EQ(result_lines(out).red, 0u) << out;
    EXPECT_THAT(out, HasSubstr("Subject name: CN=Matter Light #1 Mvid:1049 Mpid:8005\r\n"));
    const size_t begin = out.find("CSR in PEM format:\r\n\r\n");
    ASSERT_NE(begin, std::string::npos) << out;
    // 22 is the length of the heading with its two line ends: 18 characters and 4.
    const size_t pem_start = begin + 22;
    // The PEM block ends its lines with a bare \n, unlike the \r\n of the shell's own lines, so
    // the marker must be searched for in this form.
    const std::string end_marker = "-----END CERTIFICATE REQUEST-----\n";
    const size_t pem_end = out.find(end_marker, pem_start);
    ASSERT_NE(pem_end, std::string::npos) << out;
    const std::string pem = out.substr(pem_start, pem_end + end_marker.size() - pem_start);
    EXPECT_EQ(out.substr(pem_end + end_marker.size(), 2), "\r\n");  // then a blank line
    write_file("csr.pem", pem.data(), pem.size());
    // RFC2253 fixes how openssl writes the subject, with no spaces around the equals sign, so the
    // text can be compared exactly.
    const std::string verified =
        shell_out("openssl req -verify -noout -subject -nameopt RFC2253 -in " + dir() + "csr.pem");
    EXPECT_THAT(verified, HasSubstr("verify OK")) << verified;
    EXPECT_THAT(verified, HasSubstr("subject=CN=Matter Light #1 Mvid:1049 Mpid:8005\n")) << verified;

    // The DER, sixteen bytes to a line, equals the PEM's body.
    const size_t der_at = out.find("CSR in DER format, size: ");
    ASSERT_NE(der_at, std::string::npos);
    // The heading is 25 characters long; atoi reads the digits after it and stops at the line end.
    const int size = atoi(out.c_str() + der_at + 25);
    std::string der_text = out.substr(out.find("\r\n\r\n", der_at) + 4);
    std::vector<std::string> rows;
    for (size_t at = 0, next; (next = der_text.find("\r\n", at)) != std::string::npos; at = next + 2) {
        rows.push_back(der_text.substr(at, next - at));
        // The first empty row ends the dump. It stays in `rows`, which accounts for the extra one
        // in the count below, and the prompt after it is not read as hex.
        if (rows.back().empty()) break;
    }
    std::string der_hex;
    for (const std::string& row : rows) {
        if (row.empty()) break;
        // Sixteen bytes are 32 digits with 15 spaces between them, 47 characters at most.
        EXPECT_LE(row.size(), 16u * 3 - 1) << row;
        for (char c : row)
            if (c != ' ') der_hex += (char)tolower(c);
    }
    EXPECT_EQ(der_hex.size(), (size_t)size * 2);
    // Rounds up to whole rows: 300 bytes would give 315 / 16 = 19 rows, and the empty one makes
    // 20.
    EXPECT_EQ(rows.size(), (size_t)(size + 15) / 16 + 1);  // the last one is the final "\r"
    shell_out("openssl req -in " + dir() + "csr.pem -outform DER -out " + dir() + "csr.der");
    std::ifstream f(dir() + "csr.der", std::ios::binary);
    const std::string der((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // ECDSA with SHA-256 (the key's algorithm, 0x06000609) signs with a fresh random number each time,
    // so the two writes differ in their signatures only: the signed part and its algorithm are equal,
    // and the DER request verifies on its own.
    const std::string pem_hex = to_hex((const uint8_t*)der.data(), der.size());
    // Without this, two unreadable requests would both give an empty string and pass as equal.
    ASSERT_FALSE(signed_part(pem_hex).empty());
    EXPECT_EQ(signed_part(der_hex), signed_part(pem_hex));
    std::string der_bytes;
    for (size_t i = 0; i + 1 < der_hex.size(); i += 2)
        der_bytes += (char)std::stoi(der_hex.substr(i, 2), nullptr, 16);
    // Checks the printed bytes with their own signature, which the comparison above leaves out.
    write_file("printed.der", der_bytes.data(), der_bytes.size());
    EXPECT_THAT(shell_out("openssl req -inform DER -verify -noout -in " + dir() + "printed.der"),
                HasSubstr("verify OK"));
}

}  // namespace
