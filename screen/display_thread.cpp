// The display thread shared by the back ends: it makes the window on its own thread, then
// every 10 ms presents the dirty rows and handles the window's events inside the screen lock.
// It also owns the window's state (focus, full screen) that the back ends' events change.
#include "screen/drivers/back_end.h"

#include "screen/key_ring.h"
#include "screen/system.h"
#include "screen/tick_phase.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>


namespace {

constexpr std::chrono::nanoseconds tick_period = std::chrono::milliseconds(10);

// One tick's timing for the benchmarks' tick log: when it woke, took the lock, finished
// presenting and let the lock go (steady-clock nanoseconds, comparable across processes),
// the CPU time of its work (the thread's own clock, read before it asks for the lock and
// after it let the lock go; 0 unless asked for) and the rows it handed to the back end.
struct TickRecord {
    int64_t woke, locked, presented, unlocked, work_cpu;
    int32_t rows;
};

#ifdef PELLIX_TICK_LOG
// The tick log, compiled into the benchmarks' build only: when PELLIX_TICK_LOG names a file
// at open, the display thread keeps a record of every tick and writes them to that file when
// it stops. Kept in memory while running, so that a record costs four readings of the
// steady clock. The CPU time of the work is taken only when PELLIX_TICK_LOG_CPU is set too:
// its two readings are system calls, which would add a third to what an idle tick costs.
struct TickLog {
    static constexpr size_t capacity = 1 << 17;  // about 22 minutes of ticks
    std::string path;
    bool with_cpu = false;
    std::vector<TickRecord> records;

