// The unit tests' main: every unit test runs on the headless back end, whatever back end the
// caller's environment names, so that a test binary runs the same on its own as under CTest.
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    set_environment("PELLIX_DRIVER", "headless");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
