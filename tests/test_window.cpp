// The graphics window on the headless back end: mode setting, the title, the back-end walk,
// end handlers, presentation of dirty rows, and the window events that reach the key ring.
#include "screen/drivers/driver.h"
#include "screen/drivers/headless.h"
#include "screen/drivers/sdl_x11.h"
#include "screen/key_ring.h"
#include "screen/screen_internal.h"
#include "screen/tick_phase.h"
#include "tests/support/end_probe.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

uint32_t framebuffer_word(int32_t x, int32_t y) {
    screen_lock();
    uint32_t v = pixel_read(screen->row_table[y], x, screen->bytes_per_pixel);
    screen_unlock();
    return v;
}

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(TickPhase, DrawingNextToATickMovesTheTicksByAStepAndElsewhereNot) {
    const struct {
        microseconds since_drawn, shift;
    } cases[] = {
        {microseconds(0), microseconds(500)},      {microseconds(2999), microseconds(500)},
        {microseconds(3000), microseconds(0)},     {microseconds(5000), microseconds(0)},
        {microseconds(7000), microseconds(0)},     {microseconds(7001), microseconds(-500)},
        {microseconds(9999), microseconds(-500)},  {microseconds(10000), microseconds(0)},
        {microseconds(25000), microseconds(0)},    {microseconds(-1), microseconds(0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tick_phase_shift(c.since_drawn, milliseconds(10)), c.shift) << c.since_drawn.count() << " us";
}

// A program drawing once every 10 ms at any phase against ticks that start on the hour:
// within ten ticks its drawing lies 3 to 7 ms before each tick, and stays there.
TEST(TickPhase, TicksSettleBetweenTheFramesOfAProgramOnItsOwnClock) {
    const nanoseconds period = milliseconds(10);
    for (int64_t phase_us = 0; phase_us < 10000; phase_us += 250) {
        const nanoseconds phase = microseconds(phase_us);
        nanoseconds start(0);
        for (int64_t k = 1; k <= 100; ++k) {
            const nanoseconds tick = start + k * period;
            // The program's last drawing at or before the tick: phase + j x period.
            const nanoseconds since = ((tick - phase) % period + period) % period;
            if (k > 10) {
                ASSERT_GE(since, microseconds(3000)) << "phase " << phase_us << " us, tick " << k;
                ASSERT_LE(since, microseconds(7000)) << "phase " << phase_us << " us, tick " << k;
            }
            start += tick_phase_shift(since, period);
        }
    }
}

class Window : public ::testing::Test {
protected:
    void SetUp() override { input_reset_for_tests(); }
    void TearDown() override {
        set_environment("PELLIX_DRIVER", "headless");
        screen_set_mode(0, 0, 0, 0, 0);
        screen_set_driver_list(nullptr, 0);
        input_reset_for_tests();
    }
};

TEST_F(Window, GameModeIsA32BitBlackScreenWithEveryRowPresented) {
    ASSERT_EQ(screen_set_mode(17, 32, 0, 0, 0), 0);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->mode, 17);
    EXPECT_EQ(screen->page_count, 1);
    EXPECT_EQ(screen->depth, 32);
    EXPECT_EQ(screen->bytes_per_pixel, 4);
    EXPECT_EQ(screen->pitch, 2560);
    EXPECT_EQ(screen->colour_mask, 0xFFFFFFu);
    EXPECT_EQ(screen->foreground_colour, 0xFFFFFFu);
    EXPECT_EQ(screen->background_colour, 0u);
    EXPECT_EQ(screen->text_columns, 80);
    EXPECT_EQ(screen->text_rows, 25);
    EXPECT_EQ(screen->font.glyph_height, 16);
    EXPECT_EQ(screen->view_width, 640);
    EXPECT_EQ(screen->view_height, 400);
    EXPECT_EQ(screen->mode_flags, 0);
    EXPECT_STREQ(screen->driver->name, "headless");
    bool all_zero = true;
    for (int32_t y = 0; y < 400; ++y)
        for (int32_t x = 0; x < 640; ++x) all_zero = all_zero && framebuffer_word(x, y) == 0;
    EXPECT_TRUE(all_zero);
    // The closing clear marks every row, so the first tick presents all 400 of them.
    headless_sync();
    EXPECT_EQ(headless_rows_presented(), 400u);
}

struct DepthCase {
    int32_t mode, depth, flags, want_depth, want_bytes;
    uint32_t want_mask;
};

TEST_F(Window, DepthIsNormalised) {
    const DepthCase cases[] = {
        {17, 24, 0, 32, 4, 0xFFFFFF}, {17, 0, 0, 8, 1, 0xFF},   {17, 15, 0, 16, 2, 0xFFFF},
        {17, 16, 0, 16, 2, 0xFFFF},   {17, 7, 0, 8, 1, 0xFF},   {13, 32, 0, 8, 1, 0xFF},
        {12, 32, 0, 4, 1, 0xF},       {12, 0, 2, 16, 2, 0xFFFF}, {2, 0, 0, 1, 1, 0x1},
    };
    for (const DepthCase& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " depth " + std::to_string(c.depth));
        ASSERT_EQ(screen_set_mode(c.mode, c.depth, 0, c.flags, 0), 0);
        EXPECT_EQ(screen->depth, c.want_depth);
        EXPECT_EQ(screen->bytes_per_pixel, c.want_bytes);
        EXPECT_EQ(screen->colour_mask, c.want_mask);
        EXPECT_EQ(screen->pitch, screen->width * c.want_bytes);
        EXPECT_EQ(screen->foreground_colour, c.want_depth == 8 ? 15u : c.want_mask);
    }
}

