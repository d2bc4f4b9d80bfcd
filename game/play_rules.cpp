// The rules of one frame of play and the frame's pacing, kept apart from drawing and
// devices so that they can be stepped and checked frame by frame.
//
// Every expression is evaluated in long double (a 64-bit mantissa with the game's float
// environment) and rounded to float only where it is stored; comparisons with the court's
// lines are exact. The casts are written out so that no step quietly runs in float.
#include "game/play.h"


namespace {

using LD = long double;
using namespace play_rules;

LD wide(float v) { return static_cast<LD>(v); }
LD wide(int32_t v) { return static_cast<LD>(v); }

// The mouse sample counts as a kick only inside the kick area, with the left button alone,
// on the ball's box (both edges included).
bool kicks(const PlayState& s, const MouseSample& m) {
    if (!(m.x > kick_area_left && m.x < kick_area_right)) return false;
    if (!(m.y > kick_area_top && m.y < kick_area_bottom)) return false;
    if (m.buttons != 1) return false;
    if (!(wide(m.x) >= wide(s.ball_x) && wide(m.x) <= wide(s.ball_x) + wide(ball_extent))) return false;
    return wide(m.y) >= wide(s.ball_y) && wide(m.y) <= wide(s.ball_y) + wide(ball_extent);
}

void kick(PlayState& s, int32_t mouse_x) {
    s.kick_angle = static_cast<float>((wide(mouse_x) - wide(s.ball_x)) * wide(kick_factor));
    if (s.kick_angle < smallest_kick_angle) s.kick_angle = smallest_kick_angle;
    if (s.kick_angle > largest_kick_angle) s.kick_angle = largest_kick_angle;
    const double theta = static_cast<double>(static_cast<LD>(pi) * wide(s.kick_angle) / static_cast<LD>(half_turn));
    // Both velocities are replaced: the kick sets the ball's course whatever it was doing.
    const SineCosine sc = kick_sine_cosine(theta);
    s.vel_y = static_cast<float>(-(static_cast<LD>(sc.sine) * wide(kick_speed)));
    s.vel_x = static_cast<float>(static_cast<LD>(sc.cosine) * wide(kick_speed));
}

bool in_target_column(float x) {
    return (x >= target_a_from && x < target_a_to) || (x >= target_b_from && x < target_b_to);
}

}  // namespace

SineCosine kick_sine_cosine(double theta) {
    // A quarter turn in two parts, together far more exact than theta: their sum is pi / 2
    // to about 128 bits. The first part is the nearest long double.
    constexpr LD quarter_turn_high = 0xc90fdaa22168c235p-63L;
    constexpr LD quarter_turn_low = -0xece675d1fc8f8cbbp-129L;
    // d = theta - pi / 2, in [-pi / 4, pi / 4]. The first difference is exact (the two are
    // within a factor of two of each other), so even next to the quarter turn, where the
    // cosine is nothing but this small difference, d keeps a 64-bit mantissa of accuracy.
    const LD d = (static_cast<LD>(theta) - quarter_turn_high) - quarter_turn_low;
    const LD d2 = d * d;
    // sin(theta) = cos(d) and cos(theta) = -sin(d), from their Taylor series to the term
    // of d^23 (the next ones lie below a long double's last bit for |d| <= pi / 4), summed
    // by Horner's rule with the small terms first.
    LD sine_d = 1, cosine_d = 1;
    for (int k = 11; k >= 1; --k) {
        sine_d = 1 - d2 / static_cast<LD>((2 * k) * (2 * k + 1)) * sine_d;
        cosine_d = 1 - d2 / static_cast<LD>((2 * k - 1) * (2 * k)) * cosine_d;
    }
    return {static_cast<double>(cosine_d), static_cast<double>(-(d * sine_d))};
}

FrameOutcome play_step(PlayState& s, const MouseSample& mouse) {
    // Motion: each value is stored before the next one uses it.
    s.vel_y = static_cast<float>(wide(s.vel_y) + wide(gravity));
    s.ball_x = static_cast<float>(wide(s.ball_x) + wide(s.vel_x));
    s.ball_y = static_cast<float>(wide(s.ball_y) + wide(s.vel_y));

    if (kicks(s, mouse)) kick(s, mouse.x);

    // Floor: runs whichever way the ball moves, so a ball still below the line after a
    // rebound is turned down again, and a kick below the line is reversed.
    if (s.ball_y >= floor_line) s.vel_y = static_cast<float>(-(wide(floor_term) + wide(s.vel_y)));
    if (s.ball_y <= ceiling_line) s.vel_y = static_cast<float>(-wide(s.vel_y));

    if (s.ball_y > death_line) {
        --s.lives;
        return FrameOutcome::LifeLost;
    }

    if (s.ball_x <= left_wall) s.vel_x = static_cast<float>(-wide(s.vel_x));
    if (s.ball_x >= right_wall) s.vel_x = static_cast<float>(-wide(s.vel_x));

    if (s.ball_y <= target_top_line && in_target_column(s.ball_x)) ++s.points;
    return FrameOutcome::Continue;
}

double frame_pace(double start, PlayClock clock) {
    // Spins without yielding: a sleep would overshoot the 10 ms by the scheduler's slice.
    for (;;) {
        const double now = clock();
        if (static_cast<LD>(now) - static_cast<LD>(start) >= static_cast<LD>(frame_time)) return now;
    }
}
