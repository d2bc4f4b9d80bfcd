// Game play: the falling ball, kicks, rebounds, scoring and lives.
#pragma once

#include "game/game.h"

#include <array>
#include <bit>
#include <cstdint>

// The game in play; one instance for the whole program.
struct PlayState {
    float ball_x = 0;  // top-left corner of the ball's 46 x 46 box
    float ball_y = 0;
    float vel_y = 0;   // pixels per frame, positive downward
    float vel_x = 0;
    int32_t lives = 0;
    int32_t points = 0;
    float kick_angle = 0;  // degrees
    float prev_y = 0;      // where the ball was last drawn
    float prev_x = 0;
    std::array<uint8_t, ball_image_bytes> background_bytes{};  // the court under the ball
    ImageBuffer background() { return {background_bytes.data(), background_bytes.size()}; }
};
extern PlayState play;

// The court's lines and the ball's physics. Speeds and gravity are per frame.
namespace play_rules {
constexpr float start_x = 292;
constexpr float start_y = 96;
constexpr float gravity = 0.0674226f;
constexpr float kick_speed = 5;
constexpr float kick_factor = 3.9130435f;  // degrees per pixel, 180/46
constexpr float ball_extent = 45;  // the box spans ball_x to ball_x + 45, both included
constexpr float smallest_kick_angle = 45;  // degrees
constexpr float largest_kick_angle = 135;
constexpr double pi = 3.141592653589793;
constexpr double half_turn = 180;
constexpr float floor_line = 330;
constexpr float floor_term = -1;
constexpr float ceiling_line = 32;
constexpr float death_line = 340;
constexpr float left_wall = 80;
constexpr float right_wall = 510;
constexpr float target_top_line = 111;
constexpr float target_a_from = 480, target_a_to = 492;  // from included, to excluded
constexpr float target_b_from = 101, target_b_to = 113;
constexpr int32_t kick_area_left = 126, kick_area_right = 511;  // both ends excluded
constexpr int32_t kick_area_top = 169, kick_area_bottom = 340;
constexpr double frame_time = 0.01;  // seconds

// The literals are the exact single-precision values the rules were tuned with. (The
// compilers' own bit cast: the browser build's C++ library has no std::bit_cast.)
static_assert(__builtin_bit_cast(uint32_t, gravity) == 0x3D8A14DCu);
static_assert(__builtin_bit_cast(uint32_t, kick_factor) == 0x407A6F4Eu);
static_assert(kick_factor == static_cast<float>(180.0 / 46.0));
}  // namespace play_rules

enum class FrameOutcome { Continue, LifeLost };

// The sine and cosine of an angle theta in radians between a quarter and three quarters of
// a turn (the kick's range), to double precision, computed the same way on every build
// rather than by the platform's library, whose results near a quarter turn differ.
struct SineCosine {
    double sine, cosine;
};
SineCosine kick_sine_cosine(double theta);

// One frame's rules on the state, in order: motion, kick, floor, ceiling, death, walls,
// targets. mouse is the frame's sample. A lost life decrements lives and ends the rules at
// once, leaving walls and targets untouched. No drawing, clock or keys.
FrameOutcome play_step(PlayState& state, const MouseSample& mouse);

// One frame without its pacing and key reads, as play_game runs it: the rules with the frame's
// mouse sample, then, unless the life was lost, the court drawn back where the ball was, the
// court under its new place kept, the ball drawn there and the status line printed.
FrameOutcome play_frame(PlayState& state, const MouseSample& mouse);

// The clock the frame loop paces with; timer_seconds unless a test or a benchmark puts a
// clock of its own here (say, one that reads as after days of uptime) before play_game.
using PlayClock = double (*)();
extern PlayClock play_clock;

// Spins on clock, without sleeping, until at least frame_time has passed since start.
// Returns the reading that ended the wait.
double frame_pace(double start, PlayClock clock);

// One game: three lives, then record entry. Returns to the menu.
void play_game();

// When set, called at the end of every paced frame, on the program thread, with the frame's
// start time and the clock reading that ended its pause, so that a benchmark or a test can
// see the frame lengths. The ball's drawn position is still in play.ball_x, play.ball_y.
using FrameObserver = void (*)(double start, double end);
extern FrameObserver play_frame_observer;
