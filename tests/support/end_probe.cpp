// The end of the program as a death test sees it.
#include "tests/support/end_probe.h"

#include "screen/drivers/driver.h"
#include "screen/screen_internal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int closes_since_open = 0;

int32_t watched_open(const char* title, int32_t width, int32_t height, int32_t depth, int32_t refresh, int32_t flags) {
    closes_since_open = 0;
    return headless_driver.open(title, width, height, depth, refresh, flags);
}

void watched_close() {
    ++closes_since_open;
    headless_driver.close();
}

DisplayDriver make_watched() {
    DisplayDriver d = headless_driver;
    d.open = watched_open;
    d.close = watched_close;
    return d;
}

void report() {
    std::fprintf(stderr, "\nended: screen %s, back end closed %d time(s)\n", screen ? "open" : "closed",
                 closes_since_open);
    std::fflush(stderr);
}

}  // namespace

void watch_back_end_closes() {
    static const DisplayDriver watched = make_watched();
    static const DisplayDriver* const list[] = {&watched};
    screen_set_driver_list(list, 1);
}

void report_at_program_end() { program_at_end(report); }

void report_went_on() {
    std::string pending;
    screen_lock();
    for (std::string k = key_read(); !k.empty(); k = key_read()) pending += k;
    screen_unlock();
    std::string shown;
    for (const char c : pending) {
        const auto b = static_cast<unsigned char>(c);
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", b);
        shown += b >= 32 && b <= 126 ? std::string(1, c) : std::string(hex);
    }
    std::fprintf(stderr, "\nwent on, pending: [%s]\n", shown.c_str());
    std::fflush(stderr);
    std::_Exit(went_on_status);
}
