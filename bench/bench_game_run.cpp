// A whole game on the headless back end, as the program runs it: start-up, passes of the
// menu loop, then play_game with its own paced frame loop for three lives (the ball is never
// kicked, so each life lasts 231 frames), record entry and the record screen. A helper
// thread presses Enter every few tens of milliseconds, which starts each life, leaves the
// game-over picture, ends the name and leaves the record screen; during frames it is read
// and dropped.
//
// Prints one line of numbers for the benchmark that runs it (game_run in pellix_bench): the
// count of frames, their lengths seen through play_frame_observer in ms (median, 99th
// percentile, shortest, longest) and the process's peak resident memory in MB.
// Run from a folder holding the game's four pictures; it rewrites High.scr there.
#include "game/menu.h"
#include "game/play.h"
#include "screen/drivers/headless.h"
#include "screen/screen_internal.h"
#include "screen/drivers/driver.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int32_t menu_passes = 300;
std::vector<double> frame_lengths;

void observe(double start, double end) { frame_lengths.push_back(end - start); }

double quantile(const std::vector<double>& sorted, double q) {
    const size_t i = static_cast<size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(i, sorted.size() - 1)];
}

}  // namespace

int main() {
    if (::access("Level.bmp", R_OK) != 0 || ::access("Ball.bmp", R_OK) != 0) {
        std::fprintf(stderr, "pellix_bench_game: run it in a folder with the game's pictures\n");
        return 2;
    }
    const DisplayDriver* const drivers[] = {&headless_driver};
    screen_set_driver_list(drivers, 1);
    if (!game_start()) {
        std::fprintf(stderr, "pellix_bench_game: the headless screen did not open\n");
        return 2;
    }
    for (int32_t i = 0; i < menu_passes; ++i) menu_pass();

    frame_lengths.reserve(4096);
    play_frame_observer = observe;
    std::atomic<bool> done{false};
    std::thread keys([&done] {
        while (!done.load()) {
            headless_key('\r');
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    });
    play.points = 0;
    play_game();
    done = true;
    keys.join();
    play_frame_observer = nullptr;
    for (int32_t i = 0; i < menu_passes; ++i) menu_pass();

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB

    std::vector<double> sorted = frame_lengths;
    std::sort(sorted.begin(), sorted.end());
    if (sorted.empty()) {
        std::fprintf(stderr, "pellix_bench_game: no frame was observed\n");
        return 1;
    }
    std::printf("%zu %.6f %.6f %.6f %.6f %.3f\n", sorted.size(), quantile(sorted, 0.5) * 1e3,
                quantile(sorted, 0.99) * 1e3, sorted.front() * 1e3, sorted.back() * 1e3, peak_mb);
    std::fflush(stdout);
    screen_close();
    return 0;
}
