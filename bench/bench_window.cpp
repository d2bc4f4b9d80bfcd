// The real SDL back end in a private Xvfb, next to plain SDL programs (ref_sdl) run in the
// same server and the same run:
//   start-up   exec to the menu on screen, against a program that shows one BMP
//   menu       display ticks (median, 99th percentile, longest interval) and the CPU of the
//              display side (every thread but the program thread) while the menu loop spins
//   play       the same during a life without kicks, and which of the ball's drawn rows
//              reached the screen
//   present    the cost of a tick presenting 400, 46 and no changed rows, against SDL's
//              window surface and its renderer presenting the same rows; and the same ticks
//              in a window scaled by 2 (PELLIX_SCALE=2), each pixel a 2 x 2 block
// What is on screen is read from the server's own framebuffer (Xvfb -fbdir), a file this
// program maps and polls without asking the server; the game's ticks come from the log its
// display thread writes when PELLIX_TICK_LOG names a file. CPU times are the kernel's per
// thread (/proc/PID/task/*/schedstat).
//
//   pellix_bench_window [RUNS]      prints the figures and the goals; exits 1 when one is missed
// Run from the folder that holds the pellix binary and the four pictures (PELLIX_RUN_DIR);
// ref_sdl is looked for beside this program.
#include "game/play.h"
#include "screen/drivers/back_end.h"
#include "tests/e2e/harness.h"

#include <X11/keysym.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using e2e::milliseconds;
using e2e::Picture;
using e2e::Rect;

constexpr int32_t screen_w = 640, screen_h = 400;

double seconds_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}
int64_t ns_of(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5))];
}
double median(const std::vector<double>& v) { return quantile(v, 0.5); }
double largest(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// ---------------------------------------------------------------- the server's screen file

// Xvfb's screen as it keeps it: an XWD file, mapped read-only. Pixels are 32-bit words of a
// depth-24 TrueColor visual, 0x00RRGGBB.
class ScreenFile {
public:
    bool open(const std::string& dir) {
        const std::string path = dir + "/Xvfb_screen0";
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) return false;
        struct stat st {};
        fstat(fd, &st);
        size_ = static_cast<size_t>(st.st_size);
        void* p = mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        if (p == MAP_FAILED) return false;
        base_ = static_cast<const uint8_t*>(p);
        auto field = [this](int i) {
            const uint8_t* b = base_ + 4 * i;
            return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
        };
        // XWD header: header size, version, format, depth, width, height, x offset, byte
        // order, bitmap unit, bit order, pad, bits per pixel, bytes per line, ..., colours.
        const uint32_t header = field(0), bits = field(11), ncolours = field(19);
        width_ = static_cast<int32_t>(field(4));
        height_ = static_cast<int32_t>(field(5));
        stride_ = field(12);
        pixels_ = base_ + header + ncolours * 12;
        return bits == 32 && pixels_ + size_t{stride_} * static_cast<size_t>(height_) <= base_ + size_;
    }
    ~ScreenFile() {
        if (base_) munmap(const_cast<uint8_t*>(base_), size_);
    }
    uint32_t at(int32_t x, int32_t y) const {
        uint32_t v;
        std::memcpy(&v, pixels_ + size_t{stride_} * static_cast<size_t>(y) + size_t(x) * 4, 4);
        return v & 0xFFFFFF;
    }
    bool shows(const Rect& r, const Picture& p) const {
        for (int32_t y = 0; y < p.height; ++y)
            for (int32_t x = 0; x < p.width; ++x)
                if (at(r.x + x, r.y + y) != p.at(x, y)) return false;
        return true;
    }
    // A hash of columns x0..x0+w-1 of the window's rows y0..y1.
    uint64_t hash(const Rect& r, int32_t x0, int32_t w, int32_t y0, int32_t y1) const {
        uint64_t h = 1469598103934665603ull;
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x < x0 + w; ++x) h = (h ^ at(r.x + x, r.y + y)) * 1099511628211ull;
        return h;
    }

private:
    const uint8_t* base_ = nullptr;
    size_t size_ = 0;
    const uint8_t* pixels_ = nullptr;
    int32_t width_ = 0, height_ = 0;
    uint32_t stride_ = 0;
};

