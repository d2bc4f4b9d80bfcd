// Pellix: keep the ball up. The program takes no arguments and ends through program_end.
#include "game/menu.h"

#include <string>

int main() {
    if (!game_start()) {
        screen_report_failure("window", std::string("pellix: could not open its window: ") + screen_open_error());
        screen_reports_wait();
        return 1;
    }
    main_menu();
}
