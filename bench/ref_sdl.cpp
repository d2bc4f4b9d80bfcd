// Plain SDL programs that the window benchmark times next to the game, in the same X server
// and the same run. Nothing of Pellix is linked in: this is what SDL alone costs.
//
//   ref_sdl show FILE.bmp          a 640 x 400 window showing one BMP through its window
//                                  surface, until it is closed (start-up reference)
//   ref_sdl present PATH COUNT     times COUNT presentations of 400, of 46 and of 0 changed
//                                  rows through PATH (surface or renderer); prints one line
//                                  "rows wall_us cpu_us" per case, medians of wall time and
//                                  the process's mean CPU time per presentation
//   ref_sdl tick PATH SECONDS      presents a changing 46-row band every 10 ms on a deadline
//                                  and handles events; prints the intervals between
//                                  presentations (median, p99, max in ms) and the CPU share
//   ref_sdl game MENU COURT STRIPS FRAMES
//                                  the game's menu and one life without kicks, the usual way:
//                                  a loop every 10 ms that handles the events and reads the
//                                  mouse; the menu picture (640 x 400 words 0x00RRGGBB) until
//                                  a left press on the Play band, then the court until a key,
//                                  then one frame every 10 ms, each the ball's column (STRIPS:
//                                  46 x 384 words from row 16 per ball row) given by a line
//                                  "strip row" of FRAMES, presenting the ball's old and new box
//
// PATH "surface" is the window surface with update rectangles, on the platform's own
// framebuffer (SDL_HINT_FRAMEBUFFER_ACCELERATION 0; under X11 shared-memory images); "renderer" a streaming
// texture updated in the changed band, then clear, copy and present of the whole window,
// on whatever renderer SDL picks (under Xvfb its OpenGL one on a software rasteriser).
#include <SDL.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int width = 640, height = 400;
using Clock = std::chrono::steady_clock;

double process_cpu_us() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
            static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec));
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5))];
}

// The hints the game sets on its own window, so that this program is measured like it.
void game_hints() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "0");
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
}

SDL_Window* open_window() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "ref_sdl: %s\n", SDL_GetError());
        std::exit(2);
    }
    SDL_Window* w = SDL_CreateWindow("ref_sdl", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                     SDL_WINDOW_SHOWN);
    if (!w) {
        std::fprintf(stderr, "ref_sdl: %s\n", SDL_GetError());
        std::exit(2);
    }
    return w;
}

bool pump() {
    SDL_Event e;
    while (SDL_PollEvent(&e))
        if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) return false;
    return true;
}

int show(const char* file) {
    game_hints();
    SDL_Window* w = open_window();
    SDL_Surface* picture = SDL_LoadBMP(file);
    SDL_Surface* target = SDL_GetWindowSurface(w);
    if (!picture || !target) {
        std::fprintf(stderr, "ref_sdl: %s\n", SDL_GetError());
        return 2;
    }
    SDL_BlitSurface(picture, nullptr, target, nullptr);
    SDL_UpdateWindowSurface(w);
    while (pump()) SDL_Delay(10);
    SDL_FreeSurface(picture);
    SDL_DestroyWindow(w);
    SDL_Quit();
    return 0;
}

