// Game play: the frame rules stepped frame by frame, the frame pacing on a clock that reads as
// after days of uptime, and whole games on the headless back end driven by posted keys.
#include "game/menu.h"
#include "game/play.h"
#include "screen/screen_internal.h"
#include "tests/support/end_probe.h"
#include "tests/support/skip.h"
#include "tests/support/test_folder.h"
#include "tests/support/text_probe.h"
#include "screen/drivers/back_end.h"
#include "screen/key_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace play_rules;

// ---------------------------------------------------------------- frame rules

MouseSample no_mouse() { return MouseSample{}; }

MouseSample left_at(int32_t x, int32_t y, int32_t buttons = 1) {
    MouseSample m;
    m.x = x;
    m.y = y;
    m.wheel = 0;
    m.buttons = buttons;
    return m;
}

// A ball at (x, y) that the motion step leaves where it is: vel_y + gravity is exactly 0.
PlayState resting_at(float x, float y) {
    PlayState s;
    s.ball_x = x;
    s.ball_y = y;
    s.vel_y = -gravity;
    s.vel_x = 0;
    s.lives = 3;
    s.points = 0;
    s.kick_angle = -1;  // no kick sets a negative angle
    return s;
}

class FrameRules : public ::testing::Test {
protected:
    void SetUp() override { game_set_float_environment(); }
};

// What one frame-by-frame life without any kick looks like.
struct LifeTrace {
    std::vector<float> ball_y, vel_y, ball_x;  // after each frame, index 0 = frame 1
    std::vector<int32_t> points;
    int32_t lost_in = 0;  // the frame whose rules returned LifeLost
    int32_t lives_after = 0;
};

LifeTrace life_without_kicks() {
    PlayState s;
    s.ball_x = start_x;
    s.ball_y = start_y;
    s.vel_y = 0;
    s.vel_x = 0;
    s.lives = 3;
    s.points = 0;
    LifeTrace t;
    for (int32_t frame = 1; frame <= 1000; ++frame) {
        const FrameOutcome o = play_step(s, no_mouse());
        t.ball_y.push_back(s.ball_y);
        t.vel_y.push_back(s.vel_y);
        t.ball_x.push_back(s.ball_x);
        t.points.push_back(s.points);
        if (o == FrameOutcome::LifeLost) {
            t.lost_in = frame;
            break;
        }
    }
    t.lives_after = s.lives;
    return t;
}

TEST_F(FrameRules, ALifeWithoutKicksLasts231Frames) {
    const LifeTrace t = life_without_kicks();
    ASSERT_EQ(t.lost_in, 231);
    EXPECT_EQ(t.lives_after, 2);
    auto at = [](const std::vector<float>& v, int32_t frame) { return v[static_cast<size_t>(frame - 1)]; };

    // The first frame: gravity alone, stored as the constant's own bits.
    EXPECT_EQ(__builtin_bit_cast(uint32_t, at(t.vel_y, 1)), 0x3D8A14DCu);

    // The frames at or below the floor line.
    std::vector<int32_t> on_floor;
    for (int32_t f = 1; f <= t.lost_in; ++f)
        if (at(t.ball_y, f) >= floor_line) on_floor.push_back(f);
    ASSERT_FALSE(on_floor.empty());
    EXPECT_EQ(on_floor.front(), 83);
    EXPECT_NEAR(at(t.ball_y, 83), 331.04, 0.005);
    EXPECT_NEAR(at(t.vel_y, 83), -4.596, 0.0005);
    // To the last bit, on every build: six decimals name one float this close to 331.
    EXPECT_EQ(at(t.ball_y, 83), 331.035187f);
    EXPECT_LT(at(t.ball_y, 82), floor_line);

    // After the first rebound it stays above the line until frame 219, then never leaves the
    // floor band again: 219 to 231 are all at or below the line.
    std::vector<int32_t> want{83};
    for (int32_t f = 219; f <= 231; ++f) want.push_back(f);
    EXPECT_EQ(on_floor, want);

    // From the second arrival on, the floor rule flips the ball every frame while it sinks.
    for (int32_t f = 220; f <= 231; ++f)
        EXPECT_NE(at(t.vel_y, f) < 0, at(t.vel_y, f - 1) < 0) << "frame " << f;
    EXPECT_GT(at(t.ball_y, 231), death_line);
    EXPECT_LE(at(t.ball_y, 230), death_line);
    EXPECT_GT(at(t.ball_y, 230), at(t.ball_y, 219));  // sinking overall

    // It never leaves the column, never reaches the ceiling, never scores.
    for (int32_t f = 1; f <= t.lost_in; ++f) {
        EXPECT_EQ(at(t.ball_x, f), 292.0f);
        EXPECT_GT(at(t.ball_y, f), ceiling_line);
        EXPECT_EQ(t.points[static_cast<size_t>(f - 1)], 0);
    }
}

