// The screen layer's own records: the open screen, the back-end table and the hooks that the
// back ends' display threads call. Only screen/ and the layer's tests include this.
#pragma once

#include "screen/screen.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// A font: glyph_height bytes per glyph, 256 glyphs in code order; bit 0 is the leftmost pixel.
struct Font {
    int32_t glyph_height;
    const uint8_t* glyphs;
};
// The fonts of the mode table: 8 x 8, 8 x 14 and 8 x 16 (the game's).
extern const Font font_8x8;
extern const Font font_8x14;
extern const Font font_8x16;

// One row of the mode table; an empty row has a negative width.
struct ModeRow {
    int32_t width, height, default_depth, line_scale, palette_entries, font_height,
        text_columns, text_rows;
};
extern const std::array<ModeRow, 22> mode_table;

// The back-end interface, slot by slot.
struct DisplayDriver {
    const char* name;
    int32_t (*open)(const char* title, int32_t width, int32_t height, int32_t depth,
                    int32_t refresh, int32_t flags);
    void (*close)();
    void (*screen_lock)();
    void (*screen_unlock)();
    void (*set_palette)(int32_t index, uint8_t red, uint8_t green, uint8_t blue);
    void (*wait_vsync)();
    int32_t (*get_mouse)(int32_t* x, int32_t* y, int32_t* wheel, int32_t* buttons);
    void (*set_mouse)(int32_t x, int32_t y, int32_t visible);
    void (*set_title)(const char* title);
    void (*flip)();
};

// The open screen; exists only between a successful screen_set_mode and screen_close.
struct ScreenContext {
    int32_t mode = 0;
    std::vector<std::unique_ptr<uint8_t[]>> pages;
    int32_t page_count = 0;
    int32_t work_page = 0;
    uint8_t* visible_page = nullptr;
    std::vector<uint8_t*> row_table;
    int32_t pitch = 0;
    int32_t bytes_per_pixel = 0;
    std::array<uint32_t, 256> palette_set{};    // red bits 0-7, green 8-15, blue 16-23
    std::array<uint32_t, 256> palette_shown{};
    std::vector<uint8_t> dirty_rows;
    const DisplayDriver* driver = nullptr;
    int32_t width = 0, height = 0;
    int32_t depth = 0;
    uint32_t colour_mask = 0;
    int32_t line_scale = 0;
    uint32_t foreground_colour = 0;
    uint32_t background_colour = 0;
    int32_t cursor_column = 0, cursor_row = 0;
    Font font{};
    int32_t view_x = 0, view_y = 0, view_width = 0, view_height = 0;
    int32_t text_columns = 0, text_rows = 0;
    int32_t mode_flags = 0;
    int32_t refresh_rate = 0;
};

// The current screen, or null. Read and written on the program thread; the display thread
// reads it only under the screen lock while its back end is open.
extern ScreenContext* screen;

// Window flags, changed only under the screen lock.
extern int32_t window_active;
extern int32_t full_screen;

// Marks framebuffer rows y0..y1 (inclusive, clamped) for presentation. Caller holds the lock.
void screen_mark_dirty(int32_t y0, int32_t y1);
// Marks every row. Caller holds the lock.
void screen_mark_all_dirty();

// Holds the screen lock for one scope.
struct ScreenLock {
    ScreenLock() { screen_lock(); }
    ~ScreenLock() { screen_unlock(); }
    ScreenLock(const ScreenLock&) = delete;
    ScreenLock& operator=(const ScreenLock&) = delete;
};

// A palette entry (red bits 0-7, green 8-15, blue 16-23) as the pixel 0x00RRGGBB.
constexpr uint32_t palette_entry_to_pixel(uint32_t p) {
    return (p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF);
}

// The default palette of a mode with this many entries (16, 64 or 256), all 256 slots, the
// ones past `entries` zero.
const std::array<uint32_t, 256>& default_palette(int32_t entries);
// Sets an entry of the palette as shown, as a back end's set_palette does; at 8 bits and
// below every row is marked for presentation. Lock held.
void palette_show(int32_t index, uint8_t red, uint8_t green, uint8_t blue);
// Converts width pixels of a framebuffer row of the open screen's depth into 0x00RRGGBB for
// presentation: 32 bits copied, 16 bits widened from 5-6-5, 8 bits and below through the
// palette as shown. Lock held.
void present_row(const uint8_t* row, int32_t width, uint32_t* out);

// Pixel primitives for the screen's depth: one word, short or byte per pixel.
inline uint32_t pixel_read(const uint8_t* row, int32_t x, int32_t bytes_per_pixel) {
    switch (bytes_per_pixel) {
        case 4: { uint32_t v; __builtin_memcpy(&v, row + x * 4, 4); return v; }
        case 2: { uint16_t v; __builtin_memcpy(&v, row + x * 2, 2); return v; }
        default: return row[x];
    }
}
inline void pixel_write(uint8_t* row, int32_t x, uint32_t value, int32_t bytes_per_pixel) {
    switch (bytes_per_pixel) {
        case 4: __builtin_memcpy(row + x * 4, &value, 4); break;
        case 2: { uint16_t v = static_cast<uint16_t>(value); __builtin_memcpy(row + x * 2, &v, 2); break; }
        default: row[x] = static_cast<uint8_t>(value); break;
    }
}

