// The graphics window on the headless back end: mode setting, the title, the back-end walk,
// end handlers, presentation of dirty rows, and the window events that reach the key ring.
#include "screen/drivers/driver.h"
#include "screen/drivers/headless.h"
#include "screen/key_ring.h"
#include "screen/screen_internal.h"
#include "tests/support/end_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

uint32_t framebuffer_word(int32_t x, int32_t y) {
    screen_lock();
    uint32_t v = pixel_read(screen->row_table[y], x, screen->bytes_per_pixel);
    screen_unlock();
    return v;
}

class Window : public ::testing::Test {
protected:
    void SetUp() override { input_reset_for_tests(); }
    void TearDown() override {
        setenv("PELLIX_DRIVER", "headless", 1);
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
    unsetenv("PELLIX_DRIVER");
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
    unsetenv("PELLIX_DRIVER");
    walk = {};
    static const DisplayDriver full_only = make_driver("full-only", full_only_open, headless_driver.close);
    const DisplayDriver* list[] = {&full_only};
    screen_set_driver_list(list, 1);
    ASSERT_EQ(screen_set_mode(17, 32, 0, 0, 0), 0);
    EXPECT_EQ(walk.order, "NNY");  // two windowed tries, then full screen
    EXPECT_EQ(screen->mode_flags, 1);
    EXPECT_EQ(headless_full_screen(), 1);
}

TEST_F(Window, NoBackEndGivesStatusOneAndNoScreen) {
    unsetenv("PELLIX_DRIVER");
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
    setenv("PELLIX_DRIVER", "HeadLess", 1);
    ASSERT_EQ(screen_set_mode(17, 32, 0, 0, 0), 0);
    EXPECT_STREQ(screen->driver->name, "headless");
    EXPECT_EQ(walk.opens, 0);
    // A name that matches nothing walks the whole list.
    setenv("PELLIX_DRIVER", "nonsense", 1);
    ASSERT_EQ(screen_set_mode(17, 32, 0, 0, 0), 0);
    EXPECT_EQ(walk.opens, 2);
    EXPECT_STREQ(screen->driver->name, "headless");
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

TEST_F(Presented, TickTakesTheLockFromAProgramThreadThatNeverPauses) {
    // Drawing without a pause between operations, each holding the lock for a while, as the
    // menu loop does: the ticks still present, about one every 10 ms.
    const uint64_t before = headless_rows_presented();
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 1; std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300); ++i) {
        screen_lock();
        pixel_write(screen->row_table[50], 9, i, 4);
        screen_mark_dirty(50, 50);
        const auto held = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - held < std::chrono::microseconds(500)) {
        }
        screen_unlock();
    }
    headless_sync();
    // About 30 ticks ran; a tick left waiting for many operations would present far fewer.
    EXPECT_GE(headless_rows_presented() - before, 10u);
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

}  // namespace