TEST_F(FrameRules, FloorRule) {
    // The velocity the floor sees is vel_y after gravity; each case starts from the value that
    // gravity turns into the wanted one (checked first), at a height that lands in the band.
    const struct {
        float vel_at_floor, ball_y_at_floor, want;
    } cases[] = {
        {3.0f, 337.0f, -2.0f},   // falling fast: rebounds, one pixel per frame slower
        {0.2f, 334.2f, 0.8f},    // falling slowly: keeps falling, faster
        {-3.0f, 331.0f, 4.0f},   // moving up inside the band: turned down
        {1.0f, 330.0f, 0.0f},    // exactly on the line counts
    };
    for (const auto& c : cases) {
        PlayState s = resting_at(200, c.ball_y_at_floor - c.vel_at_floor);
        s.vel_y = static_cast<float>(static_cast<long double>(c.vel_at_floor) - gravity);
        ASSERT_EQ(static_cast<float>(static_cast<long double>(s.vel_y) + gravity), c.vel_at_floor);
        EXPECT_EQ(play_step(s, no_mouse()), FrameOutcome::Continue);
        EXPECT_FLOAT_EQ(s.ball_y, c.ball_y_at_floor);
        EXPECT_FLOAT_EQ(s.vel_y, c.want) << "vel " << c.vel_at_floor;
    }
    // Just above the line nothing happens.
    PlayState above = resting_at(200, 329.5f);
    play_step(above, no_mouse());
    EXPECT_EQ(above.vel_y, 0.0f);
}

TEST_F(FrameRules, KickAreaAndBoxBounds) {
    const struct {
        float ball_x, ball_y;
        int32_t mx, my, buttons;
        bool kicks;
    } cases[] = {
        // The kick area's ends are excluded even on the ball.
        {100, 200, 126, 210, 1, false}, {100, 200, 127, 210, 1, true},
        {466, 200, 511, 210, 1, false}, {466, 200, 510, 210, 1, true},
        {200, 150, 210, 169, 1, false}, {200, 150, 210, 170, 1, true},
        {200, 300, 210, 340, 1, false}, {200, 300, 210, 339, 1, true},
        // The box's edges are included, one pixel beyond is not.
        {200, 200, 200, 220, 1, true},  {200, 200, 245, 220, 1, true},
        {200, 200, 199, 220, 1, false}, {200, 200, 246, 220, 1, false},
        {200, 200, 220, 200, 1, true},  {200, 200, 220, 245, 1, true},
        {200, 200, 220, 199, 1, false}, {200, 200, 220, 246, 1, false},
        // A fractional corner: the pointer must be at or right of it.
        {200.5f, 200, 200, 220, 1, false}, {200.5f, 200, 201, 220, 1, true},
        {200.5f, 200, 245, 220, 1, true},  {200.5f, 200, 246, 220, 1, false},
        // The left button alone; -1 is "no valid mouse state".
        {200, 200, 220, 220, 2, false}, {200, 200, 220, 220, 3, false},
        {200, 200, 220, 220, 4, false}, {200, 200, 220, 220, 0, false},
        {200, 200, 220, 220, -1, false},
    };
    for (const auto& c : cases) {
        PlayState s = resting_at(c.ball_x, c.ball_y);
        play_step(s, left_at(c.mx, c.my, c.buttons));
        const bool kicked = s.kick_angle != -1;
        EXPECT_EQ(kicked, c.kicks) << "ball " << c.ball_x << "," << c.ball_y << " mouse " << c.mx << ","
                                   << c.my << " buttons " << c.buttons;
        if (kicked) {
            EXPECT_LT(s.vel_y, 0);
        } else {
            EXPECT_EQ(s.vel_y, 0.0f);
        }
    }
}

TEST_F(FrameRules, KickAngles) {
    const float r = 3.5355339f;  // 5 / sqrt 2
    const struct {
        float offset;  // mouse x minus ball_x
        float angle, vel_x, vel_y;
    } cases[] = {
        {0, 45, r, -r},   {11, 45, r, -r},  // clamped up to 45 degrees
        {34, 133.04348f, -3.41277f, -3.65418f},
        {35, 135, -r, -r}, {45, 135, -r, -r},  // clamped down to 135
        {12, 46.956522f, 3.41277f, -3.65418f},
    };
    for (const auto& c : cases) {
        PlayState s = resting_at(200, 200);
        play_step(s, left_at(200 + static_cast<int32_t>(c.offset), 220));
        EXPECT_FLOAT_EQ(s.kick_angle, c.angle) << "offset " << c.offset;
        EXPECT_NEAR(s.vel_x, c.vel_x, 1e-4) << "offset " << c.offset;
        EXPECT_NEAR(s.vel_y, c.vel_y, 1e-4) << "offset " << c.offset;
        EXPECT_NEAR(std::hypot(s.vel_x, s.vel_y), 5.0, 1e-5);
    }
    // At the clamps the angle is exactly the constant.
    PlayState left = resting_at(200, 200), right = resting_at(200, 200);
    play_step(left, left_at(205, 220));
    play_step(right, left_at(240, 220));
    EXPECT_EQ(left.kick_angle, 45.0f);
    EXPECT_EQ(right.kick_angle, 135.0f);

    // 23 pixels right of the corner is exactly 90 degrees: straight up at exactly 5, and the
    // horizontal speed is what the double cosine of pi/2 leaves (not zero).
    // Both velocities are replaced, not added to: the ball moved by (2, 7) before the kick.
    PlayState straight = resting_at(198, 193);
    straight.vel_x = 2;
    straight.vel_y = static_cast<float>(7 - static_cast<long double>(gravity));
    ASSERT_EQ(static_cast<float>(static_cast<long double>(straight.vel_y) + gravity), 7.0f);
    play_step(straight, left_at(223, 220));
    ASSERT_EQ(straight.ball_x, 200.0f);
    ASSERT_EQ(straight.ball_y, 200.0f);
    EXPECT_EQ(straight.kick_angle, 90.0f);
    EXPECT_EQ(straight.vel_y, -5.0f);
    EXPECT_EQ(straight.vel_x, static_cast<float>(std::cos(pi / 2) * 5.0L));
    EXPECT_NE(straight.vel_x, 0.0f);
    EXPECT_GT(straight.vel_x, 3e-16f);
    EXPECT_LT(straight.vel_x, 3.1e-16f);
}

