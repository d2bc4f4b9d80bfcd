// The SDL back end: a real window. SDL's video, the window, drawing into its surface and event
// pumping all happen on the display thread; the program thread only sees what the display
// thread publishes under the screen lock.
#include "screen/code_page.h"
#include "screen/drivers/back_end.h"
#include "screen/drivers/pixel_pack.h"
#include "screen/drivers/sdl_keys.h"
#include "screen/drivers/sdl_windows.h"
#include "screen/drivers/sdl_x11.h"
#include "screen/full_screen_geometry.h"
#include "screen/window_scale.h"

#include <SDL.h>
#ifdef __EMSCRIPTEN__
#include <emscripten/threading.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// A pointer request of set_mouse, made on the display thread at its next tick.
struct PointerRequest {
    bool pending = false;
    int32_t x = 0, y = 0;
    bool visible = true;
};

// The back end's state for one window, made whole by sdl_open before the display thread
// starts.
struct SdlWindowState {
    // Set by open, read by the display thread.
    std::string open_title;
    int32_t open_width = 0, open_height = 0;

    // Made and used on the display thread only.
    SDL_Window* window = nullptr;
    bool video_started = false;
    // The whole factor of the window form: its client area is the picture's size times it,
    // each picture pixel a scale x scale block. Chosen at open from the display's scale,
    // again once the frame's size is known and for another display.
    int32_t scale = 1;
    // Whether the window form stands centred with its frame; false again after each switch
    // back from full screen, until the window manager has told the frame's size.
    bool centred_with_frame = false;
    // Whether set_mouse's latest request was carried out before the window took its centred
    // place: the centring moves the window from under the pointer, which is then put back.
    bool pointer_placed_uncentred = false;
    // The window surface the picture was last drawn into, and its size: a new surface or
    // size (the window changed size or form) is cleared and gets the whole picture, and so
    // does the surface after area_stale is set.
    SDL_Surface* drawn_surface = nullptr;
    int32_t drawn_w = 0, drawn_h = 0;
    bool area_stale = true;
    std::vector<uint32_t> line_pixels;  // one line converted to 0x00RRGGBB
    std::vector<int32_t> column_of;     // full screen: the framebuffer column of each picture column
    PixelPacker packer;                 // writes those words in the drawn surface's format
    std::vector<SDL_Rect> update_rects;

    // Guarded by the screen lock: the pointer as the display thread publishes it for
    // get_mouse, and set_mouse's request.
    int32_t pointer_x = -1, pointer_y = -1;
    PointerRequest pointer_request;

    // Guarded by title_mutex: a title set by the program thread, applied by the display
    // thread after its next tick.
    std::string pending_title;
    bool title_pending = false;
};

std::mutex title_mutex;
SdlWindowState sdl;

// ---------------------------------------------------------------- in a web page
// A page has one canvas of a fixed size, scaled and made full screen by the page itself;
// SDL reports the window there at an offset on a virtual screen, and hands the browser's
// input to the thread that set SDL up as calls queued for it.
#ifdef __EMSCRIPTEN__
constexpr bool in_page = true;
#else
constexpr bool in_page = false;
#endif

// Runs the browser's input calls queued for this thread, so that SDL's queue gets them.
void page_take_input() {
#ifdef __EMSCRIPTEN__
    emscripten_current_thread_process_queued_calls();
#endif
}

// The pointer in window coordinates: in a page, SDL's own state of it, which already maps
// the canvas's scaled size on the page to the window's pixels.
void page_pointer(int32_t& x, int32_t& y) {
    int wx = 0, wy = 0;
    SDL_GetMouseState(&wx, &wy);
    x = wx;
    y = wy;
}

// ----------------------------------------------------------------

void note_sdl_error(const char* what) {
    std::string why = std::string(what) + ": " + SDL_GetError();
    screen_note_open_error(why.c_str());
}

// The window form's client area: the picture's size times the factor.
int32_t window_width() { return sdl.open_width * sdl.scale; }
int32_t window_height() { return sdl.open_height * sdl.scale; }

