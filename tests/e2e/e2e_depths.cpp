// The SDL back end's picture at the depths and line scales the game itself never opens: the
// screen opened in this process on a private server, every pixel written, and the window's
// pixels compared with what each depth must show (the palette at 8 bits and below, 5-6-5 at
// 16, each row twice where the mode has a line scale of 2).
#include "tests/e2e/harness.h"

#include "screen/drivers/driver.h"
#include "screen/screen_internal.h"

#include <unistd.h>

#include <cstdlib>

namespace {

using namespace e2e;

uint32_t widened_565(uint32_t v) {
    return ((v >> 11 & 31) * 255 / 31) << 16 | ((v >> 5 & 63) * 255 / 63) << 8 | (v & 31) * 255 / 31;
}

TEST(Depths, EachDepthAndLineScaleShowsItsColours) {
    Xvfb server;
    ASSERT_TRUE(server.ok()) << server.error();
    setenv("DISPLAY", server.display_name().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("PELLIX_DRIVER", "sdl", 1);
    const struct {
        int32_t mode, depth;
    } cases[] = {{17, 8}, {17, 16}, {8, 0}};  // mode 8: 640 x 200 at 4 bits, each row shown twice
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " depth " + std::to_string(c.depth));
        ASSERT_EQ(screen_set_mode(c.mode, c.depth, 0, 0, 0), 0) << screen_open_error();
        const int32_t lines = screen->height * screen->line_scale;
        Picture expected;
        expected.width = screen->width;
        expected.height = lines;
        expected.pixels.resize(static_cast<size_t>(expected.width) * lines);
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
        for (int32_t line = 0; line < lines; ++line) {
            for (int32_t x = 0; x < screen->width; ++x) {
                const uint32_t v = pixel_read(screen->row_table[line / screen->line_scale], x, bpp);
                expected.pixels[static_cast<size_t>(line) * expected.width + x] =
                    bpp == 1 ? palette_entry_to_pixel(screen->palette_shown[v]) : widened_565(v);
            }
        }
        screen_unlock();
        const WindowId w = server.wait_for_window(getpid());
        ASSERT_NE(w, 0u);
        EXPECT_TRUE(server.wait_for_picture(w, expected));
        screen_set_mode(0, 0, 0, 0, 0);
    }
}

}  // namespace
