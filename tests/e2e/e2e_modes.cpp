// Every screen mode for real, through the mode tour: each window's client area is the
// framebuffer's width by height x line scale, its page shows the glyphs where the text grid
// puts them in the font of the mode and the colours of its palette, its title reaches the
// window as Unicode, and a clear leaves every window line black.
#include "tests/e2e/harness.h"

#include "screen/screen_internal.h"
#include "tools/mode_tour_page.h"

#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace e2e;

// A mode as the tour is asked for it, and the depth the screen must then have.
struct TourCase {
    int32_t mode, depth;
};
struct TourRun {
    std::vector<std::string> args;  // the tour's depth option, when any
    std::vector<TourCase> modes;
};
const TourRun kRuns[] = {
    {{}, {{1, 2}, {2, 1}, {7, 4}, {8, 4}, {9, 4}, {11, 1}, {12, 4}, {13, 8}, {14, 8}, {15, 8},
          {16, 8}, {17, 8}, {18, 8}, {19, 8}, {20, 8}, {21, 8}}},
    {{"-d", "16"}, {{13, 8}, {16, 16}, {21, 16}}},  // modes up to 13 keep their own depth
    {{"-d", "32"}, {{8, 4}, {14, 32}, {19, 32}}},
};

const Font& font_of_height(int32_t h) { return h == 8 ? font_8x8 : h == 14 ? font_8x14 : font_8x16; }

// A colour as a 16-bit screen shows it: narrowed to 5-6-5, then widened again.
uint32_t through_565(uint32_t c) {
    const uint32_t r = c >> 19 & 31, g = c >> 10 & 63, b = c >> 3 & 31;
    return (r * 255 / 31) << 16 | (g * 255 / 63) << 8 | b * 255 / 31;
}

// What the window must show for a tour page: drawn here from the font's bits and the
// palette's entries at the places of the page's layout, each framebuffer row repeated on
// line_scale window lines.
Picture expected_page(const TourCase& c) {
    const ModeRow& row = mode_table[static_cast<size_t>(c.mode)];
    const Font& font = font_of_height(row.font_height);
    const int32_t h = font.glyph_height;
    const std::array<uint32_t, 256>& palette = default_palette(row.palette_entries);
    auto colour_of_entry = [&](int32_t i) {
        const uint32_t colour = palette_entry_to_pixel(palette[static_cast<size_t>(i)]);
        return c.depth == 16 ? through_565(colour) : colour;
    };
    // Text is white above 8 bits; at 8 bits and below it is entry 15, or the highest entry a
    // shallower depth reaches.
    const uint32_t ink = c.depth > 8 ? 0xFFFFFF : colour_of_entry(c.depth == 8 ? 15 : (1 << c.depth) - 1);

    Picture fb{row.width, row.height, std::vector<uint32_t>(static_cast<size_t>(row.width) * row.height, 0)};
    auto cell = [&](int32_t text_row, int32_t column, uint8_t code) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < 8; ++x)
                if (font.glyphs[code * h + y] >> x & 1)
                    fb.pixels[static_cast<size_t>(text_row * h + y) * row.width + column * 8 + x] = ink;
    };
    const TourLayout l = tour_layout(row.width, row.height, h, row.palette_entries);
    const std::string title = "Mode " + std::to_string(c.mode) + "  " + std::to_string(row.width) + " x " +
                              std::to_string(row.height) + "  " + std::to_string(c.depth) + " bits";
    for (size_t i = 0; i < title.size(); ++i) cell(l.title_row, static_cast<int32_t>(i), static_cast<uint8_t>(title[i]));
    for (int32_t code = 0; code < 256; ++code) cell(l.glyph_row + code / 32, code % 32, static_cast<uint8_t>(code));
    for (int32_t i = 0; i < l.palette_entries; ++i)
        for (int32_t y = 0; y < l.swatch_height; ++y)
            for (int32_t x = 0; x < l.swatch_width; ++x) {
                const int32_t py = l.palette_top + (i / 16) * l.swatch_height + y;
                if (py < row.height)
                    fb.pixels[static_cast<size_t>(py) * row.width + (i % 16) * l.swatch_width + x] = colour_of_entry(i);
            }

    Picture shown{row.width, row.height * row.line_scale, {}};
    for (int32_t line = 0; line < shown.height; ++line) {
        const auto from = fb.pixels.begin() + static_cast<long>(line / row.line_scale) * row.width;
        shown.pixels.insert(shown.pixels.end(), from, from + row.width);
    }
    return shown;
}

