// Reading text back off the framebuffer: which glyph each 8 x 16 cell shows.
#pragma once

#include <cstdint>
#include <string>

// True when cell (row, column), 1-based, shows the glyph of byte b in white on black.
bool cell_shows(int32_t row, int32_t column, uint8_t b);
// True when every pixel of cell (row, column) is black.
bool cell_black(int32_t row, int32_t column);
// The text of a 1-based text row: each cell as the lowest byte whose glyph it shows, blank
// glyphs as ' ', cells matching no glyph as '?'. Trailing blanks are cut.
std::string row_text(int32_t row);
// The 0x00RRGGBB value of a framebuffer pixel, read under the screen lock.
uint32_t pixel_at(int32_t x, int32_t y);
