// The record each back end provides (its DisplayDriver) and the list screen_set_mode finds
// them in. What a back end may call in turn is screen/drivers/back_end.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Window lines first..last, both included.
struct RowBand {
    int32_t first, last;
};

// One back end: its name, the nine operations the screen layer calls on the program thread,
// and what the shared display thread runs for it on its own thread.
struct DisplayDriver {
    const char* name;
    // Remembers the window's title and size, then starts the display thread with
    // display_open; 0 when the window exists, -1 when it could not be made.
    int32_t (*open)(const char* title, int32_t width, int32_t height, int32_t depth,
                    int32_t refresh, int32_t flags);
    // Stops the display thread (display_close); harmless after a failed open.
    void (*close)();
    void (*screen_lock)();
    void (*screen_unlock)();
    // Sets the shown palette entry (8-bit screens colour their pixels through it).
    void (*set_palette)(int32_t index, uint8_t red, uint8_t green, uint8_t blue);
    // Waits for the next presentation, at most 16 ms.
    void (*wait_vsync)();
    // The pointer through input_get_mouse; 0, or -1 when no position can be given. Lock held.
    int32_t (*get_mouse)(int32_t* x, int32_t* y, int32_t* wheel, int32_t* buttons);
    void (*set_mouse)(int32_t x, int32_t y, int32_t visible);
    // Sets the window title (a code-page byte string) and applies the icon again.
    void (*set_title)(const char* title);

    // On the display thread:
    // Makes the window in the form display_full_screen() gives; false when it cannot (the
    // thread then calls destroy and ends, and open fails). Lock not held.
    bool (*create)();
    // Shows the bands of window lines whose pixels changed since they were last shown, top
    // to bottom and apart from each other. Line y shows framebuffer row y / line_scale of the
    // visible page. Lock held.
    void (*present)(const RowBand* bands, int32_t count);
    // Handles pending window events through the input_* calls below. Lock held.
    void (*pump)();
    // Destroys what create made, also after a failed create. Lock not held.
    void (*destroy)();
    // Remakes the window in the form `full`; false when it cannot. Lock held.
    bool (*switch_form)(bool full);
    // After each tick, without the lock: the program thread's requests that touch nothing
    // the lock guards and may wait on the platform (the title and icon). May be null.
    void (*between_ticks)();
};

// The built-in back ends, in the order screen_set_mode tries them. "headless" has no
// window and is tried only when PELLIX_DRIVER names it.
extern const DisplayDriver sdl_driver;
extern const DisplayDriver headless_driver;
// The back ends screen_set_mode tries, in order: the one named (case-insensitively) by
// PELLIX_DRIVER first, then the rest of the list.
std::vector<const DisplayDriver*> display_driver_order(const char* wanted);
// Replaces the list that screen_set_mode walks (tests); null restores the built-in list.
// A replaced list is walked whole, headless included.
void screen_set_driver_list(const DisplayDriver* const* drivers, size_t count);