// Polls until done() or the picture timeout; whether it came true.
bool wait_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + picture_timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return true;
}

// A display that holds the largest mode's 1280 x 1024 window.
XvfbOptions large_display() {
    XvfbOptions options;
    options.width = 1600;
    options.height = 1200;
    return options;
}

TEST(Modes, EveryModeShowsItsPageOnAllItsLinesAndClearsToBlack) {
    Xvfb server(large_display());
    ASSERT_TRUE(server.ok()) << server.error();
    for (const TourRun& run : kRuns) {
        GameOptions options;
        options.command = {PELLIX_MODE_TOUR};
        options.command.insert(options.command.end(), run.args.begin(), run.args.end());
        for (const TourCase& c : run.modes) options.command.push_back(std::to_string(c.mode));
        Game tour(&server, options);
        ASSERT_TRUE(tour.started()) << tour.error();
        for (const TourCase& c : run.modes) {
            const std::string mode_name = "mode " + std::to_string(c.mode);
            SCOPED_TRACE(mode_name + " at " + std::to_string(c.depth) + " bits");
            const ModeRow& row = mode_table[static_cast<size_t>(c.mode)];
            // The title's byte 0xC4 is the box-drawing line U+2500.
            const std::string title = "Mode tour \u2500 " + mode_name;
            const WindowId w = server.wait_for_window(tour.pid(), title);
            ASSERT_NE(w, 0u) << tour.stderr_text();
            ASSERT_EQ(server.window_title(w), title);
            const Rect area = server.client_rect(w);
            EXPECT_EQ(area.width, row.width);
            EXPECT_EQ(area.height, row.height * row.line_scale);

            const Picture page = expected_page(c);
            ASSERT_TRUE(server.wait_for_picture(w, page, picture_timeout, tour.folder()));
            if (run.args.empty() && (c.mode == 2 || c.mode == 9 || c.mode == 13))
                if (std::optional<Picture> shot = server.screenshot(w); shot && *shot == page)
                    save_for_docs("tour_mode" + std::to_string(c.mode), *shot);

            // The page hides the pointer in its middle (at a tick of its own, which may come
            // after the page is on screen); the clear shows it again.
            const std::pair<int32_t, int32_t> middle{row.width / 2, row.height * row.line_scale / 2};
            EXPECT_TRUE(wait_until([&] { return server.pointer_position(w) == middle && !server.cursor_shown(); }))
                << "pointer at " << server.pointer_position(w).first << ", " << server.pointer_position(w).second
                << (server.cursor_shown() ? ", shown" : ", hidden");

            ASSERT_TRUE(server.ensure_focus(w));
            server.key(XK_c);
            const Picture black{page.width, page.height, std::vector<uint32_t>(page.pixels.size(), 0)};
            EXPECT_TRUE(server.wait_for_picture(w, black, picture_timeout, tour.folder()));
            EXPECT_TRUE(wait_until([&] { return server.cursor_shown(); }));
            server.key(XK_space);
        }
        const std::optional<ExitStatus> status = tour.wait_exit();
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->exited && status->code == 0) << status->describe();
        const std::optional<std::vector<uint8_t>> out = tour.read_file("stdout.txt");
        ASSERT_TRUE(out);
        std::printf("[e2e] %s", std::string(out->begin(), out->end()).c_str());
    }
}

}  // namespace