// The factor for a window on display `index` with a frame of frame_w x frame_h around it:
// PELLIX_SCALE when the player set it; else GDK_SCALE or Xft.dpi over 96 on X11, the
// display's DPI over 96 on Windows; fitted to the display's work area.
int32_t choose_scale(int index, int32_t frame_w, int32_t frame_h) {
    if (in_page) return 1;  // the page scales the canvas itself, by whole device pixels
    ScaleSources sources;
    sources.player = SDL_getenv("PELLIX_SCALE");
#ifdef _WIN32
    float dpi = 0;
    if (SDL_GetDisplayDPI(index, nullptr, &dpi, nullptr) == 0) sources.dpi = dpi;
#else
    // SDL's DPI on X11 is the screen's physical size, not the desktop's setting.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && !std::strcmp(driver, "x11")) {
        sources.toolkit = SDL_getenv("GDK_SCALE");
        // Through the window's own connection, so only once the window is made (sdl_create).
        sources.dpi = window_scale_xft_dpi(sdl_x11_resource_string(sdl.window).c_str());
    }
#endif
    SDL_Rect area{};
    if (SDL_GetDisplayUsableBounds(index, &area) != 0) area = SDL_Rect{};
    return window_scale_fit(window_scale_wanted(sources), sdl.open_width, sdl.open_height, area.w, area.h, frame_w,
                            frame_h);
}

// Gives the window form the size of a new factor; the whole picture is drawn again.
void apply_scale(int32_t scale) {
    if (scale == sdl.scale) return;
    sdl.scale = scale;
    sdl.area_stale = true;
    if (!(SDL_GetWindowFlags(sdl.window) & SDL_WINDOW_FULLSCREEN) && !display_full_screen())
        SDL_SetWindowSize(sdl.window, window_width(), window_height());
}

// Where the picture goes in a drawable area of w x h pixels.
SDL_Rect picture_rect_in(int w, int h) {
    if (!display_full_screen()) return SDL_Rect{0, 0, window_width(), window_height()};
    FullScreenLayout l = full_screen_layout(w, h, sdl.open_width, sdl.open_height);
    return SDL_Rect{l.x, l.y, l.width, l.height};
}

// Where the picture goes in the window's drawable area.
SDL_Rect picture_rect() {
    int w = sdl.open_width, h = sdl.open_height;
    SDL_GetWindowSize(sdl.window, &w, &h);
    return picture_rect_in(w, h);
}

// Whether the picture rectangle r lies inside a drawable area of w x h pixels with room for
// the picture (a window shrunk by hand, between its size change and its restoring, has none).
bool picture_fits(const SDL_Rect& r, int w, int h) {
    return r.w > 0 && r.h > 0 && r.x >= 0 && r.y >= 0 && r.x + r.w <= w && r.y + r.h <= h;
}

// Hands the program's icon to the window; the transparent key becomes see-through.
void apply_icon() {
    WindowIcon icon = screen_icon();
    if (icon.pixels.empty()) return;
    std::vector<uint32_t> argb(icon.pixels.size());
    for (size_t i = 0; i < argb.size(); ++i)
        argb[i] = icon.pixels[i] == transparent_key ? 0 : 0xFF000000u | (icon.pixels[i] & 0xFFFFFF);
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(argb.data(), icon.width, icon.height, 32,
                                                              icon.width * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return;
    SDL_SetWindowIcon(sdl.window, surface);
    SDL_FreeSurface(surface);
}

// Centres the window form on its display with the frame the window manager gave it, once
// that frame's size is known (until then SDL has centred the client area alone). Without a
// window manager there is no frame and the client area's centring stands.
void centre_with_frame() {
    if (sdl.centred_with_frame || (SDL_GetWindowFlags(sdl.window) & SDL_WINDOW_FULLSCREEN)) return;
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(sdl.window, &top, &left, &bottom, &right) != 0) return;
    if (top == 0 && left == 0 && bottom == 0 && right == 0) return;
    const int index = std::max(SDL_GetWindowDisplayIndex(sdl.window), 0);
    // With the frame's size known the factor may have to come down for the window to fit.
    apply_scale(choose_scale(index, left + right, top + bottom));
    SDL_Rect display{};
    if (SDL_GetDisplayBounds(index, &display) != 0) return;
    const int frame_x = display.x + (display.w - (window_width() + left + right)) / 2;
    const int frame_y = display.y + (display.h - (window_height() + top + bottom)) / 2;
    // SDL places the client area; its frame then starts left and top of it.
    SDL_SetWindowPosition(sdl.window, frame_x + left, frame_y + top);
    sdl.centred_with_frame = true;
    if (sdl.pointer_placed_uncentred) sdl.pointer_request.pending = true;
}

