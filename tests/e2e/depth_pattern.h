// The picture the depth test shows: on the open screen, a palette of its own at 8 bits and
// below and a pattern of values over every pixel; and what a window must then show for it.
// Drawn by the key probe in its own window and by the test on the headless back end, so that
// both hold the same framebuffer.
#pragma once

#include "screen/drivers/driver.h"
#include "screen/screen_internal.h"

#include <cstdint>
#include <vector>

namespace e2e {

// The modes and depths the depth test opens: mode 8 is 640 x 200 at 4 bits, each row twice.
struct DepthCase {
    int32_t mode, depth;
};
inline constexpr DepthCase depth_cases[] = {{17, 8}, {17, 16}, {17, 32}, {8, 0}};

// Sets the palette and writes the pattern into the open screen, and marks it all dirty.
inline void depth_pattern_draw() {
    screen_lock();
    const int32_t bpp = screen->bytes_per_pixel;
    if (bpp == 1)
        for (int32_t i = 0; i < 256; ++i)
            screen->driver->set_palette(i, static_cast<uint8_t>(i * 7), static_cast<uint8_t>(255 - i),
                                        static_cast<uint8_t>(i * 13 + 5));
    for (int32_t y = 0; y < screen->height; ++y)
        for (int32_t x = 0; x < screen->width; ++x)
            pixel_write(screen->row_table[y], x, static_cast<uint32_t>(x * 37 + y * 1031) & screen->colour_mask, bpp);
    screen_mark_all_dirty();
    screen_unlock();
}

// A 5-6-5 value as 0x00RRGGBB, each channel widened to 8 bits.
inline uint32_t widened_565(uint32_t v) {
    return ((v >> 11 & 31) * 255 / 31) << 16 | ((v >> 5 & 63) * 255 / 63) << 8 | (v & 31) * 255 / 31;
}

// A colour as a 16-bit window shows it: cut to 5-6-5 and widened back as the server reads it.
inline uint32_t through_565(uint32_t c) {
    return widened_565((c >> 19 & 31) << 11 | (c >> 10 & 63) << 5 | (c >> 3 & 31));
}

// A colour as the Windows program shows it under Wine on a 16-bit server: Wine gives such a
// display the 5-5-5 format, so the window's pixels are cut to 5-5-5, and Wine puts them on
// the server's 5-6-5 visual with green's top bit repeated as its sixth.
inline uint32_t through_555_under_wine(uint32_t c) {
    const uint32_t green = c >> 11 & 31;
    return widened_565((c >> 19 & 31) << 11 | (green << 1 | green >> 4) << 5 | (c >> 3 & 31));
}

// The window's lines for the open screen's framebuffer, row by row as 0x00RRGGBB: the
// palette's colours at 8 bits and below, 5-6-5 widened at 16, the pixel itself at 32, each
// row line_scale times.
inline std::vector<uint32_t> depth_pattern_shown() {
    screen_lock();
    const int32_t lines = screen->height * screen->line_scale, bpp = screen->bytes_per_pixel;
    std::vector<uint32_t> shown(static_cast<size_t>(screen->width) * static_cast<size_t>(lines));
    for (int32_t line = 0; line < lines; ++line)
        for (int32_t x = 0; x < screen->width; ++x) {
            const uint32_t v = pixel_read(screen->row_table[line / screen->line_scale], x, bpp);
            shown[static_cast<size_t>(line) * static_cast<size_t>(screen->width) + static_cast<size_t>(x)] =
                bpp == 1   ? palette_entry_to_pixel(screen->palette_shown[v])
                : bpp == 2 ? widened_565(v)
                           : v & 0xFFFFFF;
        }
    screen_unlock();
    return shown;
}

}  // namespace e2e