// The instruction sets that image_draw and the picture loader may use, from none (plain C++)
// to all the processor has. Tests lower the limit to compare each set's routines with the
// plain ones; the routines are picked again at the next draw or load.
// Avx512 stands for the foundation, byte-and-word and byte-permute sets together.
enum class SimdIsa { Plain, Sse2, Ssse3, Sse41, Avx2, Avx512, Best };
extern SimdIsa simd_limit;  // read and written under the screen lock
void screen_limit_simd(SimdIsa limit);
// Whether routines of this set may run: within the limit, and the processor has it.
bool simd_usable(SimdIsa isa);

// The icon set by screen_set_icon (empty when none), read by the back ends.
struct WindowIcon {
    std::vector<uint32_t> pixels;
    int32_t width = 0, height = 0;
};
// A copy of the icon, taken under its own lock.
WindowIcon screen_icon();

// The back ends, in the order they are tried.
extern const DisplayDriver sdl_driver;
extern const DisplayDriver headless_driver;
// Replaces the list that screen_set_mode walks (tests); null restores the built-in list.
void screen_set_driver_list(const DisplayDriver* const* drivers, size_t count);

// ---------------------------------------------------------------- display thread

// What a back end's display thread does on its own thread.
struct DisplayHooks {
    // Makes the window; false when it cannot (the thread then ends and open fails).
    bool (*create)();
    // Shows framebuffer rows first..last of the visible page (lock held).
    void (*present)(int32_t first, int32_t last);
    // Handles pending window events through the input_* handlers below (lock held).
    void (*pump)();
    // Destroys the window (lock not held).
    void (*destroy)();
};
// Starts the display thread and waits until it reports its window made (0) or failed (-1).
int32_t display_thread_start(const DisplayHooks& hooks);
// Tells the thread to stop and waits for it; harmless when none runs.
void display_thread_stop();
// Waits for the next presentation, at most 16 ms.
void display_thread_wait_vsync();
// Waits (outside the lock) until the display thread has finished n more whole ticks.
void display_thread_wait_ticks(int32_t n);
// Runs one tick's presentation and event handling on the calling thread with the running
// back end's hooks, as the display thread does every 10 ms (benchmarks). Only for back ends
// whose hooks may run on any thread, such as headless; nothing when no thread runs.
void display_thread_tick();
// The recursive screen lock shared by the back ends.
void display_lock();
void display_unlock();

// ---------------------------------------------------------------- window events
// Called by the back ends on the display thread, inside the screen lock.

// A key went down. code is the KeyCode the key yields (0 for none); alt: Alt was held.
void input_key_down(int32_t code, bool alt);
// Button 0 left, 1 right, 2 middle.
void input_button(int32_t button, bool down);
// One wheel event: direction > 0 away from the user.
void input_wheel(int32_t direction);
// The window's close button.
void input_close_request();
// Focus gained or lost.
void input_focus(bool active);
// The maximise button.
void input_maximise();
// The full-screen toggle hook of the open back end: remakes the window in the form
// `full` and returns false when it cannot (the caller then restores the old form).
using ToggleHook = bool (*)(bool full);
void input_set_toggle_hook(ToggleHook hook);
// Inverts the window's form as Alt+Enter and the maximise button do.
void input_toggle_full_screen();

// The pointer rules of get_mouse shared by the back ends: px, py in client coordinates
// (in full screen already mapped to framebuffer pixels). Returns 0 or -1. Lock held.
int32_t input_get_mouse(int32_t px, int32_t py, int32_t* x, int32_t* y, int32_t* wheel,
                        int32_t* buttons);
// Takes the oldest pending key code, or 0. Lock held.
int32_t key_take_locked();
// Empties the key ring and the mouse state (tests only).
void input_reset_for_tests();
// Back ends note here why they could not open.
void screen_note_open_error(const char* why);

// Where a framebuffer of fb_w x fb_h sits on a display of display_w x display_h in full
// screen: the largest whole scale that fits, centred (on a display smaller than the
// framebuffer, the largest rectangle that keeps the aspect ratio).
struct FullScreenLayout {
    int32_t x, y, width, height;  // the picture's rectangle on the display
};
FullScreenLayout full_screen_layout(int32_t display_w, int32_t display_h, int32_t fb_w, int32_t fb_h);
// Maps a display position to framebuffer pixels through a layout (not clamped).
void full_screen_to_framebuffer(const FullScreenLayout& layout, int32_t fb_w, int32_t fb_h,
                                int32_t dx, int32_t dy, int32_t* x, int32_t* y);

// Converts one Unicode character to its code page 437 byte; 0 when it has none.
int32_t keymap_from_unicode(uint32_t code_point);
// Converts UTF-8 text that should be one character; 0 when it is none or several.
int32_t keymap_from_utf8(const char* text);
