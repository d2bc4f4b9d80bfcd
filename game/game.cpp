// Start-up, the float environment, the mouse sample and the key tests the game's loops share.
#include "game/game.h"

#include "game/records.h"

#include <cfenv>
#include <string>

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

namespace {

// Names, once, those of the four pictures the game cannot read in the folder it runs in; the
// game goes on without them as it always has (black screens, an unseen ball).
void report_unreadable_pictures() {
    constexpr int32_t check_file_number = 1;
    std::string names;
    int count = 0;
    for (const char* name : {"Ball.bmp", "Menu.bmp", "Level.bmp", "GameOver.bmp"}) {
        if (file_open(check_file_number, name, FileMode::Read) == 0) {
            file_close(check_file_number);
            continue;
        }
        names += (count++ ? ", " : "") + std::string(name);
    }
    if (count == 0) return;
    screen_report_failure("pictures", std::string("pellix: could not read ") + (count > 1 ? "the pictures " : "the picture ") +
                                          names + " in " + screen_working_folder());
}

}  // namespace

bool game_start() {
    game_set_float_environment();
    if (screen_set_mode(17, 32, 0, 0, 0) != 0) return false;
    screen_set_title("Glimmerock: Pellix!");
    screen_set_icon(icon_pixels, icon_width, icon_height);
    report_unreadable_pictures();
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
