// The real SDL back end in private Xvfb servers of 24 and of 16 bits, next to plain SDL
// programs (ref_sdl) with the same SDL settings, run in the same server and the same run,
// the contenders alternating, each pinned with the X server to the same two cores:
//   start-up   exec to the menu on screen, against a program that shows one BMP
//   menu       display ticks (median, 99th percentile, longest interval) and the CPU of the
//              display side (every thread but the program thread) and of the X server while
//              the menu loop spins, first quiet, then with the pointer moving over it, and the
//              display side's requests to the server (its write calls) on those ticks
//   play       the same during a life without kicks, and which of the ball's drawn rows
//              reached the screen
//   the plain program: the game's menu and the same life drawn the usual way (ref_sdl game),
//              its whole CPU and the X server's measured in the same phases
//   present    the cost of a tick presenting 400 and 46 changed rows, 400 marked rows none of
//              which changed, and the real menu drawn again, against SDL's window surface
//              and its renderer presenting the same rows
//              and the same ticks in a window scaled by 2 (PELLIX_SCALE=2), each pixel a
//              2 x 2 block
// What is on screen is read from the server's own framebuffer (Xvfb -fbdir), a file this
// program maps and polls without asking the server; the game's ticks come from the log its
// display thread writes when PELLIX_TICK_LOG names a file. CPU times are the kernel's per
// thread (/proc/PID/task/*/schedstat).
//
//   pellix_bench_window [RUNS]      prints the figures and the goals; exits 1 when one is missed
// RUNS (default 9) is the number of game runs of each contender at each depth, and start-up
// is timed 2 x RUNS + 1 times for each. The CPU of either contender's idle menu differs by
// 20-30 % from one process to the next, as much as the 1.2 x bound: with medians of three
// runs, two runs of the same build side by side gave idle ratios of 0.87 and 1.64.
// Run from the folder that holds the pellix binary and the four pictures (PELLIX_RUN_DIR);
// ref_sdl is looked for beside this program.
#include "game/play.h"
#include "screen/drivers/back_end.h"
#include "tests/e2e/harness.h"

#include <X11/keysym.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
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
// depth-24 TrueColor visual, 0x00RRGGBB, or 16-bit words of a depth-16 one, which at()
// widens to 0x00RRGGBB as a screenshot does.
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
        // order, bitmap unit, bit order, pad, bits per pixel, bytes per line, visual class,
        // red, green and blue masks, bits per channel, colour map entries, colours.
        const uint32_t header = field(0), ncolours = field(19);
        bits_ = field(11);
        width_ = static_cast<int32_t>(field(4));
        height_ = static_cast<int32_t>(field(5));
        stride_ = field(12);
        masks_[0] = field(14);
        masks_[1] = field(15);
        masks_[2] = field(16);
        pixels_ = base_ + header + ncolours * 12;
        return (bits_ == 32 || bits_ == 16) && pixels_ + size_t{stride_} * static_cast<size_t>(height_) <= base_ + size_;
    }
    ~ScreenFile() {
        if (base_) munmap(const_cast<uint8_t*>(base_), size_);
    }
    uint32_t at(int32_t x, int32_t y) const {
        const uint8_t* p = pixels_ + size_t{stride_} * static_cast<size_t>(y);
        if (bits_ == 32) {
            uint32_t v;
            std::memcpy(&v, p + size_t(x) * 4, 4);
            return v & 0xFFFFFF;
        }
        uint16_t v;
        std::memcpy(&v, p + size_t(x) * 2, 2);
        return widen(v, masks_[0]) << 16 | widen(v, masks_[1]) << 8 | widen(v, masks_[2]);
    }
    int32_t depth() const { return bits_ == 32 ? 24 : 16; }
    // A picture as this screen shows it: each channel cut to the bits its mask keeps.
    Picture as_shown(const Picture& p) const {
        if (bits_ == 32) return p;
        Picture out = p;
        for (uint32_t& c : out.pixels) {
            uint32_t v = 0;
            for (int i = 0; i < 3; ++i) v |= narrow(c >> (16 - 8 * i) & 0xFF, masks_[i]);
            c = widen(v, masks_[0]) << 16 | widen(v, masks_[1]) << 8 | widen(v, masks_[2]);
        }
        return out;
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
    static int32_t low_bit(uint32_t mask) { return mask ? __builtin_ctz(mask) : 0; }
    // A channel's value under `mask` widened to 8 bits, as the X library's readers do.
    static uint32_t widen(uint32_t pixel, uint32_t mask) {
        if (!mask) return 0;
        const uint32_t max = mask >> low_bit(mask);
        const uint32_t v = (pixel & mask) >> low_bit(mask);
        return max == 255 ? v : v * 255 / max;
    }
    // An 8-bit channel value cut to the bits of `mask`, in place.
    static uint32_t narrow(uint32_t v8, uint32_t mask) {
        if (!mask) return 0;
        const int32_t width = __builtin_popcount(mask);
        return (width >= 8 ? v8 : v8 >> (8 - width)) << low_bit(mask) & mask;
    }
    const uint8_t* base_ = nullptr;
    size_t size_ = 0;
    const uint8_t* pixels_ = nullptr;
    int32_t width_ = 0, height_ = 0;
    uint32_t stride_ = 0, bits_ = 0;
    uint32_t masks_[3] = {};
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

// Nanoseconds on a CPU so far of a contender's display side and the X server together: for
// the game every thread but the program thread (whose work is the same whatever presents),
// for a plain program every thread (its one loop does all of it).
uint64_t whole_cpu(pid_t contender, pid_t server, bool has_program_thread) {
    uint64_t ns = 0;
    for (pid_t p : {contender, server})
        for (const auto& [tid, t] : thread_cpu(p))
            if (!(has_program_thread && tid == contender)) ns += t;
    return ns;
}

// Write calls so far of every thread of the game but the program thread: on the display
// thread these are its requests to the X server (a round trip starts with one).
uint64_t display_side_writes(pid_t pid) {
    uint64_t n = 0;
    for (const auto& [tid, ns] : thread_cpu(pid)) {
        if (tid == pid) continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/io");
        std::string key;
        uint64_t value = 0;
        while (in >> key >> value)
            if (key == "syscw:") n += value;
    }
    return n;
}

// ---------------------------------------------------------------- two cores

// The two cores everything measured runs on: the last two this process may use.
std::vector<int> two_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> all;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set)) all.push_back(c);
    if (all.size() > 2) all.erase(all.begin(), all.end() - 2);
    return all;
}

