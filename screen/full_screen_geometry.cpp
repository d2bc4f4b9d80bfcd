// Full-screen geometry: the whole-scale layout of the picture on a display and the mapping
// of display positions back to framebuffer pixels.
#include "screen/full_screen_geometry.h"

#include <algorithm>

FullScreenLayout full_screen_layout(int32_t display_w, int32_t display_h, int32_t fb_w, int32_t fb_h) {
    FullScreenLayout l{};
    if (fb_w <= 0 || fb_h <= 0 || display_w <= 0 || display_h <= 0) return l;
    int32_t scale = std::min(display_w / fb_w, display_h / fb_h);
    if (scale >= 1) {
        l.width = fb_w * scale;
        l.height = fb_h * scale;
    } else if (static_cast<int64_t>(display_w) * fb_h <= static_cast<int64_t>(display_h) * fb_w) {
        l.width = display_w;
        l.height = static_cast<int32_t>(static_cast<int64_t>(display_w) * fb_h / fb_w);
    } else {
        l.height = display_h;
        l.width = static_cast<int32_t>(static_cast<int64_t>(display_h) * fb_w / fb_h);
    }
    l.x = (display_w - l.width) / 2;
    l.y = (display_h - l.height) / 2;
    return l;
}

void full_screen_to_framebuffer(const FullScreenLayout& l, int32_t fb_w, int32_t fb_h, int32_t dx,
                                int32_t dy, int32_t* x, int32_t* y) {
    if (l.width <= 0 || l.height <= 0) {
        *x = dx;
        *y = dy;
        return;
    }
    // Floor division, so that positions on the bars left of or above the picture map below 0.
    auto scale_down = [](int64_t offset, int64_t size, int64_t span) {
        int64_t n = offset * size;
        return static_cast<int32_t>(n >= 0 ? n / span : -((-n + span - 1) / span));
    };
    *x = scale_down(dx - l.x, fb_w, l.width);
    *y = scale_down(dy - l.y, fb_h, l.height);
}
