// Game play: the falling ball, kicks, rebounds, scoring and lives.
#pragma once

#include "game/menu.h"

#include <array>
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

// One game: three lives, then record entry. Returns to the menu.
void play_game();
