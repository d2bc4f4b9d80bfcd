// One page of the mode tour: what it draws on an open screen and where, so that the tour and
// the end-to-end tests that photograph it agree on the places without sharing the drawing.
#pragma once

#include <cstdint>
#include <string>

// Where the parts of the page stand on a screen. Text positions are 0-based cells.
struct TourLayout {
    int32_t title_row;        // the line of text
    int32_t glyph_row;        // first row of the glyphs: 8 rows of 32, code 32 * r + c at
                              // row glyph_row + r, column c
    int32_t palette_top;      // first pixel row of the palette swatches
    int32_t swatch_width, swatch_height;  // 16 swatches a row, entry 16 * r + c at row r
    int32_t palette_entries;
};
TourLayout tour_layout(int32_t width, int32_t height, int32_t glyph_height, int32_t palette_entries);

// The line of text that names the open screen, e.g. "Mode 13  320 x 200  8 bits".
std::string tour_title_line();

// Draws the page on the open screen: the title line, the font's 256 glyphs (codes 0, 9, 10
// and 13, which text_write takes as controls, as blanks, which their glyphs are) and the
// mode's default palette, each swatch the entry's own pixel value at 8 bits and below and its
// colour above.
void tour_draw_page();
