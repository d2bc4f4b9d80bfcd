// Expected pictures: the screen layer itself, on the headless back end in the test process,
// says what the game's window must show. Kept apart from Xlib, whose macros clash with it.
#include "tests/e2e/harness.h"

#include "screen/screen_internal.h"

#include <cstdlib>

namespace e2e {

Picture expected_picture(const std::function<void()>& draw) {
    Picture p;
    setenv("PELLIX_DRIVER", "headless", 1);
    if (screen_set_mode(17, 32, 0, 0, 0) != 0) {
        ADD_FAILURE() << "the headless screen did not open: " << screen_open_error();
        return p;
    }
    draw();
    screen_lock();
    p.width = screen->width;
    p.height = screen->height;
    p.pixels.resize(static_cast<size_t>(p.width) * p.height);
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x)
            p.pixels[static_cast<size_t>(y) * p.width + x] =
                pixel_read(screen->row_table[y], x, screen->bytes_per_pixel) & 0xFFFFFF;
    screen_unlock();
    screen_close();
    return p;
}

Picture expected_bmp(const std::string& asset_name) {
    const std::string path = asset_path(asset_name);
    return expected_picture([&] {
        const int32_t r = bmp_load_to_screen(path.c_str());
        if (r != 0) ADD_FAILURE() << "bmp_load_to_screen(" << path << ") gave " << r;
    });
}

}  // namespace e2e