// The refresh rate of the window's display, 0 where the display reports none.
void read_refresh_rate() {
    SDL_DisplayMode mode{};
    const int rate = SDL_GetCurrentDisplayMode(std::max(SDL_GetWindowDisplayIndex(sdl.window), 0), &mode) == 0
                         ? mode.refresh_rate
                         : 0;
    display_lock();
    screen->refresh_rate = rate;
    display_unlock();
}

// Starts SDL's video with the game's settings; false, with the reason noted, when it gives
// no window to draw in.
bool start_video() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // Ctrl+C in a terminal ends the game at once
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // Alt+F4 is a system key like every Alt key: where SDL would make it a close request
    // itself (Windows), it does not.
    SDL_SetHint(SDL_HINT_WINDOWS_NO_CLOSE_ON_ALT_F4, "1");
    // A Windows display scaled above 100% would otherwise stretch the 640 x 400 picture,
    // blurred, to the scaled size: as a program that knows the display's pixels, the window's
    // client area is 640 x 400 of them and full screen scales by whole pixels.
    SDL_SetHint(SDL_HINT_WINDOWS_DPI_AWARENESS, "permonitorv2");
    // The picture goes through the window surface, whose updates cost what the changed rows
    // cost. Without acceleration SDL backs that with the platform's own images; with it,
    // with a renderer that uploads the surface and draws the whole window every time, which
    // without a GPU is only a slower rasteriser in software. A user with a GPU can still ask
    // for the renderer through SDL_FRAMEBUFFER_ACCELERATION, which overrides this default.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "0");
#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
    // With no Wayland compositor named, only X11 can give a window; asking for it alone
    // keeps the other drivers' probes from printing their own complaints.
    if (!SDL_getenv("SDL_VIDEODRIVER") && !SDL_getenv("WAYLAND_DISPLAY")) {
        if (!SDL_getenv("DISPLAY")) {
            screen_note_open_error("no display to open a window on (DISPLAY is not set)");
            return false;
        }
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    }
#endif
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        note_sdl_error("cannot start video");
        return false;
    }
    sdl.video_started = true;
    // Without a display SDL quietly falls back to a driver with no visible window; unless
    // that was asked for, it is no window at all.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if (driver && (!std::strcmp(driver, "offscreen") || !std::strcmp(driver, "dummy")) &&
        !(asked && !std::strcmp(asked, driver))) {
        screen_note_open_error("no display to open a window on");
        return false;
    }
    return true;
}

