// Test controls of the simulated network processor's crypto engine and random-number generator.
// Host-only (tests and sim code).
//
// The engine computes with OpenSSL on the host side. Wrapped keys are encrypted under a device key
// that exists only inside this model (AES-256-CBC with the record's wrap IV, the key zero-padded to
// its wrapped size), so firmware code can use a wrapped key through the engine but never read it.
#pragma once

#if defined(__arm__) || defined(TOVI_FIRMWARE)
#error "sim_nwp_crypto.h is for host-side code only"
#endif

#include <cstdint>
#include <vector>

#include "sl_si91x_crypto.h"

enum class SimNwpCryptoCall {
    Aes,
    Ecdsa,
    Hmac,
    Sha,
    Wrap,
    TrngEntropy,
    TrngProgramKey,
    TrngGetRandom,
    Count,
};

// Every call is a command of the processor's core (sim_nwp.h): refused while the processor is down,
// run under the kit's command mutex, and open to the core's injections by the kit function's name
// (sim_nwp_inject_status("sl_si91x_wrap", ...) and so on): an injected status is the answer, and
// nothing is computed.

// Back to the first state: no call counts, no records, the random stream from its seed.
void sim_nwp_crypto_reset();

// Number of calls of `call` since the reset (answered or not).
unsigned sim_nwp_crypto_calls(SimNwpCryptoCall call);

// Copies of the last configuration record each call received, as the firmware filled it.
sl_si91x_aes_config_t sim_nwp_crypto_last_aes();
sl_si91x_ecdsa_config_t sim_nwp_crypto_last_ecdsa();
sl_si91x_hmac_config_t sim_nwp_crypto_last_hmac();
sl_si91x_wrap_config_t sim_nwp_crypto_last_wrap();
// The TRNG key last programmed (words).
std::vector<uint32_t> sim_nwp_trng_key();

// Unwraps `wrapped` as the engine does, for tests that check what a wrapped record holds.
std::vector<uint8_t> sim_nwp_crypto_unwrap(const uint8_t* wrapped, size_t size, const uint8_t wrap_iv[16]);

// Engine faults, so that a self-test's ability to fail can be shown: the engine answers as usual but
// computes wrongly. Reset by sim_nwp_crypto_reset.
enum class SimNwpCryptoFault {
    None,
    IdentityAes,       // AES copies its input to its output, in every mode and direction
    VerifyAlwaysTrue,  // an ECDSA verify says the signature holds, whatever it is
    WrongDigest,       // SHA and HMAC digests come out with their first byte changed
};
void sim_nwp_crypto_set_fault(SimNwpCryptoFault fault);
