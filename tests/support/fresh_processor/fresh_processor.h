// The simulated network processor fresh for a test (fresh_processor_core.h), its common flash a file
// of this process's own under the test temporary folder (test programs run side by side).
#pragma once

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "fresh_processor_core.h"

namespace test_nwp {

class FreshProcessor : public FreshProcessorOn {
  public:
    // `tag` names the flash file.
    explicit FreshProcessor(const char* tag)
        : FreshProcessorOn(::testing::TempDir() + tag + "_" + std::to_string(getpid()) + ".bin") {}
};

}  // namespace test_nwp