TEST_F(Window, RefusedModesLeaveTheOpenScreenAlone) {
    ASSERT_EQ(screen_set_mode(17, 32, 3, 0, 0), 0);
    ScreenContext* before = screen;
    EXPECT_EQ(before->page_count, 3);
    for (int32_t mode : {22, -1, 3, 6, 10, 1000}) {
        EXPECT_EQ(screen_set_mode(mode, 32, 0, 0, 0), 1) << mode;
        EXPECT_EQ(screen, before);
        EXPECT_EQ(screen->mode, 17);
    }
    EXPECT_EQ(screen_set_mode(0, 0, 0, 0, 0), 0);
    EXPECT_EQ(screen, nullptr);
}

// Before any title is set the title is the program's file name, without its folder and its
// extension: "test_window" on Linux and for test_window.exe on Windows. A process of its own
// shows it, since the tests here set titles.
TEST(WindowTitle, DefaultIsTheProgramsFileNameWithoutFolderOrExtension) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "[%s]", screen_title());
            std::fflush(stderr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "^\\[test_window\\]$");
}

TEST_F(Window, RefreshRateIsWhatTheBackEndReads) {
    for (int32_t hertz : {75, 0, 60}) {
        headless_set_refresh_rate(hertz);
        ASSERT_EQ(screen_set_mode(17, 32, 0, 0, 0), 0);
        EXPECT_EQ(screen->refresh_rate, hertz);
    }
}

TEST_F(Window, TitleKeepsAtMost127Bytes) {
    const std::string long_title(200, 'T');
    screen_set_title(long_title.c_str());
    EXPECT_EQ(std::string(screen_title()), std::string(127, 'T'));
    screen_set_title("Glimmerock: Pellix!");
    EXPECT_STREQ(screen_title(), "Glimmerock: Pellix!");
}

// ---------------------------------------------------------------- the back-end walk

struct WalkLog {
    int opens = 0, closes = 0;
    int32_t last_flags = -1;
    std::string order;
} walk;

int32_t failing_open(const char*, int32_t, int32_t, int32_t, int32_t, int32_t flags) {
    ++walk.opens;
    walk.last_flags = flags;
    walk.order += "F";
    return -1;
}
void failing_close() { ++walk.closes; }

// Opens only in full screen, through the headless back end.
int32_t full_only_open(const char* t, int32_t w, int32_t h, int32_t d, int32_t r, int32_t flags) {
    walk.order += (flags & 1) ? "Y" : "N";
    if (!(flags & 1)) return -1;
    return headless_driver.open(t, w, h, d, r, flags);
}

DisplayDriver make_driver(const char* name, decltype(DisplayDriver::open) open, void (*close)()) {
    DisplayDriver d = headless_driver;
    d.name = name;
    d.open = open;
    d.close = close;
    return d;
}