bool sdl_create() {
    if (!start_video()) return false;
    // A server that ends (a logout, a crash) ends the game through its normal end, which the
    // display thread's handler starts; set after SDL's start, so that no handler of SDL's
    // replaces it.
    sdl_x11_on_lost_connection(display_connection_lost);
    const char* driver = SDL_GetCurrentVideoDriver();
    // Resizable only so that the window manager offers the maximise button (and SDL reports
    // maximising): the window form keeps its exact size, see keep_window_size. Size hints of
    // min = max would keep the size but take the button away, and they also stop the
    // window manager from making the window full screen.
    // In a page a resizable window would take the canvas's size on the page as its own.
    // Under X11 made hidden and shown once its title is set in full (sdl_x11_set_title),
    // which SDL's own title call does not manage for every character.
    const bool x11 = driver && !std::strcmp(driver, "x11");
    Uint32 window_flags = (x11 ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN) | (in_page ? 0 : SDL_WINDOW_RESIZABLE);
    if (display_full_screen()) window_flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    // The window opens centred on the first display; its frame is not known yet. Under X11
    // the factor is chosen once the window is made (below).
    sdl.scale = x11 ? 1 : choose_scale(0, 0, 0);
    sdl.window = SDL_CreateWindow(sdl.open_title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  window_width(), window_height(), window_flags);
    if (!sdl.window) {
        note_sdl_error("cannot make the window");
        return false;
    }
    if (x11) {
        // Xft.dpi comes through the window's connection, so the factor is known only now;
        // the window is still hidden, and takes its size and place before it is shown.
        apply_scale(choose_scale(0, 0, 0));
        if (sdl.scale != 1) SDL_SetWindowPosition(sdl.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        sdl_x11_set_title(sdl.window, sdl.open_title.c_str());
        SDL_ShowWindow(sdl.window);
    }
    // The window surface is made here, outside the lock, rather than in the first present,
    // which the program thread's first drawing would wait for.
    if (!SDL_GetWindowSurface(sdl.window)) {
        note_sdl_error("cannot draw into the window");
        return false;
    }
    sdl.area_stale = true;
    apply_icon();
    sdl.centred_with_frame = false;
    read_refresh_rate();
    SDL_DisableScreenSaver();
    SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH);  // refused for normal users; harmless
    SDL_StartTextInput();
    sdl_keys_start(sdl.window);
    SDL_RaiseWindow(sdl.window);
    return true;
}

