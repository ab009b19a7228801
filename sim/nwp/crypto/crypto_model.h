// State of the simulated crypto engine shared by its source files.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim_nwp_crypto.h"

namespace sim_nwp_crypto {

struct Model {
    bool up = true;
    std::array<unsigned, static_cast<size_t>(SimNwpCryptoCall::Count)> calls{};
    std::array<unsigned, static_cast<size_t>(SimNwpCryptoCall::Count)> fail_count{};
    std::array<sl_status_t, static_cast<size_t>(SimNwpCryptoCall::Count)> fail_status{};
    sl_si91x_aes_config_t last_aes{};
    sl_si91x_ecdsa_config_t last_ecdsa{};
    sl_si91x_hmac_config_t last_hmac{};
    sl_si91x_wrap_config_t last_wrap{};
    std::vector<uint32_t> trng_key;
    uint64_t random_state = 0;
};

Model& model();

// Counts the call and answers a scripted failure, or SL_STATUS_NOT_INITIALIZED while the processor
// is down; SL_STATUS_OK means: compute.
sl_status_t enter(SimNwpCryptoCall call);

void reset_trng();

}  // namespace sim_nwp_crypto
