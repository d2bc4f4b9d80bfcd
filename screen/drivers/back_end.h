// What a back end may call: the shared display thread that runs its window (opened and
// closed through the back end's own record), the window's state that thread keeps, and the
// calls a back end makes when its window reports something.
#pragma once

#include "screen/drivers/driver.h"
#include "screen/screen_internal.h"

#include <cstdint>
#include <vector>

// ---------------------------------------------------------------- the shared display thread

// The open sequence every back end shares: full screen from flags bit 0, then the display
// thread started for `driver`, waiting until its window is made (0, window_active set) or
// failed (-1).
int32_t display_open(const DisplayDriver& driver, int32_t flags);
// Stops the display thread and waits for it; harmless when none runs.
void display_close();
// The recursive screen lock shared by the back ends. A tick that is due gets it ahead of the
// program thread's next hold, so it waits at most for the drawing operation in progress.
void display_lock();
void display_unlock();
// Makes the next tick present every line, also those whose pixels are what the window
// already shows (focus gained, a paint request, a form switch, a palette change). Lock held.
void display_show_all_again();
// The window's connection is gone for good (the display's server ended): called on the display
// thread from inside the back end, it never returns. The program thread, at its next hold of
// the screen lock, says `why` in one line on standard error and ends the program through
// program_end(1); the display thread stays stopped until the program has exited.
[[noreturn]] void display_connection_lost(const char* why);
// Waits for the next presentation, at most 16 ms.
void display_thread_wait_vsync();
// Waits (outside the lock) until the display thread has finished n more whole ticks.
void display_thread_wait_ticks(int32_t n);
// Runs one tick's presentation and event handling on the calling thread, as the display
// thread does every 10 ms on a fixed schedule (benchmarks). Only for back ends whose hooks
// may run on any thread, such as headless; nothing when no thread runs.
void display_thread_tick();

// The window's state, owned by the display-thread code. Lock held to read.
// Nonzero while the window has the input focus; set when the window is made.
bool display_window_active();
// Nonzero while the picture is shown full screen.
bool display_full_screen();

// ---------------------------------------------------------------- what a back end reports
// Called by the back ends on the display thread, inside the screen lock.

// Puts a key code into the 16-slot ring (15 pending at most; the oldest is dropped).
void key_post(int32_t code);
// A key went down. code is the KeyCode the key yields (0 for none); alt: Alt was held.
void input_key_down(int32_t code, bool alt);
// Button 0 left, 1 right, 2 middle.
void input_button(int32_t button, bool down);
// One wheel event: direction > 0 away from the user.
void input_wheel(int32_t direction);
// The window's close button.
void input_close_request();
// Focus gained or lost.
void input_focus(bool active);
// The maximise button.
void input_maximise();
// Inverts the window's form as Alt+Enter and the maximise button do, through switch_form.
void input_toggle_full_screen();
// The pointer rules of get_mouse shared by the back ends: px, py in client coordinates
// (in full screen already mapped to framebuffer pixels). Returns 0 or -1.
int32_t input_get_mouse(int32_t px, int32_t py, int32_t* x, int32_t* y, int32_t* wheel,
                        int32_t* buttons);
// Sets an entry of the palette as shown: the set_palette of both back ends. At 8 bits and
// below the next tick then presents every line again. Lock held.
void palette_show(int32_t index, uint8_t red, uint8_t green, uint8_t blue);
// Converts width pixels of a framebuffer row of the open screen's depth into 0x00RRGGBB for
// presentation: 32 bits copied, 16 bits widened from 5-6-5, 8 bits and below through the
// palette as shown.
void present_row(const uint8_t* row, int32_t width, uint32_t* out);
// Back ends note here why they could not open (any thread).
void screen_note_open_error(const char* why);

// The icon set by screen_set_icon (empty when none).
struct WindowIcon {
    std::vector<uint32_t> pixels;
    int32_t width = 0, height = 0;
};
// A copy of the icon, taken under its own lock.
WindowIcon screen_icon();
