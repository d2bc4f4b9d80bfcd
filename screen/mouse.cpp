// The mouse state: buttons and wheel that the display thread fills from window events, and
// the pointer rules of mouse_read in the window and in full screen.
#include "screen/key_ring.h"

#include "screen/drivers/back_end.h"

namespace {

struct MouseState {
    int32_t buttons = 0;  // bit 0 left, bit 1 right, bit 2 middle
    int32_t wheel = 0;
};

MouseState mouse_state;  // guarded by the screen lock

}  // namespace

void mouse_read(int32_t* x, int32_t* y, int32_t* wheel, int32_t* buttons) {
    int32_t scratch_wheel, scratch_buttons;
    if (!wheel) wheel = &scratch_wheel;
    if (!buttons) buttons = &scratch_buttons;
    int32_t result = -1;
    if (screen) {
        screen_lock();
        result = screen->driver->get_mouse(x, y, wheel, buttons);
        screen_unlock();
    }
    if (result != 0) *x = *y = *wheel = *buttons = -1;
}

// In full screen the pointer is held to the picture's edges; in the window a pointer outside
// gives no position and forgets the buttons held.
int32_t input_get_mouse(int32_t px, int32_t py, int32_t* x, int32_t* y, int32_t* wheel, int32_t* buttons) {
    if (!display_window_active() || !screen) return -1;
    const int32_t w = screen->width, h = screen->height * screen->line_scale;
    if (display_full_screen()) {
        px = px < 0 ? 0 : px >= w ? w - 1 : px;
        py = py < 0 ? 0 : py >= h ? h - 1 : py;
    } else if (px < 0 || px >= w || py < 0 || py >= h) {
        mouse_state.buttons = 0;
        return -1;
    }
    *x = px;
    *y = py;
    *wheel = mouse_state.wheel;
    *buttons = mouse_state.buttons;
    return 0;
}

void input_button(int32_t button, bool down) {
    if (button < 0 || button > 2) return;
    if (down)
        mouse_state.buttons |= 1 << button;
    else
        mouse_state.buttons &= ~(1 << button);
}

void input_wheel(int32_t direction) {
    if (direction > 0) ++mouse_state.wheel;
    if (direction < 0) --mouse_state.wheel;
}

void mouse_forget() { mouse_state = MouseState{}; }
