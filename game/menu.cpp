// Start-up and the main menu loop.
#include "game/menu.h"

#include "game/play.h"
#include "game/records.h"
#include "game/screens.h"

#include <cfenv>

namespace {
#include "game/icon_data.inc"
}  // namespace

std::array<uint8_t, ball_image_bytes> ball_sprite_bytes{};

void game_set_float_environment() {
    std::fesetround(FE_TONEAREST);
#if defined(__x86_64__) || defined(__i386__)
    // x87 control word: round to nearest (bits 10-11 = 0), 64-bit mantissa (bits 8-9 = 3).
    unsigned short cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    cw = static_cast<unsigned short>((cw & ~0x0F00u) | 0x0300u);
    __asm__ volatile("fldcw %0" : : "m"(cw));
#endif
}

MouseSample mouse_sample() {
    MouseSample s;  // the wheel count starts at 0 and is never looked at
    mouse_read(&s.x, &s.y, &s.wheel, &s.buttons);
    return s;
}

MenuBand menu_band(const MouseSample& s) {
    if (!(s.x >= 248 && s.x <= 405 && s.buttons == 1)) return MenuBand::None;
    if (s.y >= 177 && s.y <= 195) return MenuBand::Play;
    if (s.y >= 207 && s.y <= 230) return MenuBand::Records;
    if (s.y >= 236 && s.y <= 255) return MenuBand::Credits;
    return MenuBand::None;
}

bool game_start() {
    game_set_float_environment();
    if (screen_set_mode(17, 32, 0, 0, 0) != 0) return false;
    screen_set_title("Glimmerock: Pellix!");
    screen_set_icon(icon_pixels, icon_width, icon_height);
    bmp_load_to_screen("Ball.bmp");
    image_capture(0, 0, 45, 45, ball_sprite());
    screen_clear(static_cast<int32_t>(0xFFFF0000));
    records_load();
    return true;
}

void game_key_tests() {
    // Two separate reads: a key taken by the first is compared only with the close request,
    // so a single Escape is usually dropped and only a second one queued behind it ends.
    if (key_read() == "\xFFX") program_end(0);
    if (key_read() == "\x1B") program_end(0);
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
