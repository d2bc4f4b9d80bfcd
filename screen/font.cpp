// The 8 x 16 font of the game's screen mode: 256 glyphs in code page 437 order.
//
// The glyphs are drawn in screen/font_glyphs.inc as 16 strings of 8 characters each ('#' a set
// pixel, '.' a clear one, top row first), so they can be read and edited as pictures. They are
// packed into the byte table the text writer uses while compiling: one byte per pixel row,
// bit 0 the leftmost pixel and bit 7 the rightmost.
#include "screen/screen_internal.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

constexpr int32_t glyph_height = 16;
constexpr std::size_t glyph_count = 256;
constexpr std::size_t row_count = glyph_count * glyph_height;

constexpr const char* glyph_rows[] = {
#include "screen/font_glyphs.inc"
};

static_assert(sizeof(glyph_rows) / sizeof(glyph_rows[0]) == row_count,
              "font_glyphs.inc must hold exactly 256 glyphs of 16 rows");

// Every row is exactly eight characters, each '#' or '.'.
consteval bool rows_well_formed() {
    for (const char* row : glyph_rows) {
        std::size_t length = 0;
        for (; row[length] != '\0'; ++length) {
            if (row[length] != '#' && row[length] != '.') return false;
        }
        if (length != 8) return false;
    }
    return true;
}
static_assert(rows_well_formed(), "every glyph row must be 8 characters of '#' and '.'");

consteval std::array<uint8_t, row_count> pack_glyphs() {
    std::array<uint8_t, row_count> table{};
    for (std::size_t i = 0; i < row_count; ++i) {
        uint8_t bits = 0;
        for (int x = 0; x < 8; ++x) {
            if (glyph_rows[i][x] == '#') bits = static_cast<uint8_t>(bits | (1u << x));
        }
        table[i] = bits;
    }
    return table;
}

constexpr std::array<uint8_t, row_count> glyph_table = pack_glyphs();

}  // namespace

const Font font_8x16{glyph_height, glyph_table.data()};