    void open() {
        const char* named = std::getenv("PELLIX_TICK_LOG");
        path = named ? named : "";
        with_cpu = std::getenv("PELLIX_TICK_LOG_CPU") != nullptr;
        if (!path.empty()) records.reserve(capacity);
    }
    bool taking() const { return !path.empty() && records.size() < capacity; }
    void add(const TickRecord& r) { records.push_back(r); }
    void write() const {
        if (path.empty()) return;
        if (std::FILE* f = std::fopen(path.c_str(), "w")) {
            std::fprintf(f, "woke_ns locked_ns presented_ns unlocked_ns work_cpu_ns rows\n");
            for (const TickRecord& r : records)
                std::fprintf(f, "%lld %lld %lld %lld %lld %d\n", static_cast<long long>(r.woke),
                             static_cast<long long>(r.locked), static_cast<long long>(r.presented),
                             static_cast<long long>(r.unlocked), static_cast<long long>(r.work_cpu), r.rows);
            std::fclose(f);
        }
    }
};
#else
// Without the tick log every tick's timing is left out.
struct TickLog {
    static constexpr bool with_cpu = false;
    void open() {}
    bool taking() const { return false; }
    void add(const TickRecord&) {}
    void write() const {}
};
#endif

// What one open window's thread works with, made whole by display_open before the thread
// starts and dropped by display_close after it ended. The window's state and the presenting
// are guarded by the screen lock.
struct DisplaySession {
    // The back end the thread runs.
    const DisplayDriver* driver = nullptr;
    // Nonzero while the window has the input focus; set when the window is made.
    bool window_active = false;
    bool full_screen = false;
    // The window's lines as last presented, pitch bytes each: a dirty line whose pixels equal
    // its copy is not presented again. show_all makes the next tick present every line
    // whatever it holds (the first tick, focus, paint, a form switch, a palette change).
    std::vector<uint8_t> shown;
    bool show_all = true;
    std::vector<RowBand> bands;
    int32_t rows_this_tick = 0;
    // On a tick that found rows marked: how long before it the program last marked rows
    // (nanoseconds); -1 on other ticks. Display thread only.
    int64_t since_drawn_ns = -1;
    TickLog tick_log;  // the display thread's own
};

// The display thread and everything it shares with the program thread.
struct DisplayThread {
    // The screen lock, and the handoff that gives it to a tick that is due: while
    // tick_waiting is set, the program thread does not take the lock anew (a hold it already
    // has may still nest), so the tick waits at most for the drawing operation in progress
    // however busy the program thread is. A plain mutex lets the thread that just released
    // it take it back first, and a loop that draws without pause could keep the tick waiting
    // for many operations. It stays set while the tick holds the lock, so that the program
    // thread waits by yielding rather than asleep on the lock, and the tick's release has no
    // sleeper to wake (a system call every tick for a menu that spins).
    std::recursive_mutex screen_mutex;
    std::atomic<bool> tick_waiting{false};
    // Start-up handshake, stop request and tick count, guarded by their own small mutex so
    // that waiting for the thread never needs the screen lock.
    std::mutex state_mutex;
    std::condition_variable state_changed;
    std::thread thread;
    bool stop_requested = false;
    int32_t start_result = 0;  // 0 still starting, 1 window made, -1 failed
    uint64_t ticks_done = 0;
    // The first tick waits for the program's first picture (first_tick_pending, set from open
    // until that tick): input_asked is set, under state_mutex, when the program first asks
    // for a key or the pointer, having drawn what it means to show.
    std::atomic<bool> first_tick_pending{false};
    bool input_asked = false;
    // Set when the program waits for a tick (wait_vsync, wait_ticks): its drawing then
    // follows the ticks, and the tick phase is left as it is.
    std::atomic<bool> program_waited_for_tick{false};
    DisplaySession session;
    // Set once by display_connection_lost (why first): the display thread is stopped for
    // good inside the back end, and the program thread ends the program at its next hold
    // of the screen lock (ending: it has begun to).
    std::string lost_why;
    std::atomic<bool> lost{false};
    std::atomic<bool> ending{false};
};

DisplayThread display;
// The screen lock's holds by the calling thread, which tell its first hold from a nested one.
thread_local int32_t holds_on_this_thread = 0;

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The first and last byte in which two lines of n bytes differ; false when they are equal.
bool changed_span(const uint8_t* a, const uint8_t* b, size_t n, size_t* first, size_t* last) {
    if (std::memcmp(a, b, n) == 0) return false;  // the common case, at the library's speed
    size_t lo = 0;
    while (lo + 8 <= n && std::memcmp(a + lo, b + lo, 8) == 0) lo += 8;
    while (lo < n && a[lo] == b[lo]) ++lo;
    if (lo == n) return false;
    size_t hi = n;
    while (hi >= lo + 8 && std::memcmp(a + hi - 8, b + hi - 8, 8) == 0) hi -= 8;
    while (a[hi - 1] == b[hi - 1]) --hi;
    *first = lo;
    *last = hi - 1;
    return true;
}

// Presents every line as it stands (show_all), then keeps the copy of them: the copy is made
// after the picture has gone to the window, not before it. Lock held.
void present_all_lines(DisplaySession& st) {
    auto& dirty = screen->dirty_rows;
    const size_t pitch = static_cast<size_t>(screen->pitch);
    const int32_t lines = static_cast<int32_t>(dirty.size()), scale = screen->line_scale;
    std::fill(dirty.begin(), dirty.end(), 0);
    st.show_all = false;
    st.bands.assign(1, RowBand{0, lines - 1, 0, screen->width - 1});
    st.driver->present(st.bands.data(), 1);
    st.rows_this_tick += lines;
    st.shown.resize(dirty.size() * pitch);
    for (int32_t y = 0; y < lines; ++y)
        std::memcpy(st.shown.data() + static_cast<size_t>(y) * pitch,
                    screen->visible_page + static_cast<size_t>(y / scale) * pitch, pitch);
}

// Presents the dirty lines that changed since they were last shown, each band with the
// columns that changed in any of its lines. Lock held.
void present_dirty_rows(DisplaySession& st) {
    const bool visible = !st.full_screen || st.window_active;
    if (!visible || !screen) return;
    auto& dirty = screen->dirty_rows;
    const size_t pitch = static_cast<size_t>(screen->pitch);
    const int32_t lines = static_cast<int32_t>(dirty.size()), scale = screen->line_scale;
    if (st.shown.size() != dirty.size() * pitch) st.show_all = true;
    // The marks are one per framebuffer row; row r is shown on lines r x line_scale onwards.
    const auto marks_end = dirty.begin() + lines / scale;
    if (!st.show_all && std::find_if(dirty.begin(), marks_end, [](uint8_t m) { return m != 0; }) == marks_end)
        return;  // nothing drawn since the last tick: the common case between frames
    if (screen->last_mark_ns != 0) st.since_drawn_ns = now_ns() - screen->last_mark_ns;
    if (st.show_all) {
        present_all_lines(st);
        return;
    }
    st.bands.clear();
    const size_t bytes_per_pixel = static_cast<size_t>(std::max(screen->bytes_per_pixel, 1));
    const int32_t last_column = screen->width - 1;
    for (int32_t r = 0; r < lines / scale; ++r) {
        if (!dirty[static_cast<size_t>(r)]) continue;
        const uint8_t* row = screen->visible_page + static_cast<size_t>(r) * pitch;
        for (int32_t y = r * scale; y < (r + 1) * scale; ++y) {
            uint8_t* copy = st.shown.data() + static_cast<size_t>(y) * pitch;
            size_t first_byte = 0, last_byte = pitch - 1;
            if (!changed_span(row, copy, pitch, &first_byte, &last_byte)) continue;
            std::memcpy(copy + first_byte, row + first_byte, last_byte - first_byte + 1);
            const int32_t left = static_cast<int32_t>(first_byte / bytes_per_pixel);
            const int32_t right = std::min(static_cast<int32_t>(last_byte / bytes_per_pixel), last_column);
            if (!st.bands.empty() && st.bands.back().last == y - 1) {
                RowBand& b = st.bands.back();
                b.last = y;
                b.left = std::min(b.left, left);
                b.right = std::max(b.right, right);
            } else {
                st.bands.push_back({y, y, left, right});
            }
        }
    }
    std::fill(dirty.begin(), dirty.end(), 0);
    if (st.bands.empty()) return;
    st.driver->present(st.bands.data(), static_cast<int32_t>(st.bands.size()));
    for (const RowBand& b : st.bands) st.rows_this_tick += b.last - b.first + 1;
}

// One tick's work: the dirty rows presented and the window's events handled, in one hold of
// the screen lock.
// `record`: the display thread's own ticks are logged, not those run by display_thread_tick.
void tick(bool record) {
    DisplaySession& st = display.session;
    const bool logging = record && st.tick_log.taking();
    const bool cpu = logging && st.tick_log.with_cpu;
    TickRecord r{};
    int64_t cpu_before = 0;
    if (logging) {
        // The CPU clock is read outside the times of the work, so that its cost (a system
        // call) is not taken for the work's.
        if (cpu) cpu_before = system_thread_cpu_ns();
        r.woke = now_ns();
    }
    // The hold is counted as display_lock counts it, so that display_connection_lost can
    // give it back from inside the back end.
    display.tick_waiting.store(true, std::memory_order_release);
    display.screen_mutex.lock();
    ++holds_on_this_thread;
    if (logging) r.locked = now_ns();
    st.rows_this_tick = 0;
    present_dirty_rows(st);
    if (logging) r.presented = now_ns();
    r.rows = st.rows_this_tick;
    st.driver->pump();
    --holds_on_this_thread;
    display.tick_waiting.store(false, std::memory_order_release);
    display.screen_mutex.unlock();
    if (!logging) return;
    r.unlocked = now_ns();
    if (cpu) r.work_cpu = system_thread_cpu_ns() - cpu_before;
    st.tick_log.add(r);
}

// Sleeps until `when`; false when a stop was requested. The sleep is the system's plain
// one, as an idle loop's is, and a stop request is seen when it ends, at most one tick late:
// a timed wait on the condition variable would wake for it at once, but it relocks its
// mutex as contended, so that every tick's unlock is one more system call.
bool sleep_until(std::chrono::steady_clock::time_point when) {
    std::this_thread::sleep_until(when);
    std::lock_guard<std::mutex> g(display.state_mutex);
    return !display.stop_requested;
}

// Waits until the program has drawn its first picture: until it first asks for input, and
// at most one tick period, so that the first tick presents that picture rather than the
// black of a screen not yet drawn on, and presents it as soon as it is there. False when a
// stop was requested meanwhile.
bool wait_for_first_picture() {
    std::unique_lock<std::mutex> g(display.state_mutex);
    display.state_changed.wait_until(g, std::chrono::steady_clock::now() + tick_period,
                                     [] { return display.stop_requested || display.input_asked; });
    display.first_tick_pending.store(false, std::memory_order_relaxed);
    return !display.stop_requested;
}

void run(const DisplayDriver* d) {
    const bool made = d->create();
    if (made) {
        std::lock_guard<std::recursive_mutex> lock(display.screen_mutex);
        display.session.window_active = true;
    }
    {
        std::lock_guard<std::mutex> g(display.state_mutex);
        display.start_result = made ? 1 : -1;
    }
    display.state_changed.notify_all();
    if (!made) {
        d->destroy();  // what a half-made window holds is released on its own thread
        return;
    }
    system_precise_wakeups();
    if (!wait_for_first_picture()) {
        d->destroy();
        return;
    }
    // Ticks keep to start + k x period, so that neither a tick's work nor a late wake-up
    // stretches the period; after a stall (the machine suspended, the thread starved) the
    // missed ticks are skipped rather than run back to back. While the program draws on a
    // clock of its own, start moves by small steps, so that its drawing lands in the middle
    // of the period before each tick rather than next to one (tick_phase.h).
    auto start = std::chrono::steady_clock::now();
    int64_t k = 0;
    for (;;) {
        DisplaySession& st = display.session;
        st.since_drawn_ns = -1;
        tick(true);
        if (d->between_ticks) d->between_ticks();
        {
            std::lock_guard<std::mutex> g(display.state_mutex);
            ++display.ticks_done;
        }
        display.state_changed.notify_all();
        const bool followed = display.program_waited_for_tick.exchange(false);
        if (!followed && st.since_drawn_ns >= 0)
            start += tick_phase_shift(std::chrono::nanoseconds(st.since_drawn_ns), tick_period);
        // Tick k + 1 is next, or the latest one already due when more than one is.
        const int64_t due = (std::chrono::steady_clock::now() - start) / tick_period;
        k = std::max(k + 1, due);
        if (!sleep_until(start + k * tick_period)) break;
    }
    d->destroy();
    display.session.tick_log.write();
}

}  // namespace

