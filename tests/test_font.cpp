// The three fonts, 8 x 8, 8 x 14 and 8 x 16: the 8 x 16 glyphs whose bytes are fixed, and for
// every font the blank and repeated positions and the shape rules that keep text and box
// drawing legible (letter lines, descenders, box strokes meeting at the cell edges).
#include "screen/screen_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <utility>

namespace {

// Where a font's letters stand: rows of the capitals' top and of the baseline, the first row
// of the x-height and the lowest row of the descenders.
struct FontLines {
    const Font* font;
    int height, cap_top, baseline, x_height, descender;
};
const FontLines kFonts[] = {
    {&font_8x8, 8, 0, 6, 2, 7},
    {&font_8x14, 14, 1, 10, 4, 13},
    {&font_8x16, 16, 2, 11, 5, 14},
};

class FontTest : public testing::TestWithParam<FontLines> {
protected:
    const FontLines& f = GetParam();
    const int height = GetParam().height;

    const uint8_t* glyph(int code) const { return f.font->glyphs + code * height; }

    bool blank(int code) const {
        for (int y = 0; y < height; ++y)
            if (glyph(code)[y] != 0) return false;
        return true;
    }

    bool same_glyph(int a, int b) const { return std::memcmp(glyph(a), glyph(b), static_cast<size_t>(height)) == 0; }

    // First and last pixel row holding a set pixel; -1 for a blank glyph.
    int top_row(int code) const {
        for (int y = 0; y < height; ++y)
            if (glyph(code)[y]) return y;
        return -1;
    }
    int bottom_row(int code) const {
        for (int y = height - 1; y >= 0; --y)
            if (glyph(code)[y]) return y;
        return -1;
    }

    // Pixel column x of a glyph as a mask, bit y for row y.
    uint16_t column_bits(int code, int x) const {
        uint16_t bits = 0;
        for (int y = 0; y < height; ++y)
            if ((glyph(code)[y] >> x) & 1) bits = static_cast<uint16_t>(bits | (1u << y));
        return bits;
    }

