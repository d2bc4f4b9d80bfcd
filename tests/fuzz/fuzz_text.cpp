// Fuzzes text on the screen and typed characters: the input is a little program of cursor
// moves, byte strings written at the cursor, numbers printed with any separator, and UTF-8
// text turned into key codes the way typed characters are. Whatever the bytes, every write
// leaves the cursor on the grid (column 80 is the pending wrap), the text rows it wrote hold
// only the two text colours, and a key made from typed text reads back as its one byte.
#include "screen/screen.h"
#include "screen/screen_internal.h"
#include "screen/code_page.h"
#include "screen/drivers/back_end.h"
#include "screen/key_ring.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_text: %s\n", what);
    std::abort();
}

void at_exit() { screen_close(); }

// Reads the program's bytes; past the end every read gives 0.
struct Reader {
    const uint8_t* data;
    size_t size, at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    std::string bytes(size_t n) {
        std::string s;
        while (n-- > 0 && more()) s += static_cast<char>(byte());
        return s;
    }
};

void check_cursor() {
    if (screen->cursor_row < 0 || screen->cursor_row >= screen->text_rows) fail("cursor row off the grid");
    if (screen->cursor_column < 0 || screen->cursor_column > screen->text_columns) fail("cursor column off the grid");
}

// Where the cursor stands, brought onto the grid as the next write brings it.
int32_t row_on_grid(int32_t row) { return row < 0 ? 0 : row >= screen->text_rows ? screen->text_rows - 1 : row; }

// Checks that the text rows a write of text may have drawn into hold only the two text
// colours. It drew from the row it started on to the row it ended on; each scroll on the way
// (at most one per line break, one per wrap and one for a cursor left below the grid) moved
// what it had drawn up a row. A scroll moves only rows that were checked before and blanks
// the last row, where the cursor then stands, so that row is checked too. The scan itself is
// no code under test: left out of the coverage tracing and the address checks, it costs no
// more than a plain loop.
__attribute__((no_sanitize("coverage", "address"))) void check_written_rows(int32_t start_row, int32_t start_column,
                                                                             const std::string& text) {
    size_t breaks = 0, cells = static_cast<size_t>(std::clamp(start_column, 0, screen->text_columns)) + text.size();
    for (const char c : text) {
        breaks += c == '\n' || c == '\r';
        if (c == '\t') cells += 7;
    }
    const size_t scrolls = breaks + cells / static_cast<size_t>(screen->text_columns) + (start_row >= screen->text_rows);
    const int32_t first = std::max(0, row_on_grid(start_row) - static_cast<int32_t>(std::min<size_t>(scrolls, 64)));
    const int32_t last = row_on_grid(screen->cursor_row);
    const int32_t h = screen->font.glyph_height;
    screen_lock();
    const uint32_t ink = screen->foreground_colour & 0xFFFFFF, paper = screen->background_colour & 0xFFFFFF;
    bool only_text_colours = true;
    for (int32_t y = first * h; y < (last + 1) * h; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(screen->row_table[y]);
        for (int32_t x = 0; x < screen->width; ++x) {
            const uint32_t p = row[x] & 0xFFFFFF;
            only_text_colours &= p == ink || p == paper;
        }
    }
    screen_unlock();
    if (!only_text_colours) fail("a pixel that is neither text colour");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (screen_set_mode(17, 32, 0, 0, 0) != 0) {
        std::fprintf(stderr, "fuzz_text: no headless screen (is PELLIX_DRIVER=headless set?)\n");
        std::exit(1);
    }
    std::atexit(at_exit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    input_reset_for_tests();
    while (in.more()) {
        switch (in.byte() % 4) {
            case 0: {  // a cursor move, which may leave the grid: the next write brings it back
                const int32_t row = static_cast<int8_t>(in.byte()), column = static_cast<int8_t>(in.byte());
                text_locate(row, column, -1);
                break;
            }
            case 1: {  // bytes at the cursor: controls, tabs, line breaks, glyphs
                const std::string text = in.bytes(in.byte() % 96);
                const int32_t start_row = screen->cursor_row, start_column = screen->cursor_column;
                text_write(text.c_str());
                if (!text.empty() && text[0] != 0) {
                    check_cursor();
                    check_written_rows(start_row, start_column, text.substr(0, text.find('\0')));
                }
                break;
            }
            case 2: {  // a number with any separator bits
                int32_t value = 0;
                for (int i = 0; i < 4; ++i) value = static_cast<int32_t>(static_cast<uint32_t>(value) << 8 | in.byte());
                const Separator separator = static_cast<Separator>(in.byte() % 4);
                const int32_t start_row = screen->cursor_row, start_column = screen->cursor_column;
                text_print_int(0, value, separator);
                check_cursor();
                check_written_rows(start_row, start_column, text_compose_int(value, separator));
                break;
            }
            case 3: {  // typed text as the window delivers it
                const std::string text = in.bytes(in.byte() % 8);
                const int32_t code = code_page_from_utf8(text.c_str());
                if (code < 0 || code > 255) fail("typed text gave a code outside 0-255");
                if (code > 0) {
                    screen_lock();
                    key_post(code);
                    screen_unlock();
                    const std::string read = key_read();
                    if (read.size() != 1 || static_cast<uint8_t>(read[0]) != code) fail("a posted key read back wrong");
                }
                break;
            }
        }
    }
    return 0;
}