int32_t display_open(const DisplayDriver& driver, int32_t flags) {
    display_close();
    {
        // No thread runs: the session is made whole here, before the next one starts. Its
        // first tick presents the whole picture: black, or whatever was drawn before it.
        std::lock_guard<std::recursive_mutex> lock(display.screen_mutex);
        DisplaySession st;
        st.driver = &driver;
        st.full_screen = (flags & 1) != 0;
        st.tick_log.open();
        display.session = std::move(st);
    }
    {
        std::lock_guard<std::mutex> g(display.state_mutex);
        display.stop_requested = false;
        display.start_result = 0;
        display.input_asked = false;
        display.first_tick_pending.store(true, std::memory_order_relaxed);
    }
    display.thread = std::thread(run, &driver);
    std::unique_lock<std::mutex> g(display.state_mutex);
    display.state_changed.wait(g, [] { return display.start_result != 0 || display.lost; });
    if (display.lost) {
        // Lost while the window was being made: the program ends here, as at any hold.
        g.unlock();
        display_lock();
        display_unlock();
        return -1;
    }
    if (display.start_result < 0) {
        g.unlock();
        display.thread.join();
        return -1;
    }
    return 0;
}

void display_close() {
    if (!display.thread.joinable()) return;
    if (display.lost) {
        // The thread never comes back from the back end; the program is ending.
        display.thread.detach();
        return;
    }
    {
        std::lock_guard<std::mutex> g(display.state_mutex);
        display.stop_requested = true;
    }
    display.state_changed.notify_all();
    display.thread.join();
    std::lock_guard<std::recursive_mutex> lock(display.screen_mutex);
    display.session = DisplaySession{};
}

