// The mode tour: opens each screen mode in turn and shows its font's 256 glyphs, a line of
// text and its default palette, so every mode can be seen working.
//
// Usage: mode_tour [-d DEPTH] [MODE ...]   (default: every mode of the table, at its own depth)
// Keys: c clears the screen and shows the pointer, which each page hides in its middle;
// Escape or the close button ends the tour; any other key shows the next mode. With PELLIX_TOUR_SECONDS=N a page also moves on after N seconds.
// Each mode opened is reported on stdout as one line, with the refresh rate the back end read.
#include "screen/drivers/driver.h"
#include "screen/screen_internal.h"
#include "tools/mode_tour_page.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int32_t wait_seconds = 0;  // 0: wait for a key

// The next key's code; 0 when the page's time ran out first.
int32_t next_key() {
    if (wait_seconds <= 0) return key_get();
    wait_ms(wait_seconds * 1000);
    return key_hit() ? key_get() : 0;
}

bool parse_number(const char* text, int32_t low, int32_t high, int32_t* out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int32_t depth = 0;
    std::vector<int32_t> modes;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        int32_t mode = 0;
        if (arg == "-d" && i + 1 < argc && parse_number(argv[i + 1], 1, 32, &depth)) {
            ++i;
        } else if (parse_number(argv[i], 1, 21, &mode) && mode_table[static_cast<size_t>(mode)].width > 0) {
            modes.push_back(mode);
        } else {
            std::fprintf(stderr, "usage: %s [-d DEPTH] [MODE ...]\n", argv[0]);
            return 2;
        }
    }
    if (modes.empty())
        for (int32_t mode = 1; mode <= 21; ++mode)
            if (mode_table[static_cast<size_t>(mode)].width > 0) modes.push_back(mode);
    if (const char* s = std::getenv("PELLIX_TOUR_SECONDS")) parse_number(s, 1, 3600, &wait_seconds);

    for (int32_t mode : modes) {
        // The title carries a box-drawing line, a byte from the upper half of the code page.
        // The last mode's window is closed first, so that it never shows the next one's title.
        const std::string title = "Mode tour \xC4 mode " + std::to_string(mode);
        screen_close();
        screen_set_title(title.c_str());
        if (screen_set_mode(mode, depth, 0, 0, 0) != 0) {
            std::printf("mode %d: no back end opens (%s)\n", mode, screen_open_error());
            std::fflush(stdout);
            continue;
        }
        tour_draw_page();
        // The pointer waits hidden in the middle of the page, off the glyphs' rows.
        const int32_t middle_x = screen->width / 2, middle_y = screen->height * screen->line_scale / 2;
        screen->driver->set_mouse(middle_x, middle_y, 0);
        std::printf("mode %d: %d x %d, %d window lines, %d bits, %d x %d text, refresh %d Hz\n", mode,
                    screen->width, screen->height, screen->height * screen->line_scale, screen->depth,
                    screen->text_columns, screen->text_rows, screen->refresh_rate);
        std::fflush(stdout);
        for (;;) {
            const int32_t key = next_key();
            if (key == 27 || key == key_close_request) program_end(0);
            if (key != 'c' && key != 'C') break;
            screen_clear(1);
            screen->driver->set_mouse(middle_x, middle_y, 1);
            std::printf("mode %d: cleared\n", mode);
            std::fflush(stdout);
        }
    }
    program_end(0);
}
