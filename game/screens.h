// The text screens: the record screen, the credits, and game over with record entry.
#pragma once

// Lists both records on the court picture and waits for a key.
void show_record_screen();
// The credits rising from the bottom of the screen, one line a second.
void show_credits();
// After the last life: the game-over picture, the name, the records, the record screen.
void record_entry();
