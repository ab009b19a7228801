// The simulated network processor's true random-number generator: a seeded stream, so that runs
// repeat, behind the kit's entropy check, key programming and reads.
#include <cstring>

#include "crypto_model.h"

namespace sim_nwp_crypto {

namespace {
constexpr uint64_t kSeed = 0x7f4a7c159e3779b9ull;

// The state moves on by a fixed step and only the returned copy is mixed, so the same starting
// state gives the same sequence.
uint64_t next_word(uint64_t& state) {
    // splitmix64
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}
}  // namespace

void reset_trng() {
    model().random_state = kSeed;
}

}  // namespace sim_nwp_crypto

using namespace sim_nwp_crypto;

extern "C" sl_status_t sl_si91x_trng_entropy(void) {
    const Command command(SimNwpCryptoCall::TrngEntropy, "sl_si91x_trng_entropy");
    return command.status();
}

// key_length counts 32-bit words, not bytes. The key is only stored for sim_nwp_trng_key; the
// random stream does not depend on it.
extern "C" sl_status_t sl_si91x_trng_program_key(uint32_t* trng_key, uint16_t key_length) {
    if (trng_key == nullptr) return SL_STATUS_NULL_POINTER;
    const Command command(SimNwpCryptoCall::TrngProgramKey, "sl_si91x_trng_program_key");
    if (!command.ok()) return command.status();
    model().trng_key.assign(trng_key, trng_key + key_length);
    return SL_STATUS_OK;
}

extern "C" sl_status_t sl_si91x_trng_get_random_num(uint8_t* random_number, uint16_t length) {
    if (random_number == nullptr) return SL_STATUS_NULL_POINTER;
    const Command command(SimNwpCryptoCall::TrngGetRandom, "sl_si91x_trng_get_random_num");
    if (!command.ok()) return command.status();
    Model& m = model();
    // A zero state counts as not yet seeded, so a read works without an earlier reset.
    if (m.random_state == 0) reset_trng();
    // Each pass uses a fresh word, and the last may use only part of it. A length of 10 copies 8
    // bytes, then 2, and drops the other 6, so two reads of 10 do not give the same bytes as one
    // of 20.
    for (size_t at = 0; at < length; at += 8) {
        const uint64_t word = next_word(m.random_state);
        std::memcpy(random_number + at, &word, length - at < 8 ? length - at : 8);
    }
    return SL_STATUS_OK;
}

std::vector<uint32_t> sim_nwp_trng_key() {
    return model().trng_key;
}