// One way of showing a 640 x 400 picture of which rows first..first+rows-1 changed.
class Presenter {
public:
    Presenter(SDL_Window* w, bool surface) : window_(w), surface_(surface), pixels_(size_t{width} * height) {
        if (surface_) {
            target_ = SDL_GetWindowSurface(w);
        } else {
            renderer_ = SDL_CreateRenderer(w, -1, 0);
            texture_ = renderer_ ? SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                                     width, height)
                                 : nullptr;
        }
        if (!(surface_ ? target_ != nullptr : texture_ != nullptr)) {
            std::fprintf(stderr, "ref_sdl: %s\n", SDL_GetError());
            std::exit(2);
        }
    }
    // Changes the rows' pixels (so that nothing could skip them) and shows them.
    void present(int first, int rows, uint32_t colour) {
        for (int y = first; y < first + rows; ++y)
            std::fill_n(pixels_.data() + size_t(y) * width, width, colour);
        SDL_Rect band{0, first, width, rows};
        if (surface_ && target_->format->BytesPerPixel == 4) {
            for (int y = first; y < first + rows; ++y)
                std::memcpy(static_cast<uint8_t*>(target_->pixels) + y * target_->pitch,
                            pixels_.data() + size_t(y) * width, width * 4);
            SDL_UpdateWindowSurfaceRects(window_, &band, rows > 0 ? 1 : 0);
        } else if (surface_) {
            // Another format: SDL's own blit converts, as a program written the usual way does.
            SDL_Surface* from = SDL_CreateRGBSurfaceWithFormatFrom(pixels_.data(), width, height, 32, width * 4,
                                                                   SDL_PIXELFORMAT_RGB888);
            if (from && rows > 0) SDL_BlitSurface(from, &band, target_, &band);
            SDL_FreeSurface(from);
            SDL_UpdateWindowSurfaceRects(window_, &band, rows > 0 ? 1 : 0);
        } else {
            if (rows > 0) SDL_UpdateTexture(texture_, &band, pixels_.data() + size_t(first) * width, width * 4);
            SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
            SDL_RenderClear(renderer_);
            SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
            SDL_RenderPresent(renderer_);
        }
    }

private:
    SDL_Window* window_;
    bool surface_;
    SDL_Surface* target_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    std::vector<uint32_t> pixels_;
};

void choose_path(bool surface) {
    if (surface) game_hints();
}

int present(bool surface, int count) {
    choose_path(surface);
    SDL_Window* w = open_window();
    Presenter p(w, surface);
    for (int i = 0; i < 20; ++i) {  // the window mapped and the path warmed up
        p.present(0, height, 0);
        pump();
        SDL_Delay(10);
    }
    for (int rows : {height, 46, 0}) {
        std::vector<double> walls;
        double cpu = 0;
        for (int i = 0; i < count; ++i) {
            const double c0 = process_cpu_us();
            const auto t0 = Clock::now();
            p.present(rows == height ? 0 : 200, rows, 0x101010u * static_cast<uint32_t>(i % 8 + 1));
            walls.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            cpu += process_cpu_us() - c0;
            pump();
            // As often as a display tick: the rasteriser's own threads settle between frames.
            SDL_Delay(10);
        }
        std::printf("%d %.2f %.2f\n", rows, median(walls), cpu / count);
    }
    SDL_DestroyWindow(w);
    SDL_Quit();
    return 0;
}

int tick(bool surface, double seconds) {
    choose_path(surface);
    SDL_Window* w = open_window();
    Presenter p(w, surface);
    std::vector<double> stamps;
    const auto start = Clock::now();
    const double c0 = process_cpu_us();
    for (int k = 1;; ++k) {
        const auto at = Clock::now();
        stamps.push_back(std::chrono::duration<double, std::milli>(at - start).count());
        p.present(100 + k % 200, 46, 0x203040u + static_cast<uint32_t>(k));
        if (!pump()) break;
        const auto next = start + std::chrono::microseconds(10000 * k);
        if (std::chrono::duration<double>(next - start).count() >= seconds) break;
        std::this_thread::sleep_until(next);
    }
    const double cpu = process_cpu_us() - c0;
    const double wall = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    std::vector<double> intervals;
    for (size_t i = 1; i < stamps.size(); ++i) intervals.push_back(stamps[i] - stamps[i - 1]);
    std::printf("%.4f %.4f %.4f %.2f\n", quantile(intervals, 0.5), quantile(intervals, 0.99),
                *std::max_element(intervals.begin(), intervals.end()), 100 * cpu / wall);
    SDL_DestroyWindow(w);
    SDL_Quit();
    return 0;
}

// A file of 0x00RRGGBB words.
std::vector<uint32_t> read_words(const char* path) {
    std::vector<uint32_t> words;
    if (std::FILE* f = std::fopen(path, "rb")) {
        uint32_t buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 4, 4096, f)) > 0) words.insert(words.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return words;
}

// Words as a surface SDL can blit into the window's own format.
SDL_Surface* words_surface(std::vector<uint32_t>& words, int w, int h) {
    return SDL_CreateRGBSurfaceWithFormatFrom(words.data(), w, h, 32, w * 4, SDL_PIXELFORMAT_RGB888);
}

