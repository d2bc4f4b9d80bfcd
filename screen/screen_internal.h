// Inside the screen layer: the open screen and what the drawing operations share (the lock,
// dirty marks, pixel primitives). Included by screen/ and by the
// programs built to look inside the layer: its tests, tools/ (the font sheets, the artwork,
// the mode tour) and bench/. The game includes only screen/screen.h. The back ends' record is
// screen/drivers/driver.h, what they may call screen/drivers/back_end.h.
#pragma once

#include "screen/screen.h"

#include <array>
#include <cstdint>
#include <cstdlib>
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

struct DisplayDriver;

// A framebuffer page, zeroed by calloc: a page this size then comes as fresh memory from the
// system, not written until it is drawn on.
struct FreePage {
    void operator()(uint8_t* p) const { std::free(p); }
};
using FramePage = std::unique_ptr<uint8_t[], FreePage>;

// The open screen; exists only between a successful screen_set_mode and screen_close.
struct ScreenContext {
    int32_t mode = 0;
    std::vector<FramePage> pages;
    int32_t page_count = 0;
    int32_t work_page = 0;
    uint8_t* visible_page = nullptr;
    std::vector<uint8_t*> row_table;
    int32_t pitch = 0;
    int32_t bytes_per_pixel = 0;
    std::array<uint32_t, 256> palette_set{};    // red bits 0-7, green 8-15, blue 16-23
    std::array<uint32_t, 256> palette_shown{};
    std::vector<uint8_t> dirty_rows;
    // When a drawing operation last marked rows (steady-clock nanoseconds; 0: not yet), for
    // the display thread's tick phase.
    int64_t last_mark_ns = 0;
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
