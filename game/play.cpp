// One game: the court, three lives, and the frame loop that samples the mouse, steps the
// rules, redraws the ball over the court, prints the status line, paces and reads keys.
#include "game/play.h"

#include "game/screens.h"
#include "screen/screen.h"

PlayState play;
PlayClock play_clock = timer_seconds;
FrameObserver play_frame_observer = nullptr;

namespace {

void print_status_line(const PlayState& s) {
    text_locate(1, 1, -1);
    text_print_string(0, "Points:", Separator::None);
    text_print_int(0, s.points, Separator::None);
    text_print_string(0, " Lives:", Separator::None);
    text_print_int(0, s.lives, Separator::Newline);
}

// Keeps the court under the ball's box at its present position, to be drawn back later.
void capture_background(PlayState& s) {
    const auto far_corner = [](float v) {
        return static_cast<float>(static_cast<long double>(v) + static_cast<long double>(play_rules::ball_extent));
    };
    image_capture(s.ball_x, s.ball_y, far_corner(s.ball_x), far_corner(s.ball_y), s.background());
}

void start_life() {
    play.ball_x = play_rules::start_x;
    play.ball_y = play_rules::start_y;
    play.vel_y = 0;
    play.vel_x = 0;
    capture_background(play);
    play.prev_x = play.ball_x;
    play.prev_y = play.ball_y;
    image_draw(play.ball_x, play.ball_y, ball_sprite(), DrawMode::Transparent);
    print_status_line(play);
    wait_key();
}

// Frames until the life is lost.
void run_life() {
    for (;;) {
        // The start time stays a double: as a float it would be rounded to steps of several
        // milliseconds once the clock has run for a day or two, and frames would last
        // anywhere from nothing to twice their time depending on how long the machine is up.
        const double start = play_clock();
        if (play_frame(play, mouse_sample()) == FrameOutcome::LifeLost) return;
        const double end = frame_pace(start, play_clock);
        if (play_frame_observer) play_frame_observer(start, end);
        game_key_tests();
    }
}

}  // namespace

FrameOutcome play_frame(PlayState& s, const MouseSample& mouse) {
    if (play_step(s, mouse) == FrameOutcome::LifeLost) return FrameOutcome::LifeLost;
    image_draw(s.prev_x, s.prev_y, s.background(), DrawMode::Opaque);
    capture_background(s);
    image_draw(s.ball_x, s.ball_y, ball_sprite(), DrawMode::Transparent);
    print_status_line(s);
    s.prev_x = s.ball_x;
    s.prev_y = s.ball_y;
    return FrameOutcome::Continue;
}

void play_game() {
    bmp_load_to_screen("Level.bmp");
    play.lives = 3;
    while (play.lives != 0) {
        start_life();
        run_life();
    }
    record_entry();
}
