// Start-up, the float environment, the mouse sample and the key tests the game's loops share.
#include "game/game.h"

#include "game/records.h"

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

bool game_start() {
    game_set_float_environment();
    if (screen_set_mode(17, 32, 0, 0, 0) != 0) return false;
    screen_set_title("Glimmerock: Pellix!");
    screen_set_icon(icon_pixels, icon_width, icon_height);
    bmp_load_to_screen("Ball.bmp");
    image_capture(0, 0, 45, 45, ball_sprite());
    screen_clear(clear_view_area);
    records_load();
    return true;
}

void game_key_tests() {
    // Two separate reads: a key taken by the first is compared only with the close request,
    // so a single Escape is usually dropped and only a second one queued behind it ends.
    if (key_read() == close_button_text) program_end(0);
    if (key_read() == escape_text) program_end(0);
}
