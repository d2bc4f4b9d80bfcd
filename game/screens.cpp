// The text screens: the record screen, the rising credits, and game over with the name entry.
#include "game/screens.h"

#include "game/play.h"
#include "game/records.h"
#include "screen/screen.h"

#include <string>

namespace {

void print_record(int32_t row, const char* label, const RecordEntry& entry) {
    text_locate(row, 18, -1);
    text_print_string(0, label, Separator::None);
    text_print_string(0, entry.name.c_str(), Separator::None);
    text_print_string(0, "   | Score: ", Separator::None);
    text_print_int(0, entry.score, Separator::Newline);
}

// Each credit line is followed by a second's pause, which a pending key cuts short.
void credit_line(const char* text) {
    text_print_string(0, text, Separator::Newline);
    wait_ms(1000);
}

void credit_blank_line() {
    text_print_newline(0);
    wait_ms(1000);
}

}  // namespace

void show_record_screen() {
    bmp_load_to_screen("Level.bmp");
    print_record(12, "House Record! Name: ", records.entries[0]);
    print_record(14, "Your Record! Name: ", records.entries[1]);
    wait_key();
}

void show_credits() {
    screen_clear(clear_view_area);
    text_locate(24, 1, -1);
    credit_line("                                    Credits:");
    credit_blank_line();
    credit_line("                       Main Programmer: Dorik(Velmorquin3)");
    credit_line("                            Graphics: Dorik(Velmorquin3)");
    credit_line("                            Debuging: Dorik(Velmorquin3)");
    credit_line("                      Test Play: Dorik(Velmorquin3) & Saltreed");
    for (int i = 0; i < 10; ++i) credit_blank_line();
}

void record_entry() {
    bmp_load_to_screen("GameOver.bmp");
    wait_key();
    // The key that left the game-over picture is taken here, so that an Enter pressed there
    // never submits an empty name.
    if (key_read() == "\r") wait_ms(5);
    bmp_load_to_screen("Level.bmp");
    text_locate(12, 18, -1);
    const std::string name = record_name_from_line(line_input("Name", -1, -1));
    records_update(records, name, play.points);
    records_save();
    show_record_screen();
}
