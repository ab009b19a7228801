// The simulated network processor fresh, on a firmware thread, without the test framework (the fuzz
// harnesses link it): its common flash the file the caller names, its crypto engine reset, and
// random numbers drawn as after the HAL's start-up. The file goes with the object.
#pragma once

#include <unistd.h>

#include <string>

#include <sim_nwp.h>
#include <sim_nwp_crypto.h>
#include <tovi_hal/tovi_hal_random.h>

namespace test_nwp {

class FreshProcessorOn {
  public:
    explicit FreshProcessorOn(std::string flash_path) : path_(std::move(flash_path)) {
        sim_nwp_flash_set_path(path_.c_str());
        tovi_hal_random_init();
        sim_nwp_reset();
        sim_nwp_crypto_reset();
    }
    ~FreshProcessorOn() { unlink(path_.c_str()); }
    FreshProcessorOn(const FreshProcessorOn&) = delete;
    FreshProcessorOn& operator=(const FreshProcessorOn&) = delete;

  private:
    std::string path_;
};

}  // namespace test_nwp