TEST_F(Window, FailingBackEndIsClosedAndTheNextTried) {
    set_environment("PELLIX_DRIVER", nullptr);
    walk = {};
    static const DisplayDriver failing = make_driver("failing", failing_open, failing_close);
    const DisplayDriver* list[] = {&failing, &headless_driver};
    screen_set_driver_list(list, 2);
    ASSERT_EQ(screen_set_mode(17, 32, 0, 0, 60), 0);
    EXPECT_EQ(walk.opens, 2);   // with the refresh rate asked for, then with 0
    EXPECT_EQ(walk.closes, 2);  // each failed open is closed before the next try
    EXPECT_STREQ(screen->driver->name, "headless");
}

TEST_F(Window, WalkRetriesWithFullScreenInverted) {
    set_environment("PELLIX_DRIVER", nullptr);
    walk = {};
    static const DisplayDriver full_only = make_driver("full-only", full_only_open, headless_driver.close);
    const DisplayDriver* list[] = {&full_only};
    screen_set_driver_list(list, 1);
    ASSERT_EQ(screen_set_mode(17, 32, 0, 0, 0), 0);
    EXPECT_EQ(walk.order, "NNY");  // two windowed tries, then full screen
    EXPECT_EQ(screen->mode_flags, 1);
    EXPECT_EQ(headless_full_screen(), 1);
}

// Back ends that draw a pixel into the framebuffer as their window opens, so that the clear
// which ends screen_set_mode shows: it wipes the pixel. One opens in any form, the other only
// in full screen, so that a windowed request ends in the full-screen retry.
int32_t drawing_open(const char* t, int32_t w, int32_t h, int32_t d, int32_t r, int32_t flags) {
    const int32_t result = headless_driver.open(t, w, h, d, r, flags);
    if (result == 0) {
        screen_lock();
        pixel_write(screen->row_table[5], 5, 0x123456, 4);
        screen_unlock();
    }
    return result;
}
int32_t drawing_full_only_open(const char* t, int32_t w, int32_t h, int32_t d, int32_t r, int32_t flags) {
    return (flags & 1) ? drawing_open(t, w, h, d, r, flags) : -1;
}

TEST_F(Window, OnlyTheFlagsValueReservedForClosingSkipsTheFinalClear) {
    // The full-screen retry turns 0x80000000 into 0x80000001; the screen must still not be
    // cleared.
    set_environment("PELLIX_DRIVER", nullptr);
    static const DisplayDriver drawing = make_driver("drawing", drawing_open, headless_driver.close);
    static const DisplayDriver drawing_full_only =
        make_driver("drawing-full-only", drawing_full_only_open, headless_driver.close);
    const struct {
        const DisplayDriver* driver;
        uint32_t flags, want_flags;
        bool cleared;
    } cases[] = {
        {&drawing, 0x80000000u, 0x80000000u, false},
        {&drawing_full_only, 0x80000000u, 0x80000001u, false},
        {&drawing_full_only, 0x80000001u, 0x80000001u, true},
        {&drawing, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.driver->name) + " flags " + std::to_string(c.flags));
        const DisplayDriver* list[] = {c.driver};
        screen_set_driver_list(list, 1);
        ASSERT_EQ(screen_set_mode(17, 32, 0, static_cast<int32_t>(c.flags), 0), 0);
        EXPECT_EQ(static_cast<uint32_t>(screen->mode_flags), c.want_flags);
        EXPECT_EQ(framebuffer_word(5, 5), c.cleared ? 0u : 0x123456u);
    }
}

TEST_F(Window, NoBackEndGivesStatusOneAndNoScreen) {
    set_environment("PELLIX_DRIVER", nullptr);
    walk = {};
    static const DisplayDriver failing = make_driver("failing", failing_open, failing_close);
    const DisplayDriver* list[] = {&failing};
    screen_set_driver_list(list, 1);
    EXPECT_EQ(screen_set_mode(17, 32, 0, 0, 0), 1);
    EXPECT_EQ(screen, nullptr);
    EXPECT_EQ(walk.opens, 4);          // two tries windowed, two in full screen
    EXPECT_EQ(walk.last_flags, 1);
    int32_t x = 0, y = 0, wheel = 0, buttons = 0;
    mouse_read(&x, &y, &wheel, &buttons);
    EXPECT_EQ(x, -1);
    EXPECT_EQ(key_read(), "");
    EXPECT_EQ(key_hit(), 0);
}

