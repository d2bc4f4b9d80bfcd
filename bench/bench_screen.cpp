// The screen layer's hot paths next to what SDL does for the same job and next to plain
// memory copies, measured in one run so that their ratios can be compared:
//   pictures   bmp_load_to_screen of a 640 x 400 file (24 and 8 bits) in the page cache; both
//              files show the menu scene and are written next to the game's pictures
//   ball       image_draw of the 46 x 46 ball, Transparent and Opaque
//   text       text_write filling the 80 x 25 grid, and one scroll
//   tick       one display tick (headless back end) with 46, all 400 and no dirty rows
//   game       one pass of the menu loop, one frame's work without the pacing spin, and a
//              whole game in a process of its own (pellix_bench_game) for frame pacing and
//              peak memory
// The report after the table gives each pair's ratio and each goal with PASS or FAIL; the
// exit status is 1 when a goal was missed.
// Run from a folder holding the game's four pictures (CMake copies them to bench/run/).
#include "bench/bench_report.h"
#include "game/menu.h"
#include "game/play.h"
#include "screen/drivers/headless.h"
#include "screen/screen_internal.h"
#include "screen/drivers/back_end.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/files.h"

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int32_t screen_w = 640, screen_h = 400;
constexpr size_t frame_bytes = size_t{screen_w} * screen_h * 4;  // 1,024,000
constexpr const char* picture_24 = "Bench24.bmp";
constexpr const char* picture_8 = "Bench8.bmp";
constexpr int32_t ball_size = 46;
constexpr int32_t ball_x = 292, ball_y = 200;

// The menu picture as the loader drew it, whatever its file's format: the framebuffer words.
std::vector<uint32_t> menu_pixels() {
    std::vector<uint32_t> px(size_t{screen_w} * screen_h);
    bmp_load_to_screen("Menu.bmp");
    screen_lock();
    for (int32_t y = 0; y < screen_h; ++y) std::memcpy(px.data() + y * screen_w, screen->row_table[y], screen_w * 4);
    screen_unlock();
    return px;
}

// The menu scene as a 24-bit file and as an 8-bit one (its colours cut to 3-3-2 bits
// through a 256-entry table), bottom row first like the game's pictures. 640-pixel rows
// need no padding at either depth.
bool write_pictures() {
    const std::vector<uint32_t> px = menu_pixels();
    BmpFile b24;
    b24.width = screen_w;
    b24.height = screen_h;
    b24.pixels = px;
    BmpFile b8 = b24;
    b8.bits = 8;
    for (uint32_t i = 0; i < 256; ++i)
        b8.palette.push_back((i >> 5) * 255 / 7 << 16 | (i >> 2 & 7) * 255 / 7 << 8 | (i & 3) * 255 / 3);
    for (uint32_t& c : b8.pixels) c = (c >> 21 & 7) << 5 | (c >> 13 & 7) << 2 | (c >> 6 & 3);
    return write_bytes_file(picture_24, bmp_encode(b24)) && write_bytes_file(picture_8, bmp_encode(b8));
}

// The 640 x 400 surface SDL blits onto: 32-bit words 0x00RRGGBB, like the framebuffer.
SDL_Surface* sdl_screen() {
    static SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, screen_w, screen_h, 32, SDL_PIXELFORMAT_RGB888);
    return s;
}

// ---------------------------------------------------------------- pictures

void picture_pellix(benchmark::State& state, const char* file) {
    for (auto _ : state) {
        if (bmp_load_to_screen(file) != 0) {
            state.SkipWithError("bmp_load_to_screen failed");
            break;
        }
    }
}

void picture_sdl(benchmark::State& state, const char* file) {
    SDL_Surface* dst = sdl_screen();
    for (auto _ : state) {
        SDL_Surface* s = SDL_LoadBMP(file);
        if (!s) {
            state.SkipWithError(SDL_GetError());
            break;
        }
        SDL_BlitSurface(s, nullptr, dst, nullptr);
        SDL_FreeSurface(s);
        benchmark::DoNotOptimize(dst->pixels);
        benchmark::ClobberMemory();
    }
}

