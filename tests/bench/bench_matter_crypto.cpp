// The Matter crypto glue's costly operations: PBKDF2 of a verifier (1000 iterations, 80 bytes),
// ComputeL, one verifier-side SPAKE2+ exchange, ECDSA sign and verify, 32 random bytes.
// `bench_matter_crypto <op> <count>` runs one (for callgrind); without arguments each once, timed.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <crypto/CHIPCryptoPAL.h>

#include <tovi_hal/tovi_hal_random.h>

using namespace chip;
using namespace chip::Crypto;

namespace {

// The text is exactly 16 characters long, and the calls that use it pass 16 rather than sizeof,
// which would be 17 and add the terminating zero to the salt.
const uint8_t kSalt[] = "SPAKE2P Key Salt";
// Two 40-byte halves: BeginProver takes the first and the second as separate secrets, and ComputeL
// takes the second. main fills it before any operation runs.
uint8_t gWs[80];
Spake2pVerifier gVerifier;
P256Keypair gKeypair;
P256ECDSASignature gSignature;
const uint8_t kMessage[] = "a message of the benchmark";

void check(CHIP_ERROR err, const char* what) {
    if (err != CHIP_NO_ERROR) {
        fprintf(stderr, "%s failed: 0x%lx\n", what, static_cast<unsigned long>(err.AsInteger()));
        exit(1);
    }
}

// Writes the same bytes into gWs that main put there, because passcode, salt and iteration count
// are equal, so operations run afterwards see unchanged input.
extern "C" __attribute__((noinline)) void run_pbkdf2(int n) {
    for (int i = 0; i < n; i++)
        check(Spake2pVerifier::ComputeWS(1000, ByteSpan(kSalt, 16), 20202021, gWs, 80), "pbkdf2");
}

extern "C" __attribute__((noinline)) void run_compute_l(int n) {
    Spake2p_P256_SHA256_HKDF_HMAC spake;
    // Init stays outside the loop, so a large n measures ComputeL almost alone.
    check(spake.Init(nullptr, 0), "init");
    for (int i = 0; i < n; i++) {
        // An uncompressed P-256 point takes 65 bytes: one format byte and two 32-byte coordinates.
        uint8_t L[65];
        size_t len = sizeof(L);
        check(spake.ComputeL(L, &len, gWs + 40, 40), "ComputeL");
    }
}

// The device's side of one exchange, with the prover's share made beforehand.
extern "C" __attribute__((noinline)) void run_spake2p_verifier(int n, const uint8_t* X) {
    for (int i = 0; i < n; i++) {
        // An exchange advances the object's state, so each iteration needs a fresh one. Its
        // construction, Init and BeginVerifier are therefore part of the measured cost.
        Spake2p_P256_SHA256_HKDF_HMAC device;
        check(device.Init(kSalt, 16), "init");
        // gVerifier comes from the same passcode, salt and iteration count as gWs, so it matches
        // the share X that main's prover made.
        check(device.BeginVerifier(nullptr, 0, nullptr, 0, gVerifier.mW0, 32, gVerifier.mL, 65), "begin");
        uint8_t Y[65], cB[32];
        size_t y_len = sizeof(Y), cb_len = sizeof(cB);
        check(device.ComputeRoundOne(X, 65, Y, &y_len), "round one");
        check(device.ComputeRoundTwo(X, 65, cB, &cb_len), "round two");
    }
}

// The length includes the terminating zero. run_verify passes the same length, and the two must
// stay equal for the signature to validate.
extern "C" __attribute__((noinline)) void run_sign(int n) {
    for (int i = 0; i < n; i++)
        check(gKeypair.ECDSA_sign_msg(kMessage, sizeof(kMessage), gSignature), "sign");
}

extern "C" __attribute__((noinline)) void run_verify(int n) {
    for (int i = 0; i < n; i++)
        check(gKeypair.Pubkey().ECDSA_validate_msg_signature(kMessage, sizeof(kMessage), gSignature),
              "verify");
}

extern "C" __attribute__((noinline)) void run_drbg(int n) {
    uint8_t out[32];
    for (int i = 0; i < n; i++) check(DRBG_get_bytes(out, sizeof(out)), "drbg");
}

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    // Must precede the key generation, signing and prover's share below, which need random
    // numbers.
    tovi_hal_random_init();
    check(Spake2pVerifier::ComputeWS(1000, ByteSpan(kSalt, 16), 20202021, gWs, 80), "pbkdf2");
    check(gVerifier.Generate(1000, ByteSpan(kSalt, 16), 20202021), "verifier");
    check(gKeypair.Initialize(ECPKeyTarget::ECDSA), "key");
    run_drbg(1);
    // Fills gSignature, without which `verify` run by itself would have nothing valid to check.
    run_sign(1);
    // A prover's share X for the verifier runs.
    uint8_t X[65];
    {
        Spake2p_P256_SHA256_HKDF_HMAC prover;
        check(prover.Init(kSalt, 16), "init");
        check(prover.BeginProver(nullptr, 0, nullptr, 0, gWs, 40, gWs + 40, 40), "prover");
        size_t x_len = sizeof(X);
        check(prover.ComputeRoundOne(nullptr, 0, X, &x_len), "prover round one");
    }
    const char* op = argc > 1 ? argv[1] : nullptr;
    // Without arguments n is 1, so each printed time is that of a single call.
    int n = argc > 2 ? atoi(argv[2]) : 1;
    struct {
        const char* name;
        void (*fn)(int);
    } ops[] = {{"pbkdf2", run_pbkdf2},
               {"computeL", run_compute_l},
               {"sign", run_sign},
               {"verify", run_verify},
               {"drbg", run_drbg}};
    // Kept out of the table because its function also takes the prover's share X.
    if (op != nullptr && strcmp(op, "spake2p") == 0) {
        run_spake2p_verifier(n, X);
        return 0;
    }
    for (const auto& o : ops) {
        if (op != nullptr && strcmp(op, o.name) != 0) continue;
        double t = now();
        o.fn(n);
        if (op == nullptr) printf("%-10s %10.1f us\n", o.name, (now() - t) * 1e6 / n);
    }
    if (op == nullptr) {
        double t = now();
        run_spake2p_verifier(1, X);
        printf("%-10s %10.1f us\n", "spake2p", (now() - t) * 1e6);
    }
    return 0;
}
