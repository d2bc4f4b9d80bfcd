// The headless back end: no window, the same display thread and tick as the SDL back end,
// presenting into an in-memory picture. Tests hand it window events through headless.h.
#include "screen/drivers/headless.h"

#include "screen/drivers/driver.h"
#include "screen/full_screen_geometry.h"

#include <cstring>
#include <deque>
#include <mutex>

namespace {

std::mutex queue_mutex;  // guards the event queue, which the test thread fills
std::deque<HeadlessEvent> queue;

// Everything below is guarded by the screen lock.
std::vector<uint32_t> presented;
int32_t presented_width = 0, presented_height = 0;
uint64_t rows_presented = 0;
int32_t pointer_x = -1, pointer_y = -1;
int32_t display_width = 1600, display_height = 1000;
int32_t display_refresh = 60;
bool pointer_visible = true;
bool fail_switches = false;

bool headless_create() {
    screen_lock();
    presented_width = screen->width;
    presented_height = screen->height * screen->line_scale;
    presented.assign(static_cast<size_t>(presented_width) * presented_height, 0);
    rows_presented = 0;
    screen->refresh_rate = display_refresh;
    pointer_visible = true;
    screen_unlock();
    return true;
}

void headless_present(const RowBand* bands, int32_t count) {
    for (const RowBand* b = bands; b != bands + count; ++b) {
        for (int32_t y = b->first; y <= b->last; ++y) {
            const uint8_t* row = screen->visible_page + (y / screen->line_scale) * screen->pitch;
            present_row(row, presented_width, presented.data() + static_cast<size_t>(y) * static_cast<size_t>(presented_width));
            ++rows_presented;
        }
    }
}

void headless_pump() {
    // Kept between ticks (only the display thread pumps), so that a tick with no events
    // allocates nothing.
    static std::deque<HeadlessEvent> events;
    events.clear();
    {
        std::lock_guard<std::mutex> g(queue_mutex);
        events.swap(queue);
    }
    for (const HeadlessEvent& e : events) {
        switch (e.kind) {
            case HeadlessEventKind::Key: input_key_down(e.code, e.alt); break;
            case HeadlessEventKind::Button: input_button(e.button, e.down); break;
            case HeadlessEventKind::Wheel: input_wheel(e.direction); break;
            case HeadlessEventKind::Focus: input_focus(e.down); break;
            case HeadlessEventKind::Close: input_close_request(); break;
            case HeadlessEventKind::Maximise: input_maximise(); break;
            case HeadlessEventKind::Expose: display_show_all_again(); break;
            case HeadlessEventKind::SetMouse: {
                // As a real pointer: in full screen it moves on the display, over the picture.
                int32_t x = e.x, y = e.y;
                if (display_full_screen()) {
                    const int32_t h = screen->height * screen->line_scale;
                    const FullScreenLayout l = full_screen_layout(display_width, display_height, screen->width, h);
                    x = l.x + x * l.width / screen->width;
                    y = l.y + y * l.height / h;
                }
                pointer_x = x;
                pointer_y = y;
                pointer_visible = e.down;
                break;
            }
        }
    }
}

void headless_destroy() {}

bool headless_switch(bool /*full*/) { return !fail_switches; }

int32_t headless_open(const char*, int32_t, int32_t, int32_t, int32_t, int32_t flags) {
    {
        std::lock_guard<std::mutex> g(queue_mutex);
        queue.clear();
    }
    return display_open(headless_driver, flags);
}

int32_t headless_get_mouse(int32_t* x, int32_t* y, int32_t* wheel, int32_t* buttons) {
    int32_t px = pointer_x, py = pointer_y;
    if (display_full_screen()) {
        FullScreenLayout l = full_screen_layout(display_width, display_height, screen->width,
                                                screen->height * screen->line_scale);
        full_screen_to_framebuffer(l, screen->width, screen->height * screen->line_scale, px, py, &px, &py);
    }
    return input_get_mouse(px, py, x, y, wheel, buttons);
}

// Handled on the display thread at its next tick, as the SDL back end does.
void headless_set_mouse(int32_t x, int32_t y, int32_t visible) {
    HeadlessEvent e{HeadlessEventKind::SetMouse};
    e.x = x;
    e.y = y;
    e.down = visible != 0;
    headless_send(e);
}
void headless_set_title(const char*) {}

}  // namespace

const DisplayDriver headless_driver = {
    "headless",         headless_open,      display_close,      display_lock,
    display_unlock,     palette_show,       display_thread_wait_vsync, headless_get_mouse,
    headless_set_mouse, headless_set_title, nullptr,
    headless_create,    headless_present,   headless_pump,      headless_destroy,
    headless_switch,    nullptr,
};

void headless_send(const HeadlessEvent& event) {
    std::lock_guard<std::mutex> g(queue_mutex);
    queue.push_back(event);
}

void headless_key(int32_t code, bool alt) {
    HeadlessEvent e{HeadlessEventKind::Key};
    e.code = code;
    e.alt = alt;
    headless_send(e);
}

void headless_button(int32_t button, bool down) {
    HeadlessEvent e{HeadlessEventKind::Button};
    e.button = button;
    e.down = down;
    headless_send(e);
}

void headless_focus(bool gained) {
    HeadlessEvent e{HeadlessEventKind::Focus};
    e.down = gained;
    headless_send(e);
}

void headless_close_request() { headless_send(HeadlessEvent{HeadlessEventKind::Close}); }

void headless_sync() { display_thread_wait_ticks(1); }

void headless_set_pointer(int32_t x, int32_t y) {
    display_lock();
    pointer_x = x;
    pointer_y = y;
    display_unlock();
}

void headless_set_display_size(int32_t width, int32_t height) {
    display_lock();
    display_width = width;
    display_height = height;
    display_unlock();
}

bool headless_pointer_visible() {
    display_lock();
    const bool v = pointer_visible;
    display_unlock();
    return v;
}

void headless_set_refresh_rate(int32_t hertz) {
    display_lock();
    display_refresh = hertz;
    display_unlock();
}

void headless_fail_switches(bool fail) {
    display_lock();
    fail_switches = fail;
    display_unlock();
}

std::vector<uint32_t> headless_presented() {
    display_lock();
    std::vector<uint32_t> copy = presented;
    display_unlock();
    return copy;
}

int32_t headless_presented_width() {
    display_lock();
    const int32_t w = presented_width;
    display_unlock();
    return w;
}

int32_t headless_presented_height() {
    display_lock();
    const int32_t h = presented_height;
    display_unlock();
    return h;
}

uint64_t headless_rows_presented() {
    display_lock();
    uint64_t n = rows_presented;
    display_unlock();
    return n;
}

int32_t headless_full_screen() {
    display_lock();
    const int32_t f = display_full_screen() ? 1 : 0;
    display_unlock();
    return f;
}
