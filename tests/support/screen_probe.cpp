// Whole-screen pictures for the picture and image tests (see screen_probe.h).
#include "tests/support/screen_probe.h"

#include "screen/screen_internal.h"

#include <cstdio>

namespace {
constexpr int32_t W = 640, H = 400;
}  // namespace

Pixels screen_snapshot() {
    Pixels out(static_cast<size_t>(W) * H);
    screen_lock();
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) out[static_cast<size_t>(y) * W + x] = pixel_read(screen->row_table[y], x, 4);
    screen_unlock();
    return out;
}

Pixels screen_picture(PixelColour colour) {
    Pixels out(static_cast<size_t>(W) * H);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) out[static_cast<size_t>(y) * W + x] = colour(x, y);
    return out;
}

void screen_paint(PixelColour colour) {
    screen_lock();
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) pixel_write(screen->row_table[y], x, colour(x, y), 4);
    screen_unlock();
}

::testing::AssertionResult same_screen(const Pixels& got, const Pixels& want) {
    if (got.size() != want.size()) return ::testing::AssertionFailure() << "sizes differ";
    size_t bad = 0, first = 0;
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i] && bad++ == 0) first = i;
    if (bad == 0) return ::testing::AssertionSuccess();
    char buf[160];
    std::snprintf(buf, sizeof buf, "%zu pixels differ; first at x %zu y %zu: got 0x%08X want 0x%08X", bad,
                  first % W, first / W, got[first], want[first]);
    return ::testing::AssertionFailure() << buf;
}