void display_thread_tick() {
    if (display.thread.joinable()) tick(false);
}

void display_thread_wait_vsync() {
    display.program_waited_for_tick.store(true);
    std::unique_lock<std::mutex> g(display.state_mutex);
    const uint64_t seen = display.ticks_done;
    display.state_changed.wait_for(g, std::chrono::milliseconds(16),
                                   [seen] { return display.ticks_done != seen || !display.thread.joinable() || display.lost; });
}

void display_thread_wait_ticks(int32_t n) {
    display.program_waited_for_tick.store(true);
    std::unique_lock<std::mutex> g(display.state_mutex);
    // The tick that is running now may have started before the caller's request, so one
    // more whole tick is waited for.
    const uint64_t target = display.ticks_done + static_cast<uint64_t>(n) + 1;
    display.state_changed.wait(g, [target] {
        return display.ticks_done >= target || display.stop_requested || !display.thread.joinable() || display.lost;
    });
}

void display_input_asked() {
    if (!display.first_tick_pending.load(std::memory_order_relaxed)) return;
    {
        std::lock_guard<std::mutex> g(display.state_mutex);
        display.input_asked = true;
    }
    display.state_changed.notify_all();
}

void display_show_all_again() {
    display.session.show_all = true;
    screen_mark_all_dirty();
}

