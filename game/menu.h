// Start-up and the main menu: the window, the ball sprite, the records, and the loop that
// turns left-button presses on three bands of the menu picture into the game's activities.
#pragma once

#include "screen/screen.h"

#include <array>
#include <cstdint>

// One mouse_read sample: pointer, wheel count, buttons.
struct MouseSample {
    int32_t x = -1, y = -1, wheel = 0, buttons = -1;
};
MouseSample mouse_sample();

enum class MenuBand { None, Play, Records, Credits };
// The band a sample presses: the left button alone, x 248-405, y inside one band.
MenuBand menu_band(const MouseSample& sample);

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
// One pass of the menu loop.
void menu_pass();
// The menu loop; ends only through program_end.
[[noreturn]] void main_menu();
