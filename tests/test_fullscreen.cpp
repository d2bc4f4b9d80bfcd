// Full screen on the headless back end: Alt+Enter and the maximise button switch forms, a
// failed switch keeps the old one, and the pointer maps back through the scale and the bars.
#include "game/menu.h"
#include "screen/drivers/headless.h"
#include "screen/screen_internal.h"
#include "screen/full_screen_geometry.h"
#include "screen/key_ring.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class FullScreen : public ::testing::Test {
protected:
    void SetUp() override {
        input_reset_for_tests();
        headless_fail_switches(false);
        headless_set_display_size(1600, 1000);
        ASSERT_EQ(screen_set_mode(17, 32, 0, 0, 0), 0);
        screen_lock();
        for (int32_t y = 0; y < 400; ++y)
            for (int32_t x = 0; x < 640; ++x) pixel_write(screen->row_table[y], x, x * 7 + y * 13, 4);
        screen_mark_all_dirty();
        screen_unlock();
        headless_sync();
    }
    void TearDown() override {
        screen_set_mode(0, 0, 0, 0, 0);
        headless_fail_switches(false);
        input_reset_for_tests();
    }
    static void alt_enter() {
        headless_key(13, true);
        headless_sync();
    }
};

TEST_F(FullScreen, AltEnterSwitchesThereAndBackWithTheWholePictureAgain) {
    const std::vector<uint32_t> before = headless_presented();
    for (int32_t want : {1, 0, 1, 0}) {
        const uint64_t rows = headless_rows_presented();
        alt_enter();
        EXPECT_EQ(headless_full_screen(), want);
        EXPECT_EQ(headless_rows_presented() - rows, 400u);  // every row presented again
        EXPECT_EQ(headless_presented(), before);
    }
    EXPECT_EQ(key_hit(), 0);  // Alt+Enter posts no key
}

TEST_F(FullScreen, MaximiseSwitchesFromTheWindowOnly) {
    headless_send(HeadlessEvent{HeadlessEventKind::Maximise});
    headless_sync();
    EXPECT_EQ(headless_full_screen(), 1);
    headless_send(HeadlessEvent{HeadlessEventKind::Maximise});
    headless_sync();
    EXPECT_EQ(headless_full_screen(), 1);
    EXPECT_EQ(key_hit(), 0);
}

TEST_F(FullScreen, FailedSwitchKeepsTheOldForm) {
    headless_fail_switches(true);
    alt_enter();
    EXPECT_EQ(headless_full_screen(), 0);
    headless_fail_switches(false);
    alt_enter();
    EXPECT_EQ(headless_full_screen(), 1);
    headless_fail_switches(true);
    alt_enter();
    EXPECT_EQ(headless_full_screen(), 1);
    // The window stays usable: the pointer still reads.
    headless_set_pointer(800, 500);
    int32_t x, y;
    mouse_read(&x, &y, nullptr, nullptr);
    EXPECT_EQ(x, 320);
    EXPECT_EQ(y, 200);
}

TEST_F(FullScreen, InactiveWindowIgnoresAltEnter) {
    headless_focus(false);
    alt_enter();
    EXPECT_EQ(headless_full_screen(), 0);
    headless_focus(true);
    alt_enter();
    EXPECT_EQ(headless_full_screen(), 1);
}

TEST_F(FullScreen, PointerMapsThroughTheScaleAndTheBars) {
    alt_enter();
    ASSERT_EQ(headless_full_screen(), 1);
    // 1600 x 1000 shows the picture twice as large, at (160, 100) to (1439, 899).
    const struct {
        int32_t dx, dy, x, y;
    } cases[] = {
        {160, 100, 0, 0},     {161, 101, 0, 0},     {162, 102, 1, 1},   {1439, 899, 639, 399},
        {0, 0, 0, 0},         {1599, 999, 639, 399}, {100, 500, 0, 200}, {1500, 500, 639, 200},
        {800, 50, 320, 0},    {800, 950, 320, 399},
        // The play band's corners, x 248-405 and y 177-195, land where the picture shows them.
        {160 + 248 * 2, 100 + 177 * 2, 248, 177}, {160 + 248 * 2 - 1, 100 + 177 * 2 - 1, 247, 176},
        {160 + 405 * 2 + 1, 100 + 195 * 2 + 1, 405, 195}, {160 + 406 * 2, 100 + 196 * 2, 406, 196},
    };
    for (const auto& c : cases) {
        headless_set_pointer(c.dx, c.dy);
        int32_t x, y, wheel, buttons;
        mouse_read(&x, &y, &wheel, &buttons);
        EXPECT_EQ(x, c.x) << c.dx << "," << c.dy;
        EXPECT_EQ(y, c.y) << c.dx << "," << c.dy;
    }
    headless_set_pointer(160 + 300 * 2, 100 + 180 * 2);
    headless_button(0, true);
    headless_sync();
    EXPECT_EQ(menu_band(mouse_sample()), MenuBand::Play);
}

TEST(FullScreenLayout, LargestWholeScaleOrAspectFit) {
    const struct {
        int32_t dw, dh;
        FullScreenLayout want;
    } cases[] = {
        {1600, 1000, {160, 100, 1280, 800}}, {1920, 1080, {320, 140, 1280, 800}},
        {640, 400, {0, 0, 640, 400}},        {1280, 800, {0, 0, 1280, 800}},
        {1279, 800, {319, 200, 640, 400}},  {600, 400, {0, 12, 600, 375}},
        {640, 300, {80, 0, 480, 300}},
    };
    for (const auto& c : cases) {
        FullScreenLayout l = full_screen_layout(c.dw, c.dh, 640, 400);
        EXPECT_EQ(l.x, c.want.x) << c.dw << "x" << c.dh;
        EXPECT_EQ(l.y, c.want.y) << c.dw << "x" << c.dh;
        EXPECT_EQ(l.width, c.want.width) << c.dw << "x" << c.dh;
        EXPECT_EQ(l.height, c.want.height) << c.dw << "x" << c.dh;
    }
}

}  // namespace