    int set_pixels(int code) const {
        int n = 0;
        for (int y = 0; y < height; ++y) n += __builtin_popcount(glyph(code)[y]);
        return n;
    }
};

void PrintTo(const FontLines& f, std::ostream* os) { *os << "the 8 x " << f.height << " font"; }

std::string font_name(const testing::TestParamInfo<FontLines>& info) {
    return "Height" + std::to_string(info.param.height);
}

INSTANTIATE_TEST_SUITE_P(AllFonts, FontTest, testing::ValuesIn(kFonts), font_name);

// Runs of consecutive set bits in a mask of `width` bits.
int runs(uint32_t bits, int width) {
    int n = 0;
    for (int i = 0; i < width; ++i)
        if (((bits >> i) & 1) && (i == 0 || !((bits >> (i - 1)) & 1))) ++n;
    return n;
}

const std::set<int> kBlankCodes = {0, 9, 10, 11, 12, 13, 32, 255};

TEST(Font, HeightsAreThoseOfTheModeTable) {
    for (const FontLines& f : kFonts) EXPECT_EQ(f.font->glyph_height, f.height);
}

TEST(Font, FixedGlyphsHaveTheirRowBytes) {
    auto glyph = [](int code) { return font_8x16.glyphs + code * 16; };
    auto hex_rows = [&](int code) {
        std::string s;
        char buf[4];
        for (int y = 0; y < 16; ++y) {
            std::snprintf(buf, sizeof buf, "%02x ", glyph(code)[y]);
            s += buf;
        }
        return s;
    };
    // Bit 0 is the leftmost pixel: the asymmetric rows of 'a' and '0' catch a reversed order.
    struct Case {
        int code;
        std::array<uint8_t, 16> rows;
    };
    const Case cases[] = {
        {'A', {0x00, 0x00, 0x08, 0x1c, 0x36, 0x63, 0x63, 0x7f, 0x63, 0x63, 0x63, 0x63, 0, 0, 0, 0}},
        {'0', {0x00, 0x00, 0x3c, 0x66, 0xc3, 0xc3, 0xdb, 0xdb, 0xc3, 0xc3, 0x66, 0x3c, 0, 0, 0, 0}},
        {'a', {0x00, 0x00, 0x00, 0x00, 0x00, 0x1e, 0x30, 0x3e, 0x33, 0x33, 0x33, 0x6e, 0, 0, 0, 0}},
        {'_', {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0, 0}},
        {219, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
               0xff, 0xff}},
        {' ', {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::memcmp(glyph(c.code), c.rows.data(), 16), 0)
            << "code " << c.code << " is " << hex_rows(c.code);
    }
}

TEST_P(FontTest, BlankAndRepeatedCodesAreTheOnlyAlikeGlyphs) {
    // Every code outside the blank set draws something; the only glyphs alike are the blanks,
    // the spade shown for 6 and 7 and the left arrow shown for 27 to 31. A glyph pasted into
    // the wrong place shows up here as an unexpected pair.
    for (int code = 0; code < 256; ++code)
        EXPECT_EQ(blank(code), kBlankCodes.count(code) == 1) << "code " << code;

    EXPECT_TRUE(same_glyph(7, 6));
    for (int code = 28; code <= 31; ++code) EXPECT_TRUE(same_glyph(code, 27)) << code;

    auto expected_alike = [](int a, int b) {
        if (kBlankCodes.count(a) && kBlankCodes.count(b)) return true;
        if (a == 6 && b == 7) return true;
        return a >= 27 && b <= 31;
    };
    for (int a = 0; a < 256; ++a)
        for (int b = a + 1; b < 256; ++b)
            if (same_glyph(a, b)) {
                EXPECT_TRUE(expected_alike(a, b)) << a << " and " << b << " alike";
            }
}

TEST_P(FontTest, PrintableAsciiStaysBetweenCapitalsAndDescenders) {
    for (int code = 33; code <= 126; ++code) {
        ASSERT_FALSE(blank(code)) << code;
        EXPECT_GE(top_row(code), f.cap_top) << "code " << code;
        EXPECT_LE(bottom_row(code), f.descender) << "code " << code;
    }
}

TEST_P(FontTest, CapitalsAndDigitsFillTheCapitalRows) {
    std::string chars;
    for (char c = 'A'; c <= 'Z'; ++c) chars += c;
    for (char c = '0'; c <= '9'; ++c) chars += c;
    for (char c : chars) {
        EXPECT_EQ(top_row(c), f.cap_top) << c;
        EXPECT_EQ(bottom_row(c), f.baseline) << c;
    }
}

TEST_P(FontTest, LowerCaseSharesXHeightBaselineAndDescenders) {
    const std::string descenders = "gjpqy";
    const std::string tall = "bdfhklijt";  // ascenders, dotted letters and t rise above row 5
    for (char c = 'a'; c <= 'z'; ++c) {
        const bool descends = descenders.find(c) != std::string::npos;
        const bool rises = tall.find(c) != std::string::npos;
        // Every letter has ink on the x-height row and on the baseline row.
        EXPECT_NE(glyph(c)[f.x_height], 0) << c << " has nothing on the x-height row";
        EXPECT_NE(glyph(c)[f.baseline], 0) << c << " does not rest on the baseline";
        if (rises) {
            EXPECT_LT(top_row(c), f.x_height) << c;
        } else {
            EXPECT_EQ(top_row(c), f.x_height) << c;
        }
        if (descends) {
            EXPECT_EQ(bottom_row(c), f.descender) << c << " descender";
        } else {
            EXPECT_EQ(bottom_row(c), f.baseline) << c << " below the baseline";
        }
    }
    // Ascenders reach the height of the capitals.
    for (char c : std::string("bdfhkl")) EXPECT_EQ(top_row(c), f.cap_top) << c;
}

// Box drawing: for each code, the weight of its arm up, down, left and right (0 none,
// 1 single line, 2 double line).
struct Box {
    int code;
    const char* arms;  // "UDLR"
};
const Box kBoxes[] = {
    {179, "1100"}, {180, "1110"}, {181, "1120"}, {182, "2210"}, {183, "0210"}, {184, "0120"},
    {185, "2220"}, {186, "2200"}, {187, "0220"}, {188, "2020"}, {189, "2010"}, {190, "1020"},
    {191, "0110"}, {192, "1001"}, {193, "1011"}, {194, "0111"}, {195, "1101"}, {196, "0011"},
    {197, "1111"}, {198, "1102"}, {199, "2201"}, {200, "2002"}, {201, "0202"}, {202, "2022"},
    {203, "0222"}, {204, "2202"}, {205, "0022"}, {206, "2222"}, {207, "1022"}, {208, "2011"},
    {209, "0122"}, {210, "0211"}, {211, "2001"}, {212, "1002"}, {213, "0102"}, {214, "0201"},
    {215, "2211"}, {216, "1122"}, {217, "1010"}, {218, "0101"},
};

TEST_P(FontTest, BoxDrawingMeetsAtTheCellEdges) {
    // The strokes that cross an edge must be the same in every glyph, or a box drawn from
    // several glyphs shows steps and gaps where cells meet. The patterns are taken from the
    // plain lines: the top row of the verticals, the left column of the horizontals.
    const uint8_t vertical[3] = {0, glyph(179)[0], glyph(186)[0]};
    const uint16_t horizontal[3] = {0, column_bits(196, 0), column_bits(205, 0)};
    ASSERT_EQ(runs(vertical[1], 8), 1);
    ASSERT_EQ(runs(vertical[2], 8), 2);
    ASSERT_EQ(runs(horizontal[1], height), 1);
    ASSERT_EQ(runs(horizontal[2], height), 2);

    // Away from the rows its own horizontal lines use, a glyph holds exactly its vertical
    // arms, so each arm runs unbroken from the edge to the crossing; likewise for the
    // columns beside its own vertical lines. (Opposite arms are never of different weights.)
    auto span = [](uint32_t bits) {
        return std::pair<int, int>{__builtin_ctz(bits), 31 - __builtin_clz(bits)};
    };
    for (const Box& box : kBoxes) {
        const int up = box.arms[0] - '0', down = box.arms[1] - '0';
        const int left = box.arms[2] - '0', right = box.arms[3] - '0';
        const int across = std::max(left, right), along = std::max(up, down);
        const auto [band_top, band_bottom] =
            across ? span(horizontal[across]) : std::pair<int, int>{height, height};
        const auto [band_left, band_right] = along ? span(vertical[along]) : std::pair<int, int>{8, 8};
        for (int y = 0; y < height; ++y) {
            if (y >= band_top && y <= band_bottom) continue;
            EXPECT_EQ(glyph(box.code)[y], vertical[y < band_top ? up : down])
                << box.code << " row " << y;
        }
        for (int x = 0; x < 8; ++x) {
            if (x >= band_left && x <= band_right) continue;
            EXPECT_EQ(column_bits(box.code, x), horizontal[x < band_left ? left : right])
                << box.code << " column " << x;
        }
        // A line through the cell has no gap inside it; only the double cross (206) is four
        // corners around an open middle.
        if (box.code == 206) continue;
        if (up && down) {
            for (int y = 0; y < height; ++y) EXPECT_NE(glyph(box.code)[y], 0) << box.code << " row " << y;
        }
        if (left && right) {
            for (int x = 0; x < 8; ++x) EXPECT_NE(column_bits(box.code, x), 0) << box.code << " column " << x;
        }
    }
}

TEST_P(FontTest, BlocksAndShadesCoverTheCell) {
    // Half blocks are exact halves that make the full block together.
    for (int y = 0; y < height; ++y) {
        EXPECT_EQ(glyph(220)[y], y >= height / 2 ? 0xff : 0x00) << "lower half, row " << y;
        EXPECT_EQ(glyph(223)[y], y < height / 2 ? 0xff : 0x00) << "upper half, row " << y;
        EXPECT_EQ(glyph(221)[y], 0x0f) << "left half, row " << y;
        EXPECT_EQ(glyph(222)[y], 0xf0) << "right half, row " << y;
    }
    // Shades grow darker from 176 to 178 and reach every row, so that a shaded area has no
    // stripes between its rows of cells.
    EXPECT_LT(set_pixels(176), set_pixels(177));
    EXPECT_LT(set_pixels(177), set_pixels(178));
    EXPECT_LT(set_pixels(178), 8 * height);
    for (int code = 176; code <= 178; ++code)
        for (int y = 0; y < height; ++y) EXPECT_NE(glyph(code)[y], 0) << code << " row " << y;
}

}  // namespace