TEST_F(Window, NamedBackEndIsTriedFirstWithoutRegardToCase) {
    walk = {};
    static const DisplayDriver failing = make_driver("failing", failing_open, failing_close);
    const DisplayDriver* list[] = {&failing, &headless_driver};
    screen_set_driver_list(list, 2);
    set_environment("PELLIX_DRIVER", "HeadLess");
    ASSERT_EQ(screen_set_mode(17, 32, 0, 0, 0), 0);
    EXPECT_STREQ(screen->driver->name, "headless");
    EXPECT_EQ(walk.opens, 0);
    // A name that matches nothing walks the whole list.
    set_environment("PELLIX_DRIVER", "nonsense");
    ASSERT_EQ(screen_set_mode(17, 32, 0, 0, 0), 0);
    EXPECT_EQ(walk.opens, 2);
    EXPECT_STREQ(screen->driver->name, "headless");
}

// ---------------------------------------------------------------- every mode of the table

// What each mode must show: the framebuffer, the window lines per row, the depth it gets
// without asking, the text grid and its font, and the colour its text is presented in (the
// default palette's entry for the foreground at 8 bits and below).
struct ModeCase {
    int32_t mode, width, height, line_scale, depth, glyph_height, columns, rows;
    uint32_t text_colour;
};
const ModeCase kModes[] = {
    {1, 320, 200, 1, 2, 8, 40, 25, 0x00A0A0},     {2, 640, 200, 2, 1, 8, 80, 25, 0x0000A0},
    {7, 320, 200, 1, 4, 8, 40, 25, 0xFFFFFF},     {8, 640, 200, 2, 4, 8, 80, 25, 0xFFFFFF},
    {9, 640, 350, 1, 4, 14, 80, 25, 0xAAAAFF},    {11, 640, 480, 1, 1, 16, 80, 30, 0x0000A0},
    {12, 640, 480, 1, 4, 16, 80, 30, 0xFFFFFF},   {13, 320, 200, 1, 8, 8, 40, 25, 0xFFFFFF},
    {14, 320, 240, 1, 8, 8, 40, 30, 0xFFFFFF},    {15, 400, 300, 1, 8, 8, 50, 37, 0xFFFFFF},
    {16, 512, 384, 1, 8, 16, 64, 24, 0xFFFFFF},   {17, 640, 400, 1, 8, 16, 80, 25, 0xFFFFFF},
    {18, 640, 480, 1, 8, 16, 80, 30, 0xFFFFFF},   {19, 800, 600, 1, 8, 16, 100, 37, 0xFFFFFF},
    {20, 1024, 768, 1, 8, 16, 128, 48, 0xFFFFFF}, {21, 1280, 1024, 1, 8, 16, 160, 64, 0xFFFFFF},
};

TEST_F(Window, EveryModeShowsItsGridInItsFontAndColoursOnAllItsLines) {
    for (const ModeCase& c : kModes) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        ASSERT_EQ(screen_set_mode(c.mode, 0, 0, 0, 0), 0);
        EXPECT_EQ(screen->width, c.width);
        EXPECT_EQ(screen->height, c.height);
        EXPECT_EQ(screen->line_scale, c.line_scale);
        EXPECT_EQ(screen->depth, c.depth);
        EXPECT_EQ(screen->text_columns, c.columns);
        EXPECT_EQ(screen->text_rows, c.rows);
        ASSERT_EQ(screen->font.glyph_height, c.glyph_height);
        const int32_t h = c.glyph_height, lines = c.height * c.line_scale;
        ASSERT_EQ(headless_presented_width(), c.width);
        ASSERT_EQ(headless_presented_height(), lines);

        // "A" in the first cell, a full block in the last: the grid in this font reaches
        // the bottom of the text area and every window line of each row shows it.
        text_write("A");
        text_locate(c.rows, c.columns, -1);
        text_write("\xDB");
        headless_sync();
        const std::vector<uint32_t> shown = headless_presented();
        auto at = [&](int32_t x, int32_t line) { return shown[static_cast<size_t>(line) * c.width + x]; };
        for (int32_t line = 0; line < h * c.line_scale; ++line) {
            const uint8_t bits = screen->font.glyphs['A' * h + line / c.line_scale];
            for (int32_t x = 0; x < 8; ++x)
                ASSERT_EQ(at(x, line), (bits >> x & 1) ? c.text_colour : 0u) << x << ", line " << line;
        }
        const int32_t last_x = 8 * (c.columns - 1), last_line = c.rows * h * c.line_scale - 1;
        EXPECT_EQ(at(last_x, last_line), c.text_colour);
        EXPECT_EQ(at(last_x + 7, last_line - h * c.line_scale + 1), c.text_colour);
        EXPECT_EQ(at(last_x - 1, last_line), 0u);

        // A clear reaches every window line.
        screen_clear(1);
        headless_sync();
        const std::vector<uint32_t> cleared = headless_presented();
        EXPECT_EQ(std::count(cleared.begin(), cleared.end(), 0u), static_cast<long>(cleared.size()));
    }
}

