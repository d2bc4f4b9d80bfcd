// Game play for real: the court, the falling ball, kicks by clicking on it, three lives and
// the game-over picture, and ending the program from play.
#include "tests/e2e/harness.h"

#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace e2e;
using Clock = std::chrono::steady_clock;

constexpr int32_t sprite_size = 46;
constexpr int32_t status_rows = 16;  // text row 1, redrawn every frame
// A life without kicks lasts 231 frames, 230 of them paced to at least 10 ms.
constexpr milliseconds shortest_life{2300};

struct BallAt {
    int32_t x, y;
};

// Finds the one ball in shot below the status line: the place where base with the sprite
// drawn over it gives exactly the shot, everywhere from row first_row down. nullopt when
// the shot shows no ball there (a tick may show the court between restoring the old
// background and drawing the ball) or anything else that is not base and one ball.
std::optional<BallAt> find_ball(const Picture& shot, const Picture& base, const Picture& sprite,
                                int32_t first_row = status_rows) {
    if (shot.width != base.width || shot.height != base.height) return std::nullopt;
    int32_t x0 = shot.width, y0 = shot.height, x1 = -1, y1 = -1;
    for (int32_t y = first_row; y < shot.height; ++y)
        for (int32_t x = 0; x < shot.width; ++x)
            if (shot.at(x, y) != base.at(x, y)) {
                x0 = std::min(x0, x), y0 = std::min(y0, y);
                x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
    if (x1 < 0 || x1 - x0 >= sprite_size || y1 - y0 >= sprite_size) return std::nullopt;
    // The differing pixels lie inside the sprite's square; try each placement that covers
    // them and keep the one that explains every pixel of the square.
    for (int32_t by = y1 - sprite_size + 1; by <= y0; ++by) {
        for (int32_t bx = x1 - sprite_size + 1; bx <= x0; ++bx) {
            bool fits = true;
            for (int32_t j = 0; j < sprite_size && fits; ++j) {
                for (int32_t i = 0; i < sprite_size && fits; ++i) {
                    const int32_t x = bx + i, y = by + j;
                    if (x < 0 || y < first_row || x >= shot.width || y >= shot.height) continue;
                    const uint32_t s = sprite.at(i, j);
                    fits = shot.at(x, y) == (s == 0xFF00FF ? base.at(x, y) : s);
                }
            }
            if (fits) return BallAt{bx, by};
        }
    }
    return std::nullopt;
}

// A game started from the menu: the court with the ball at the start of the first life.
struct Playing {
    Session s;
    Picture sprite = expected_ball_sprite();
    Picture court = expected_court({}, 0, 3);  // no ball: what find_ball compares with
    bool ready = false;

    Playing() {
        testing::AssertionResult menu = s.wait_for_menu();
        if (!menu) {
            ADD_FAILURE() << menu.message();
            return;
        }
        testing::AssertionResult started = s.start_game(expected_court({{292, 96}}, 0, 3));
        if (!started) {
            ADD_FAILURE() << started.message();
            return;
        }
        s.server.move_pointer(s.window, 600, 380);  // out of the ball's way
        ready = true;
    }
    // The ball's place in the next screenshot that shows one and satisfies accept.
    std::optional<BallAt> wait_for_ball(const std::function<bool(BallAt)>& accept,
                                        milliseconds timeout = picture_timeout) {
        std::optional<BallAt> found;
        s.server.wait_for_screenshot(
            s.window,
            [&](const Picture& shot) {
                found = find_ball(shot, court, sprite);
                return found && accept(*found);
            },
            timeout);
        return found && accept(*found) ? found : std::nullopt;
    }
};

TEST(Play, ThePlayBandShowsTheCourtAndTheBallWaitsForAKey) {
    Playing g;
    ASSERT_TRUE(g.ready);
    // Until a key is pressed the life does not start: nothing moves.
    EXPECT_TRUE(g.s.server.keeps_picture(g.s.window, expected_court({{292, 96}}, 0, 3),
                                         milliseconds(500), g.s.game.folder()));
}

// Without a kick the ball falls straight down, and each life ends after its 231 frames with
// the ball left lying just above the death line; the next life starts at (292, 96) with one
// life less on the status line. After the third the game-over picture shows.
TEST(Play, WithoutKicksTheLivesRunOutThenTheGameOverPictureShows) {
    Playing g;
    ASSERT_TRUE(g.ready);
    Xvfb& x = g.s.server;

    // The first life: a key starts it, and the ball is seen falling ever lower at x 292.
    x.key(XK_space);
    std::vector<BallAt> seen;
    const auto life_start = Clock::now();
    ASSERT_TRUE(g.wait_for_ball([&](BallAt b) {
        seen.push_back(b);
        return b.y >= 250;
    })) << "the ball never fell to row 250";
    ASSERT_GE(seen.size(), 2u);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].x, 292);
        if (i > 0) {
            EXPECT_GE(seen[i].y, seen[i - 1].y) << "the ball rose on its way down";
        }
    }

    // The second life waits for its key with the lost ball still drawn where it was last.
    const Picture start_ball = expected_court({{292, 96}}, 0, 2);
    std::optional<BallAt> lying;
    std::optional<Picture> shot = x.wait_for_screenshot(
        g.s.window,
        [&](const Picture& p) {
            if (crop(p, 0, 0, 640, 96 + sprite_size) != crop(start_ball, 0, 0, 640, 96 + sprite_size))
                return false;
            lying = find_ball(p, start_ball, g.sprite, 96 + sprite_size);
            return lying.has_value();
        },
        life_timeout);
    ASSERT_TRUE(shot) << "the second life never started";
    const auto first_life = elapsed_ms(life_start);
    EXPECT_GE(first_life, shortest_life.count());
    EXPECT_EQ(lying->x, 292);
    EXPECT_GT(lying->y, 330 - sprite_size);
    EXPECT_LE(lying->y, 340);
    const BallAt last = *lying;
    EXPECT_TRUE(x.wait_for_picture(g.s.window, expected_court({{last.x, last.y}, {292, 96}}, 0, 2),
                                   picture_timeout, g.s.game.folder()));

    // The second life ends the same way, at the same place.
    x.key(XK_space);
    const auto second_start = Clock::now();
    EXPECT_TRUE(x.wait_for_picture(g.s.window, expected_court({{last.x, last.y}, {292, 96}}, 0, 1),
                                   life_timeout, g.s.game.folder()));
    EXPECT_GE(elapsed_ms(second_start), shortest_life.count());

    x.key(XK_space);
    const auto third_start = Clock::now();
    EXPECT_TRUE(x.wait_for_picture(g.s.window, expected_bmp("GameOver.bmp"), life_timeout,
                                   g.s.game.folder()));
    EXPECT_GE(elapsed_ms(third_start), shortest_life.count());
    std::printf("[e2e] the first life lasted %lld ms; the ball lay at (%d,%d)\n",
                static_cast<long long>(first_life), last.x, last.y);
    EXPECT_TRUE(g.s.game.running());
}

