// One page of the mode tour, drawn through the screen layer (see mode_tour_page.h).
#include "tools/mode_tour_page.h"

#include "screen/screen_internal.h"

#include <algorithm>

TourLayout tour_layout(int32_t width, int32_t height, int32_t glyph_height, int32_t palette_entries) {
    TourLayout l{};
    l.title_row = 0;
    l.glyph_row = 2;
    l.palette_entries = palette_entries;
    l.palette_top = (l.glyph_row + 9) * glyph_height;
    l.swatch_width = width / 16;
    const int32_t palette_rows = palette_entries / 16;
    l.swatch_height = std::clamp((height - l.palette_top) / palette_rows, 1, 2 * glyph_height);
    return l;
}

std::string tour_title_line() {
    return "Mode " + std::to_string(screen->mode) + "  " + std::to_string(screen->width) + " x " +
           std::to_string(screen->height) + "  " + std::to_string(screen->depth) + " bits";
}

namespace {

// The value a palette entry is drawn with: the index where pixels go through the palette,
// the colour itself where they do not.
uint32_t swatch_value(int32_t index, uint32_t entry) {
    const uint32_t colour = palette_entry_to_pixel(entry);
    switch (screen->bytes_per_pixel) {
        case 1: return static_cast<uint32_t>(index);
        case 2: return (colour >> 19 & 0x1F) << 11 | (colour >> 10 & 0x3F) << 5 | (colour >> 3 & 0x1F);
        default: return colour;
    }
}

}  // namespace

void tour_draw_page() {
    const TourLayout l = tour_layout(screen->width, screen->height, screen->font.glyph_height,
                                     mode_table[static_cast<size_t>(screen->mode)].palette_entries);
    text_locate(l.title_row + 1, 1, -1);
    text_write(tour_title_line().c_str());
    for (int32_t r = 0; r < 8; ++r) {
        char line[33];
        for (int32_t c = 0; c < 32; ++c) {
            const int32_t code = 32 * r + c;
            const bool control = code == 0 || code == 9 || code == 10 || code == 13;
            line[c] = static_cast<char>(control ? ' ' : code);
        }
        line[32] = 0;
        text_locate(l.glyph_row + r + 1, 1, -1);
        text_write(line);
    }
    const std::array<uint32_t, 256>& palette = default_palette(l.palette_entries);
    ScreenLock lock;
    for (int32_t i = 0; i < l.palette_entries; ++i) {
        const uint32_t value = swatch_value(i, palette[static_cast<size_t>(i)]);
        const int32_t left = (i % 16) * l.swatch_width, top = l.palette_top + (i / 16) * l.swatch_height;
        for (int32_t y = top; y < top + l.swatch_height && y < screen->height; ++y)
            for (int32_t x = left; x < left + l.swatch_width; ++x)
                pixel_write(screen->row_table[static_cast<size_t>(y)], x, value, screen->bytes_per_pixel);
    }
    screen_mark_dirty(l.palette_top, screen->height - 1);
}
