// One game: the court, three lives, and the frame loop that samples the mouse, steps the
// rules, redraws the ball over the court, prints the status line, paces and reads keys.
#include "game/play.h"

#include "game/screens.h"
#include "screen/screen.h"

PlayState play;
PlayClock play_clock = timer_seconds;
FrameObserver play_frame_observer = nullptr;

namespace {

void print_status_line() {
    text_locate(1, 1, -1);
    text_print_string(0, "Points:", Separator::None);
    text_print_int(0, play.points, Separator::None);
    text_print_string(0, " Lives:", Separator::None);
    text_print_int(0, play.lives, Separator::Newline);
}

// Keeps the court under the ball's box at its present position, to be drawn back later.
void capture_background() {
    const auto far_corner = [](float v) {
        return static_cast<float>(static_cast<long double>(v) + static_cast<long double>(play_rules::ball_extent));
    };
    image_capture(play.ball_x, play.ball_y, far_corner(play.ball_x), far_corner(play.ball_y), play.background());
}

void start_life() {
    play.ball_x = play_rules::start_x;
    play.ball_y = play_rules::start_y;
    play.vel_y = 0;
    play.vel_x = 0;
    capture_background();
    play.prev_x = play.ball_x;
    play.prev_y = play.ball_y;
    image_draw(play.ball_x, play.ball_y, ball_sprite(), DrawMode::Transparent);
    print_status_line();
    wait_key();
}

void redraw() {
    image_draw(play.prev_x, play.prev_y, play.background(), DrawMode::Opaque);
    capture_background();
    image_draw(play.ball_x, play.ball_y, ball_sprite(), DrawMode::Transparent);
    print_status_line();
}

// Frames until the life is lost.
void run_life() {
    for (;;) {
        // The start time stays a double: as a float it would be rounded to steps of several
        // milliseconds once the clock has run for a day or two, and frames would last
        // anywhere from nothing to twice their time depending on how long the machine is up.
        const double start = play_clock();
        if (play_step(play, mouse_sample()) == FrameOutcome::LifeLost) return;
        redraw();
        const double end = frame_pace(start, play_clock);
        if (play_frame_observer) play_frame_observer(start, end);
        play.prev_x = play.ball_x;
        play.prev_y = play.ball_y;
        game_key_tests();
    }
}

}  // namespace

void play_game() {
    bmp_load_to_screen("Level.bmp");
    play.lives = 3;
    while (play.lives != 0) {
        start_life();
        run_life();
    }
    record_entry();
}
