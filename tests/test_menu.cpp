// The main menu: which presses start which activity, and the two key reads of a pass.
#include "game/menu.h"
#include "screen/drivers/headless.h"
#include "screen/screen_internal.h"
#include "screen/drivers/driver.h"
#include "screen/key_ring.h"

#include <gtest/gtest.h>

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

class KeyTests : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        input_reset_for_tests();
        ASSERT_EQ(screen_set_mode(17, 32, 0, 0, 0), 0);
    }
    void TearDown() override { screen_set_mode(0, 0, 0, 0, 0); }
    static void post(std::initializer_list<int32_t> codes) {
        screen_lock();
        for (int32_t c : codes) key_post(c);
        screen_unlock();
    }
};

TEST_F(KeyTests, OneEscapeIsTakenByTheFirstReadAndDropped) {
    post({27});
    game_key_tests();
    EXPECT_EQ(key_hit(), 0);
}

TEST_F(KeyTests, CloseRequestQueuedBehindAKeyIsLost) {
    post({'a', 256});
    game_key_tests();
    EXPECT_EQ(key_hit(), 0);
}

TEST_F(KeyTests, TwoEscapesEndTheProgram) {
    EXPECT_EXIT(
        {
            post({27, 27});
            game_key_tests();
            std::fprintf(stderr, "still running\n");
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(KeyTests, CloseRequestTakenFirstEndsTheProgram) {
    EXPECT_EXIT(
        {
            post({256});
            game_key_tests();
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(KeyTests, EscapeBehindAnotherKeyEndsTheProgram) {
    EXPECT_EXIT(
        {
            post({'q', 27});
            game_key_tests();
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