// The least any loader can do: read the file's bytes and write the whole framebuffer once.
void picture_limit(benchmark::State& state, const char* file) {
    const size_t size = read_file(file).size();
    std::vector<uint8_t> bytes(size), converted(frame_bytes, 0x5A), frame(frame_bytes);
    for (auto _ : state) {
        const int fd = ::open(file, O_RDONLY);
        size_t got = 0;
        while (fd >= 0 && got < size) {
            const ssize_t n = ::read(fd, bytes.data() + got, size - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (fd >= 0) ::close(fd);
        std::memcpy(frame.data(), converted.data(), frame_bytes);
        benchmark::DoNotOptimize(bytes.data());
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
}

// ---------------------------------------------------------------- the ball

// The ball's 46 x 46 pixels as the game cut them from Ball.bmp at start-up.
std::vector<uint32_t> ball_pixels() {
    std::vector<uint32_t> px(ball_size * ball_size);
    std::memcpy(px.data(), ball_sprite_bytes.data() + 4, px.size() * 4);
    return px;
}

SDL_Surface* sdl_ball(bool keyed) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, ball_size, ball_size, 32, SDL_PIXELFORMAT_RGB888);
    const std::vector<uint32_t> px = ball_pixels();
    for (int32_t y = 0; y < ball_size; ++y)
        std::memcpy(static_cast<uint8_t*>(s->pixels) + y * s->pitch, px.data() + y * ball_size, ball_size * 4);
    SDL_SetColorKey(s, keyed ? SDL_TRUE : SDL_FALSE, transparent_key);
    return s;
}

void ball_pellix(benchmark::State& state, DrawMode mode) {
    const ImageBuffer ball = ball_sprite();
    for (auto _ : state) image_draw(ball_x, ball_y, ball, mode);
}

void ball_sdl(benchmark::State& state, bool keyed) {
    SDL_Surface* ball = sdl_ball(keyed);
    SDL_Surface* dst = sdl_screen();
    for (auto _ : state) {
        SDL_Rect at{ball_x, ball_y, ball_size, ball_size};
        SDL_BlitSurface(ball, nullptr, dst, &at);
        benchmark::ClobberMemory();
    }
    SDL_FreeSurface(ball);
}

// The copy alone: the same 46 rows of 184 bytes from the ball's pixels to the same place in
// the framebuffer, so that both sides meet the same addresses and caches. The screen lock is
// held around the whole loop, not taken per copy.
void ball_memcpy(benchmark::State& state) {
    const uint8_t* px = ball_sprite_bytes.data() + 4;
    screen_lock();
    uint8_t* const* rows = screen->row_table.data();
    for (auto _ : state) {
        for (int32_t y = 0; y < ball_size; ++y)
            std::memcpy(rows[ball_y + y] + ball_x * 4, px + y * ball_size * 4, ball_size * 4);
        benchmark::ClobberMemory();
    }
    screen_unlock();
}

// ---------------------------------------------------------------- text

void text_fill_grid(benchmark::State& state) {
    std::string grid;
    for (int32_t i = 0; i < 80 * 25; ++i) grid += static_cast<char>(33 + i % 94);
    for (auto _ : state) {
        text_locate(1, 1, -1);
        text_write(grid.c_str());
    }
}

void text_scroll(benchmark::State& state) {
    for (auto _ : state) {
        text_locate(25, 1, -1);
        text_write("\n");
    }
}

// What a scroll cannot do without: move 384 rows up and blank the last 16.
void scroll_limit(benchmark::State& state) {
    std::vector<uint8_t> frame(frame_bytes, 0x33);
    const size_t text_row = 16 * size_t{screen_w} * 4;
    for (auto _ : state) {
        std::memmove(frame.data(), frame.data() + text_row, frame_bytes - text_row);
        std::memset(frame.data() + frame_bytes - text_row, 0, text_row);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
}

// ---------------------------------------------------------------- presentation

// One tick as the display thread runs it, with `rows` rows changed and marked dirty
// beforehand inside the same lock hold, so that the thread's own ticks cannot take them away
// in between. Each row gets a new first pixel: a marked row whose pixels are what the window
// already shows would not be presented.
void tick(benchmark::State& state, int32_t rows) {
    const int32_t first = rows >= screen_h ? 0 : ball_y;
    const uint64_t before = headless_rows_presented();
    uint32_t value = 0;
    for (auto _ : state) {
        screen_lock();
        ++value;
        for (int32_t y = first; y < first + rows; ++y) pixel_write(screen->row_table[y], 0, value, 4);
        if (rows > 0) screen_mark_dirty(first, first + rows - 1);
        display_thread_tick();
        screen_unlock();
    }
    // Shows that each tick presented what was marked (the thread's own ticks add nothing:
    // the marks are gone before it can take the lock).
    state.counters["rows_per_tick"] = static_cast<double>(headless_rows_presented() - before) /
                                      static_cast<double>(state.iterations());
}

// ---------------------------------------------------------------- the game's loops

void menu_loop_pass(benchmark::State& state) {
    for (auto _ : state) menu_pass();
}

void start_ball(PlayState& s) {
    s.ball_x = play_rules::start_x;
    s.ball_y = play_rules::start_y;
    s.vel_x = s.vel_y = 0;
    s.prev_x = s.ball_x;
    s.prev_y = s.ball_y;
}

// One frame of play as play_game runs it, without the pause: the rules, the redraw, the
// status line and the two key reads.
void game_frame(benchmark::State& state) {
    bmp_load_to_screen("Level.bmp");
    play.lives = 3;
    play.points = 0;
    start_ball(play);
    image_capture(play.ball_x, play.ball_y, play.ball_x + 45, play.ball_y + 45, play.background());
    for (auto _ : state) {
        if (play_frame(play, mouse_sample()) == FrameOutcome::LifeLost) {
            // A life lasts 231 frames without kicks; the ball starts again, lives stay.
            play.lives = 3;
            start_ball(play);
            continue;
        }
        game_key_tests();
    }
}

// A whole game in its own process, so that its peak memory is the game's alone; its frame
// lengths and peak memory become this run's counters.
void game_run(benchmark::State& state) {
    double frames = 0, median = 0, p99 = 0, shortest = 0, longest = 0, rss = 0;
    for (auto _ : state) {
        FILE* run = popen("'" PELLIX_BENCH_GAME "'", "r");
        const int got = run ? std::fscanf(run, "%lf %lf %lf %lf %lf %lf", &frames, &median, &p99, &shortest,
                                          &longest, &rss)
                            : 0;
        if (!run || pclose(run) != 0 || got != 6) {
            state.SkipWithError("pellix_bench_game did not finish a game");
            return;
        }
    }
    state.counters["frames"] = frames;
    state.counters["frame_median_ms"] = median;
    state.counters["frame_p99_ms"] = p99;
    state.counters["frame_min_ms"] = shortest;
    state.counters["frame_max_ms"] = longest;
    state.counters["peak_rss_mb"] = rss;
}

template <class F, class... A>
void add(const char* name, F f, A... args) {
    benchmark::RegisterBenchmark(name, f, args...);
}

}  // namespace

int main(int argc, char** argv) {
    for (const char* need : {"Menu.bmp", "Level.bmp", "Ball.bmp", "GameOver.bmp"}) {
        if (::access(need, R_OK) != 0) {
            std::fprintf(stderr, "pellix_bench: run it in a folder with the game's pictures (%s missing)\n", need);
            return 2;
        }
    }
    const DisplayDriver* const drivers[] = {&headless_driver};
    screen_set_driver_list(drivers, 1);
    if (!game_start()) {
        std::fprintf(stderr, "pellix_bench: the headless screen did not open\n");
        return 2;
    }
    if (!write_pictures()) {
        std::fprintf(stderr, "pellix_bench: cannot write %s and %s\n", picture_24, picture_8);
        return 2;
    }
    if (!sdl_screen()) {
        std::fprintf(stderr, "pellix_bench: %s\n", SDL_GetError());
        return 2;
    }

    add("bmp24/pellix", picture_pellix, picture_24);
    add("bmp24/sdl", picture_sdl, picture_24);
    add("bmp24/limit", picture_limit, picture_24);
    add("bmp8/pellix", picture_pellix, picture_8);
    add("bmp8/sdl", picture_sdl, picture_8);
    add("bmp8/limit", picture_limit, picture_8);
    add("ball_transparent/pellix", ball_pellix, DrawMode::Transparent);
    add("ball_transparent/sdl", ball_sdl, true);
    add("ball_opaque/pellix", ball_pellix, DrawMode::Opaque);
    add("ball_opaque/sdl", ball_sdl, false);
    add("ball_opaque/memcpy", ball_memcpy);
    add("text_fill_grid/pellix", text_fill_grid);
    add("text_scroll/pellix", text_scroll);
    add("text_scroll/limit", scroll_limit);
    add("tick_46_rows/pellix", tick, 46);
    add("tick_400_rows/pellix", tick, screen_h);
    add("tick_no_rows/pellix", tick, 0);
    add("menu_pass/pellix", menu_loop_pass);
    add("game_frame/pellix", game_frame);
    benchmark::RegisterBenchmark("game_run", game_run)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    GoalReporter report;
    benchmark::RunSpecifiedBenchmarks(&report);
    benchmark::Shutdown();
    SDL_FreeSurface(sdl_screen());
    screen_close();
    return report.print_goals();
}
