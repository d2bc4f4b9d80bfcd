// The headless back end's test interface: hand it window events, read what it presented.
// Events are handled on its display thread exactly as the SDL back end handles real ones.
#pragma once

#include <cstdint>
#include <vector>

enum class HeadlessEventKind { Key, Button, Wheel, Focus, Close, Maximise, Expose, SetMouse };

struct HeadlessEvent {
    HeadlessEventKind kind;
    int32_t code = 0;      // Key: the KeyCode the key yields (0 when it yields none)
    bool alt = false;      // Key: Alt held
    int32_t button = 0;    // Button: 0 left, 1 right, 2 middle
    bool down = false;     // Button: pressed or released; Focus: gained (true) or lost
    int32_t direction = 0; // Wheel: > 0 away from the user
    int32_t x = 0, y = 0;  // SetMouse: where set_mouse put the pointer; down: shown
};

// Queues an event for the display thread's next tick.
void headless_send(const HeadlessEvent& event);
// Shorthands for the common events.
void headless_key(int32_t code, bool alt = false);
void headless_button(int32_t button, bool down);
void headless_focus(bool gained);
void headless_close_request();
// Waits until the display thread has handled everything sent so far and presented.
void headless_sync();
// Moves the pointer: client coordinates in the window, display coordinates in full screen.
void headless_set_pointer(int32_t x, int32_t y);
// Whether the pointer is shown over the window (set_mouse hides and shows it).
bool headless_pointer_visible();
// The size of the pretend display that full screen covers (default 1600 x 1000).
void headless_set_display_size(int32_t width, int32_t height);
// The refresh rate the pretend display reports to the next window (default 60; 0 for none).
void headless_set_refresh_rate(int32_t hertz);
// Makes the next form switches fail (true) or succeed again (false).
void headless_fail_switches(bool fail);
// The picture as last presented, width x height 0x00RRGGBB words, and its size.
std::vector<uint32_t> headless_presented();
int32_t headless_presented_width();
int32_t headless_presented_height();
// How many rows the back end has presented since the window opened (rows, not ticks).
uint64_t headless_rows_presented();
// How many pixels of those rows it presented: a band's changed columns, or its whole width.
uint64_t headless_pixels_presented();
// The form the window is shown in: 0 windowed, 1 full screen.
int32_t headless_full_screen();
