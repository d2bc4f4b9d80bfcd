// Fuzzes text on the screen and typed characters: the input is a little program of cursor
// moves, byte strings written at the cursor, numbers printed with any separator, and UTF-8
// text turned into key codes the way typed characters are. Whatever the bytes, every write
// leaves the cursor on the grid (column 80 is the pending wrap), the picture holds only the
// two text colours, and a key made from typed text reads back as its one byte.
#include "screen/screen.h"
#include "screen/screen_internal.h"
#include "screen/code_page.h"
#include "screen/drivers/driver.h"
#include "screen/key_ring.h"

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
                text_write(text.c_str());
                if (!text.empty() && text[0] != 0) check_cursor();
                break;
            }
            case 2: {  // a number with any separator bits
                int32_t value = 0;
                for (int i = 0; i < 4; ++i) value = static_cast<int32_t>(static_cast<uint32_t>(value) << 8 | in.byte());
                text_print_int(0, value, static_cast<Separator>(in.byte() % 4));
                check_cursor();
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
    // The screen was black when it opened and only text has been drawn on it since, run after
    // run: it holds nothing but the two text colours.
    screen_lock();
    const uint32_t ink = screen->foreground_colour & 0xFFFFFF, paper = screen->background_colour & 0xFFFFFF;
    bool only_text_colours = true;
    for (int32_t y = 0; y < screen->height; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(screen->row_table[y]);
        for (int32_t x = 0; x < screen->width; ++x) {
            const uint32_t p = row[x] & 0xFFFFFF;
            only_text_colours &= p == ink || p == paper;
        }
    }
    screen_unlock();
    if (!only_text_colours) fail("a pixel that is neither text colour");
    return 0;
}