// The kick's velocities against those from the exactly rounded sine and cosine, which g++
// works out while compiling for constant arguments, the same on every build (clang calls
// the C library at run time instead, exact enough on Linux): around the quarter turn, where
// libraries differ most, at both clamps and in between.
TEST_F(FrameRules, KickVelocitiesAreTheSameOnEveryBuild) {
    using LD = long double;
    constexpr auto theta = [](float degrees) {
        return static_cast<double>(static_cast<LD>(pi) * degrees / static_cast<LD>(half_turn));
    };
    const auto velocity = [](double v) { return static_cast<float>(static_cast<LD>(v) * static_cast<LD>(kick_speed)); };
#ifdef __clang__
#define PELLIX_EXACT_TABLE const
#else
#define PELLIX_EXACT_TABLE constexpr
#endif
#define PELLIX_KICK_CASE(degrees) {degrees, std::sin(theta(degrees)), std::cos(theta(degrees))}
    PELLIX_EXACT_TABLE struct {
        float degrees;
        double sine, cosine;
    } cases[] = {
        PELLIX_KICK_CASE(45.0f),       PELLIX_KICK_CASE(60.0f),      PELLIX_KICK_CASE(89.99999f),
        PELLIX_KICK_CASE(90.0f),       PELLIX_KICK_CASE(90.000008f), PELLIX_KICK_CASE(91.304344f),
        PELLIX_KICK_CASE(117.391304f), PELLIX_KICK_CASE(134.99999f), PELLIX_KICK_CASE(135.0f),
    };
#undef PELLIX_KICK_CASE
#undef PELLIX_EXACT_TABLE
    for (const auto& c : cases) {
        const SineCosine sc = kick_sine_cosine(theta(c.degrees));
        EXPECT_EQ(velocity(sc.sine), velocity(c.sine)) << c.degrees << " degrees";
        EXPECT_EQ(velocity(sc.cosine), velocity(c.cosine)) << c.degrees << " degrees";
    }
}

#ifndef _WIN32
// Every kick angle there is, each float from 45 to 135 degrees, gives exactly the velocities
// that the C library's sine and cosine give on this system.
TEST_F(FrameRules, EveryKickAngleGivesTheLibrarysVelocities) {
    using LD = long double;
    size_t angles = 0, differing = 0;
    float first_differing = 0;
    for (float a = smallest_kick_angle; a <= largest_kick_angle; a = std::nextafter(a, 1000.0f), ++angles) {
        const double theta = static_cast<double>(static_cast<LD>(pi) * static_cast<LD>(a) / static_cast<LD>(half_turn));
        const SineCosine sc = kick_sine_cosine(theta);
        const auto velocity = [](double v) { return static_cast<float>(static_cast<LD>(v) * static_cast<LD>(kick_speed)); };
        if (velocity(sc.sine) != velocity(std::sin(theta)) || velocity(sc.cosine) != velocity(std::cos(theta))) {
            if (differing++ == 0) first_differing = a;
        }
    }
    EXPECT_GT(angles, 10000000u);
    EXPECT_EQ(differing, 0u) << "first at " << first_differing << " degrees";
}
#endif

TEST_F(FrameRules, KickBelowTheFloorLineIsTurnedDown) {
    PlayState s = resting_at(200, 335);
    play_step(s, left_at(223, 339));
    EXPECT_EQ(s.kick_angle, 90.0f);
    EXPECT_EQ(s.vel_y, 6.0f);  // -5 kicked, then 1 - (-5)
}

TEST_F(FrameRules, HeldButtonKicksInEveryFrameThePointerIsOnTheBall) {
    // The ball comes up from below the pointer, so the kicks carry the box up past it.
    PlayState s = resting_at(292, 270);
    s.vel_y = -3;
    const MouseSample held = left_at(315, 250);
    int32_t kicks = 0, longest_run = 0, run = 0;
    for (int32_t frame = 0; frame < 400 && s.lives == 3; ++frame) {
        s.kick_angle = -1;
        if (play_step(s, held) == FrameOutcome::LifeLost) break;
        const bool on_ball = s.ball_x <= 315 && 315 <= s.ball_x + 45 && s.ball_y <= 250 && 250 <= s.ball_y + 45;
        const bool kicked = s.kick_angle != -1;
        EXPECT_EQ(kicked, on_ball) << "frame " << frame;
        kicks += kicked;
        run = kicked ? run + 1 : 0;
        longest_run = std::max(longest_run, run);
    }
    // Straight up at 5 pixels a frame the box holds the pointer for about nine frames running;
    // later the ball falls back onto it and is kicked again.
    EXPECT_GE(longest_run, 8);
    EXPECT_GT(kicks, longest_run);
    EXPECT_EQ(s.lives, 3);
}

