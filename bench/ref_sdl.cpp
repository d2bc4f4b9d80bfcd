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
        if (surface_) {
            for (int y = first; y < first + rows; ++y)
                std::memcpy(static_cast<uint8_t*>(target_->pixels) + y * target_->pitch,
                            pixels_.data() + size_t(y) * width, width * 4);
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
    if (surface) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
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

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "show" && argc == 3) return show(argv[2]);
    if ((mode == "present" || mode == "tick") && argc == 4) {
        const std::string path = argv[2];
        if (path != "surface" && path != "renderer") return 2;
        if (mode == "present") return present(path == "surface", std::atoi(argv[3]));
        return tick(path == "surface", std::atof(argv[3]));
    }
    std::fprintf(stderr, "usage: ref_sdl show FILE.bmp | present surface|renderer COUNT | tick surface|renderer SECONDS\n");
    return 2;
}
