// The main menu for real: which presses start a game and which do nothing, and how the two
// key reads of a pass treat Escape.
#include "tests/e2e/harness.h"

#include <X11/keysym.h>

namespace {

using namespace e2e;

// A press that must change nothing is held this long: hundreds of menu passes and many
// ticks of the display thread, even on a busy machine.
constexpr milliseconds hold_time{250};

struct Point {
    int32_t x, y;
};

// Holds the left button at p and checks the menu stays as it is.
testing::AssertionResult press_does_nothing(Session& s, const Picture& menu, Point p) {
    s.server.move_pointer(s.window, p.x, p.y);
    s.server.button_down(1);
    testing::AssertionResult kept = s.server.keeps_picture(s.window, menu, hold_time, s.game.folder());
    s.server.button_up(1);
    if (kept && !s.game.running()) return testing::AssertionFailure() << "the game ended";
    return kept;
}

// Around each corner of the Play band (x 248-405, y 177-195) the pixels just outside do
// nothing and the corner itself starts a game; so do nothing the gaps between the bands and
// the row below the last one. This pins down where the window's client area meets the bands.
TEST(Menu, OnlyPressesInsideTheBandsActAndThePlayBandEndsAtItsEdges) {
    const Picture menu = expected_bmp("Menu.bmp");
    const Picture court = expected_court({{292, 96}}, 0, 3);
    const struct {
        const char* what;
        std::vector<Point> outside;
        Point corner;
    } cases[] = {
        {"top-left corner", {{247, 177}, {248, 176}, {247, 186}, {326, 176}, {326, 206}, {326, 231}},
         {248, 177}},
        {"bottom-right corner", {{406, 195}, {405, 196}, {406, 186}, {326, 196}, {326, 235}, {326, 256}},
         {405, 195}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        ASSERT_TRUE(s.wait_for_menu());
        for (const Point& p : c.outside) {
            SCOPED_TRACE(testing::Message() << "left button at (" << p.x << "," << p.y << ")");
            ASSERT_TRUE(press_does_nothing(s, menu, p));
        }
        EXPECT_TRUE(s.start_game(court, c.corner.x, c.corner.y));
    }
}

// Only the left button alone counts: the right, the middle, the wheel and the left together
// with the right do nothing on the Play band; letting go of the right while the left stays
// down leaves the left alone, and the game starts.
TEST(Menu, OnlyTheLeftButtonAloneStartsAGame) {
    const Picture menu = expected_bmp("Menu.bmp");
    const Picture court = expected_court({{292, 96}}, 0, 3);
    Session s;
    ASSERT_TRUE(s.wait_for_menu());
    s.server.move_pointer(s.window, 326, 186);
    for (unsigned button : {3u, 2u}) {
        SCOPED_TRACE(testing::Message() << "button " << button << " held");
        s.server.button_down(button);
        EXPECT_TRUE(s.server.keeps_picture(s.window, menu, hold_time, s.game.folder()));
        s.server.button_up(button);
    }
    for (int i = 0; i < 3; ++i) s.server.click(4);
    for (int i = 0; i < 3; ++i) s.server.click(5);
    EXPECT_TRUE(s.server.keeps_picture(s.window, menu, hold_time, s.game.folder())) << "wheel";
    s.server.button_down(3);
    s.server.button_down(1);
    EXPECT_TRUE(s.server.keeps_picture(s.window, menu, hold_time, s.game.folder())) << "left and right";
    s.server.button_up(3);
    EXPECT_TRUE(s.server.wait_for_picture(s.window, court, picture_timeout, s.game.folder()));
    s.server.button_up(1);
    EXPECT_TRUE(s.game.running());
}

// A left button held from inside the window out past its edge is forgotten there: brought
// back onto the Play band still held, it starts nothing; a new press does.
TEST(Menu, AButtonHeldOutsideTheWindowIsForgotten) {
    const Picture menu = expected_bmp("Menu.bmp");
    const Picture court = expected_court({{292, 96}}, 0, 3);
    Session s;
    ASSERT_TRUE(s.wait_for_menu());
    s.server.move_pointer(s.window, 5, 186);
    s.server.button_down(1);
    s.server.move_pointer(s.window, -40, 186);
    EXPECT_TRUE(s.server.keeps_picture(s.window, menu, hold_time, s.game.folder())) << "outside";
    s.server.move_pointer(s.window, 326, 186);
    EXPECT_TRUE(s.server.keeps_picture(s.window, menu, hold_time, s.game.folder())) << "back on the Play band";
    s.server.button_up(1);
    EXPECT_TRUE(s.start_game(court, 326, 186));
}

// The first key read of a pass compares only with the close request: an Escape that is
// already pending when a pass begins is dropped by it. The key that leaves the record screen
// stays pending for exactly that read, so an Escape there never ends the program; two more
// queued together do, with status 0.
TEST(Menu, AnEscapeTakenByTheFirstReadIsDroppedTwoInARowEnd) {
    const Picture menu = expected_bmp("Menu.bmp");
    const Picture level = expected_bmp("Level.bmp");
    // The record screen: the court picture with the two records on text rows 12 and 14.
    const auto is_record_screen = [&](const Picture& shot) {
        if (shot.width != level.width || shot.height != level.height) return false;
        for (int32_t y = 0; y < shot.height; ++y) {
            if (y >= 11 * 16 && y < 14 * 16) continue;
            for (int32_t x = 0; x < shot.width; ++x)
                if (shot.at(x, y) != level.at(x, y)) return false;
        }
        return shot != level;
    };
    Session s;
    ASSERT_TRUE(s.wait_for_menu());
    s.server.move_pointer(s.window, 326, 218);
    s.server.button_down(1);
    const bool shown = s.server.wait_for_screenshot(s.window, is_record_screen).has_value();
    s.server.button_up(1);
    ASSERT_TRUE(shown) << "the Records band did not show the record screen";

    s.server.key(XK_Escape);
    EXPECT_TRUE(s.server.wait_for_picture(s.window, menu, picture_timeout, s.game.folder()));
    EXPECT_TRUE(s.server.keeps_picture(s.window, menu, milliseconds(500), s.game.folder()));
    ASSERT_TRUE(s.game.running()) << "an Escape that left the record screen ended the program";

    const std::optional<ExitStatus> status = s.escape_pair_until_exit();
    ASSERT_TRUE(status) << "two Escape presses did not end the program";
    EXPECT_TRUE(status->exited && status->code == 0) << status->describe();
    EXPECT_EQ(s.game.stderr_text(), "");
}

}  // namespace