TEST_F(Window, DefaultPalettesAreInstalledAtEightBitsAndBelowOnly) {
    // Telling entries of the three palettes (0x00RRGGBB): the 16 colours of bits blue, green,
    // red and brightness; the 64 of two bits per channel; the 256 of the 16, a 6-level cube
    // and a grey ramp.
    const struct {
        int32_t mode, depth;
        std::vector<std::pair<int, uint32_t>> entries;
    } cases[] = {
        {7, 0, {{0, 0}, {1, 0x0000A0}, {4, 0xA00000}, {7, 0xA0A0A0}, {8, 0x5F5F5F}, {14, 0xFFFF5F}, {15, 0xFFFFFF}, {16, 0}}},
        {9, 0, {{0, 0}, {4, 0xAA0000}, {0x24, 0xFF0000}, {0x12, 0x00FF00}, {15, 0xAAAAFF}, {63, 0xFFFFFF}, {64, 0}}},
        {13, 0, {{15, 0xFFFFFF}, {16, 0}, {17, 0x000033}, {16 + 36 * 5, 0xFF0000}, {231, 0xFFFFFF}, {232, 0x080808}, {255, 0xEEEEEE}}},
        {17, 32, {{15, 0}, {231, 0}}},
        {17, 16, {{15, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " depth " + std::to_string(c.depth));
        ASSERT_EQ(screen_set_mode(c.mode, c.depth, 0, 0, 0), 0);
        for (const auto& [index, colour] : c.entries) {
            EXPECT_EQ(palette_entry_to_pixel(screen->palette_set[static_cast<size_t>(index)]), colour) << index;
            EXPECT_EQ(screen->palette_shown, screen->palette_set);
        }
    }
}

TEST_F(Window, SixteenAndEightBitPixelsArePresentedInTheirColours) {
    const struct {
        int32_t depth;
        uint32_t value, shown;
    } cases[] = {
        {16, 0xF800, 0xFF0000}, {16, 0x07E0, 0x00FF00}, {16, 0x001F, 0x0000FF}, {16, 0xFFFF, 0xFFFFFF},
        {16, 0x8410, 0x838183}, {8, 196, 0xFF0000}, {8, 12, 0xFF5F5F}, {8, 244, 0x808080},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.depth) + " value " + std::to_string(c.value));
        ASSERT_EQ(screen_set_mode(17, c.depth, 0, 0, 0), 0);
        screen_lock();
        pixel_write(screen->row_table[123], 45, c.value, screen->bytes_per_pixel);
        screen_mark_dirty(123, 123);
        screen_unlock();
        headless_sync();
        EXPECT_EQ(headless_presented()[123 * 640 + 45], c.shown);
    }
}

// ---------------------------------------------------------------- program end

std::string end_order;
void first_handler() { end_order += "1"; }
void second_handler() {
    end_order += "2";
    std::fprintf(stderr, "handlers ran: %s\n", end_order.c_str());
}

TEST(ProgramEnd, RunsHandlersNewestFirstAndExitsWithItsCode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            program_at_end(first_handler);
            program_at_end([] { end_order += "3"; });
            program_at_end(second_handler);
            program_end(7);
        },
        ::testing::ExitedWithCode(7), "handlers ran: 2");
    EXPECT_EXIT(
        {
            end_order.clear();
            program_at_end([] { std::fprintf(stderr, "order %s\n", end_order.c_str()); });
            program_at_end(first_handler);
            program_at_end(second_handler);
            program_end(0);
        },
        ::testing::ExitedWithCode(0), "order 21");
}

// The screen registers its own close as an end handler: a handler registered before the
// screen opened runs after it and finds the screen and its back end closed; one registered
// after runs first, while the screen is still open.
TEST(ProgramEnd, ClosesTheScreen) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            report_at_program_end();
            watch_back_end_closes();
            if (screen_set_mode(17, 32, 0, 0, 0) != 0) std::_Exit(2);
            program_at_end([] { std::fprintf(stderr, "newest handler: screen %s\n", screen ? "open" : "closed"); });
            program_end(0);
        },
        ::testing::ExitedWithCode(0), std::string("newest handler: screen open\n") + ended_cleanly);
}

