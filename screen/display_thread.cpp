// The display thread shared by the back ends: it makes the window on its own thread, then
// every 10 ms presents the dirty rows and handles the window's events inside the screen lock.
// It also owns the window's state (focus, full screen) that the back ends' events change.
#include "screen/drivers/driver.h"

#include "screen/key_ring.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

std::recursive_mutex screen_mutex;

// Start-up handshake, stop request and tick count, guarded by their own small mutex so that
// waiting for the thread never needs the screen lock.
std::mutex state_mutex;
std::condition_variable state_changed;
std::thread display;
bool stop_requested = false;
int32_t start_result = 0;  // 0 still starting, 1 window made, -1 failed
uint64_t ticks_done = 0;
// The back end of the running thread; set before the thread starts.
const DisplayDriver* running = nullptr;

// The window's state, guarded by the screen lock.
bool window_active = false;
bool full_screen = false;

void present_dirty_rows(const DisplayDriver& d) {
    const bool shown = !full_screen || window_active;
    if (!shown || !screen) return;
    // One mark per framebuffer row; the back end shows each on line_scale window lines.
    const auto& dirty = screen->dirty_rows;
    int32_t first = -1, last = -1;
    for (int32_t y = 0; y < screen->height; ++y) {
        if (dirty[y]) {
            if (first < 0) first = y;
            last = y;
        }
    }
    if (first < 0) return;
    d.present(first, last);
    std::fill(screen->dirty_rows.begin(), screen->dirty_rows.end(), 0);
}

// One tick's work: the dirty rows presented and the window's events handled, in one hold of
// the screen lock.
void tick(const DisplayDriver& d) {
    std::lock_guard<std::recursive_mutex> lock(screen_mutex);
    present_dirty_rows(d);
    d.pump();
}

void run(const DisplayDriver* d) {
    const bool made = d->create();
    if (made) {
        std::lock_guard<std::recursive_mutex> lock(screen_mutex);
        window_active = true;
    }
    {
        std::lock_guard<std::mutex> g(state_mutex);
        start_result = made ? 1 : -1;
    }
    state_changed.notify_all();
    if (!made) {
        d->destroy();  // what a half-made window holds is released on its own thread
        return;
    }
    for (;;) {
        tick(*d);
        if (d->between_ticks) d->between_ticks();
        {
            std::unique_lock<std::mutex> g(state_mutex);
            ++ticks_done;
            state_changed.notify_all();
            if (state_changed.wait_for(g, std::chrono::milliseconds(10), [] { return stop_requested; }))
                break;
        }
    }
    d->destroy();
}

}  // namespace

int32_t display_open(const DisplayDriver& driver, int32_t flags) {
    display_close();
    {
        std::lock_guard<std::recursive_mutex> lock(screen_mutex);
        full_screen = (flags & 1) != 0;
        window_active = false;
    }
    {
        std::lock_guard<std::mutex> g(state_mutex);
        stop_requested = false;
        start_result = 0;
    }
    running = &driver;
    display = std::thread(run, running);
    std::unique_lock<std::mutex> g(state_mutex);
    state_changed.wait(g, [] { return start_result != 0; });
    if (start_result < 0) {
        g.unlock();
        display.join();
        return -1;
    }
    return 0;
}

void display_close() {
    if (!display.joinable()) return;
    {
        std::lock_guard<std::mutex> g(state_mutex);
        stop_requested = true;
    }
    state_changed.notify_all();
    display.join();
}

void display_thread_tick() {
    if (display.joinable()) tick(*running);
}

void display_thread_wait_vsync() {
    std::unique_lock<std::mutex> g(state_mutex);
    const uint64_t seen = ticks_done;
    state_changed.wait_for(g, std::chrono::milliseconds(16),
                           [seen] { return ticks_done != seen || !display.joinable(); });
}

void display_thread_wait_ticks(int32_t n) {
    std::unique_lock<std::mutex> g(state_mutex);
    // The tick that is running now may have started before the caller's request, so one
    // more whole tick is waited for.
    const uint64_t target = ticks_done + static_cast<uint64_t>(n) + 1;
    state_changed.wait(g, [target] { return ticks_done >= target || stop_requested || !display.joinable(); });
}

void display_lock() { screen_mutex.lock(); }
void display_unlock() { screen_mutex.unlock(); }

bool display_window_active() { return window_active; }
bool display_full_screen() { return full_screen; }

void input_focus(bool active) {
    window_active = active;
    mouse_forget();
    screen_mark_all_dirty();
}

void input_maximise() {
    if (window_active && !full_screen) input_toggle_full_screen();
}

void input_toggle_full_screen() {
    if (!window_active || !running || !running->switch_form) return;
    const bool wanted = !full_screen;
    if (running->switch_form(wanted)) {
        full_screen = wanted;
    } else {
        running->switch_form(!wanted);  // a failed switch gives the window back its old form
    }
    screen_mark_all_dirty();
    window_active = true;
}