int game(const char* menu_path, const char* court_path, const char* strips_path, const char* frames_path) {
    constexpr int strip_x = 292, strip_y = 16, strip_w = 46, strip_h = height - strip_y, box = 46;
    std::vector<uint32_t> menu_words = read_words(menu_path), court_words = read_words(court_path);
    std::vector<uint32_t> strip_words = read_words(strips_path);
    std::vector<std::pair<int, int>> frames;  // strip, row
    if (std::FILE* f = std::fopen(frames_path, "r")) {
        int strip = 0, row = 0;
        while (std::fscanf(f, "%d %d", &strip, &row) == 2) frames.push_back({strip, row});
        std::fclose(f);
    }
    const size_t strip_words_each = size_t{strip_w} * strip_h;
    if (menu_words.size() != size_t{width} * height || court_words.size() != menu_words.size() || frames.empty() ||
        strip_words.size() % strip_words_each != 0) {
        std::fprintf(stderr, "ref_sdl: bad game files\n");
        return 2;
    }
    game_hints();
    SDL_Window* w = open_window();
    SDL_Surface* target = SDL_GetWindowSurface(w);
    SDL_Surface* menu = words_surface(menu_words, width, height);
    SDL_Surface* court = words_surface(court_words, width, height);
    std::vector<SDL_Surface*> strips;
    for (size_t i = 0; i < strip_words.size() / strip_words_each; ++i)
        strips.push_back(SDL_CreateRGBSurfaceWithFormatFrom(strip_words.data() + i * strip_words_each, strip_w,
                                                            strip_h, 32, strip_w * 4, SDL_PIXELFORMAT_RGB888));
    if (!target || !menu || !court) {
        std::fprintf(stderr, "ref_sdl: %s\n", SDL_GetError());
        return 2;
    }
    SDL_BlitSurface(menu, nullptr, target, nullptr);
    SDL_UpdateWindowSurface(w);
    enum class Stage { on_menu, on_court, life, after } stage = Stage::on_menu;
    size_t frame = 0;
    int shown_row = 0;
    const auto start = Clock::now();
    for (int64_t k = 1;; ++k) {
        SDL_Event e;
        bool key = false;
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
                SDL_DestroyWindow(w);
                SDL_Quit();
                return 0;
            }
            if (e.type == SDL_KEYDOWN) key = true;
        }
        int mx = 0, my = 0;
        const Uint32 buttons = SDL_GetMouseState(&mx, &my);
        if (stage == Stage::on_menu && buttons == SDL_BUTTON_LMASK && mx >= 248 && mx <= 405 && my >= 177 && my <= 195) {
            SDL_BlitSurface(court, nullptr, target, nullptr);
            SDL_UpdateWindowSurface(w);
            shown_row = frames.front().second;
            stage = Stage::on_court;
        } else if (stage == Stage::on_court && key) {
            stage = Stage::life;
        } else if (stage == Stage::life) {
            const auto [strip, row] = frames[frame];
            if (row != shown_row && strip >= 0 && static_cast<size_t>(strip) < strips.size()) {
                SDL_Rect at{strip_x, strip_y, strip_w, strip_h};
                SDL_BlitSurface(strips[static_cast<size_t>(strip)], nullptr, target, &at);
                const int top = std::max(std::min(row, shown_row), strip_y);
                const int bottom = std::min(std::max(row, shown_row) + box, height);
                SDL_Rect changed{strip_x, top, strip_w, bottom - top};
                SDL_UpdateWindowSurfaceRects(w, &changed, 1);
                shown_row = row;
            }
            if (++frame == frames.size()) stage = Stage::after;
        }
        std::this_thread::sleep_until(start + std::chrono::microseconds(10000 * k));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "show" && argc == 3) return show(argv[2]);
    if (mode == "game" && argc == 6) return game(argv[2], argv[3], argv[4], argv[5]);
    if ((mode == "present" || mode == "tick") && argc == 4) {
        const std::string path = argv[2];
        if (path != "surface" && path != "renderer") return 2;
        if (mode == "present") return present(path == "surface", std::atoi(argv[3]));
        return tick(path == "surface", std::atof(argv[3]));
    }
    std::fprintf(stderr, "usage: ref_sdl show FILE.bmp | present surface|renderer COUNT | tick surface|renderer SECONDS |\n"
                         "       game MENU COURT STRIPS FRAMES\n");
    return 2;
}