void sdl_destroy() {
    if (sdl.window) SDL_DestroyWindow(sdl.window);
    sdl.window = nullptr;
    sdl.drawn_surface = nullptr;
    if (sdl.video_started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    sdl.video_started = false;
}

// Line y of the window as 0x00RRGGBB words: framebuffer row y / line_scale, its values shown
// through the palette as shown (8 bits) or widened from 5-6-5 (16 bits).
const uint32_t* line_as_pixels(int32_t y) {
    const uint8_t* row = screen->visible_page + (y / screen->line_scale) * screen->pitch;
    if (screen->bytes_per_pixel == 4) return reinterpret_cast<const uint32_t*>(row);
    sdl.line_pixels.resize(static_cast<size_t>(sdl.open_width));
    present_row(row, sdl.open_width, sdl.line_pixels.data());
    return sdl.line_pixels.data();
}

// Where the picture is drawn: the window surface's pixels.
struct Target {
    uint8_t* pixels;
    int32_t pitch, bytes_per_pixel;
};

// The palette entry of an indexed window format nearest to a 0x00RRGGBB colour.
uint32_t nearest_entry(void* format, uint32_t v) {
    return SDL_MapRGB(static_cast<const SDL_PixelFormat*>(format), static_cast<Uint8>(v >> 16),
                      static_cast<Uint8>(v >> 8), static_cast<Uint8>(v));
}

// How pixels are written into a surface of this format, chosen once for the drawn surface.
PixelPacker packer_for(SDL_PixelFormat* f) {
    PixelFormatMasks m;
    m.bytes_per_pixel = f->BytesPerPixel;
    m.red = f->Rmask;
    m.green = f->Gmask;
    m.blue = f->Bmask;
    m.alpha = f->Amask;
    m.indexed = f->palette != nullptr;
    return pixel_packer_for(m, nearest_entry, f);
}

// Draws the band's window lines into the target where the picture rectangle r puts them
// (scaled by nearest neighbour when r is not the picture's own size, whole lines then;
// unscaled, only the band's columns) and notes the rectangle of the target they cover.
void draw_band(const Target& t, const SDL_Rect& r, const RowBand& band) {
    const bool scaled = r.w != sdl.open_width || r.h != sdl.open_height;
    const int32_t first = band.first, last = band.last;
    const bool part = !scaled && band.right >= band.left;
    const int32_t left = part ? std::clamp(band.left, 0, r.w - 1) : 0;
    const int32_t width = part ? std::clamp(band.right, left, r.w - 1) - left + 1 : r.w;
    // Picture rows top..bottom - 1 show lines first..last: row ry shows line ry * height / r.h.
    const int32_t top = static_cast<int32_t>((int64_t{first} * r.h + sdl.open_height - 1) / sdl.open_height);
    const int32_t bottom = static_cast<int32_t>((int64_t{last + 1} * r.h + sdl.open_height - 1) / sdl.open_height);
    if (top >= bottom) return;
    int32_t shown_line = -1;
    const uint32_t* line = nullptr;
    for (int32_t ry = top; ry < bottom; ++ry) {
        const int32_t y = static_cast<int32_t>(int64_t{ry} * sdl.open_height / r.h);
        if (y != shown_line) line = line_as_pixels(shown_line = y);
        pixel_pack_row(sdl.packer, line + left, width, scaled ? sdl.column_of.data() : nullptr,
                       t.pixels + (r.y + ry) * t.pitch + (r.x + left) * t.bytes_per_pixel);
    }
    sdl.update_rects.push_back(SDL_Rect{r.x + left, r.y + top, width, bottom - top});
}

// Whether the drawing area is new (the first present, a new size or form): it is then
// cleared and gets the whole picture, the columns of a scaled picture are worked out and the
// way of writing pixels is chosen for the surface's format.
bool begin_fresh(SDL_Surface* s, const SDL_Rect& r) {
    const int32_t w = s->w, h = s->h;
    if (!sdl.area_stale && w == sdl.drawn_w && h == sdl.drawn_h) return false;
    sdl.packer = packer_for(s->format);
    sdl.drawn_w = w;
    sdl.drawn_h = h;
    sdl.area_stale = false;
    sdl.column_of.resize(static_cast<size_t>(r.w));
    for (int32_t x = 0; x < r.w; ++x)
        sdl.column_of[static_cast<size_t>(x)] = static_cast<int32_t>(int64_t{x} * sdl.open_width / r.w);
    return true;
}

// Moves the pointer to framebuffer pixel x, y of the picture (through the factor in the
// window, through the layout in full screen) and shows or hides it over the window.
void apply_pointer_request() {
    if (!sdl.pointer_request.pending) return;
    sdl.pointer_request.pending = false;
    sdl.pointer_placed_uncentred = !sdl.centred_with_frame;
    int32_t x = sdl.pointer_request.x, y = sdl.pointer_request.y;
    if (display_full_screen()) {
        const SDL_Rect r = picture_rect();
        x = r.x + x * r.w / sdl.open_width;
        y = r.y + y * r.h / sdl.open_height;
    } else {
        // The block's top-left window pixel, held to the int range for any request.
        auto scaled = [](int32_t v) {
            return static_cast<int32_t>(std::clamp<int64_t>(int64_t{v} * sdl.scale, INT32_MIN, INT32_MAX));
        };
        x = scaled(x);
        y = scaled(y);
    }
    SDL_WarpMouseInWindow(sdl.window, x, y);
    SDL_ShowCursor(sdl.pointer_request.visible ? SDL_ENABLE : SDL_DISABLE);
}

// Draws the bands into the window surface and pushes only their rectangles to the window.
void sdl_present(const RowBand* bands, int32_t count) {
    // A pointer moved or hidden before the picture was drawn goes with that picture, not
    // after the tick's events.
    apply_pointer_request();
    SDL_Surface* s = SDL_GetWindowSurface(sdl.window);
    if (!s) return;
    const RowBand whole{0, sdl.open_height - 1};
    const SDL_Rect r = picture_rect();
    if (!picture_fits(r, s->w, s->h)) return;
    if (s != sdl.drawn_surface) sdl.area_stale = true;
    sdl.drawn_surface = s;
    const bool fresh = begin_fresh(s, r);
    if (fresh) {
        // Black around the picture where it leaves a border (full screen), then all of it.
        if (r.x > 0 || r.y > 0 || r.w < s->w || r.h < s->h) SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0, 0, 0));
        bands = &whole;
        count = 1;
    }
    if (SDL_MUSTLOCK(s)) SDL_LockSurface(s);
    sdl.update_rects.clear();
    const Target t{static_cast<uint8_t*>(s->pixels), s->pitch, s->format->BytesPerPixel};
    for (const RowBand* b = bands; b != bands + count; ++b) draw_band(t, r, *b);
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    if (fresh) {
        SDL_UpdateWindowSurface(sdl.window);
    } else if (!sdl.update_rects.empty()) {
        SDL_UpdateWindowSurfaceRects(sdl.window, sdl.update_rects.data(), static_cast<int>(sdl.update_rects.size()));
    }
}

