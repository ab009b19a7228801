// GoogleTest entry for the host tests: death tests re-execute the binary (threadsafe style), because
// the simulated CPU runs tasks on host threads.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
