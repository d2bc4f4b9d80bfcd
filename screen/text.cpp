// Text on the graphics screen: composing print items, writing them at the text cursor with
// the deferred wrap, line breaks, tab stops and scrolling, and clearing the screen.
#include "screen/screen_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr int32_t pad_width = 14;

bool has(Separator separator, int32_t bit) { return (static_cast<int32_t>(separator) & bit) != 0; }

// Sends composed text to the screen or to an open file.
void send(int32_t destination, const std::string& text) {
    if (destination == 0)
        text_write(text.c_str());
    else
        file_write(destination, text);
}

// Fills cells [c0, c1) of text row r with the background colour.
void fill_cells(ScreenContext& s, int32_t r, int32_t c0, int32_t c1) {
    const int32_t h = s.font.glyph_height;
    for (int32_t y = r * h; y < (r + 1) * h; ++y) {
        uint8_t* row = s.row_table[y];
        for (int32_t x = c0 * 8; x < c1 * 8; ++x) pixel_write(row, x, s.background_colour, s.bytes_per_pixel);
    }
}

// Draws the glyph of byte b into cell (r, c), every pixel of the cell.
void draw_glyph(ScreenContext& s, int32_t r, int32_t c, uint8_t b) {
    const int32_t h = s.font.glyph_height;
    const uint8_t* glyph = s.font.glyphs + static_cast<size_t>(b) * h;
    const uint32_t fg = s.foreground_colour, bg = s.background_colour;
    for (int32_t i = 0; i < h; ++i) {
        uint8_t* row = s.row_table[r * h + i];
        const uint8_t bits = glyph[i];
        if (s.bytes_per_pixel == 4) {
            uint32_t cell[8];
            for (int32_t k = 0; k < 8; ++k) cell[k] = (bits >> k) & 1 ? fg : bg;
            std::memcpy(row + c * 32, cell, sizeof cell);
        } else {
            for (int32_t k = 0; k < 8; ++k)
                pixel_write(row, c * 8 + k, (bits >> k) & 1 ? fg : bg, s.bytes_per_pixel);
        }
    }
}

// Moves the whole grid up one text row and blanks the last one: its first pixel row is
// painted, the others are copies of it.
void scroll(ScreenContext& s) {
    const int32_t h = s.font.glyph_height;
    const int32_t last = s.text_rows - 1;
    for (int32_t y = 0; y < h * last; ++y)
        std::memmove(s.row_table[y], s.row_table[y + h], static_cast<size_t>(s.pitch));
    uint8_t* blank = s.row_table[h * last];
    for (int32_t x = 0; x < s.width; ++x) pixel_write(blank, x, s.background_colour, s.bytes_per_pixel);
    for (int32_t y = h * last + 1; y < h * s.text_rows; ++y)
        std::memcpy(s.row_table[y], blank, static_cast<size_t>(s.width * s.bytes_per_pixel));
}

}  // namespace

std::string text_compose_string(const char* text, Separator separator) {
    std::string out = text ? text : "";
    if (has(separator, 1))
        out += '\n';
    else if (has(separator, 2) && out.size() < pad_width)
        out.append(pad_width - out.size(), ' ');
    return out;
}

std::string text_compose_int(int32_t value, Separator separator) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "% d", value);
    return text_compose_string(digits, separator);
}

void text_print_string(int32_t destination, const char* text, Separator separator) {
    send(destination, text_compose_string(text, separator));
}

void text_print_int(int32_t destination, int32_t value, Separator separator) {
    send(destination, text_compose_int(value, separator));
}

void text_print_newline(int32_t destination) { send(destination, "\n"); }

void text_locate(int32_t row, int32_t column, int32_t /*cursor_flag*/) {
    if (!screen) return;
    if (row > 0) screen->cursor_row = row - 1;
    if (column > 0) screen->cursor_column = column - 1;
}

void text_write(const char* text) {
    if (!screen || !text || !*text) return;
    ScreenContext& s = *screen;
    screen_lock();
    const int32_t h = s.font.glyph_height;
    uint64_t painted_rows = 0;  // bit r: text row r was painted (grids have at most 64 rows)
    bool scrolled = false;
    // A cursor below the grid scrolls once, however far below it stands.
    auto scroll_if_below = [&] {
        if (s.cursor_row >= s.text_rows) {
            scroll(s);
            scrolled = true;
            s.cursor_row = s.text_rows - 1;
        }
    };
    auto line_break = [&] {
        ++s.cursor_row;
        s.cursor_column = 0;
        scroll_if_below();
    };
    auto painted = [&](int32_t r) { painted_rows |= uint64_t{1} << r; };
    scroll_if_below();
    // The cursor may have been placed anywhere; negative positions never come from the
    // operations, but keep drawing inside the grid whatever happens.
    if (s.cursor_row < 0) s.cursor_row = 0;
    if (s.cursor_column < 0) s.cursor_column = 0;
    for (const char* p = text; *p; ++p) {
        const uint8_t b = static_cast<uint8_t>(*p);
        if (s.cursor_column >= s.text_columns) line_break();
        if (b == 10) {
            line_break();
        } else if (b == 13) {
            if (p[1] == 10) ++p;
            line_break();
        } else if (b == 9) {
            const int32_t next = s.cursor_column + 8 - s.cursor_column % 8;
            fill_cells(s, s.cursor_row, s.cursor_column, std::min(next, s.text_columns));
            painted(s.cursor_row);
            s.cursor_column = std::min(next, s.text_columns);
        } else {
            draw_glyph(s, s.cursor_row, s.cursor_column, b);
            painted(s.cursor_row);
            ++s.cursor_column;
        }
    }
    if (scrolled) {
        screen_mark_dirty(0, h * s.text_rows - 1);
    } else {
        for (int32_t r = 0; r < s.text_rows && r < 64; ++r)
            if ((painted_rows >> r) & 1) screen_mark_dirty(r * h, (r + 1) * h - 1);
    }
    screen_unlock();
}

void screen_clear(int32_t area) {
    if (!screen) return;
    ScreenContext& s = *screen;
    screen_lock();
    int32_t x0 = 0, y0 = 0, w = s.width, hgt = s.height;
    if (area != 0) {
        x0 = s.view_x;
        y0 = s.view_y;
        w = s.view_width;
        hgt = s.view_height;
    }
    for (int32_t y = y0; y < y0 + hgt; ++y) {
        uint8_t* row = s.row_table[y];
        if (s.bytes_per_pixel == 4 && s.background_colour == 0) {
            std::memset(row + x0 * 4, 0, static_cast<size_t>(w) * 4);
        } else {
            for (int32_t x = x0; x < x0 + w; ++x) pixel_write(row, x, s.background_colour, s.bytes_per_pixel);
        }
    }
    screen_mark_dirty(y0, y0 + hgt - 1);
    screen_unlock();
    s.cursor_row = 0;
    s.cursor_column = 0;
}
