// The headless back end: no window, the same display thread and tick as the SDL back end,
// presenting into an in-memory picture. Tests hand it window events through headless.h.
#include "screen/drivers/headless.h"

#include "screen/drivers/back_end.h"
#include "screen/full_screen_geometry.h"

#include <cstring>
#include <deque>
#include <mutex>

namespace {

// The back end's state: what tests set for the windows to come, the events the test thread
// queues, and what one window shows.
struct HeadlessState {
    // Set by tests, kept from window to window. Guarded by the screen lock.
    int32_t display_width = 1600, display_height = 1000;
    int32_t display_refresh = 60;
    bool fail_switches = false;

    // Events the test thread sends, guarded by queue_mutex.
    std::mutex queue_mutex;
    std::deque<HeadlessEvent> queue;

    // One window's, made whole by headless_open before the display thread starts and
    // guarded by the screen lock: the picture as presented, and the pointer.
    struct Window {
        std::vector<uint32_t> presented;
        int32_t presented_width = 0, presented_height = 0;
        uint64_t rows_presented = 0;
        int32_t pointer_x = -1, pointer_y = -1;
        bool pointer_visible = true;
        // The events a tick handles, swapped with the queue; kept between ticks (only the
        // display thread pumps), so that a tick with no events allocates nothing.
        std::deque<HeadlessEvent> events;
    } window;
};

// Made before main, so that it outlives every end handler that stops the display thread.
HeadlessState headless;

bool headless_create() {
    screen_lock();
    HeadlessState::Window& w = headless.window;
    w.presented_width = screen->width;
    w.presented_height = screen->height * screen->line_scale;
    w.presented.assign(static_cast<size_t>(w.presented_width) * w.presented_height, 0);
    screen->refresh_rate = headless.display_refresh;
    screen_unlock();
    return true;
}

void headless_present(const RowBand* bands, int32_t count) {
    HeadlessState::Window& w = headless.window;
    for (const RowBand* b = bands; b != bands + count; ++b) {
        for (int32_t y = b->first; y <= b->last; ++y) {
            const uint8_t* row = screen->visible_page + (y / screen->line_scale) * screen->pitch;
            present_row(row, w.presented_width, w.presented.data() + static_cast<size_t>(y) * static_cast<size_t>(w.presented_width));
            ++w.rows_presented;
        }
    }
}

void headless_pump() {
    std::deque<HeadlessEvent>& events = headless.window.events;
    events.clear();
    {
        std::lock_guard<std::mutex> g(headless.queue_mutex);
        events.swap(headless.queue);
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
                    const FullScreenLayout l = full_screen_layout(headless.display_width, headless.display_height, screen->width, h);
                    x = l.x + x * l.width / screen->width;
                    y = l.y + y * l.height / h;
                }
                headless.window.pointer_x = x;
                headless.window.pointer_y = y;
                headless.window.pointer_visible = e.down;
                break;
            }
        }
    }
}

void headless_destroy() {}

bool headless_switch(bool /*full*/) { return !headless.fail_switches; }

int32_t headless_open(const char*, int32_t, int32_t, int32_t, int32_t, int32_t flags) {
    display_close();  // no display thread reads the window's state while it is made anew
    {
        std::lock_guard<std::mutex> g(headless.queue_mutex);
        headless.queue.clear();
    }
    headless.window = HeadlessState::Window{};
    return display_open(headless_driver, flags);
}

int32_t headless_get_mouse(int32_t* x, int32_t* y, int32_t* wheel, int32_t* buttons) {
    int32_t px = headless.window.pointer_x, py = headless.window.pointer_y;
    if (display_full_screen()) {
        FullScreenLayout l = full_screen_layout(headless.display_width, headless.display_height, screen->width,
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
    .name = "headless",
    .open = headless_open,
    .close = display_close,
    .screen_lock = display_lock,
    .screen_unlock = display_unlock,
    .set_palette = palette_show,
    .wait_vsync = display_thread_wait_vsync,
    .get_mouse = headless_get_mouse,
    .set_mouse = headless_set_mouse,
    .set_title = headless_set_title,
    .create = headless_create,
    .present = headless_present,
    .pump = headless_pump,
    .destroy = headless_destroy,
    .switch_form = headless_switch,
    .between_ticks = nullptr,
};

void headless_send(const HeadlessEvent& event) {
    std::lock_guard<std::mutex> g(headless.queue_mutex);
    headless.queue.push_back(event);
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
    headless.window.pointer_x = x;
    headless.window.pointer_y = y;
    display_unlock();
}

void headless_set_display_size(int32_t width, int32_t height) {
    display_lock();
    headless.display_width = width;
    headless.display_height = height;
    display_unlock();
}

bool headless_pointer_visible() {
    display_lock();
    const bool v = headless.window.pointer_visible;
    display_unlock();
    return v;
}

void headless_set_refresh_rate(int32_t hertz) {
    display_lock();
    headless.display_refresh = hertz;
    display_unlock();
}

void headless_fail_switches(bool fail) {
    display_lock();
    headless.fail_switches = fail;
    display_unlock();
}

std::vector<uint32_t> headless_presented() {
    display_lock();
    std::vector<uint32_t> copy = headless.window.presented;
    display_unlock();
    return copy;
}

int32_t headless_presented_width() {
    display_lock();
    const int32_t w = headless.window.presented_width;
    display_unlock();
    return w;
}

int32_t headless_presented_height() {
    display_lock();
    const int32_t h = headless.window.presented_height;
    display_unlock();
    return h;
}

uint64_t headless_rows_presented() {
    display_lock();
    uint64_t n = headless.window.rows_presented;
    display_unlock();
    return n;
}

int32_t headless_full_screen() {
    display_lock();
    const int32_t f = display_full_screen() ? 1 : 0;
    display_unlock();
    return f;
}
