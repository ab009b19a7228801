// State of the simulated crypto engine shared by its source files.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim_nwp_crypto.h"

namespace sim_nwp_crypto {

struct Model {
    std::array<unsigned, static_cast<size_t>(SimNwpCryptoCall::Count)> calls{};
    sl_si91x_aes_config_t last_aes{};
    sl_si91x_ecdsa_config_t last_ecdsa{};
    sl_si91x_hmac_config_t last_hmac{};
    sl_si91x_wrap_config_t last_wrap{};
    std::vector<uint32_t> trng_key;
    uint64_t random_state = 0;
};

Model& model();

// A kit command of the engine: counts the call and begins the command with the processor's core (its
// injections, SL_STATUS_NOT_INITIALIZED while the processor is down, the kit's command mutex). ok()
// means: compute; the command ends with the object.
class Command {
  public:
    Command(SimNwpCryptoCall call, const char* name);
    ~Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;
    bool ok() const { return status_ == SL_STATUS_OK; }
    sl_status_t status() const { return status_; }

  private:
    sl_status_t status_;
    bool begun_ = false;
};

void reset_trng();

}  // namespace sim_nwp_crypto
