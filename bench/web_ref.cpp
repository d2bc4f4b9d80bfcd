// A plain SDL program for the browser, built and served as the game's page is, that the web
// benchmark times beside the game: a 640 x 400 window showing Menu.bmp through its window
// surface (the first picture), then a changing 46-row band presented every 10 ms on a
// deadline, as the game's display thread presents a falling ball. Nothing of Pellix is in it.
#include <SDL.h>
#include <emscripten/threading.h>

#include <chrono>
#include <thread>

int main() {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_Window* window = SDL_CreateWindow("ref", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 400, SDL_WINDOW_SHOWN);
    SDL_Surface* surface = window ? SDL_GetWindowSurface(window) : nullptr;
    SDL_Surface* menu = SDL_LoadBMP("Menu.bmp");
    if (!surface || !menu) return 1;
    SDL_BlitSurface(menu, nullptr, surface, nullptr);
    SDL_UpdateWindowSurface(window);
    const auto start = std::chrono::steady_clock::now();
    for (int k = 1;; ++k) {
        emscripten_current_thread_process_queued_calls();
        SDL_PumpEvents();
        SDL_Rect band{0, (k * 3) % (400 - 46), 640, 46};
        SDL_FillRect(surface, &band, SDL_MapRGB(surface->format, static_cast<Uint8>(k), 0x40, 0x80));
        SDL_UpdateWindowSurfaceRects(window, &band, 1);
        std::this_thread::sleep_until(start + k * std::chrono::milliseconds(10));
    }
}
