// The unit tests' main: every unit test runs on the headless back end, whatever back end the
// caller's environment names, so that a test binary runs the same on its own as under CTest.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    setenv("PELLIX_DRIVER", "headless", 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
