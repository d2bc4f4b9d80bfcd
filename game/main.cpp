// Pellix: keep the ball up. The program takes no arguments and ends through program_end.
#include "game/menu.h"

#include <cstdio>

int main() {
    if (!game_start()) {
        std::fprintf(stderr, "pellix: could not open its window: %s\n", screen_open_error());
        return 1;
    }
    main_menu();
}