uint64_t picture_hash(const Picture& p, int32_t x0, int32_t w, int32_t y0, int32_t y1) {
    uint64_t h = 1469598103934665603ull;
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x < x0 + w; ++x) h = (h ^ p.at(x, y)) * 1099511628211ull;
    return h;
}

// Polls until the window rectangle shows the picture; the moment it was first seen.
std::optional<Clock::time_point> wait_until_shown(const ScreenFile& fb, const Rect& r, const Picture& p,
                                                  milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto t = Clock::now();
        if (fb.shows(r, p)) return t;
        if (t >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// ---------------------------------------------------------------- CPU of a process's threads

// Nanoseconds on a CPU so far, by thread id.
std::map<long, uint64_t> thread_cpu(pid_t pid) {
    std::map<long, uint64_t> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(dir + "/" + e->d_name + "/schedstat");
        uint64_t ns = 0;
        if (in >> ns) out[std::atol(e->d_name)] = ns;
    }
    closedir(d);
    return out;
}

// CPU of every thread but the program thread (whose id is the process id) between two
// snapshots, as a share of one core over `seconds`.
double display_side_share(pid_t pid, const std::map<long, uint64_t>& a, const std::map<long, uint64_t>& b,
                          double seconds) {
    uint64_t ns = 0;
    for (const auto& [tid, t] : b) {
        if (tid == pid) continue;
        auto it = a.find(tid);
        ns += t - (it == a.end() ? 0 : it->second);
    }
    return static_cast<double>(ns) / 1e9 / seconds;
}

// Nanoseconds on a CPU so far of the game's display side (every thread but the program
// thread, whose work is the same whatever presents) and the X server together.
uint64_t whole_cpu(pid_t game, pid_t server) {
    uint64_t ns = 0;
    for (pid_t p : {game, server})
        for (const auto& [tid, t] : thread_cpu(p))
            if (tid != game) ns += t;
    return ns;
}

// ---------------------------------------------------------------- the display thread's log

struct Tick {
    int64_t woke, locked, presented, unlocked, work_cpu;
    int32_t rows;
};

std::vector<Tick> read_tick_log(const std::string& path) {
    std::vector<Tick> ticks;
    std::ifstream in(path);
    std::string header;
    std::getline(in, header);
    Tick t{};
    while (in >> t.woke >> t.locked >> t.presented >> t.unlocked >> t.work_cpu >> t.rows) ticks.push_back(t);
    return ticks;
}

struct TickFigures {
    size_t ticks = 0;
    double median_ms = 0, p99_ms = 0, max_ms = 0, p99_lock_wait_ms = 0, max_lock_wait_ms = 0, median_rows = 0;
};

// The intervals between the starts of the ticks' work (when they had the lock) inside [from, to].
TickFigures tick_figures(const std::vector<Tick>& log, Clock::time_point from, Clock::time_point to) {
    std::vector<double> intervals, rows, waits;
    TickFigures f;
    const Tick* last = nullptr;
    for (const Tick& t : log) {
        if (t.locked < ns_of(from) || t.locked > ns_of(to)) continue;
        if (last) intervals.push_back(static_cast<double>(t.locked - last->locked) / 1e6);
        waits.push_back(static_cast<double>(t.locked - t.woke) / 1e6);
        rows.push_back(t.rows);
        last = &t;
        ++f.ticks;
    }
    f.median_ms = median(intervals);
    f.p99_ms = quantile(intervals, 0.99);
    f.max_ms = largest(intervals);
    f.median_rows = median(rows);
    f.p99_lock_wait_ms = quantile(waits, 0.99);
    f.max_lock_wait_ms = largest(waits);
    return f;
}

// ---------------------------------------------------------------- the game's ball in a life

// The ball's drawn rows, frame by frame, in a life without kicks; the rows repeat where the
// ball's position rounds to the same pixel.
std::vector<int32_t> drawn_rows_of_a_life() {
    PlayState s;
    s.ball_x = play_rules::start_x;
    s.ball_y = play_rules::start_y;
    std::vector<int32_t> rows;
    const MouseSample none{};
    while (play_step(s, none) == FrameOutcome::Continue) rows.push_back(float_to_pixel(s.ball_y));
    return rows;
}

// The changes of the drawn row from the start row on: the positions the player should see.
std::vector<int32_t> row_changes(const std::vector<int32_t>& rows, int32_t start) {
    std::vector<int32_t> changes;
    int32_t at = start;
    for (int32_t r : rows)
        if (r != at) changes.push_back(at = r);
    return changes;
}

// How many of `expected`, in order, appear in `seen` (both without repeats in a row): a
// greedy match of a subsequence.
size_t matched_in_order(const std::vector<int32_t>& expected, const std::vector<int32_t>& seen) {
    size_t n = 0, j = 0;
    for (int32_t e : expected) {
        if (j < seen.size() && seen[j] == e) {
            ++n;
            ++j;
        }
    }
    return n;
}

// ---------------------------------------------------------------- runs

struct Env {
    e2e::Xvfb* server;
    ScreenFile* fb;
    std::string temp;
    std::string ref_sdl;
    Rect window{};  // where a centred 640 x 400 window lands on this server
};

// Which program a start-up run starts.
enum class Starter { Pellix, Sdl, SdlNative };

std::optional<double> startup_ms(Env& env, Starter who, const Picture& menu) {
    e2e::GameOptions o;
    if (who != Starter::Pellix) o.command = {env.ref_sdl, "show", e2e::asset_path("Menu.bmp")};
    if (who == Starter::SdlNative) o.env = {{"SDL_FRAMEBUFFER_ACCELERATION", "0"}};
    e2e::Game g(env.server, o);
    if (!g.started()) return std::nullopt;
    const auto shown = wait_until_shown(*env.fb, env.window, menu, milliseconds(10000));
    g.kill();
    // The window gone before the next run starts.
    const auto deadline = Clock::now() + milliseconds(2000);
    while (env.fb->shows(env.window, menu) && Clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(2));
    if (!shown) return std::nullopt;
    return seconds_between(g.started_at(), *shown) * 1e3;
}

struct GameRun {
    TickFigures menu, play;
    double menu_cpu = 0, play_cpu = 0;
    // The display side and the X server together, as a share of one core.
    double menu_whole = 0, play_whole = 0;
    double click_ms = 0;  // a click on the quiet menu's play button to the court on screen
    size_t positions_expected = 0, positions_seen = 0;
    bool ok = false;
};

GameRun game_run(Env& env, int index, const Picture& menu, const Picture& court,
                 const std::unordered_map<uint64_t, int32_t>& strips, const std::vector<int32_t>& changes) {
    GameRun out;
    const std::string log = env.temp + "/ticks-" + std::to_string(index) + ".txt";
    e2e::GameOptions o;
    o.env = {{"PELLIX_TICK_LOG", log}};
    e2e::Game g(env.server, o);
    if (!g.started()) return out;
    const e2e::WindowId w = env.server->wait_for_window(g.pid(), e2e::pellix_window_title);
    if (!w || !wait_until_shown(*env.fb, env.window, menu, milliseconds(10000)) || !env.server->ensure_focus(w)) {
        std::fprintf(stderr, "  the game's menu did not show\n");
        return out;
    }
    const Rect placed = env.server->client_rect(w);
    if (placed.x != env.window.x || placed.y != env.window.y)
        std::fprintf(stderr, "  the window is at %d,%d, not %d,%d\n", placed.x, placed.y, env.window.x, env.window.y);
    std::this_thread::sleep_for(milliseconds(300));
    const pid_t pid = g.pid();
    const auto menu_from = Clock::now();
    const pid_t server = env.server->server_pid();
    const auto cpu_a = thread_cpu(pid);
    const uint64_t whole_a = whole_cpu(pid, server);
    std::this_thread::sleep_for(milliseconds(3000));
    const auto cpu_b = thread_cpu(pid);
    const uint64_t whole_b = whole_cpu(pid, server);
    const auto menu_to = Clock::now();
    out.menu_cpu = display_side_share(pid, cpu_a, cpu_b, seconds_between(menu_from, menu_to));
    out.menu_whole = static_cast<double>(whole_b - whole_a) / 1e9 / seconds_between(menu_from, menu_to);

    // The menu has been quiet for seconds: the click must still reach the game at its next
    // tick, and the court the screen at the tick after it is drawn.
    env.server->move_pointer(w, 326, 186);
    const auto click_at = Clock::now();
    env.server->button_down(1);
    const auto court_at = wait_until_shown(*env.fb, env.window, court, milliseconds(5000));
    env.server->button_up(1);
    const bool in_play = court_at.has_value();
    if (in_play) out.click_ms = seconds_between(click_at, *court_at) * 1e3;
    if (!in_play) {
        std::fprintf(stderr, "  the court did not show\n");
        return out;
    }
    std::this_thread::sleep_for(milliseconds(200));

    // The ball's column of the window, polled while the life runs: each picture of it that
    // shows the court with the ball at one of its rows counts as that row seen.
    std::vector<int32_t> seen;
    std::atomic<bool> polling{true};
    std::thread poller([&] {
        while (polling.load()) {
            auto it = strips.find(env.fb->hash(env.window, 292, 46, 16, screen_h - 1));
            if (it != strips.end() && (seen.empty() || seen.back() != it->second)) seen.push_back(it->second);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    env.server->key(XK_space);
    const auto key_at = Clock::now();
    std::this_thread::sleep_until(key_at + milliseconds(300));
    const auto play_from = Clock::now();
    const auto cpu_c = thread_cpu(pid);
    const uint64_t whole_c = whole_cpu(pid, server);
    std::this_thread::sleep_until(key_at + milliseconds(2200));
    const auto cpu_d = thread_cpu(pid);
    const uint64_t whole_d = whole_cpu(pid, server);
    const auto play_to = Clock::now();
    out.play_cpu = display_side_share(pid, cpu_c, cpu_d, seconds_between(play_from, play_to));
    out.play_whole = static_cast<double>(whole_d - whole_c) / 1e9 / seconds_between(play_from, play_to);
    std::this_thread::sleep_until(key_at + milliseconds(3000));
    polling = false;
    poller.join();

    env.server->send_close_request(w);
    if (!g.wait_exit(milliseconds(5000))) {
        std::fprintf(stderr, "  the game did not end on the close request\n");
        return out;
    }
    const std::vector<Tick> ticks = read_tick_log(log);
    out.menu = tick_figures(ticks, menu_from, menu_to);
    out.play = tick_figures(ticks, play_from, play_to);
    // The first life's start row is on screen before the key; it is not a change.
    if (!seen.empty() && seen.front() == static_cast<int32_t>(play_rules::start_y)) seen.erase(seen.begin());
    out.positions_expected = changes.size();
    out.positions_seen = matched_in_order(changes, seen);
    out.ok = !ticks.empty();
    if (!out.ok) std::fprintf(stderr, "  the game wrote no tick log: build it with -DPELLIX_TICK_LOG=ON\n");
    return out;
}

// ---------------------------------------------------------------- present costs

struct PresentCase {
    int32_t rows = 0;
    double cpu_us = 0, wall_us = 0;
    // The game's ticks only: the presenting alone (without the events), and the CPU time of
    // the work under the lock by the display thread's own clock.
    double present_us = -1, work_cpu_us = -1;
};

// The line "idle cpu_us" of the child's output: an idle display thread's CPU per tick; -1 if none.
double parse_idle(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string word;
        double us = 0;
        if (in >> word >> us && word == "idle") return us;
    }
    return -1;
}

// Lines "rows wall_us cpu_us [present_us work_cpu_us]" from the child's or ref_sdl's output.
std::vector<PresentCase> parse_cases(const std::string& text) {
    std::vector<PresentCase> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        PresentCase c;
        if (!(in >> c.rows >> c.wall_us >> c.cpu_us)) continue;
        in >> c.present_us >> c.work_cpu_us;
        out.push_back(c);
    }
    return out;
}

// Runs a command to its end on the server; what it printed.
std::string run_child(Env& env, std::vector<std::string> command,
                      std::vector<std::pair<std::string, std::optional<std::string>>> vars = {}) {
    e2e::GameOptions o;
    o.command = std::move(command);
    o.env = std::move(vars);
    e2e::Game g(env.server, o);
    if (!g.started() || !g.wait_exit(milliseconds(120000))) return "";
    const auto out = g.read_file("stdout.txt");
    return out ? std::string(out->begin(), out->end()) : "";
}

// The CPU that the display thread's schedule costs when its ticks have nothing to do, in
// microseconds per tick: the display thread itself, on the back end that presents into
// memory, so that it sleeps and wakes as it does with a window and wakes the program thread
// waiting for it, measured as the ticks above are. No tick's work can take this part of a
// tick's CPU away.
double idle_tick_cpu_us(int count) {
    const DisplayDriver* const list[] = {&headless_driver};
    screen_set_driver_list(list, 1);
    double result = -1;
    if (screen_set_mode(17, 32, 0, 0, 0) == 0) {
        for (int i = 0; i < 30; ++i) display_thread_wait_vsync();  // the first, full presents
        const auto from = Clock::now();
        const auto a = thread_cpu(getpid());
        for (int i = 0; i < count; ++i) display_thread_wait_vsync();
        const auto b = thread_cpu(getpid());
        const auto to = Clock::now();
        // The ticks keep to a fixed 10 ms schedule.
        const double seconds = seconds_between(from, to);
        result = display_side_share(getpid(), a, b, seconds) * 1e6 * 0.010;
        screen_close();
    }
    screen_set_driver_list(nullptr, 0);
    return result;
}

// In a child process: the screen opened on the SDL back end, then for 400, 46 and no rows,
// `count` ticks each of which presents those rows changed; prints per case the median wall
// time of the tick's work under the lock, the display side's mean CPU per tick, the median
// wall time of the presenting alone and the median CPU time of the work under the lock.
int present_child(const char* log_path, int count) {
    if (screen_set_mode(17, 32, 0, 0, 0) != 0) {
        std::fprintf(stderr, "no screen: %s\n", screen_open_error());
        return 2;
    }
    for (int i = 0; i < 30; ++i) display_thread_wait_vsync();
    struct Span {
        int32_t rows;
        Clock::time_point from, to;
        double cpu_share;
        size_t ticks;
    };
    std::vector<Span> spans;
    for (int32_t rows : {screen_h, 46, 0}) {
        const int32_t first = rows == screen_h ? 0 : 200;
        const auto from = Clock::now();
        const auto a = thread_cpu(getpid());
        for (int i = 0; i < count; ++i) {
            {
                ScreenLock lock;
                const uint32_t colour = 0x101010u * static_cast<uint32_t>(i % 8 + 1);
                for (int32_t y = first; y < first + rows; ++y)
                    for (int32_t x = 0; x < screen_w; ++x) pixel_write(screen->row_table[y], x, colour, 4);
                if (rows > 0) screen_mark_dirty(first, first + rows - 1);
            }
            display_thread_wait_vsync();
        }
        const auto b = thread_cpu(getpid());
        const auto to = Clock::now();
        spans.push_back({rows, from, to, display_side_share(getpid(), a, b, seconds_between(from, to)), 0});
    }
    screen_close();  // writes the log
    const std::vector<Tick> log = read_tick_log(log_path);
    unsetenv("PELLIX_TICK_LOG");  // the idle screen's ticks are not logged over it
    std::printf("idle %.2f\n", idle_tick_cpu_us(count));
    for (Span& s : spans) {
        std::vector<double> walls, presents, work_cpus;
        size_t ticks = 0;
        for (const Tick& t : log) {
            if (t.locked < ns_of(s.from) || t.locked > ns_of(s.to)) continue;
            ++ticks;
            if (t.rows != s.rows) continue;
            walls.push_back(static_cast<double>(t.unlocked - t.locked) / 1e3);
            presents.push_back(static_cast<double>(t.presented - t.locked) / 1e3);
            work_cpus.push_back(static_cast<double>(t.work_cpu) / 1e3);
        }
        const double cpu_per_tick = ticks ? s.cpu_share * seconds_between(s.from, s.to) * 1e6 / static_cast<double>(ticks) : 0;
        std::printf("%d %.2f %.2f %.2f %.2f\n", s.rows, median(walls), cpu_per_tick, median(presents), median(work_cpus));
    }
    return 0;
}

// ---------------------------------------------------------------- the report

int goals_met = 0, goals_missed = 0;

void verdict(bool ok, const std::string& goal) {
    std::printf("    goal %-52s %s\n", goal.c_str(), ok ? "PASS" : "FAIL");
    (ok ? goals_met : goals_missed)++;
}

void print_ticks(const char* what, const TickFigures& f) {
    std::printf("  %-6s %4zu ticks: interval median %.3f ms, p99 %.3f ms, max %.3f ms; lock wait p99 %.3f ms, max %.3f ms; median rows %.0f\n",
                what, f.ticks, f.median_ms, f.p99_ms, f.max_ms, f.p99_lock_wait_ms, f.max_lock_wait_ms, f.median_rows);
}

const PresentCase* find_case(const std::vector<PresentCase>& cases, int32_t rows) {
    for (const PresentCase& c : cases)
        if (c.rows == rows) return &c;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--present-child") return present_child(argv[2], std::atoi(argv[3]));
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    char temp[] = "/tmp/pellix-bench-window-XXXXXX";
    if (!mkdtemp(temp)) return 2;
    Env env;
    env.temp = temp;
    env.ref_sdl = (fs::canonical("/proc/self/exe").parent_path() / "ref_sdl").string();
    const std::string self = fs::canonical("/proc/self/exe").string();

    // What the window must show, drawn by the screen layer in this process.
    const Picture menu = e2e::expected_bmp("Menu.bmp");
    const Picture court = e2e::expected_court({{292, 96}}, 0, 3);
    const std::vector<int32_t> rows = drawn_rows_of_a_life();
    const std::vector<int32_t> changes = row_changes(rows, static_cast<int32_t>(play_rules::start_y));
    std::unordered_map<uint64_t, int32_t> strips;
    for (int32_t r : rows)
        if (!strips.count(r))
            strips[picture_hash(e2e::expected_court({{292, r}}, 0, 3), 292, 46, 16, screen_h - 1)] = r;

    e2e::XvfbOptions xo;
    xo.framebuffer_dir = env.temp;
    e2e::Xvfb server(xo);
    ScreenFile fb;
    if (!server.ok() || !fb.open(env.temp)) {
        std::fprintf(stderr, "pellix_bench_window: no X server: %s\n", server.error().c_str());
        return 2;
    }
    env.server = &server;
    env.fb = &fb;
    env.window = Rect{(server.width() - screen_w) / 2, (server.height() - screen_h) / 2, screen_w, screen_h};

    std::printf("The real back end in Xvfb (%d runs; load at start:", runs);
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        double l1 = 0, l5 = 0;
        if (std::fscanf(f, "%lf %lf", &l1, &l5) == 2) std::printf(" %.2f %.2f", l1, l5);
        std::fclose(f);
    }
    std::printf(")\n");

    std::vector<double> ours_start, ref_start, native_start;
    for (int i = 0; i < runs * 2 + 1; ++i) {
        if (auto t = startup_ms(env, Starter::Pellix, menu)) ours_start.push_back(*t);
        if (auto t = startup_ms(env, Starter::Sdl, menu)) ref_start.push_back(*t);
        if (auto t = startup_ms(env, Starter::SdlNative, menu)) native_start.push_back(*t);
    }
    std::vector<GameRun> game_runs;
    for (int i = 0; i < runs; ++i) {
        GameRun r = game_run(env, i, menu, court, strips, changes);
        if (r.ok) game_runs.push_back(r);
    }
    const std::string count = "200";
    const std::string present_out = run_child(env, {self, "--present-child", env.temp + "/present.txt", count},
                                              {{"PELLIX_DRIVER", "sdl"}, {"PELLIX_TICK_LOG", env.temp + "/present.txt"}});
    const auto ours_present = parse_cases(present_out);
    const double idle_us = parse_idle(present_out);
    const auto ours_accelerated = parse_cases(run_child(env, {self, "--present-child", env.temp + "/present-gl.txt", count},
                                                        {{"PELLIX_DRIVER", "sdl"}, {"PELLIX_TICK_LOG", env.temp + "/present-gl.txt"},
                                                         {"SDL_FRAMEBUFFER_ACCELERATION", "1"}}));
    const auto scaled_present = parse_cases(run_child(env, {self, "--present-child", env.temp + "/present-2.txt", count},
                                                      {{"PELLIX_DRIVER", "sdl"}, {"PELLIX_TICK_LOG", env.temp + "/present-2.txt"},
                                                       {"PELLIX_SCALE", "2"}}));
    const auto surface_present = parse_cases(run_child(env, {env.ref_sdl, "present", "surface", count}));
    const auto renderer_present = parse_cases(run_child(env, {env.ref_sdl, "present", "renderer", count}));
    std::istringstream surface_tick(run_child(env, {env.ref_sdl, "tick", "surface", "3"}));
    std::istringstream renderer_tick(run_child(env, {env.ref_sdl, "tick", "renderer", "3"}));

    std::printf("\nStart-up: exec to the menu on screen (%zu and %zu runs)\n", ours_start.size(), ref_start.size());
    if (!ours_start.empty() && !ref_start.empty()) {
        const double a = median(ours_start), b = median(ref_start);
        std::printf("  pellix median %.1f ms (min %.1f, max %.1f)  vs  SDL showing one BMP %.1f ms (min %.1f, max %.1f)  ratio %.3f\n",
                    a, *std::min_element(ours_start.begin(), ours_start.end()), largest(ours_start), b,
                    *std::min_element(ref_start.begin(), ref_start.end()), largest(ref_start), a / b);
        if (!native_start.empty())
            std::printf("  the same SDL program with SDL_FRAMEBUFFER_ACCELERATION=0: median %.1f ms (min %.1f, max %.1f)  ratio %.3f\n",
                        median(native_start), *std::min_element(native_start.begin(), native_start.end()),
                        largest(native_start), a / median(native_start));
        verdict(a <= 1.1 * b, "start-up at most 1.1x the plain SDL program's");
    } else {
        verdict(false, "start-up (not measured)");
    }

    std::printf("\nDisplay ticks, display-side CPU and frames shown (%zu runs of menu then play)\n", game_runs.size());
    for (const GameRun& r : game_runs) {
        print_ticks("menu", r.menu);
        print_ticks("play", r.play);
        std::printf("  display-side CPU: menu %.2f%%, play %.2f%% of a core; with the X server: menu %.2f%%, "
                    "play %.2f%%; ball rows shown %zu of %zu; click on the quiet menu to the court on screen %.1f ms\n",
                    100 * r.menu_cpu, 100 * r.play_cpu, 100 * r.menu_whole, 100 * r.play_whole, r.positions_seen,
                    r.positions_expected, r.click_ms);
    }
    double st_median = 0, st_p99 = 0, st_max = 0, st_cpu = 0;
    double rt_median = 0, rt_p99 = 0, rt_max = 0, rt_cpu = 0;
    if (surface_tick >> st_median >> st_p99 >> st_max >> st_cpu)
        std::printf("  SDL window surface, 46 rows every 10 ms: interval median %.3f ms, p99 %.3f ms, max %.3f ms, CPU %.2f%%\n",
                    st_median, st_p99, st_max, st_cpu);
    if (renderer_tick >> rt_median >> rt_p99 >> rt_max >> rt_cpu)
        std::printf("  SDL renderer, 46 rows every 10 ms:       interval median %.3f ms, p99 %.3f ms, max %.3f ms, CPU %.2f%%\n",
                    rt_median, rt_p99, rt_max, rt_cpu);
    if (!game_runs.empty()) {
        auto worst = [&](auto get) {
            double v = 0;
            for (const GameRun& r : game_runs) v = std::max(v, get(r));
            return v;
        };
        auto median_of = [&](auto get) {
            std::vector<double> v;
            for (const GameRun& r : game_runs) v.push_back(get(r));
            return median(v);
        };
        for (const char* phase : {"menu", "play"}) {
            const bool m = phase[0] == 'm';
            auto f = [m](const GameRun& r) { return m ? r.menu : r.play; };
            const double med = median_of([&](const GameRun& r) { return f(r).median_ms; });
            const double p99 = median_of([&](const GameRun& r) { return f(r).p99_ms; });
            const double mx = median_of([&](const GameRun& r) { return f(r).max_ms; });
            verdict(std::abs(med - 10.0) <= 0.1, std::string(phase) + " tick median within 0.1 ms of 10 ms");
            verdict(p99 < 11.0, std::string(phase) + " tick p99 under 11 ms");
            verdict(mx < 15.0, std::string(phase) + " tick max under 15 ms");
            const double cpu = median_of([&](const GameRun& r) { return m ? r.menu_cpu : r.play_cpu; });
            verdict(cpu <= 0.05, std::string(phase) + " display-side CPU at most 5% of a core");
        }
        const double missed = median_of([](const GameRun& r) {
            return static_cast<double>(r.positions_expected) - static_cast<double>(r.positions_seen);
        });
        std::printf("  drawn ball rows never presented: median %.0f, most %.0f of a life's %zu\n", missed,
                    worst([](const GameRun& r) {
                        return static_cast<double>(r.positions_expected) - static_cast<double>(r.positions_seen);
                    }),
                    game_runs.front().positions_expected);
        verdict(missed == 0, "every drawn ball row of a life reaches the screen");
        // A click must wait only for the next tick or two.
        const double click = median_of([](const GameRun& r) { return r.click_ms; });
        std::printf("  click on the quiet menu to the court on screen: median %.1f ms\n", click);
        verdict(click <= 30.0, "a click on a quiet menu shown within 30 ms");
    } else {
        verdict(false, "ticks, CPU and frames (not measured)");
    }

    std::printf("\nPresenting: one tick's cost by rows changed: the tick's work under the lock in wall time (of\n"
                "which the presenting) and in CPU time; the display side's CPU per tick, wake-up included\n");
    for (const PresentCase& c : ours_present)
        std::printf("  pellix        %3d rows: work %8.2f us wall (presenting %8.2f us), %8.2f us CPU;  per tick %8.2f us CPU\n",
                    c.rows, c.wall_us, c.present_us, c.work_cpu_us, c.cpu_us);
    for (const PresentCase& c : ours_accelerated)
        std::printf("  pellix, SDL_FRAMEBUFFER_ACCELERATION=1 %3d rows: work %8.2f us wall (presenting %8.2f us), %8.2f us CPU;  per tick %8.2f us CPU\n",
                    c.rows, c.wall_us, c.present_us, c.work_cpu_us, c.cpu_us);
    for (const PresentCase& c : scaled_present)
        std::printf("  pellix at k=2 %3d rows: work %8.2f us wall (presenting %8.2f us), %8.2f us CPU;  per tick %8.2f us CPU\n",
                    c.rows, c.wall_us, c.present_us, c.work_cpu_us, c.cpu_us);
    for (const PresentCase& c : surface_present)
        std::printf("  SDL surface   %3d rows: wall %8.2f us  CPU %8.2f us\n", c.rows, c.wall_us, c.cpu_us);
    for (const PresentCase& c : renderer_present)
        std::printf("  SDL renderer  %3d rows: wall %8.2f us  CPU %8.2f us\n", c.rows, c.wall_us, c.cpu_us);
    if (idle_us >= 0)
        std::printf("  the display thread with nothing to do, on a back end that presents into memory: %.2f us CPU per tick\n",
                    idle_us);
    const PresentCase* full = find_case(ours_present, screen_h);
    const PresentCase* band = find_case(ours_present, 46);
    const PresentCase* none = find_case(ours_present, 0);
    if (full && band && none && full->wall_us > 0 && full->work_cpu_us > 0) {
        std::printf("  pellix ratios to 400 rows: 46 rows %.3f of the work's wall time, %.3f of its CPU, %.3f of the CPU per tick;\n"
                    "                             nothing %.3f of the work's wall time, %.3f of its CPU, %.3f of the CPU per tick\n",
                    band->wall_us / full->wall_us, band->work_cpu_us / full->work_cpu_us, band->cpu_us / full->cpu_us,
                    none->wall_us / full->wall_us, none->work_cpu_us / full->work_cpu_us, none->cpu_us / full->cpu_us);
    }

    // What the window's factor costs: a 46-row tick in the 1280 x 800 window against the same
    // tick at 640 x 400 and against a 400-row tick at 1280 x 800. On record, no goal.
    const PresentCase* band_2 = find_case(scaled_present, 46);
    const PresentCase* full_2 = find_case(scaled_present, screen_h);
    if (band && band_2 && full_2 && band->wall_us > 0 && band->work_cpu_us > 0 && full_2->wall_us > 0 &&
        full_2->work_cpu_us > 0) {
        std::printf("  the factor's cost: 46 rows at k=2 are %.3f of 46 rows at k=1 in the work's wall time, %.3f in its CPU;\n"
                    "                     %.3f of 400 rows at k=2 in the work's wall time, %.3f in its CPU\n",
                    band_2->wall_us / band->wall_us, band_2->work_cpu_us / band->work_cpu_us,
                    band_2->wall_us / full_2->wall_us, band_2->work_cpu_us / full_2->work_cpu_us);
    } else {
        std::printf("  the factor's cost: not measured (no scaled ticks)\n");
    }

    std::printf("\nGoals met: %d of %d\n", goals_met, goals_met + goals_missed);
    std::error_code ec;
    fs::remove_all(env.temp, ec);
    return goals_missed == 0 ? 0 : 1;
}