// The left button held on the ball's way kicks it when the box reaches the pointer: in the
// middle of the ball straight up, on its left part up and to the right, on its right part up
// and to the left. The ball turns upward long before the floor would turn it.
TEST(Play, AClickOnTheBallKicksItUpAtTheAngleOfTheClick) {
    const struct {
        const char* what;
        int32_t offset;  // pointer x minus the ball's left edge
        int direction;   // of x afterwards: -1 left, 0 straight, 1 right
    } cases[] = {
        {"middle", 23, 0},
        {"left part", 2, 1},
        {"right part", 43, -1},
    };
    constexpr int32_t pointer_y = 250;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Playing g;
        ASSERT_TRUE(g.ready);
        Xvfb& x = g.s.server;
        x.key(XK_space);
        // Wait for the ball to be on its way, then hold the button where it will pass.
        ASSERT_TRUE(g.wait_for_ball([](BallAt b) { return b.y > 96 && b.y < pointer_y - 60; }));
        x.move_pointer(g.s.window, 292 + c.offset, pointer_y);
        x.button_down(1);
        int32_t lowest = 0;
        std::optional<BallAt> risen = g.wait_for_ball([&](BallAt b) {
            lowest = std::max(lowest, b.y);
            return b.y < lowest - 40;
        });
        x.button_up(1);
        ASSERT_TRUE(risen) << "the ball never rose; lowest row seen " << lowest;
        std::printf("[e2e] %s: lowest row %d, then seen at (%d,%d)\n", c.what, lowest, risen->x, risen->y);
        // The kick came when the box reached the pointer, not at the floor.
        EXPECT_GE(lowest, pointer_y - sprite_size - 40);
        EXPECT_LE(lowest, pointer_y + 5);
        if (c.direction == 0) {
            EXPECT_EQ(risen->x, 292);
        } else if (c.direction > 0) {
            EXPECT_GT(risen->x, 292 + 20);
        } else {
            EXPECT_LT(risen->x, 292 - 20);
        }
        // Still the first life.
        const Picture status = crop(expected_court({}, 0, 3), 0, 0, 640, status_rows);
        std::optional<Picture> now = x.screenshot(g.s.window);
        ASSERT_TRUE(now);
        EXPECT_EQ(crop(*now, 0, 0, 640, status_rows), status);
        // A screenshot for the README: the ball in flight over the court, verified whole.
        if (c.direction == 0) {
            std::optional<BallAt> flying;
            std::optional<Picture> shot = x.wait_for_screenshot(g.s.window, [&](const Picture& p) {
                flying = find_ball(p, g.court, g.sprite);
                return flying && flying->y > 100 && flying->y < 250 &&
                       crop(p, 0, 0, 640, status_rows) == status;
            });
            if (shot && *shot == expected_court({{flying->x, flying->y}}, 0, 3)) save_for_docs("play", *shot);
        }
    }
}