void display_lock() {
    if (holds_on_this_thread == 0)
        while (display.tick_waiting.load(std::memory_order_acquire)) std::this_thread::yield();
    display.screen_mutex.lock();
    ++holds_on_this_thread;
    if (display.lost.load(std::memory_order_acquire) && !display.ending.exchange(true)) {
        // The program ends through its normal end: its end handlers run (they close the
        // screen), then it exits with status 1.
        std::fprintf(stderr, "pellix: %s\n", display.lost_why.c_str());
        program_end(1);
    }
}

void display_unlock() {
    --holds_on_this_thread;
    display.screen_mutex.unlock();
}

bool display_window_active() { return display.session.window_active; }
bool display_full_screen() { return display.session.full_screen; }

void input_focus(bool active) {
    display.session.window_active = active;
    mouse_forget();
    display_show_all_again();
}

void input_maximise() {
    if (display.session.window_active && !display.session.full_screen) input_toggle_full_screen();
}

void input_toggle_full_screen() {
    DisplaySession& st = display.session;
    if (!st.window_active || !st.driver || !st.driver->switch_form) return;
    const bool wanted = !st.full_screen;
    if (st.driver->switch_form(wanted)) {
        st.full_screen = wanted;
    } else {
        st.driver->switch_form(!wanted);  // a failed switch gives the window back its old form
    }
    display_show_all_again();
    st.window_active = true;
}

void display_connection_lost(const char* why) {
    display.lost_why = why;
    // Whatever holds of the screen lock this thread has (the tick's) are given back, so that
    // the program thread can take it and end.
    display.tick_waiting.store(false, std::memory_order_release);
    while (holds_on_this_thread > 0) {
        --holds_on_this_thread;
        display.screen_mutex.unlock();
    }
    {
        std::lock_guard<std::mutex> g(display.state_mutex);
        display.lost.store(true, std::memory_order_release);
    }
    display.state_changed.notify_all();
    std::unique_lock<std::mutex> g(display.state_mutex);
    for (;;) display.state_changed.wait(g);
}
