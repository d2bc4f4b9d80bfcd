// The three fonts of the screen modes, 8 x 8, 8 x 14 and 8 x 16: 256 glyphs each in code
// page 437 order.
//
// The glyphs are drawn in screen/font_8x8_glyphs.inc, screen/font_8x14_glyphs.inc and
// screen/font_glyphs.inc (8 x 16) as strings of 8 characters, one per pixel row ('#' a set
// pixel, '.' a clear one, top row first), so they can be read and edited as pictures. They are
// packed into the byte tables the text writer uses while compiling: one byte per pixel row,
// bit 0 the leftmost pixel and bit 7 the rightmost.
#include "screen/screen_internal.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

constexpr std::size_t glyph_count = 256;

constexpr const char* rows_8x8[] = {
#include "screen/font_8x8_glyphs.inc"
};
constexpr const char* rows_8x14[] = {
#include "screen/font_8x14_glyphs.inc"
};
constexpr const char* rows_8x16[] = {
#include "screen/font_glyphs.inc"
};

static_assert(std::size(rows_8x8) == glyph_count * 8, "font_8x8_glyphs.inc must hold 256 glyphs of 8 rows");
static_assert(std::size(rows_8x14) == glyph_count * 14, "font_8x14_glyphs.inc must hold 256 glyphs of 14 rows");
static_assert(std::size(rows_8x16) == glyph_count * 16, "font_glyphs.inc must hold 256 glyphs of 16 rows");

// Every row is exactly eight characters, each '#' or '.'.
template <std::size_t N>
consteval bool rows_well_formed(const char* const (&rows)[N]) {
    for (const char* row : rows) {
        std::size_t length = 0;
        for (; row[length] != '\0'; ++length) {
            if (row[length] != '#' && row[length] != '.') return false;
        }
        if (length != 8) return false;
    }
    return true;
}
static_assert(rows_well_formed(rows_8x8), "every glyph row must be 8 characters of '#' and '.'");
static_assert(rows_well_formed(rows_8x14), "every glyph row must be 8 characters of '#' and '.'");
static_assert(rows_well_formed(rows_8x16), "every glyph row must be 8 characters of '#' and '.'");

template <std::size_t N>
consteval std::array<uint8_t, N> pack_glyphs(const char* const (&rows)[N]) {
    std::array<uint8_t, N> table{};
    for (std::size_t i = 0; i < N; ++i) {
        uint8_t bits = 0;
        for (int x = 0; x < 8; ++x) {
            if (rows[i][x] == '#') bits = static_cast<uint8_t>(bits | (1u << x));
        }
        table[i] = bits;
    }
    return table;
}

constexpr auto table_8x8 = pack_glyphs(rows_8x8);
constexpr auto table_8x14 = pack_glyphs(rows_8x14);
constexpr auto table_8x16 = pack_glyphs(rows_8x16);

}  // namespace

const Font font_8x8{8, table_8x8.data()};
const Font font_8x14{14, table_8x14.data()};
const Font font_8x16{16, table_8x16.data()};