cpu_set_t set_of(const std::vector<int>& cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cores) CPU_SET(c, &set);
    return set;
}

// Every thread of a running process onto the cores.
void pin_process(pid_t pid, const std::vector<int>& cores) {
    const cpu_set_t set = set_of(cores);
    for (const auto& [tid, ns] : thread_cpu(pid)) sched_setaffinity(static_cast<pid_t>(tid), sizeof set, &set);
}

// While it lives, the calling thread runs on the cores, and so does every process it starts
// from its first instruction on; its own affinity comes back after.
class PinnedStart {
public:
    explicit PinnedStart(const std::vector<int>& cores) {
        sched_getaffinity(0, sizeof saved_, &saved_);
        const cpu_set_t set = set_of(cores);
        sched_setaffinity(0, sizeof set, &set);
    }
    ~PinnedStart() { sched_setaffinity(0, sizeof saved_, &saved_); }

private:
    cpu_set_t saved_;
};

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
    std::vector<int> cores;
    Rect window{};  // where a centred 640 x 400 window lands on this server
    // The ball's column as this server shows it, by hash: the drawn row it holds.
    std::unordered_map<uint64_t, int32_t> strips;
    // The plain program's game files (ref_sdl game), made once for both servers.
    std::vector<std::string> ref_game_files;
};

// Which program a run starts: the game, or the plain SDL program with the game's settings.
enum class Contender { Pellix, Plain };

// Starts a contender on the server, pinned with it to env.cores from its first instruction.
std::unique_ptr<e2e::Game> start(Env& env, e2e::GameOptions o) {
    PinnedStart pinned(env.cores);
    return std::make_unique<e2e::Game>(env.server, std::move(o));
}

std::optional<double> startup_ms(Env& env, Contender who, const Picture& menu) {
    e2e::GameOptions o;
    if (who == Contender::Plain) o.command = {env.ref_sdl, "show", e2e::asset_path("Menu.bmp")};
    std::unique_ptr<e2e::Game> g = start(env, o);
    if (!g->started()) return std::nullopt;
    const auto shown = wait_until_shown(*env.fb, env.window, menu, milliseconds(10000));
    g->kill();
    // The window gone before the next run starts.
    const auto deadline = Clock::now() + milliseconds(2000);
    while (env.fb->shows(env.window, menu) && Clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(2));
    if (!shown) return std::nullopt;
    return seconds_between(g->started_at(), *shown) * 1e3;
}