TEST_F(FrameRules, CeilingReversesUntilGravityCarriesTheBallBelow) {
    PlayState s = resting_at(292, 30);
    s.vel_y = -0.5f;
    int32_t frames_at_ceiling = 0;
    float prev_vel = s.vel_y;
    for (int32_t frame = 0; frame < 200; ++frame) {
        play_step(s, no_mouse());
        if (s.ball_y > ceiling_line) break;
        ++frames_at_ceiling;
        // Reversed every frame: the stored velocity always points the other way.
        EXPECT_NE(s.vel_y < 0, prev_vel < 0) << "frame " << frame;
        prev_vel = s.vel_y;
    }
    EXPECT_GT(frames_at_ceiling, 10);
    EXPECT_LT(frames_at_ceiling, 200);
    EXPECT_GT(s.ball_y, ceiling_line);

    PlayState on = resting_at(292, 32);
    on.vel_y = static_cast<float>(-3 - static_cast<long double>(gravity));
    on.ball_y = 35;
    play_step(on, no_mouse());
    EXPECT_EQ(on.ball_y, 32.0f);
    EXPECT_FLOAT_EQ(on.vel_y, 3.0f);
    PlayState below = resting_at(292, 32.5f);
    play_step(below, no_mouse());
    EXPECT_EQ(below.vel_y, 0.0f);
}

TEST_F(FrameRules, Walls) {
    const struct {
        float x_after, vel_x, want;
    } cases[] = {
        {79, -2, 2}, {80, -2, 2}, {80.5f, -2, -2},
        {511, 2, -2}, {510, 2, -2}, {509.5f, 2, 2},
        {80, 1.5f, -1.5f},  // a ball at the wall moving away is still turned round
    };
    for (const auto& c : cases) {
        PlayState s = resting_at(c.x_after - c.vel_x, 200);
        s.vel_x = c.vel_x;
        play_step(s, no_mouse());
        EXPECT_EQ(s.ball_x, c.x_after);
        EXPECT_EQ(s.vel_x, c.want) << "x " << c.x_after;
    }
}

TEST_F(FrameRules, TargetColumns) {
    const struct {
        float x, y;
        bool scores;
    } cases[] = {
        {480, 111, true},    {491.9f, 100, true},  {492, 100, false},  {479.9f, 100, false},
        {101, 111, true},    {112.9f, 60, true},   {113, 60, false},   {100.9f, 60, false},
        {480, 111.01f, false}, {101, 112, false},  {300, 60, false},
    };
    for (const auto& c : cases) {
        PlayState s = resting_at(c.x, c.y);
        s.points = 7;
        play_step(s, no_mouse());
        EXPECT_EQ(s.points, c.scores ? 8 : 7) << c.x << "," << c.y;
    }
}

TEST_F(FrameRules, DeathEndsTheRulesBeforeWallsAndTargets) {
    // At 341 the floor still runs (it comes first), then the life is lost and the wall
    // rule never sees the ball at the wall.
    PlayState s = resting_at(80, 338);
    s.vel_x = -1;
    s.vel_y = static_cast<float>(3 - static_cast<long double>(gravity));
    EXPECT_EQ(play_step(s, no_mouse()), FrameOutcome::LifeLost);
    EXPECT_EQ(s.ball_y, 341.0f);
    EXPECT_EQ(s.ball_x, 79.0f);
    EXPECT_EQ(s.vel_x, -1.0f);
    EXPECT_FLOAT_EQ(s.vel_y, -2.0f);
    EXPECT_EQ(s.lives, 2);

    PlayState on_line = resting_at(80, 340);
    on_line.vel_x = -1;
    EXPECT_EQ(play_step(on_line, no_mouse()), FrameOutcome::Continue);
    EXPECT_EQ(on_line.lives, 3);
    EXPECT_EQ(on_line.vel_x, 1.0f);
}

// ---------------------------------------------------------------- float environment

[[maybe_unused]] unsigned short x87_control_word() {
    unsigned short cw = 0;
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("fnstcw %0" : "=m"(cw));
#endif
    return cw;
}

[[maybe_unused]] void set_x87_control_word(unsigned short cw) {
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("fldcw %0" : : "m"(cw));
#else
    (void)cw;
#endif
}

// The game's state is stored in single precision whatever precision its expressions run at.
static_assert(std::is_same_v<decltype(PlayState::ball_x), float> && std::is_same_v<decltype(PlayState::ball_y), float> &&
              std::is_same_v<decltype(PlayState::vel_x), float> && std::is_same_v<decltype(PlayState::vel_y), float> &&
              std::is_same_v<decltype(PlayState::kick_angle), float> &&
              std::is_same_v<decltype(PlayState::prev_x), float> && std::is_same_v<decltype(PlayState::prev_y), float>);

