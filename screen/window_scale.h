// The whole factor by which the window shows the framebuffer on a high-density display, and
// the mapping between window pixels and framebuffer pixels. Pure arithmetic, no platform.
#pragma once

#include <cstdint>

// The largest factor a window may get, so that no size computed from it can overflow.
constexpr int32_t window_scale_max = 16;

// The display's scale as a number (1 = 96 dpi), from what the platform offers; 0 where it
// offers nothing. player: the PELLIX_SCALE variable, toolkit: GDK_SCALE, dpi: Xft.dpi or the
// monitor's DPI (0 when unknown); the text arguments may be null.
struct ScaleSources {
    const char* player = nullptr;
    const char* toolkit = nullptr;
    double dpi = 0;
};

// What the window's factor should be before it is fitted to the display: a valid PELLIX_SCALE
// (a whole number from 1) as it is, flagged as the player's; else a valid GDK_SCALE; else
// dpi / 96 rounded to the nearest whole number (halves up); else 1. Always 1 to
// window_scale_max.
struct WantedScale {
    int32_t factor = 1;
    bool from_player = false;
};
WantedScale window_scale_wanted(const ScaleSources& sources);

// The factor for a fb_w x fb_h picture: the wanted factor, lowered (to 1 at least) until the
// window with a frame of frame_w x frame_h around it fits an area_w x area_h work area. A
// factor the player chose is kept as it is. An unknown work area (0 or less) lowers nothing.
int32_t window_scale_fit(WantedScale wanted, int32_t fb_w, int32_t fb_h, int32_t area_w, int32_t area_h,
                         int32_t frame_w, int32_t frame_h);

// The Xft.dpi value of an X resource string ("name:\tvalue" lines, as the server's
// RESOURCE_MANAGER property holds them); 0 when the string is null or has none, or when its
// value is not a positive number.
double window_scale_xft_dpi(const char* resources);

// A window position along one axis as the framebuffer pixel shown there (floor division, so
// positions left of or above the window stay below 0).
int32_t window_scale_to_framebuffer(int32_t window_position, int32_t factor);