// Remakes the window's form: a borderless window covering the display, or the window.
bool sdl_switch(bool full) {
    // A page switches itself (its Alt+Enter and the browser's own full screen), scaling the
    // canvas: the window keeps its form.
    if (in_page) return false;
    // Where nothing would make the window full screen SDL still reports success, and the
    // picture would be laid out for the display inside the unchanged window: fail instead,
    // so that the window keeps its form.
    if (full && !sdl_x11_full_screen_supported(sdl.window)) return false;
    // Giving back a form the window still has (after a failed switch) leaves it where it is.
    if (!full && !(SDL_GetWindowFlags(sdl.window) & SDL_WINDOW_FULLSCREEN)) return true;
    if (SDL_SetWindowFullscreen(sdl.window, full ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) return false;
    if (!full) {
        SDL_SetWindowSize(sdl.window, window_width(), window_height());
        SDL_SetWindowPosition(sdl.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        sdl.centred_with_frame = false;
    }
    sdl.area_stale = true;
    return true;
}

// The window form has the exact size of the picture: a resize by the user or another
// program is undone at once. Not while maximised, which the maximise handling undoes.
void keep_window_size() {
    if (display_full_screen() || (SDL_GetWindowFlags(sdl.window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED))) return;
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl.window, &w, &h);
    if (w != window_width() || h != window_height()) SDL_SetWindowSize(sdl.window, window_width(), window_height());
}

// The full-screen form covers its display in the same way: a size or place it is given from
// outside is undone. Under Wine the window system's answer to the restore of the maximised
// state, which comes after the switch that followed the restore, can shrink the window back
// to 640 x 400 while it still has the full-screen form.
void keep_full_screen_size() {
    if (display_full_screen() && (SDL_GetWindowFlags(sdl.window) & SDL_WINDOW_FULLSCREEN))
        sdl_windows_cover_monitor(sdl.window);
}

// The pointer in client coordinates as SDL keeps it from the window's own motion and
// crossing events, without asking the server. Away from the window (SDL has no mouse focus
// there) it is a place outside the client area; while a button held in the window captures
// the pointer, SDL follows it outside with its true position.
void update_pointer() {
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    int32_t px = x, py = y;
    if (!in_page && SDL_GetMouseFocus() != sdl.window && !display_full_screen()) px = py = -1;
    if (in_page) page_pointer(px, py);
    if (display_full_screen()) {
        SDL_Rect r = picture_rect();
        FullScreenLayout l{r.x, r.y, r.w, r.h};
        full_screen_to_framebuffer(l, sdl.open_width, sdl.open_height, px, py, &px, &py);
    } else {
        px = window_scale_to_framebuffer(px, sdl.scale);
        py = window_scale_to_framebuffer(py, sdl.scale);
    }
    sdl.pointer_x = px;
    sdl.pointer_y = py;
}

// Title and icon changes are made on the thread that owns the window, between its ticks:
// the platform's title call may wait for the window manager, and must not hold up drawing.
void sdl_between_ticks() {
    std::string title;
    bool new_title = false;
    {
        std::lock_guard<std::mutex> g(title_mutex);
        if (sdl.title_pending) {
            title = sdl.pending_title;
            sdl.title_pending = false;
            new_title = true;
        }
    }
    if (new_title) {
        if (!sdl_x11_set_title(sdl.window, title.c_str())) SDL_SetWindowTitle(sdl.window, title.c_str());
        apply_icon();
    }
}

void sdl_pump() {
    page_take_input();
    SDL_Event e;
    bool size_changed = false;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
            case SDL_KEYDOWN:
            case SDL_KEYUP:
            case SDL_TEXTINPUT:
            case SDL_KEYMAPCHANGED:
            case SDL_SYSWMEVENT:
                sdl_keys_handle(e);
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: {
                const int b = e.button.button;
                const int32_t index = b == SDL_BUTTON_LEFT ? 0 : b == SDL_BUTTON_RIGHT ? 1 : b == SDL_BUTTON_MIDDLE ? 2 : -1;
                input_button(index, e.type == SDL_MOUSEBUTTONDOWN);
                break;
            }
            case SDL_MOUSEWHEEL: {
                int32_t dir = e.wheel.y > 0 ? 1 : e.wheel.y < 0 ? -1 : 0;
                if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) dir = -dir;
                input_wheel(dir);
                break;
            }
            case SDL_WINDOWEVENT:
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_CLOSE:
                        // Alt+F4 reaches the window as a close request from the window
                        // manager; like every Alt key it does nothing while the window is
                        // active. The close button comes without Alt.
                        if (!(display_window_active() && sdl_keys_alt_held(sdl.window))) input_close_request();
                        break;
                    case SDL_WINDOWEVENT_FOCUS_GAINED: input_focus(true); break;
                    case SDL_WINDOWEVENT_FOCUS_LOST: input_focus(false); break;
                    case SDL_WINDOWEVENT_EXPOSED: display_show_all_again(); break;
                    case SDL_WINDOWEVENT_DISPLAY_CHANGED: {
                        // Dragged onto a display of another scale (Windows gives each monitor
                        // its DPI): the factor is chosen again for it, frame included.
                        int top = 0, left = 0, bottom = 0, right = 0;
                        SDL_GetWindowBordersSize(sdl.window, &top, &left, &bottom, &right);
                        apply_scale(choose_scale(e.window.data1, left + right, top + bottom));
                        break;
                    }
                    case SDL_WINDOWEVENT_SIZE_CHANGED:
                        size_changed = true;
                        sdl.area_stale = true;
                        break;
                    case SDL_WINDOWEVENT_MAXIMIZED:
                        // The maximised state is taken back first, in either form: leaving
                        // full screen then gives the window its own size again, and a
                        // maximise that does not switch (the switch fails) leaves the window
                        // as it was. While another window has the focus nothing switches,
                        // and the window is restored without taking the focus.
                        if (!display_window_active() && !display_full_screen() && sdl_x11_unmaximise(sdl.window)) break;
                        SDL_RestoreWindow(sdl.window);
                        input_maximise();
                        break;
                    default: break;
                }
                break;
            default: break;  // SDL_QUIT follows the close request, which already posted its key
        }
    }
    // After the whole batch, so that a maximise reported after its own size change is seen.
    if (size_changed) {
        keep_window_size();
        keep_full_screen_size();
    }
    centre_with_frame();
    apply_pointer_request();
    update_pointer();
}

