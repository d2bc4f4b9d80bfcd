// The main menu loop.
#include "game/menu.h"

#include "game/play.h"
#include "game/screens.h"

namespace {

bool in_rows(int32_t y, MenuBandRows rows) { return y >= rows.top && y <= rows.bottom; }

}  // namespace

MenuBand menu_band(const MouseSample& s) {
    if (!(s.x >= menu_band_left && s.x <= menu_band_right && s.buttons == 1)) return MenuBand::None;
    if (in_rows(s.y, menu_play_rows)) return MenuBand::Play;
    if (in_rows(s.y, menu_records_rows)) return MenuBand::Records;
    if (in_rows(s.y, menu_credits_rows)) return MenuBand::Credits;
    return MenuBand::None;
}

void menu_pass() {
    bmp_load_to_screen("Menu.bmp");
    const MouseSample sample = mouse_sample();
    switch (menu_band(sample)) {
        case MenuBand::Play:
            play.points = 0;
            play_game();
            break;
        case MenuBand::Records: show_record_screen(); break;
        case MenuBand::Credits: show_credits(); break;
        case MenuBand::None: break;
    }
    game_key_tests();
}

void main_menu() {
    for (;;) menu_pass();
}
