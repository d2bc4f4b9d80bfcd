// The benchmark report: a reporter for the benchmark library that shows the usual table and,
// at the end, each pair's ratio (this project's median time over the reference measured in
// the same run) and each goal with PASS or FAIL.
#include "bench/bench_report.h"

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

std::map<std::string, double> times;  // run name -> median (or single) real time in ns
std::map<std::string, double> game;   // the game run's counters

std::string show_time(double ns) {
    char buf[32];
    if (ns >= 1e6)
        std::snprintf(buf, sizeof buf, "%.3f ms", ns / 1e6);
    else if (ns >= 1e3)
        std::snprintf(buf, sizeof buf, "%.2f us", ns / 1e3);
    else
        std::snprintf(buf, sizeof buf, "%.1f ns", ns);
    return buf;
}

int goals_met = 0, goals_missed = 0;
bool something_missing = false;

void verdict(bool ok, const std::string& goal) {
    std::printf("    goal %-44s %s\n", goal.c_str(), ok ? "PASS" : "FAIL");
    (ok ? goals_met : goals_missed)++;
}

std::optional<double> time_of(const std::string& name) {
    auto it = times.find(name);
    if (it == times.end()) {
        std::printf("  %-34s (no measurement)\n", name.c_str());
        something_missing = true;
        return std::nullopt;
    }
    return it->second;
}

// Prints ours / reference; returns the ratio when both were measured.
std::optional<double> pair(const std::string& ours, const std::string& reference, const char* what) {
    const std::optional<double> a = time_of(ours), b = time_of(reference);
    if (!a || !b) return std::nullopt;
    const double r = *a / *b;
    std::printf("  %-34s %12s  vs %12s  ratio %.3f  (%s)\n", ours.c_str(), show_time(*a).c_str(),
                show_time(*b).c_str(), r, what);
    return r;
}

void goal_at_most(const std::optional<double>& ratio, double limit, const std::string& goal) {
    if (ratio) verdict(*ratio <= limit, goal);
    else verdict(false, goal + " (not measured)");
}

// A goal on one measurement's median time in nanoseconds.
void goal_time_at_most(const std::string& name, double limit_ns, const std::string& goal) {
    const std::optional<double> t = time_of(name);
    if (t) verdict(*t <= limit_ns, goal);
    else verdict(false, goal + " (not measured)");
}

void single(const std::string& name, const char* what) {
    if (const std::optional<double> t = time_of(name))
        std::printf("  %-34s %12s  (%s)\n", name.c_str(), show_time(*t).c_str(), what);
}

std::optional<double> game_value(const std::string& key) {
    auto it = game.find(key);
    if (it == game.end()) {
        something_missing = true;
        return std::nullopt;
    }
    return it->second;
}

}  // namespace

void GoalReporter::ReportRuns(const std::vector<Run>& runs) {
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.error_occurred) continue;
        const std::string name = run.run_name.str();
        if (run.run_name.function_name == "game_run") {
            for (const auto& [key, counter] : run.counters) game[key] = counter.value;
            continue;
        }
        const double ns = run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
        if (run.run_type == Run::RT_Aggregate) {
            if (run.aggregate_name == "median") times[name] = ns;  // the median wins
        } else {
            times.emplace(name, ns);  // the first repetition stands in until the median comes
        }
    }
}

