// Tests that cannot run everywhere. A test that needs something outside the repository or a
// tool says loudly what it skipped and why when run by hand, and fails instead under ./test
// (PELLIX_NO_SKIPS=1), which provides all of it. A check that this machine cannot make (an
// instruction set the processor lacks) is always a visible skip.
#pragma once

#include <gtest/gtest.h>

#include <string>

// True under ./test, where every test must run.
bool skips_are_failures();
// True when the tests run with the superuser's rights (as CI does), which making device
// nodes and mounting file systems of their own need.
bool running_as_root();
// Prints "*** SKIPPED <test>: <why>" on stderr, where a reader of the output sees it.
void announce_skip(const std::string& why);

// Prints "*** NOT CHECKED in <test>: <what>" on stderr, for a part of a test this machine
// cannot run (the test goes on with the rest).
void announce_not_checked(const std::string& what);

// Skips (by hand) or fails (under ./test) the running test for a missing folder or tool.
#define PELLIX_SKIP_WITHOUT(why)                                                         \
    do {                                                                                 \
        const std::string pellix_why_ = (why);                                           \
        if (skips_are_failures()) FAIL() << "cannot run: " << pellix_why_;                \
        announce_skip(pellix_why_);                                                      \
        GTEST_SKIP() << pellix_why_;                                                     \
    } while (0)

// Skips the running test for something this machine lacks, everywhere, and says so.
#define PELLIX_SKIP_ON_THIS_MACHINE(why)                                                 \
    do {                                                                                 \
        const std::string pellix_why_ = (why);                                           \
        announce_skip(pellix_why_);                                                      \
        GTEST_SKIP() << pellix_why_;                                                     \
    } while (0)

// Skips the running test for a right that only the superuser has: visibly everywhere when the
// tests do not run as root (a developer's own ./test), and as PELLIX_SKIP_WITHOUT when they do,
// where the right is expected and its lack is a failure under ./test.
#define PELLIX_SKIP_WITHOUT_ROOT(why)                                                    \
    do {                                                                                 \
        if (running_as_root()) PELLIX_SKIP_WITHOUT(why);                                 \
        PELLIX_SKIP_ON_THIS_MACHINE(std::string(why) + "; the tests do not run as root"); \
    } while (0)
