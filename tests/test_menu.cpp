// The main menu: which presses start which activity, and the two key reads of a pass.
#include "game/menu.h"
#include "screen/drivers/back_end.h"
#include "screen/drivers/headless.h"
#include "screen/key_ring.h"
#include "screen/screen_internal.h"
#include "tests/support/end_probe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(MenuBands, BoundaryPoints) {
    const struct {
        int32_t x, y, buttons;
        MenuBand want;
    } cases[] = {
        {248, 177, 1, MenuBand::Play},     {405, 195, 1, MenuBand::Play},
        {247, 180, 1, MenuBand::None},     {406, 180, 1, MenuBand::None},
        {300, 176, 1, MenuBand::None},     {300, 196, 1, MenuBand::None},
        {300, 206, 1, MenuBand::None},     {300, 207, 1, MenuBand::Records},
        {300, 230, 1, MenuBand::Records},  {300, 231, 1, MenuBand::None},
        {300, 235, 1, MenuBand::None},     {300, 236, 1, MenuBand::Credits},
        {300, 255, 1, MenuBand::Credits},  {300, 256, 1, MenuBand::None},
        {248, 255, 1, MenuBand::Credits},  {405, 207, 1, MenuBand::Records},
        // Only the left button alone counts; -1 is "no valid mouse state".
        {300, 180, 2, MenuBand::None},     {300, 180, 4, MenuBand::None},
        {300, 180, 3, MenuBand::None},     {300, 180, 0, MenuBand::None},
        {300, 180, -1, MenuBand::None},    {-1, -1, -1, MenuBand::None},
    };
    for (const auto& c : cases) {
        MouseSample s;
        s.x = c.x;
        s.y = c.y;
        s.buttons = c.buttons;
        EXPECT_EQ(menu_band(s), c.want) << c.x << "," << c.y << " buttons " << c.buttons;
    }
}

// One pass of the menu with keys waiting and no button pressed: the first key read ends the
// program only on the close request, the second only on Escape; whatever the two reads took
// is gone, and later keys stay pending for the next pass. Every case runs in a child process:
// an end must run the end handlers (the screen and its back end closed), a pass that goes on
// reports the keys left.
TEST(MenuKeys, TwoReadsPerPass) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* what;
        std::vector<int32_t> keys;
        bool ends;
        const char* pending;  // what the ring holds after a pass that went on
    } cases[] = {
        {"no key", {}, false, ""},
        {"one Escape is taken by the first read and dropped", {27}, false, ""},
        {"two Escapes: the second read takes the second", {27, 27}, true, nullptr},
        {"Escape behind another key", {'q', 27}, true, nullptr},
        {"the close request taken by the first read", {key_close_request}, true, nullptr},
        {"the close request ahead of Escape", {key_close_request, 27}, true, nullptr},
        {"the close request taken by the second read is lost", {'a', key_close_request}, false, ""},
        {"Escape ahead of the close request", {27, key_close_request}, false, ""},
        {"byte 255 and X are two keys, not the close request", {255, 'X'}, false, ""},
        {"an extended key ahead of Escape", {key_close_request + 1, 27}, true, nullptr},
        {"a third key stays pending", {27, 'q', 'r'}, false, "r"},
        {"the third and later stay pending in order", {'a', 'b', 'c', 'd'}, false, "cd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string want = c.ends ? std::string(ended_cleanly)
                                        : "\nwent on, pending: \\[" + std::string(c.pending) + "\\]";
        EXPECT_EXIT(
            {
                report_at_program_end();
                watch_back_end_closes();
                input_reset_for_tests();
                if (screen_set_mode(17, 32, 0, 0, 0) != 0) std::_Exit(2);
                screen_lock();
                for (const int32_t k : c.keys) key_post(k);
                screen_unlock();
                menu_pass();
                report_went_on();
            },
            ::testing::ExitedWithCode(c.ends ? 0 : went_on_status), want);
    }
}

}  // namespace