TEST(FloatEnvironment, NearestWithA64BitMantissa) {
#if !(defined(__x86_64__) || defined(__i386__))
    PELLIX_SKIP_ON_THIS_MACHINE("this processor has no x87 unit, whose precision the game sets");
#else
    const unsigned short saved = x87_control_word();
    // Start from a 53-bit mantissa rounding towards zero, so the call has something to undo.
    set_x87_control_word(static_cast<unsigned short>((saved & ~0x0F00u) | 0x0200u | 0x0C00u));
    std::fesetround(FE_TOWARDZERO);
    volatile long double one = 1, tiny = 0x1p-60L;
    EXPECT_EQ(one + tiny, one);  // 53 bits lose 2^-60

    game_set_float_environment();
    const unsigned short cw = x87_control_word();
    EXPECT_EQ((cw >> 8) & 3u, 3u) << std::hex << cw;   // precision: 64-bit mantissa
    EXPECT_EQ((cw >> 10) & 3u, 0u) << std::hex << cw;  // rounding: nearest
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    EXPECT_NE(one + tiny, one);
    volatile long double third = 1.0L / 3;
    EXPECT_NE(third, static_cast<long double>(static_cast<double>(third)));

    set_x87_control_word(saved);
    std::fesetround(FE_TONEAREST);
#endif
}

// ---------------------------------------------------------------- pacing

// A clock that moves on by a fixed step at every reading.
double fake_now = 0;
double fake_step = 0;
double fake_clock() {
    const double now = fake_now;
    fake_now += fake_step;
    return now;
}

struct PaceStats {
    double shortest = 1e9, longest = 0;
    int32_t no_pause = 0;  // frames whose first reading already ended the wait
};

// Frames started every 1.37 ms over a second of clock readings from base, each paced from
// the start time as frame_pace is handed it (kept whole, or rounded to float).
PaceStats pace_frames(double base, bool float_start) {
    PaceStats st;
    fake_step = 1e-6;
    for (int32_t k = 0; k < 730; ++k) {
        const double start = base + k * 0.00137;
        fake_now = start;
        const double handed = float_start ? static_cast<double>(static_cast<float>(start)) : start;
        const double end = frame_pace(handed, fake_clock);
        const double length = end - start;
        st.shortest = std::min(st.shortest, length);
        st.longest = std::max(st.longest, length);
        if (end == start) ++st.no_pause;
    }
    return st;
}

TEST(FramePacing, EveryFrameLastsTenMillisecondsAfterDaysOfUptime) {
    for (double base : {1000.0, 131072.0, 131072.0 + 5000, 262144.0, 262144.0 + 77777, 4.0e6}) {
        const PaceStats st = pace_frames(base, false);
        std::printf("clock from %.0f s: frames %.4f to %.4f ms\n", base, st.shortest * 1e3, st.longest * 1e3);
        EXPECT_GE(st.shortest, 0.01 - 1e-9) << base;
        EXPECT_LE(st.longest, 0.01 + 3e-6) << base;
        EXPECT_EQ(st.no_pause, 0) << base;
    }
}

TEST(FramePacing, AStartTimeRoundedToFloatWouldNotHold) {
    // The contrast: the same pacing handed the start time as a float.
    const PaceStats day = pace_frames(131072.0, true);
    const PaceStats days = pace_frames(262144.0, true);
    std::printf("float start from 131072 s: %.3f to %.3f ms; from 262144 s: %.3f to %.3f ms, %d of 730 "
                "with no pause\n",
                day.shortest * 1e3, day.longest * 1e3, days.shortest * 1e3, days.longest * 1e3, days.no_pause);
    EXPECT_LT(day.shortest, 0.0025);
    EXPECT_GT(day.longest, 0.0175);
    EXPECT_EQ(day.no_pause, 0);
    EXPECT_GT(days.no_pause, 0);
    EXPECT_GT(days.longest, 0.025);
}

// The pause ends at the first reading 0.01 s or more after the start, the difference taken
// as the doubles give it: exactly 0.01 ends it, anything short of it does not.
std::vector<double> listed_readings;
size_t next_listed = 0;
double listed_clock() { return listed_readings.at(next_listed++); }

TEST(FramePacing, EndsAtTheFirstReadingAFrameTimeAfterTheStart) {
    const struct {
        double start;
        std::vector<double> readings;
        double want_end;
    } cases[] = {
        {0.0, {0.0, 0.005, 0.01, 0.015}, 0.01},
        {0.0, {0.0099999999, 0.0100000001}, 0.0100000001},
        {5.0, {5.0, 5.01, 5.02}, 5.02},  // the double nearest 5.01 lies just below it
    };
    for (const auto& c : cases) {
        listed_readings = c.readings;
        next_listed = 0;
        EXPECT_EQ(frame_pace(c.start, listed_clock), c.want_end) << "start " << c.start;
    }
}

TEST(FramePacing, RealClockPausesAtLeastTenMilliseconds) {
    for (int i = 0; i < 5; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const double start = timer_seconds();
        const double end = frame_pace(start, timer_seconds);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_GE(end - start, 0.01);
        EXPECT_GE(elapsed, 0.01 - 1e-6);
        EXPECT_LT(elapsed, 1.0);
    }
}

// ---------------------------------------------------------------- whole games

constexpr int32_t ball_side = 46;

uint32_t sprite_pixel(int32_t i, int32_t j) {
    const uint8_t* p = ball_sprite_bytes.data() + 4 + (static_cast<size_t>(j) * ball_side + i) * 4;
    return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24);
}