// Two Escape presses queued together, or the close button, end the program from play with
// status 0: while frames run, and while a life waits for its key (which then stays pending
// for the first frame's first read, where the close request ends and an Escape is dropped).
TEST(Play, TwoEscapesOrTheCloseButtonEndThePlayWithStatusZero) {
    enum class When { frames, key_wait };
    enum class How { two_escapes, close_button };
    const struct {
        const char* what;
        When when;
        How how;
    } cases[] = {
        {"two Escapes while the ball falls", When::frames, How::two_escapes},
        {"close button while the ball falls", When::frames, How::close_button},
        {"two Escapes while waiting for the key", When::key_wait, How::two_escapes},
        {"close button while waiting for the key", When::key_wait, How::close_button},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Playing g;
        ASSERT_TRUE(g.ready);
        Xvfb& x = g.s.server;
        if (c.when == When::frames) {
            x.key(XK_space);
            // Early in the life, far from the frame that loses it and reads no keys.
            ASSERT_TRUE(g.wait_for_ball([](BallAt b) { return b.y > 96 && b.y < 220; }));
        }
        const auto start = Clock::now();
        std::optional<ExitStatus> status;
        if (c.how == How::two_escapes) {
            status = g.s.escape_pair_until_exit();
        } else {
            x.send_close_request(g.s.window);
            status = g.s.game.wait_exit();
        }
        ASSERT_TRUE(status) << "still running " << elapsed_ms(start) << " ms later";
        EXPECT_TRUE(status->exited && status->code == 0) << status->describe();
        EXPECT_EQ(g.s.game.stderr_text(), "");
    }
}

// The key that starts a life is taken by the first frame's first read, which compares it
// only with the close request: an Escape starts the life like any other key.
TEST(Play, AnEscapeThatStartsALifeIsDropped) {
    Playing g;
    ASSERT_TRUE(g.ready);
    g.s.server.key(XK_Escape);
    EXPECT_TRUE(g.wait_for_ball([](BallAt b) { return b.y > 200; })) << "the ball did not fall";
    EXPECT_TRUE(g.s.game.running());
}

}  // namespace
