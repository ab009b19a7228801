// The simulated network processor fresh for a test, on a firmware thread: its common flash a file of
// this process's own under the test temporary folder (test programs run side by side), its crypto
// engine reset, and random numbers drawn as after the HAL's start-up. The file goes with the object.
#pragma once

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include <sim_nwp.h>
#include <sim_nwp_crypto.h>
#include <tovi_hal/tovi_hal_random.h>

namespace test_nwp {

class FreshProcessor {
  public:
    // `tag` names the flash file.
    explicit FreshProcessor(const char* tag)
        : path_(::testing::TempDir() + tag + "_" + std::to_string(getpid()) + ".bin") {
        sim_nwp_flash_set_path(path_.c_str());
        tovi_hal_random_init();
        sim_nwp_reset();
        sim_nwp_crypto_reset();
    }
    ~FreshProcessor() { unlink(path_.c_str()); }
    FreshProcessor(const FreshProcessor&) = delete;
    FreshProcessor& operator=(const FreshProcessor&) = delete;

  private:
    std::string path_;
};

}  // namespace test_nwp