std::vector<uint32_t> framebuffer_copy() {
    std::vector<uint32_t> out;
    screen_lock();
    const int32_t w = screen->width, h = screen->height;
    out.resize(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y) std::memcpy(out.data() + static_cast<size_t>(y) * w, screen->row_table[y], w * 4u);
    screen_unlock();
    return out;
}

void post_key(int32_t code) {
    screen_lock();
    key_post(code);
    screen_unlock();
}

bool key_pending() {
    screen_lock();
    const bool pending = key_hit() != 0;
    screen_unlock();
    return pending;
}

bool row_starts_with(int32_t row, const std::string& text) { return row_text(row).rfind(text, 0) == 0; }
bool row_contains(int32_t row, const std::string& text) { return row_text(row).find(text) != std::string::npos; }

// A game that does not reach the state a test waits for cannot be stopped from outside its
// thread, so a missed wait ends the whole binary with a failure.
template <class Cond>
void require_within(double seconds, const char* what, Cond cond) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until) {
            std::fprintf(stderr, "gave up waiting for: %s\n", what);
            std::fflush(stderr);
            std::_Exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Posts a key for a wait_key until cond holds, again whenever the ring is empty and cond still
// fails (the key came while wait_key was emptying the ring).
template <class Cond>
void press_until(int32_t code, const char* what, Cond cond) {
    for (int32_t attempt = 0; attempt < 20; ++attempt) {
        if (!key_pending()) post_key(code);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
        while (std::chrono::steady_clock::now() < until) {
            if (cond()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::fprintf(stderr, "gave up waiting for: %s\n", what);
    std::fflush(stderr);
    std::_Exit(1);
}

// What the frame observer saw, frame by frame; written on the program thread.
struct ObservedFrame {
    int32_t lives;
    float ball_x, ball_y;       // where the ball was drawn
    double clock_length;        // end - start on the play clock
    std::chrono::steady_clock::time_point real_end;
};
std::mutex observed_mutex;
std::vector<ObservedFrame> observed;
std::atomic<int32_t> frames_seen{0};
bool report_frames_on_stderr = false;

// A key test posts its keys in this frame, just before the frame's two key reads, and the
// frame after reports what the reads left (when the program did not end).
constexpr int32_t key_frame = 10;
std::vector<int32_t> keys_for_key_frame;
bool report_after_key_frame = false;

void observe_frame(double start, double end) {
    {
        std::lock_guard<std::mutex> g(observed_mutex);
        observed.push_back({play.lives, play.ball_x, play.ball_y, end - start, std::chrono::steady_clock::now()});
    }
    const int32_t n = ++frames_seen;
    if (report_frames_on_stderr) std::fprintf(stderr, "[frame %d]", n);
    if (!report_after_key_frame) return;
    if (n == key_frame) {
        screen_lock();
        for (const int32_t k : keys_for_key_frame) key_post(k);
        screen_unlock();
    } else if (n == key_frame + 1) {
        report_went_on();
    }
}

std::vector<ObservedFrame> observed_copy() {
    std::lock_guard<std::mutex> g(observed_mutex);
    return observed;
}

// The headless clock as if the machine had been up for more than three days.
double uptime_clock() { return timer_seconds() + 262144.0; }

// Posts the key that starts a life until its first frame has run. A key still pending is not
// posted again: a second copy would reach the first frame's second key read.
void start_life_with(int32_t code) {
    const int32_t before = frames_seen;
    press_until(code, "a life to start", [before] { return frames_seen > before; });
}

// The folder of the test that runs now; a child that ends through program_end (the death
// tests) removes it on the way out, since its TearDown never runs.
fs::path game_dir_to_remove;
void remove_game_dir() {
    std::error_code ignored;
    fs::remove_all(game_dir_to_remove, ignored);
}

class Game : public ::testing::Test {
protected:
    TestFolder folder;
    std::vector<uint32_t> level, game_over;

    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ASSERT_TRUE(folder.enter("pellix-play", true));
        // Records below zero, so that a game of no points still beats both.
        write_file("High.scr", "Old,          -5\r\nMine,         -3\r\n");

        input_reset_for_tests();
        {
            std::lock_guard<std::mutex> g(observed_mutex);
            observed.clear();
        }
        frames_seen = 0;
        play_frame_observer = observe_frame;
        play_clock = timer_seconds;
        // In a child that ends, this reports last, after the screen layer's end handlers.
        report_at_program_end();
        watch_back_end_closes();
        ASSERT_TRUE(game_start());
        game_dir_to_remove = folder.path();
        program_at_end(remove_game_dir);
        bmp_load_to_screen("GameOver.bmp");
        game_over = framebuffer_copy();
        bmp_load_to_screen("Level.bmp");
        level = framebuffer_copy();
        ASSERT_NE(level, game_over);
        screen_clear(static_cast<int32_t>(0xFFFF0000));
    }

    void TearDown() override {
        screen_set_mode(0, 0, 0, 0, 0);
        screen_set_driver_list(nullptr, 0);
        play_frame_observer = nullptr;
        play_clock = timer_seconds;
        folder.leave();
    }

    // Counts the ball's pixels at (x, y) that show the sprite where it is opaque, and the court
    // where it is transparent.
    struct BallCheck {
        int32_t opaque_right = 0, opaque_wrong = 0, clear_right = 0, clear_wrong = 0;
    };
    BallCheck check_ball(int32_t x, int32_t y) {
        BallCheck c;
        for (int32_t j = 0; j < ball_side; ++j)
            for (int32_t i = 0; i < ball_side; ++i) {
                const uint32_t want = sprite_pixel(i, j);
                const uint32_t got = pixel_at(x + i, y + j);
                if (want == transparent_key) {
                    (got == level[static_cast<size_t>(y + j) * 640 + (x + i)] ? c.clear_right : c.clear_wrong)++;
                } else {
                    (got == want ? c.opaque_right : c.opaque_wrong)++;
                }
            }
        return c;
    }
};

// The frame function that play_game, the benchmark and this test share: the court comes back
// where the ball was, the ball is drawn at its new place, the status line is printed; a frame
// that loses the life draws nothing.
TEST_F(Game, FrameRedrawsTheBallWhereTheRulesMovedIt) {
    bmp_load_to_screen("Level.bmp");
    PlayState s;
    s.lives = 2;
    s.points = 7;
    s.ball_x = s.prev_x = 292;
    s.ball_y = s.prev_y = 96;
    s.vel_x = 3;
    s.vel_y = 4;
    image_capture(s.ball_x, s.ball_y, s.ball_x + 45, s.ball_y + 45, s.background());
    image_draw(s.ball_x, s.ball_y, ball_sprite(), DrawMode::Transparent);

    ASSERT_EQ(play_frame(s, MouseSample{}), FrameOutcome::Continue);
    EXPECT_EQ(s.prev_x, s.ball_x);
    EXPECT_EQ(s.prev_y, s.ball_y);
    const int32_t x = float_to_pixel(s.ball_x), y = float_to_pixel(s.ball_y);
    ASSERT_EQ(x, 295);
    const BallCheck c = check_ball(x, y);
    EXPECT_GT(c.opaque_right, 1000);
    EXPECT_EQ(c.opaque_wrong, 0);
    EXPECT_EQ(c.clear_wrong, 0);
    // The old place's left columns, which the new box leaves, show the court again.
    for (int32_t j = 0; j < ball_side; ++j)
        for (int32_t i = 0; i < x - 292; ++i)
            ASSERT_EQ(pixel_at(292 + i, 96 + j), level[static_cast<size_t>(96 + j) * 640 + 292 + i]) << i << "," << j;
    EXPECT_TRUE(row_starts_with(1, "Points: 7 Lives: 2"));

    PlayState falling = s;
    falling.ball_y = 340;  // below the death line after this frame's motion
    const std::vector<uint32_t> before = framebuffer_copy();
    EXPECT_EQ(play_frame(falling, MouseSample{}), FrameOutcome::LifeLost);
    EXPECT_EQ(falling.lives, 1);
    EXPECT_EQ(framebuffer_copy(), before);
}

// One whole game without a kick: three lives of 231 frames, the court and the ball as drawn,
// the keys that start each life, then game over, the name and the record screen.
TEST_F(Game, ThreeLivesThenRecordEntry) {
    play_clock = uptime_clock;
    play.points = 0;
    post_key('k');  // pending before the game: wait_key drops it
    std::atomic<bool> returned{false};
    std::thread game([&] {
        play_game();
        returned = true;
    });

    require_within(3, "status line of the first life", [] { return row_starts_with(1, "Points: 0 Lives: 3"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(frames_seen, 0) << "a key pending before the life started it";
    EXPECT_FALSE(key_pending());

    // The ball at the start position, drawn transparent over the court.
    const BallCheck start = check_ball(292, 96);
    EXPECT_GT(start.opaque_right, 0);
    EXPECT_GT(start.clear_right, 0);
    EXPECT_EQ(start.opaque_wrong, 0);
    EXPECT_EQ(start.clear_wrong, 0);
    // The court around the ball and below the status line is Level.bmp.
    EXPECT_EQ(pixel_at(400, 300), level[300 * 640 + 400]);
    EXPECT_EQ(pixel_at(291, 120), level[120 * 640 + 291]);

    // Escape starting a life is taken by the first frame's first read and dropped.
    start_life_with(27);
    require_within(6, "status line of the second life", [] { return row_starts_with(1, "Points: 0 Lives: 2"); });
    std::vector<ObservedFrame> life1 = observed_copy();
    ASSERT_FALSE(life1.empty());
    EXPECT_EQ(life1.size(), 230u);  // the 231st frame loses the life and is not drawn
    const ObservedFrame last = life1.back();
    EXPECT_EQ(last.ball_x, 292.0f);
    EXPECT_GE(last.ball_y, 330.0f);
    EXPECT_LE(last.ball_y, 340.0f);

    // The lost ball stays where it was last drawn; the new one waits at the start.
    const BallCheck left = check_ball(float_to_pixel(last.ball_x), float_to_pixel(last.ball_y));
    EXPECT_EQ(left.opaque_wrong, 0);
    EXPECT_EQ(left.clear_wrong, 0);
    EXPECT_EQ(left.opaque_right, start.opaque_right);
    const BallCheck second = check_ball(292, 96);
    EXPECT_EQ(second.opaque_wrong + second.clear_wrong, 0);

    start_life_with('a');
    require_within(6, "status line of the third life", [] { return row_starts_with(1, "Points: 0 Lives: 1"); });
    start_life_with('b');
    require_within(6, "the game-over picture", [&] { return framebuffer_copy() == game_over; });
    EXPECT_EQ(play.lives, 0);
    EXPECT_EQ(frames_seen, 3 * 230);

    // Any key leaves the game-over picture; then the name, then the record screen.
    press_until(' ', "the name prompt", [] { return row_contains(12, "Name? "); });
    for (int32_t code : {int32_t{'P'}, int32_t{'x'}, int32_t{13}}) post_key(code);
    // The record screen prints its rows one after the other: wait for the second.
    require_within(3, "the record screen", [] { return row_contains(14, "Your Record! Name: Px"); });
    EXPECT_TRUE(row_contains(12, "House Record! Name: Px"));
    EXPECT_TRUE(row_contains(12, "Score:  0"));
    press_until(' ', "play_game to return", [&] { return returned.load(); });
    game.join();
    EXPECT_EQ(play.points, 0);
    const std::string bytes = read_file("High.scr");
    EXPECT_NE(bytes.find("Px"), std::string::npos) << bytes;

    // Every frame paused its full 10 ms of real time even though the clock read past three
    // days of uptime, where a float start time would have left some frames with no pause.
    const std::vector<ObservedFrame> all = observed_copy();
    std::vector<double> real_lengths;
    for (size_t k = 1; k < all.size(); ++k) {
        if (all[k].lives != all[k - 1].lives) continue;
        real_lengths.push_back(std::chrono::duration<double>(all[k].real_end - all[k - 1].real_end).count());
    }
    ASSERT_EQ(real_lengths.size(), 3u * 229);
    std::sort(real_lengths.begin(), real_lengths.end());
    double shortest_clock = 1, longest_clock = 0;
    for (const ObservedFrame& f : all) {
        shortest_clock = std::min(shortest_clock, f.clock_length);
        longest_clock = std::max(longest_clock, f.clock_length);
    }
    std::printf("frames in play from a clock at 262144+ s: real %.3f / %.3f / %.3f ms (min / median / max), "
                "paced %.4f to %.4f ms\n",
                real_lengths.front() * 1e3, real_lengths[real_lengths.size() / 2] * 1e3, real_lengths.back() * 1e3,
                shortest_clock * 1e3, longest_clock * 1e3);
    EXPECT_GE(real_lengths.front(), 0.01 - 1e-6);
    EXPECT_GE(shortest_clock, 0.01);
    EXPECT_LT(real_lengths[real_lengths.size() / 2], 0.5);
}

// The two key reads of every frame: the key that starts a life meets the first frame's first
// read, and keys posted together in frame 10 meet that frame's two reads. Each case plays in
// a child process with a watchdog (a game that neither ends nor goes on exits with 3): an end
// must come in the right frame and run the end handlers, play that goes on reports the keys
// left for the next frame.
#if GTEST_HAS_DEATH_TEST  // each case plays in a child process
TEST_F(Game, KeyReadsOfAFrame) {
    const struct {
        const char* what;
        int32_t start_key;
        std::vector<int32_t> keys;  // posted in frame 10
        int32_t ends_in_frame;      // 0: play goes on
        const char* pending;        // what the ring holds in frame 11
    } cases[] = {
        {"Escape starting a life is dropped by the first read", 27, {}, 0, ""},
        {"the close request starting a life ends the first frame", key_close_request, {}, 1, nullptr},
        {"one Escape is dropped", 'x', {27}, 0, ""},
        {"two Escapes end the frame", 'x', {27, 27}, key_frame, nullptr},
        {"Escape behind another key", 'x', {'q', 27}, key_frame, nullptr},
        {"the close request taken by the first read", 'x', {key_close_request}, key_frame, nullptr},
        {"the close request taken by the second read is lost", 'x', {'a', key_close_request}, 0, ""},
        {"byte 255 and X are two keys, not the close request", 'x', {255, 'X'}, 0, ""},
        {"a third key waits for the next frame", 'x', {27, 'q', 'r'}, 0, "r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string want =
            c.ends_in_frame ? "\\[frame " + std::to_string(c.ends_in_frame) + "\\]" + ended_cleanly
                            : "\\[frame " + std::to_string(key_frame + 1) + "\\]\nwent on, pending: \\[" + c.pending + "\\]";
        EXPECT_EXIT(
            {
                std::thread([] {
                    std::this_thread::sleep_for(std::chrono::seconds(8));
                    std::_Exit(3);
                }).detach();
                report_frames_on_stderr = true;
                keys_for_key_frame = c.keys;
                report_after_key_frame = true;
                std::thread([start_key = c.start_key] {
                    require_within(3, "status line", [] { return row_starts_with(1, "Points: 0 Lives: 3"); });
                    start_life_with(start_key);
                }).detach();
                play.points = 0;
                play_game();
                std::_Exit(4);
            },
            ::testing::ExitedWithCode(c.ends_in_frame ? 0 : went_on_status), want);
    }
}
#endif

}  // namespace
