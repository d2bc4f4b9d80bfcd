// Skips that show.
#include "tests/support/skip.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#ifndef _WIN32
#include <unistd.h>
#endif

bool skips_are_failures() {
    const char* v = std::getenv("PELLIX_NO_SKIPS");
    return v && *v && std::strcmp(v, "0") != 0;
}

bool running_as_root() {
#ifdef _WIN32
    return false;
#else
    return ::geteuid() == 0;
#endif
}

namespace {
void announce(const char* what, const std::string& why) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::fprintf(stderr, "\n*** %s %s.%s: %s\n\n", what, test ? test->test_suite_name() : "?",
                 test ? test->name() : "?", why.c_str());
    std::fflush(stderr);
}
}  // namespace

void announce_skip(const std::string& why) { announce("SKIPPED", why); }
void announce_not_checked(const std::string& what) { announce("NOT CHECKED in", what); }
