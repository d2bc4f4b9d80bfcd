// Reads the JSON that the benchmarks wrote and prints, for each pair, this project's time,
// the reference measured in the same run and their ratio, then each goal with PASS or FAIL.
//
//   pellix_bench_report SCREEN.json GAME.json
//
// SCREEN.json is the benchmark library's output (medians of the repetitions are used, or the
// single runs when there were no repetitions); GAME.json is pellix_bench_game's. Exits 1 when
// a goal is missed or a measurement is missing, 2 when a file cannot be read.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------- a small JSON reader

struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> fields;

    const Json* get(const std::string& key) const {
        for (const auto& [k, v] : fields)
            if (k == key) return &v;
        return nullptr;
    }
    std::string str(const std::string& key) const {
        const Json* v = get(key);
        return v && v->kind == String ? v->text : std::string();
    }
    std::optional<double> num(const std::string& key) const {
        const Json* v = get(key);
        if (v && v->kind == Number) return v->number;
        return std::nullopt;
    }
};

class Parser {
public:
    explicit Parser(const std::string& s) : s_(s) {}

    bool parse(Json& out) {
        if (!value(out, 0)) return false;
        space();
        return at_ == s_.size();
    }

private:
    const std::string& s_;
    size_t at_ = 0;

    void space() {
        while (at_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[at_]))) ++at_;
    }
    bool eat(char c) {
        space();
        if (at_ < s_.size() && s_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool word(const char* w, Json& out, Json::Kind kind, bool b) {
        const std::string ws(w);
        if (s_.compare(at_, ws.size(), ws) != 0) return false;
        at_ += ws.size();
        out.kind = kind;
        out.boolean = b;
        return true;
    }
    static void put_utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    bool string(std::string& out) {
        if (!eat('"')) return false;
        while (at_ < s_.size()) {
            const char c = s_[at_++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= s_.size()) return false;
            const char e = s_[at_++];
            switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    if (at_ + 4 > s_.size()) return false;
                    put_utf8(out, static_cast<unsigned>(std::strtoul(s_.substr(at_, 4).c_str(), nullptr, 16)));
                    at_ += 4;
                    break;
                }
                default: out += e; break;  // \" \\ \/
            }
        }
        return false;
    }
    bool value(Json& out, int depth) {
        if (depth > 64) return false;
        space();
        if (at_ >= s_.size()) return false;
        const char c = s_[at_];
        if (c == '{') {
            ++at_;
            out.kind = Json::Object;
            if (eat('}')) return true;
            do {
                std::string key;
                Json v;
                if (!string(key) || !eat(':') || !value(v, depth + 1)) return false;
                out.fields.emplace_back(std::move(key), std::move(v));
            } while (eat(','));
            return eat('}');
        }
        if (c == '[') {
            ++at_;
            out.kind = Json::Array;
            if (eat(']')) return true;
            do {
                Json v;
                if (!value(v, depth + 1)) return false;
                out.items.push_back(std::move(v));
            } while (eat(','));
            return eat(']');
        }
        if (c == '"') {
            out.kind = Json::String;
            return string(out.text);
        }
        if (c == 't') return word("true", out, Json::Bool, true);
        if (c == 'f') return word("false", out, Json::Bool, false);
        if (c == 'n') return word("null", out, Json::Null, false);
        char* end = nullptr;
        out.number = std::strtod(s_.c_str() + at_, &end);
        if (end == s_.c_str() + at_) return false;
        at_ = static_cast<size_t>(end - s_.c_str());
        out.kind = Json::Number;
        return true;
    }
};

bool load(const char* path, Json& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    return Parser(text).parse(out);
}

// ---------------------------------------------------------------- measurements

// Times in nanoseconds by benchmark name, and the numbers of the game run by field name.
std::map<std::string, double> times;
std::map<std::string, double> game;

double to_ns(double t, const std::string& unit) {
    if (unit == "us") return t * 1e3;
    if (unit == "ms") return t * 1e6;
    if (unit == "s") return t * 1e9;
    return t;
}

void take_benchmarks(const Json& doc) {
    const Json* list = doc.get("benchmarks");
    if (!list || list->kind != Json::Array) return;
    std::map<std::string, double> singles;
    for (const Json& b : list->items) {
        const std::optional<double> t = b.num("real_time");
        if (b.str("name") == "game_run") {
            for (const auto& [k, v] : b.fields)
                if (v.kind == Json::Number) game[k] = v.number;
            continue;
        }
        if (!t || b.get("error_occurred")) continue;
        const double ns = to_ns(*t, b.str("time_unit"));
        if (b.str("run_type") == "aggregate") {
            if (b.str("aggregate_name") == "median") times[b.str("run_name")] = ns;
        } else {
            singles.emplace(b.str("run_name").empty() ? b.str("name") : b.str("run_name"), ns);
        }
    }
    for (const auto& [name, ns] : singles) times.emplace(name, ns);  // medians win
}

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

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pellix_bench_report SCREEN.json [GAME.json]\n");
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        Json doc;
        if (!load(argv[i], doc)) {
            std::fprintf(stderr, "pellix_bench_report: cannot read %s as JSON\n", argv[i]);
            return 2;
        }
        take_benchmarks(doc);
    }

    std::printf("Ratios are this project's median time over the reference's, from the same run.\n\n");
    std::printf("Pictures: a 640 x 400 BMP from the page cache onto the screen\n");
    auto r = pair("bmp24/pellix", "bmp24/sdl", "SDL_LoadBMP + blit + free");
    goal_at_most(r, 1.0 / 3, "24-bit at least 3x faster than SDL");
    r = pair("bmp24/pellix", "bmp24/limit", "read the file + one 1,024,000-byte memcpy");
    goal_at_most(r, 2.0, "24-bit within 2x of the limit");
    r = pair("bmp8/pellix", "bmp8/sdl", "SDL_LoadBMP + blit + free");
    goal_at_most(r, 1.0 / 2, "8-bit at least 2x faster than SDL");
    r = pair("bmp8/pellix", "bmp8/limit", "read the file + one 1,024,000-byte memcpy");
    goal_at_most(r, 2.0, "8-bit within 2x of the limit");

    std::printf("\nThe 46 x 46 ball\n");
    r = pair("ball_transparent/pellix", "ball_transparent/sdl", "SDL blit with colour key");
    goal_at_most(r, 1.0 / 3, "Transparent at least 3x faster than SDL");
    pair("ball_opaque/pellix", "ball_opaque/sdl", "SDL blit without key");
    r = pair("ball_opaque/pellix", "ball_opaque/memcpy", "46 memcpy of 184 bytes");
    goal_at_most(r, 1.5, "Opaque within 1.5x of memcpy");

    std::printf("\nText\n");
    single("text_fill_grid/pellix", "2000 characters, the whole 80 x 25 grid");
    pair("text_scroll/pellix", "text_scroll/limit", "memmove of 384 rows + clearing 16");

    std::printf("\nPresentation: one display tick on the headless back end\n");
    r = pair("tick_46_rows/pellix", "tick_400_rows/pellix", "46 dirty rows against all 400");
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
