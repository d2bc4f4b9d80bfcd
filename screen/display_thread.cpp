// The display thread shared by the back ends: it makes the window on its own thread, then
// every 10 ms presents the dirty rows and handles the window's events inside the screen lock.
#include "screen/screen_internal.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
// The hooks of the running thread, for display_thread_tick; set before the thread starts.
DisplayHooks running_hooks{};

// Tick timing for benchmarks: when PELLIX_TICK_LOG names a file at open, the display thread
// keeps, for every tick, when it woke, took the lock, finished presenting and let the lock go
// (steady-clock nanoseconds, comparable across processes), the rows it handed to the back end
// and its own CPU time so far, and writes them to that file when it stops. Kept in memory
// while running so that the record costs no system call inside a tick.
struct TickRecord {
    int64_t woke, locked, presented, unlocked, cpu;
    int32_t rows;
};
std::string tick_log_path;
std::vector<TickRecord> tick_log;
constexpr size_t tick_log_capacity = 1 << 17;  // about 22 minutes of ticks
int32_t rows_this_tick = 0;

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

int64_t thread_cpu_ns() {
#ifdef CLOCK_THREAD_CPUTIME_ID
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) == 0) return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
#endif
    return 0;
}

void tick_log_write() {
    if (tick_log_path.empty()) return;
    if (std::FILE* f = std::fopen(tick_log_path.c_str(), "w")) {
        std::fprintf(f, "woke_ns locked_ns presented_ns unlocked_ns cpu_ns rows\n");
        for (const TickRecord& r : tick_log)
            std::fprintf(f, "%lld %lld %lld %lld %lld %d\n", static_cast<long long>(r.woke),
                         static_cast<long long>(r.locked), static_cast<long long>(r.presented),
                         static_cast<long long>(r.unlocked), static_cast<long long>(r.cpu), r.rows);
        std::fclose(f);
    }
    tick_log.clear();
}

void present_dirty_rows(const DisplayHooks& hooks) {
    const bool shown = !full_screen || window_active;
    if (!shown || !screen) return;
    const auto& dirty = screen->dirty_rows;
    int32_t first = -1, last = -1;
    for (int32_t y = 0, n = static_cast<int32_t>(dirty.size()); y < n; ++y) {
        if (dirty[y]) {
            if (first < 0) first = y;
            last = y;
        }
    }
    if (first < 0) return;
    hooks.present(first, last);
    rows_this_tick += last - first + 1;
    std::fill(screen->dirty_rows.begin(), screen->dirty_rows.end(), 0);
}

// One tick's work: the dirty rows presented and the window's events handled, in one hold of
// the screen lock.
// `record`: the display thread's own ticks are logged, not those run by display_thread_tick.
void tick(const DisplayHooks& hooks, bool record) {
    const bool logging = record && !tick_log_path.empty() && tick_log.size() < tick_log_capacity;
    TickRecord r{};
    if (logging) r.woke = now_ns();
    {
        std::lock_guard<std::recursive_mutex> lock(screen_mutex);
        if (logging) r.locked = now_ns();
        rows_this_tick = 0;
        present_dirty_rows(hooks);
        if (logging) r.presented = now_ns();
        r.rows = rows_this_tick;
        hooks.pump();
    }
    if (!logging) return;
    r.unlocked = now_ns();
    r.cpu = thread_cpu_ns();
    tick_log.push_back(r);
}

void run(DisplayHooks hooks) {
    bool made = hooks.create();
    {
        std::lock_guard<std::mutex> g(state_mutex);
        start_result = made ? 1 : -1;
    }
    state_changed.notify_all();
    if (!made) {
        hooks.destroy();  // what a half-made window holds is released on its own thread
        return;
    }
    for (;;) {
        tick(hooks, true);
        {
            std::unique_lock<std::mutex> g(state_mutex);
            ++ticks_done;
            state_changed.notify_all();
            if (state_changed.wait_for(g, std::chrono::milliseconds(10), [] { return stop_requested; }))
                break;
        }
    }
    hooks.destroy();
    tick_log_write();
}

}  // namespace

int32_t display_thread_start(const DisplayHooks& hooks) {
    display_thread_stop();
    {
        std::lock_guard<std::mutex> g(state_mutex);
        stop_requested = false;
        start_result = 0;
    }
    running_hooks = hooks;
    const char* log = std::getenv("PELLIX_TICK_LOG");
    tick_log_path = log ? log : "";
    tick_log.clear();
    if (!tick_log_path.empty()) tick_log.reserve(tick_log_capacity);
    display = std::thread(run, hooks);
    std::unique_lock<std::mutex> g(state_mutex);
    state_changed.wait(g, [] { return start_result != 0; });
    if (start_result < 0) {
        g.unlock();
        display.join();
        return -1;
    }
    return 0;
}

void display_thread_stop() {
    if (!display.joinable()) return;
    {
        std::lock_guard<std::mutex> g(state_mutex);
        stop_requested = true;
    }
    state_changed.notify_all();
    display.join();
}

void display_thread_tick() {
    if (display.joinable()) tick(running_hooks, false);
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
