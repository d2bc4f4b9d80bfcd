// What the game's parts share: start-up, the float environment, the ball sprite, the mouse
// sample and the two key tests that every menu pass and every frame makes.
#pragma once

#include "screen/screen.h"

#include <array>
#include <cstddef>
#include <cstdint>

// The key text of the window's close button, and of Escape, as key_read gives them.
constexpr const char* close_button_text = "\xFF" "X";
constexpr const char* escape_text = "\x1B";
// The screen_clear argument the game clears with: nonzero, so the view is cleared.
constexpr int32_t clear_view_area = static_cast<int32_t>(0xFFFF0000u);

// One mouse_read sample: pointer, wheel count, buttons.
struct MouseSample {
    int32_t x = -1, y = -1, wheel = 0, buttons = -1;
};
MouseSample mouse_sample();

// The image bytes of a 46 x 46 picture: the header and the pixels.
constexpr size_t ball_image_bytes = 4 + 46 * 46 * 4;
// The ball, cut from Ball.bmp at start-up.
extern std::array<uint8_t, ball_image_bytes> ball_sprite_bytes;
inline ImageBuffer ball_sprite() { return {ball_sprite_bytes.data(), ball_sprite_bytes.size()}; }

// Sets rounding to nearest and, on the x87 unit, a 64-bit mantissa, so that the game's long
// double expressions keep their full precision and are rounded only when stored into floats.
void game_set_float_environment();
// Start-up: the float environment, the window and title, the ball sprite, the records.
// Returns false when no window could be opened.
bool game_start();
// The two key reads of a menu pass or a frame: the first ends the program on the close
// request, the second on Escape.
void game_key_tests();