// The phases of a run whose CPU is measured.
enum Phase { quiet_menu, moving_pointer, in_play, phases };
const char* const phase_names[phases] = {"idle menu", "pointer moving", "play"};

struct GameRun {
    TickFigures menu, play;
    double menu_cpu = 0, play_cpu = 0;  // the game's display side alone, as a share of one core
    // The display side (the plain program: all of it) and the X server together.
    double whole[phases] = {};
    // The game's display side: its requests to the X server per tick, by phase.
    double requests_per_tick[phases] = {};
    double click_ms = 0;  // a click on the quiet menu's play button to the court on screen
    size_t positions_expected = 0, positions_seen = 0;
    bool ok = false;
};

// The pointer drawn around a circle over the menu, clear of its bands' rows, a step every
// 5 ms while `moving` holds.
void move_pointer_around(e2e::Xvfb& server, e2e::WindowId w, const std::atomic<bool>& moving) {
    for (int i = 0; moving.load(); ++i) {
        const double a = i * 0.07;
        server.move_pointer(w, 120 + static_cast<int32_t>(80 * std::cos(a)), 320 + static_cast<int32_t>(50 * std::sin(a)));
        std::this_thread::sleep_for(milliseconds(5));
    }
}

GameRun game_run(Env& env, Contender who, int index, const Picture& menu, const Picture& court,
                 const std::vector<int32_t>& changes) {
    GameRun out;
    const bool pellix = who == Contender::Pellix;
    const std::string log = env.temp + "/ticks-" + std::to_string(index) + ".txt";
    e2e::GameOptions o;
    if (pellix) {
        // The ticks' times only: their CPU readings are system calls that the plain program
        // does not make, and would be counted in the game's CPU.
        o.env = {{"PELLIX_TICK_LOG", log}, {"PELLIX_TICK_LOG_CPU", std::nullopt}};
    } else {
        o.command = {env.ref_sdl, "game"};
        o.command.insert(o.command.end(), env.ref_game_files.begin(), env.ref_game_files.end());
    }
    std::unique_ptr<e2e::Game> game = start(env, o);
    e2e::Game& g = *game;
    if (!g.started()) return out;
    const e2e::WindowId w = env.server->wait_for_window(g.pid(), pellix ? e2e::pellix_window_title : "ref_sdl");
    if (!w || !wait_until_shown(*env.fb, env.window, menu, milliseconds(10000)) || !env.server->ensure_focus(w)) {
        std::fprintf(stderr, "  the menu did not show\n");
        return out;
    }
    const Rect placed = env.server->client_rect(w);
    if (placed.x != env.window.x || placed.y != env.window.y)
        std::fprintf(stderr, "  the window is at %d,%d, not %d,%d\n", placed.x, placed.y, env.window.x, env.window.y);
    pin_process(g.pid(), env.cores);
    std::this_thread::sleep_for(milliseconds(300));
    const pid_t pid = g.pid();
    const pid_t server = env.server->server_pid();
    // The CPU of a phase as a share of one core: the display side alone and with the server.
    auto measure = [&](auto&& during, Clock::time_point until, double* display_side, double* whole,
                       double* requests_per_tick) {
        const auto from = Clock::now();
        const auto a = thread_cpu(pid);
        const uint64_t wa = whole_cpu(pid, server, pellix);
        const uint64_t ra = display_side_writes(pid);
        during(until);
        const auto b = thread_cpu(pid);
        const uint64_t wb = whole_cpu(pid, server, pellix);
        const uint64_t rb = display_side_writes(pid);
        const auto to = Clock::now();
        if (display_side) *display_side = display_side_share(pid, a, b, seconds_between(from, to));
        *whole = static_cast<double>(wb - wa) / 1e9 / seconds_between(from, to);
        // One tick every 10 ms.
        *requests_per_tick = static_cast<double>(rb - ra) / (seconds_between(from, to) * 100);
        return std::pair{from, to};
    };
    auto sleep_to = [](Clock::time_point t) { std::this_thread::sleep_until(t); };
    const auto [menu_from, menu_to] = measure(sleep_to, Clock::now() + milliseconds(3000), &out.menu_cpu, &out.whole[quiet_menu],
                                              &out.requests_per_tick[quiet_menu]);

    std::atomic<bool> moving{true};
    std::thread mover([&] { move_pointer_around(*env.server, w, moving); });
    std::this_thread::sleep_for(milliseconds(200));
    measure(sleep_to, Clock::now() + milliseconds(3000), nullptr, &out.whole[moving_pointer],
            &out.requests_per_tick[moving_pointer]);
    moving = false;
    mover.join();

    // The menu has been quiet for seconds: the click must still reach the game at its next
    // tick, and the court the screen at the tick after it is drawn.
    env.server->move_pointer(w, 326, 186);
    const auto click_at = Clock::now();
    env.server->button_down(1);
    const auto court_at = wait_until_shown(*env.fb, env.window, court, milliseconds(5000));
    env.server->button_up(1);
    if (!court_at) {
        std::fprintf(stderr, "  the court did not show\n");
        return out;
    }
    out.click_ms = seconds_between(click_at, *court_at) * 1e3;
    env.server->move_pointer(w, 600, 380);  // out of the ball's way
    std::this_thread::sleep_for(milliseconds(200));

    // The ball's column of the window, polled while the life runs: each picture of it that
    // shows the court with the ball at one of its rows counts as that row seen.
    std::vector<int32_t> seen;
    std::atomic<bool> polling{true};
    std::thread poller([&] {
        while (polling.load()) {
            auto it = env.strips.find(env.fb->hash(env.window, 292, 46, 16, screen_h - 1));
            if (it != env.strips.end() && (seen.empty() || seen.back() != it->second)) seen.push_back(it->second);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    env.server->key(XK_space);
    const auto key_at = Clock::now();
    std::this_thread::sleep_until(key_at + milliseconds(300));
    const auto [play_from, play_to] = measure(sleep_to, key_at + milliseconds(2200), &out.play_cpu, &out.whole[in_play],
                                              &out.requests_per_tick[in_play]);
    std::this_thread::sleep_until(key_at + milliseconds(3000));
    polling = false;
    poller.join();

    env.server->send_close_request(w);
    if (!g.wait_exit(milliseconds(5000))) {
        std::fprintf(stderr, "  the program did not end on the close request\n");
        return out;
    }
    // The first life's start row is on screen before the key; it is not a change.
    if (!seen.empty() && seen.front() == static_cast<int32_t>(play_rules::start_y)) seen.erase(seen.begin());
    out.positions_expected = changes.size();
    out.positions_seen = matched_in_order(changes, seen);
    if (!pellix) {
        out.ok = true;
        return out;
    }
    const std::vector<Tick> ticks = read_tick_log(log);
    out.menu = tick_figures(ticks, menu_from, menu_to);
    out.play = tick_figures(ticks, play_from, play_to);
    out.ok = !ticks.empty();
    if (!out.ok) std::fprintf(stderr, "  the game wrote no tick log: build it with -DPELLIX_TICK_LOG=ON\n");
    return out;
}

// The plain program's game files in env.temp: the menu and the court with the ball at its
// start as words, every drawn row's ball column, and the row of every frame of the life.
std::vector<std::string> write_ref_game_files(const std::string& dir, const Picture& menu, const Picture& court,
                                              const std::vector<int32_t>& rows) {
    auto words = [](const std::string& path, const std::vector<uint32_t>& v) {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * 4));
    };
    const std::string menu_path = dir + "/menu.raw", court_path = dir + "/court.raw";
    const std::string strips_path = dir + "/strips.raw", frames_path = dir + "/frames.txt";
    words(menu_path, menu.pixels);
    words(court_path, court.pixels);
    std::map<int32_t, int32_t> strip_of;
    std::vector<uint32_t> strips;
    std::ofstream frames(frames_path);
    for (int32_t r : rows) {
        auto [it, fresh] = strip_of.try_emplace(r, static_cast<int32_t>(strip_of.size()));
        if (fresh) {
            const Picture p = e2e::expected_court({{292, r}}, 0, 3);
            for (int32_t y = 16; y < screen_h; ++y)
                for (int32_t x = 292; x < 292 + 46; ++x) strips.push_back(p.at(x, y));
        }
        frames << it->second << ' ' << r << '\n';
    }
    words(strips_path, strips);
    return {menu_path, court_path, strips_path, frames_path};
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

// The present cases: rows changed, or one of these.
constexpr int32_t marked_unchanged = -1;  // 400 rows marked, none of them changed
constexpr int32_t menu_again = -2;        // the menu's picture loaded again over itself

const char* case_name(int32_t id) {
    return id == marked_unchanged ? "400 marked, unchanged" : id == menu_again ? "the menu drawn again" : nullptr;
}

// In a child process: the screen opened on the SDL back end, then for each case `count`
// ticks, each after that case's drawing; prints per case the median wall time of the tick's
// work under the lock, the display side's mean CPU per tick, the median wall time of the
// presenting alone and the median CPU time of the work under the lock.
int present_child(const char* log_path, int count, const char* menu_path) {
    if (screen_set_mode(17, 32, 0, 0, 0) != 0) {
        std::fprintf(stderr, "no screen: %s\n", screen_open_error());
        return 2;
    }
    for (int i = 0; i < 30; ++i) display_thread_wait_vsync();
    struct Span {
        int32_t id;
        Clock::time_point from, to;
        double cpu_share;
    };
    std::vector<Span> spans;
    for (int32_t id : {screen_h, 46, marked_unchanged, menu_again}) {
        if (id == menu_again) bmp_load_to_screen(menu_path);
        display_thread_wait_vsync();
        display_thread_wait_vsync();
        const int32_t rows = id > 0 ? id : 0;
        const int32_t first = rows == screen_h ? 0 : 200;
        const auto from = Clock::now();
        const auto a = thread_cpu(getpid());
        for (int i = 0; i < count; ++i) {
            if (id == menu_again) {
                bmp_load_to_screen(menu_path);
            } else {
                ScreenLock lock;
                const uint32_t colour = 0x101010u * static_cast<uint32_t>(i % 8 + 1);
                for (int32_t y = first; y < first + rows; ++y)
                    for (int32_t x = 0; x < screen_w; ++x) pixel_write(screen->row_table[y], x, colour, 4);
                if (rows > 0) screen_mark_dirty(first, first + rows - 1);
                if (id == marked_unchanged) screen_mark_all_dirty();
            }
            display_thread_wait_vsync();
        }
        const auto b = thread_cpu(getpid());
        const auto to = Clock::now();
        spans.push_back({id, from, to, display_side_share(getpid(), a, b, seconds_between(from, to))});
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
            if (t.rows != std::max(s.id, 0)) continue;
            walls.push_back(static_cast<double>(t.unlocked - t.locked) / 1e3);
            presents.push_back(static_cast<double>(t.presented - t.locked) / 1e3);
            work_cpus.push_back(static_cast<double>(t.work_cpu) / 1e3);
        }
        const double cpu_per_tick = ticks ? s.cpu_share * seconds_between(s.from, s.to) * 1e6 / static_cast<double>(ticks) : 0;
        std::printf("%d %.2f %.2f %.2f %.2f\n", s.id, median(walls), cpu_per_tick, median(presents), median(work_cpus));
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


// One server of the given depth with its framebuffer file and where a window lands on it.
struct Server {
    std::string dir;
    std::unique_ptr<e2e::Xvfb> x;
    ScreenFile fb;
    Env env;
};

bool start_server(Server& s, const std::string& temp, int32_t depth, const Env& shared) {
    s.dir = temp + "/x" + std::to_string(depth);
    fs::create_directories(s.dir);
    e2e::XvfbOptions xo;
    xo.framebuffer_dir = s.dir;
    xo.depth = depth;
    s.x = std::make_unique<e2e::Xvfb>(xo);
    if (!s.x->ok() || !s.fb.open(s.dir)) {
        std::fprintf(stderr, "pellix_bench_window: no X server of %d bits: %s\n", depth, s.x->error().c_str());
        return false;
    }
    pin_process(s.x->server_pid(), shared.cores);
    s.env = shared;
    s.env.server = s.x.get();
    s.env.fb = &s.fb;
    s.env.window = Rect{(s.x->width() - screen_w) / 2, (s.x->height() - screen_h) / 2, screen_w, screen_h};
    return true;
}

template <typename Get>
double median_of_runs(const std::vector<GameRun>& runs, Get get) {
    std::vector<double> v;
    for (const GameRun& r : runs) v.push_back(get(r));
    return median(v);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--present-child")
        return present_child(argv[2], std::atoi(argv[3]), argv[4]);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;

    char temp[] = "/tmp/pellix-bench-window-XXXXXX";
    if (!mkdtemp(temp)) return 2;
    Env shared;
    shared.temp = temp;
    shared.ref_sdl = (fs::canonical("/proc/self/exe").parent_path() / "ref_sdl").string();
    shared.cores = two_cores();
    const std::string self = fs::canonical("/proc/self/exe").string();

    // What the window must show, drawn by the screen layer in this process.
    const Picture menu = e2e::expected_bmp("Menu.bmp");
    const Picture court = e2e::expected_court({{292, 96}}, 0, 3);
    const std::vector<int32_t> rows = drawn_rows_of_a_life();
    const std::vector<int32_t> changes = row_changes(rows, static_cast<int32_t>(play_rules::start_y));
    shared.ref_game_files = write_ref_game_files(shared.temp, menu, court, rows);

    Server s24, s16;
    if (!start_server(s24, shared.temp, 24, shared) || !start_server(s16, shared.temp, 16, shared)) return 2;
    for (Server* s : {&s24, &s16})
        for (int32_t r : rows)
            if (!s->env.strips.count(r))
                s->env.strips[picture_hash(s->fb.as_shown(e2e::expected_court({{292, r}}, 0, 3)), 292, 46, 16,
                                           screen_h - 1)] = r;

    std::printf("The real back end in Xvfb (%d runs each, the contenders alternating, each with the X server on cores",
                runs);
    for (int c : shared.cores) std::printf(" %d", c);
    std::printf("; load at start:");
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        double l1 = 0, l5 = 0;
        if (std::fscanf(f, "%lf %lf", &l1, &l5) == 2) std::printf(" %.2f %.2f", l1, l5);
        std::fclose(f);
    }
    std::printf(")\n");

    std::vector<double> ours_start, ref_start;
    for (int i = 0; i < runs * 2 + 1; ++i) {
        if (auto t = startup_ms(s24.env, Contender::Pellix, menu)) ours_start.push_back(*t);
        if (auto t = startup_ms(s24.env, Contender::Plain, menu)) ref_start.push_back(*t);
    }
    struct DepthRuns {
        Server* server;
        std::vector<GameRun> ours, plain;
    };
    DepthRuns depths[] = {{&s24, {}, {}}, {&s16, {}, {}}};
    int index = 0;
    for (DepthRuns& d : depths) {
        const Picture shown_menu = d.server->fb.as_shown(menu), shown_court = d.server->fb.as_shown(court);
        for (int i = 0; i < runs; ++i) {
            GameRun r = game_run(d.server->env, Contender::Pellix, index++, shown_menu, shown_court, changes);
            if (r.ok) d.ours.push_back(r);
            GameRun p = game_run(d.server->env, Contender::Plain, index++, shown_menu, shown_court, changes);
            if (p.ok) d.plain.push_back(p);
        }
    }
    const std::string count = "200";
    const std::string menu_path = e2e::asset_path("Menu.bmp");
    auto present_of = [&](Server& s, const std::string& name, std::vector<std::pair<std::string, std::optional<std::string>>> vars) {
        const std::string log = shared.temp + "/" + name + ".txt";
        vars.push_back({"PELLIX_DRIVER", "sdl"});
        vars.push_back({"PELLIX_TICK_LOG", log});
        vars.push_back({"PELLIX_TICK_LOG_CPU", "1"});
        return run_child(s.env, {self, "--present-child", log, count, menu_path}, vars);
    };
    const std::string present_out = present_of(s24, "present", {});
    const auto ours_present = parse_cases(present_out);
    const double idle_us = parse_idle(present_out);
    const auto ours_present16 = parse_cases(present_of(s16, "present16", {}));
    const auto ours_accelerated = parse_cases(present_of(s24, "present-gl", {{"SDL_FRAMEBUFFER_ACCELERATION", "1"}}));
    const auto surface_present = parse_cases(run_child(s24.env, {shared.ref_sdl, "present", "surface", count}));
    const auto surface_present16 = parse_cases(run_child(s16.env, {shared.ref_sdl, "present", "surface", count}));
    const auto renderer_present = parse_cases(run_child(s24.env, {shared.ref_sdl, "present", "renderer", count}));
    std::istringstream surface_tick(run_child(s24.env, {shared.ref_sdl, "tick", "surface", "3"}));
    std::istringstream renderer_tick(run_child(s24.env, {shared.ref_sdl, "tick", "renderer", "3"}));
    const auto scaled_present = parse_cases(present_of(s24, "present-2", {{"PELLIX_SCALE", "2"}}));

    std::printf("\nStart-up: exec to the menu on screen (%zu and %zu runs, 24 bits)\n", ours_start.size(), ref_start.size());
    if (!ours_start.empty() && !ref_start.empty()) {
        const double a = median(ours_start), b = median(ref_start);
        std::printf("  pellix median %.1f ms (min %.1f, max %.1f)  vs  SDL showing one BMP with the game's settings %.1f ms (min %.1f, max %.1f)  ratio %.3f\n",
                    a, *std::min_element(ours_start.begin(), ours_start.end()), largest(ours_start), b,
                    *std::min_element(ref_start.begin(), ref_start.end()), largest(ref_start), a / b);
        verdict(a <= 1.1 * b, "start-up at most 1.1x the plain SDL program's");
    } else {
        verdict(false, "start-up (not measured)");
    }

    for (DepthRuns& d : depths) {
        const int32_t depth = d.server->fb.depth();
        const std::string at = " at " + std::to_string(depth) + " bits";
        std::printf("\nDisplay ticks, CPU and frames shown at %d bits (%zu runs of the game, %zu of the plain program)\n",
                    depth, d.ours.size(), d.plain.size());
        for (const GameRun& r : d.ours) {
            print_ticks("menu", r.menu);
            print_ticks("play", r.play);
            std::printf("  pellix display side: menu %.2f%%, play %.2f%% of a core; with the X server: idle menu %.2f%%, "
                        "pointer moving %.2f%%, play %.2f%%; ball rows shown %zu of %zu; click to court %.1f ms\n",
                        100 * r.menu_cpu, 100 * r.play_cpu, 100 * r.whole[quiet_menu], 100 * r.whole[moving_pointer],
                        100 * r.whole[in_play], r.positions_seen, r.positions_expected, r.click_ms);
            std::printf("  pellix display side's requests to the X server per tick: idle menu %.2f, pointer moving %.2f, "
                        "play %.2f\n",
                        r.requests_per_tick[quiet_menu], r.requests_per_tick[moving_pointer], r.requests_per_tick[in_play]);
        }
        for (const GameRun& r : d.plain)
            std::printf("  plain SDL program with the X server: idle menu %.2f%%, pointer moving %.2f%%, play %.2f%%; "
                        "ball rows shown %zu of %zu; click to court %.1f ms\n",
                        100 * r.whole[quiet_menu], 100 * r.whole[moving_pointer], 100 * r.whole[in_play],
                        r.positions_seen, r.positions_expected, r.click_ms);
        if (d.ours.empty() || d.plain.empty()) {
            verdict(false, "CPU and frames" + at + " (not measured)");
            continue;
        }
        bool every_position = true;
        for (const GameRun& r : d.ours) every_position = every_position && r.positions_seen == r.positions_expected;
        verdict(every_position, "every ball row of a life shown in every run" + at);
        // A tick that presents nothing asks the server nothing, also while the pointer moves:
        // the pointer comes from SDL's own state. A stray present (an exposure) stays far below.
        bool no_requests = true;
        for (const GameRun& r : d.ours)
            no_requests = no_requests && r.requests_per_tick[quiet_menu] <= 0.05 && r.requests_per_tick[moving_pointer] <= 0.05;
        verdict(no_requests, "no X request on idle or pointer ticks in any run" + at);
        for (int ph = 0; ph < phases; ++ph) {
            std::vector<double> a, b;
            for (const GameRun& r : d.ours) a.push_back(r.whole[ph]);
            for (const GameRun& r : d.plain) b.push_back(r.whole[ph]);
            const double ratio = median(b) > 0 ? median(a) / median(b) : 0;
            std::printf("  %-15s pellix + X %.2f%%  vs  plain + X %.2f%% of a core  ratio %.3f\n", phase_names[ph],
                        100 * median(a), 100 * median(b), ratio);
            verdict(median(b) > 0 && ratio <= 1.2, std::string(phase_names[ph]) + " CPU with X at most 1.2x plain" + at);
        }
        if (depth != 24) continue;
        const std::vector<GameRun>& game_runs = d.ours;
        for (const char* phase : {"menu", "play"}) {
            const bool m = phase[0] == 'm';
            auto f = [m](const GameRun& r) { return m ? r.menu : r.play; };
            const double med = median_of_runs(game_runs, [&](const GameRun& r) { return f(r).median_ms; });
            const double p99 = median_of_runs(game_runs, [&](const GameRun& r) { return f(r).p99_ms; });
            const double mx = median_of_runs(game_runs, [&](const GameRun& r) { return f(r).max_ms; });
            verdict(std::abs(med - 10.0) <= 0.1, std::string(phase) + " tick median within 0.1 ms of 10 ms");
            verdict(p99 < 11.0, std::string(phase) + " tick p99 under 11 ms");
            verdict(mx < 15.0, std::string(phase) + " tick max under 15 ms");
            const double cpu = median_of_runs(game_runs, [m](const GameRun& r) { return m ? r.menu_cpu : r.play_cpu; });
            verdict(cpu <= 0.05, std::string(phase) + " display-side CPU at most 5% of a core");
        }
        // A click must wait only for the next tick or two.
        const double click = median_of_runs(game_runs, [](const GameRun& r) { return r.click_ms; });
        std::printf("  click on the quiet menu to the court on screen: median %.1f ms\n", click);
        verdict(click <= 30.0, "a click on a quiet menu shown within 30 ms");
    }
    double st_median = 0, st_p99 = 0, st_max = 0, st_cpu = 0;
    double rt_median = 0, rt_p99 = 0, rt_max = 0, rt_cpu = 0;
    std::printf("\n");
    if (surface_tick >> st_median >> st_p99 >> st_max >> st_cpu)
        std::printf("  SDL window surface, 46 rows every 10 ms: interval median %.3f ms, p99 %.3f ms, max %.3f ms, CPU %.2f%%\n",
                    st_median, st_p99, st_max, st_cpu);
    if (renderer_tick >> rt_median >> rt_p99 >> rt_max >> rt_cpu)
        std::printf("  SDL renderer, 46 rows every 10 ms:       interval median %.3f ms, p99 %.3f ms, max %.3f ms, CPU %.2f%%\n",
                    rt_median, rt_p99, rt_max, rt_cpu);

    std::printf("\nPresenting: one tick's cost by case: the tick's work under the lock in wall time (of which\n"
                "the presenting) and in CPU time; the display side's CPU per tick, wake-up included\n");
    auto print_ours = [](const char* who, const std::vector<PresentCase>& cases) {
        for (const PresentCase& c : cases) {
            const std::string what = case_name(c.rows) ? case_name(c.rows) : std::to_string(c.rows) + " rows changed";
            std::printf("  %-24s %-22s: work %8.2f us wall (presenting %8.2f us), %8.2f us CPU;  per tick %8.2f us CPU\n",
                        who, what.c_str(), c.wall_us, c.present_us, c.work_cpu_us, c.cpu_us);
        }
    };
    print_ours("pellix, 24 bits", ours_present);
    print_ours("pellix, 16 bits", ours_present16);
    print_ours("pellix, accelerated", ours_accelerated);
    print_ours("pellix at k=2, 24 bits", scaled_present);
    for (const PresentCase& c : surface_present)
        std::printf("  SDL surface, 24 bits     %3d rows: wall %8.2f us  CPU %8.2f us\n", c.rows, c.wall_us, c.cpu_us);
    for (const PresentCase& c : surface_present16)
        std::printf("  SDL surface, 16 bits     %3d rows: wall %8.2f us  CPU %8.2f us\n", c.rows, c.wall_us, c.cpu_us);
    for (const PresentCase& c : renderer_present)
        std::printf("  SDL renderer, 24 bits    %3d rows: wall %8.2f us  CPU %8.2f us\n", c.rows, c.wall_us, c.cpu_us);
    if (idle_us >= 0)
        std::printf("  the display thread with nothing to do, on a back end that presents into memory: %.2f us CPU per tick\n",
                    idle_us);
    for (const auto* cases : {&ours_present, &ours_present16}) {
        const PresentCase* full = find_case(*cases, screen_h);
        const PresentCase* again = find_case(*cases, menu_again);
        if (full && again && full->cpu_us > 0)
            std::printf("  %s: the menu drawn again costs %.3f of a 400-row tick's CPU\n",
                        cases == &ours_present ? "24 bits" : "16 bits", again->cpu_us / full->cpu_us);
    }

    // What the window's factor costs: a 46-row tick in the 1280 x 800 window against the same
    // tick at 640 x 400 and against a 400-row tick at 1280 x 800. On record, no goal.
    const PresentCase* band = find_case(ours_present, 46);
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
    fs::remove_all(shared.temp, ec);
    return goals_missed == 0 ? 0 : 1;
}