// ---------------------------------------------------------------- presentation

class Presented : public Window {
protected:
    void SetUp() override {
        Window::SetUp();
        ASSERT_EQ(screen_set_mode(17, 32, 0, 0, 0), 0);
        headless_sync();
    }
    static uint32_t shown(int32_t x, int32_t y) { return headless_presented()[static_cast<size_t>(y) * 640 + x]; }
    static void poke(int32_t x, int32_t y, uint32_t v, bool mark) {
        screen_lock();
        pixel_write(screen->row_table[y], x, v, 4);
        if (mark) screen_mark_dirty(y, y);
        screen_unlock();
    }
};

// The first tick waits for the program's first picture: what it draws before it first asks
// for input is the first thing presented, with no black picture before it.
TEST_F(Window, TheFirstPresentIsTheFirstPictureDrawn) {
    ASSERT_EQ(screen_set_mode(17, 32, 0, 0, 0), 0);
    screen_lock();
    for (int32_t y = 0; y < 400; ++y)
        for (int32_t x = 0; x < 640; ++x) pixel_write(screen->row_table[y], x, 0x204060, 4);
    screen_mark_all_dirty();
    screen_unlock();
    key_hit();
    headless_sync();
    EXPECT_EQ(headless_rows_presented(), 400u);
    EXPECT_EQ(headless_presented()[size_t{399} * 640 + 639], 0x204060u);
}

TEST_F(Presented, OnlyDirtyRowsArePresented) {
    poke(5, 10, 0x123456, false);
    poke(5, 20, 0x654321, true);
    headless_sync();
    EXPECT_EQ(shown(5, 10), 0u);
    EXPECT_EQ(shown(5, 20), 0x654321u);
}

TEST_F(Presented, RegainingFocusPresentsEverything) {
    poke(7, 300, 0xABCDEF, false);
    const uint64_t before = headless_rows_presented();
    headless_focus(false);
    headless_focus(true);
    headless_sync();
    EXPECT_EQ(shown(7, 300), 0xABCDEFu);
    // Every row again, also the 399 whose pixels the window already shows.
    EXPECT_EQ(headless_rows_presented() - before, 400u);
}

TEST_F(Presented, OnlyRowsThatChangedArePresented) {
    // Rows 30 and 300-301 change; everything from 30 to 301 is marked, as a redraw that
    // puts back what was there marks it.
    const uint64_t before = headless_rows_presented();
    screen_lock();
    pixel_write(screen->row_table[30], 0, 0x111111, 4);
    pixel_write(screen->row_table[300], 639, 0x222222, 4);
    pixel_write(screen->row_table[301], 320, 0x333333, 4);
    screen_mark_dirty(30, 301);
    screen_unlock();
    headless_sync();
    EXPECT_EQ(headless_rows_presented() - before, 3u);
    EXPECT_EQ(shown(0, 30), 0x111111u);
    EXPECT_EQ(shown(639, 300), 0x222222u);
    EXPECT_EQ(shown(320, 301), 0x333333u);
    // The same pixels drawn again and marked: nothing to present.
    poke(0, 30, 0x111111, true);
    headless_sync();
    EXPECT_EQ(headless_rows_presented() - before, 3u);
    // A pixel changed back is presented again.
    poke(0, 30, 0, true);
    headless_sync();
    EXPECT_EQ(headless_rows_presented() - before, 4u);
    EXPECT_EQ(shown(0, 30), 0u);
}

