// Reads text back off the framebuffer by comparing cells with the font's glyphs.
#include "tests/support/text_probe.h"

#include "screen/screen_internal.h"

namespace {

constexpr uint32_t white = 0xFFFFFF;

bool cell_is_glyph(int32_t r, int32_t c, uint8_t b) {
    const uint8_t* glyph = screen->font.glyphs + b * 16;
    for (int32_t i = 0; i < 16; ++i)
        for (int32_t k = 0; k < 8; ++k) {
            uint32_t want = (glyph[i] >> k) & 1 ? white : 0;
            if (pixel_read(screen->row_table[r * 16 + i], c * 8 + k, 4) != want) return false;
        }
    return true;
}

}  // namespace

bool cell_shows(int32_t row, int32_t column, uint8_t b) {
    screen_lock();
    bool ok = cell_is_glyph(row - 1, column - 1, b);
    screen_unlock();
    return ok;
}

bool cell_black(int32_t row, int32_t column) { return cell_shows(row, column, 0); }

std::string row_text(int32_t row) {
    std::string text;
    screen_lock();
    for (int32_t c = 0; c < screen->text_columns; ++c) {
        char ch = '?';
        for (int32_t b = 0; b < 256; ++b) {
            if (cell_is_glyph(row - 1, c, static_cast<uint8_t>(b))) {
                ch = (b == 0 || b == 255) ? ' ' : static_cast<char>(b);
                break;
            }
        }
        text += ch;
    }
    screen_unlock();
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

uint32_t pixel_at(int32_t x, int32_t y) {
    screen_lock();
    uint32_t v = pixel_read(screen->row_table[y], x, screen->bytes_per_pixel);
    screen_unlock();
    return v;
}