int GoalReporter::print_goals() {
    std::printf("\n");
    std::printf("Ratios are this project's median time over the reference's, from the same run.\n\n");
    std::printf("Pictures: a 640 x 400 BMP from the page cache onto the screen\n");
    // A picture is loaded once a life in play and on every pass of the menu's loop; a player
    // would notice a load only if it took a good part of a 10 ms frame. SDL's times are shown
    // beside ours for comparison.
    pair("bmp24/pellix", "bmp24/sdl", "SDL_LoadBMP + blit + free");
    pair("bmp24/pellix", "bmp24/limit", "read the file + one 1,024,000-byte memcpy");
    goal_time_at_most("bmp24/pellix", 1e6, "24-bit load under 1 ms (10% of a frame)");
    pair("bmp8/pellix", "bmp8/sdl", "SDL_LoadBMP + blit + free");
    pair("bmp8/pellix", "bmp8/limit", "read the file + one 1,024,000-byte memcpy");
    goal_time_at_most("bmp8/pellix", 1e6, "8-bit load under 1 ms (10% of a frame)");

    // The ball is drawn once a frame.
    std::printf("\nThe 46 x 46 ball\n");
    pair("ball_transparent/pellix", "ball_transparent/sdl", "SDL blit with colour key");
    pair("ball_opaque/pellix", "ball_opaque/sdl", "SDL blit without key");
    pair("ball_opaque/pellix", "ball_opaque/memcpy", "46 memcpy of 184 bytes");
    goal_time_at_most("ball_transparent/pellix", 1e4, "Transparent draw under 10 us (0.1% of a frame)");
    goal_time_at_most("ball_opaque/pellix", 1e4, "Opaque draw under 10 us (0.1% of a frame)");

    std::printf("\nText\n");
    single("text_fill_grid/pellix", "2000 characters, the whole 80 x 25 grid");
    pair("text_scroll/pellix", "text_scroll/limit", "memmove of 384 rows + clearing 16");

    std::printf("\nPresentation: one display tick on the headless back end\n");
    auto r = pair("tick_46_rows/pellix", "tick_400_rows/pellix", "46 dirty rows against all 400");
    goal_at_most(r, 0.40, "46-row tick at most 40% of a full tick");
    r = pair("tick_no_rows/pellix", "tick_400_rows/pellix", "nothing dirty against all 400");
    goal_at_most(r, 0.01, "empty tick at most 1% of a full tick");

    std::printf("\nThe game's loops\n");
    single("menu_pass/pellix", "Menu.bmp redrawn, mouse and two key reads");
    if (const std::optional<double> t = time_of("game_frame/pellix"))
        std::printf("  %-34s %12s  (play_step + redraw + key reads; %.2f%% of a 10 ms frame)\n",
                    "game_frame/pellix", show_time(*t).c_str(), *t / 1e7 * 100);

    std::printf("\nFrame pacing: play_game's own loop on the headless back end\n");
    const auto frames = game_value("frames"), median = game_value("frame_median_ms"),
               p99 = game_value("frame_p99_ms"), shortest = game_value("frame_min_ms"),
               longest = game_value("frame_max_ms"), rss = game_value("peak_rss_mb");
    if (frames && median && p99 && shortest && longest) {
        std::printf("  %.0f frames: median %.4f ms, 99th percentile %.4f ms, shortest %.4f ms, longest %.4f ms\n",
                    *frames, *median, *p99, *shortest, *longest);
        std::printf("  against 10 ms: median ratio %.4f, 99th percentile ratio %.4f\n", *median / 10, *p99 / 10);
        verdict(*shortest >= 10.0, "no frame shorter than 10 ms");
        verdict(*median - 10.0 <= 0.05, "median frame within 0.05 ms of 10 ms");
        verdict(*p99 <= 11.0, "99th percentile at most 11 ms");
    } else {
        std::printf("  (no game run measured)\n");
        verdict(false, "frame pacing (not measured)");
    }

    std::printf("\nMemory: the game on headless, menu and a whole game\n");
    if (rss) {
        std::printf("  peak resident memory %.2f MB against 40 MB: ratio %.3f\n", *rss, *rss / 40);
        verdict(*rss <= 40, "peak resident memory at most 40 MB");
    } else {
        std::printf("  (not measured)\n");
        verdict(false, "peak resident memory (not measured)");
    }

    std::printf("\nGoals met: %d of %d\n", goals_met, goals_met + goals_missed);
    return goals_missed == 0 && !something_missing ? 0 : 1;
}