// A changed line is presented from its first changed column to its last, a band of lines
// over the columns changed in any of them; a whole presentation covers every column.
TEST_F(Presented, OnlyTheChangedColumnsArePresented) {
    const struct {
        const char* what;
        std::vector<std::pair<int32_t, int32_t>> pixels;  // x, y changed
        uint64_t expected;
    } cases[] = {
        {"one pixel", {{320, 50}}, 1},
        {"a run in one line", {{100, 60}, {140, 60}}, 41},
        {"the first and last columns", {{0, 70}, {639, 70}}, 640},
        {"two lines: one band over both spans", {{10, 80}, {20, 81}}, 2 * 11},
        {"two lines apart: two bands", {{10, 90}, {20, 92}}, 2},
    };
    uint32_t colour = 0x010203;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t before = headless_pixels_presented();
        screen_lock();
        for (const auto& [x, y] : c.pixels) {
            pixel_write(screen->row_table[y], x, colour, 4);
            screen_mark_dirty(y, y);
        }
        screen_unlock();
        headless_sync();
        EXPECT_EQ(headless_pixels_presented() - before, c.expected);
        for (const auto& [x, y] : c.pixels) EXPECT_EQ(shown(x, y), colour);
        colour += 0x010101;
    }
    const uint64_t before = headless_pixels_presented();
    headless_focus(false);
    headless_focus(true);
    headless_sync();
    EXPECT_EQ(headless_pixels_presented() - before, 640u * 400u);
}

TEST_F(Presented, TickTakesTheLockFromAProgramThreadThatNeverPauses) {
    // Drawing without a pause between operations, each holding the lock for a while, as the
    // menu loop does: the ticks still present, about one every 10 ms, so ten rows come within
    // 100 ms on a quiet machine. A tick left waiting for the lock while the drawing thread
    // takes it back again and again would present hardly any; the limit is for a busy machine
    // whose display thread waits for a processor.
    const uint64_t before = headless_rows_presented();
    const auto start = std::chrono::steady_clock::now();
    const auto limit = start + std::chrono::seconds(30);
    uint32_t operations = 0;
    while (headless_rows_presented() - before < 10 && std::chrono::steady_clock::now() < limit) {
        screen_lock();
        pixel_write(screen->row_table[50], 9, ++operations, 4);
        screen_mark_dirty(50, 50);
        const auto held = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - held < std::chrono::microseconds(500)) {
        }
        screen_unlock();
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const uint64_t rows = headless_rows_presented() - before;
    std::printf("[ measured ] %llu rows presented in %.0f ms of %u drawing operations without a pause\n",
                static_cast<unsigned long long>(rows), ms, operations);
    EXPECT_GE(rows, 10u);
}

TEST_F(Presented, CloseRequestPostsAKeyAndLeavesTheWindowOpen) {
    headless_close_request();
    headless_sync();
    EXPECT_NE(screen, nullptr);
    EXPECT_EQ(key_read(), "\xFFX");
    // The display thread still presents.
    poke(1, 1, 0x777777, true);
    headless_sync();
    EXPECT_EQ(shown(1, 1), 0x777777u);
}

TEST_F(Presented, SetMouseMovesAndHidesThePointerAtTheNextTick) {
    // In the window the position is client coordinates; in full screen the same framebuffer
    // pixel, wherever the picture stands on the display.
    const struct {
        int32_t x, y, visible;
    } moves[] = {{100, 50, 0}, {3, 399, 1}, {639, 0, 0}};
    for (bool full : {false, true}) {
        if (full) {
            headless_key(13, true);  // Alt+Enter
            headless_sync();
            ASSERT_EQ(headless_full_screen(), 1);
        }
        for (const auto& m : moves) {
            SCOPED_TRACE(std::string(full ? "full screen " : "window ") + std::to_string(m.x) + ", " + std::to_string(m.y));
            screen->driver->set_mouse(m.x, m.y, m.visible);
            headless_sync();
            int32_t x = -1, y = -1, wheel = 0, buttons = 0;
            mouse_read(&x, &y, &wheel, &buttons);
            EXPECT_EQ(x, m.x);
            EXPECT_EQ(y, m.y);
            EXPECT_EQ(headless_pointer_visible(), m.visible != 0);
        }
    }
}

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
// On the thread that uses the X connection, a write to a connection whose server has ended
// fails with EPIPE, which Xlib turns into the lost-connection handler's call, rather than
// raising SIGPIPE, which would end the process before it (the test process with it).
TEST(X11Connection, AWriteToAClosedConnectionFailsInsteadOfEndingTheProcess) {
    ssize_t written = 0;
    int error = 0;
    std::thread display_side([&] {
        sdl_x11_on_lost_connection([](const char*) {});
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        close(ends[1]);  // the server's end
        written = write(ends[0], "x", 1);
        error = errno;
        close(ends[0]);
    });
    display_side.join();
    EXPECT_EQ(written, -1);
    EXPECT_EQ(error, EPIPE);
}
#endif

}  // namespace
