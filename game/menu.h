// The main menu: the loop that turns left-button presses on three bands of the menu picture
// into the game's activities.
#pragma once

#include "game/game.h"

#include <cstdint>

// The bands of Menu.bmp, both ends included: x from menu_band_left to menu_band_right, and
// each band's rows.
constexpr int32_t menu_band_left = 248, menu_band_right = 405;
struct MenuBandRows {
    int32_t top, bottom;
};
constexpr MenuBandRows menu_play_rows{177, 195};
constexpr MenuBandRows menu_records_rows{207, 230};
constexpr MenuBandRows menu_credits_rows{236, 255};

enum class MenuBand { None, Play, Records, Credits };
// The band a sample presses: the left button alone, inside the columns and one band's rows.
MenuBand menu_band(const MouseSample& sample);
// One pass of the menu loop.
void menu_pass();
// The menu loop; ends only through program_end.
[[noreturn]] void main_menu();