int32_t sdl_open(const char* title, int32_t width, int32_t height, int32_t, int32_t, int32_t flags) {
    display_close();  // no display thread reads the state while it is made anew
    {
        std::lock_guard<std::mutex> g(title_mutex);
        sdl = SdlWindowState{};
    }
    sdl.open_title = code_page_to_utf8(title);
    sdl.open_width = width;
    sdl.open_height = height;
    return display_open(sdl_driver, flags);
}

int32_t sdl_get_mouse(int32_t* x, int32_t* y, int32_t* wheel, int32_t* buttons) {
    return input_get_mouse(sdl.pointer_x, sdl.pointer_y, x, y, wheel, buttons);
}

void sdl_set_title(const char* title) {
    std::lock_guard<std::mutex> g(title_mutex);
    sdl.pending_title = code_page_to_utf8(title);
    sdl.title_pending = true;
}

void sdl_set_mouse(int32_t x, int32_t y, int32_t visible) {
    display_lock();
    sdl.pointer_request = {true, x, y, visible != 0};
    display_unlock();
}

}  // namespace

const DisplayDriver sdl_driver = {
    .name = "sdl",
    .open = sdl_open,
    .close = display_close,
    .screen_lock = display_lock,
    .screen_unlock = display_unlock,
    .set_palette = palette_show,
    .wait_vsync = display_thread_wait_vsync,
    .get_mouse = sdl_get_mouse,
    .set_mouse = sdl_set_mouse,
    .set_title = sdl_set_title,
    .create = sdl_create,
    .present = sdl_present,
    .pump = sdl_pump,
    .destroy = sdl_destroy,
    .switch_form = sdl_switch,
    .between_ticks = sdl_between_ticks,
};
