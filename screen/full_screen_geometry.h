// Where the 640 x 400 picture sits on a display in full screen, and how display positions
// map back to framebuffer pixels. Pure arithmetic, shared by the back ends.
#pragma once

#include <cstdint>

// The picture's rectangle on the display.
struct FullScreenLayout {
    int32_t x, y, width, height;
};
// The largest whole scale of a fb_w x fb_h framebuffer that fits a display_w x display_h
// display, centred (on a display smaller than the framebuffer, the largest rectangle that
// keeps the aspect ratio).
FullScreenLayout full_screen_layout(int32_t display_w, int32_t display_h, int32_t fb_w, int32_t fb_h);
// Maps a display position to framebuffer pixels through a layout (not clamped).
void full_screen_to_framebuffer(const FullScreenLayout& layout, int32_t fb_w, int32_t fb_h,
                                int32_t dx, int32_t dy, int32_t* x, int32_t* y);
