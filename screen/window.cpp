// The graphics window: the mode table, opening and closing a screen, the title and icon,
// dirty rows and program end with its end handlers.
#include "screen/drivers/back_end.h"
#include "screen/system.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

ScreenContext* screen = nullptr;

// Widths, heights, default depth, line scale, palette entries, font height, text grid.
const std::array<ModeRow, 22> mode_table = {{
    {-1, 0, 0, 0, 0, 0, 0, 0},  // 0 closes the screen
    {320, 200, 2, 1, 16, 8, 40, 25},
    {640, 200, 1, 2, 16, 8, 80, 25},
    {-1, 0, 0, 0, 0, 0, 0, 0},
    {-1, 0, 0, 0, 0, 0, 0, 0},
    {-1, 0, 0, 0, 0, 0, 0, 0},
    {-1, 0, 0, 0, 0, 0, 0, 0},
    {320, 200, 4, 1, 16, 8, 40, 25},
    {640, 200, 4, 2, 16, 8, 80, 25},
    {640, 350, 4, 1, 64, 14, 80, 25},
    {-1, 0, 0, 0, 0, 0, 0, 0},
    {640, 480, 1, 1, 256, 16, 80, 30},
    {640, 480, 4, 1, 256, 16, 80, 30},
    {320, 200, 8, 1, 256, 8, 40, 25},
    {320, 240, 8, 1, 256, 8, 40, 30},
    {400, 300, 8, 1, 256, 8, 50, 37},
    {512, 384, 8, 1, 256, 16, 64, 24},
    {640, 400, 8, 1, 256, 16, 80, 25},
    {640, 480, 8, 1, 256, 16, 80, 30},
    {800, 600, 8, 1, 256, 16, 100, 37},
    {1024, 768, 8, 1, 256, 16, 128, 48},
    {1280, 1024, 8, 1, 256, 16, 160, 64},
}};

namespace {

constexpr int32_t flag_full_screen = 1;
constexpr int32_t flag_accelerated = 2;
constexpr int32_t flag_no_clear = static_cast<int32_t>(0x80000000u);

// What the window keeps from screen to screen (the open screen itself is ScreenContext):
// the title, why the last open failed, the icon and the program's end handlers. Program
// thread only, but for the icon, which the display thread copies under icon_mutex.
struct WindowState {
    char title_buffer[128] = {};
    bool title_set = false;
    std::string open_error;
    std::mutex icon_mutex;
    WindowIcon icon;
    std::vector<EndHandler> end_handlers;
};

WindowState window;

// The default title: the program's file name without its directory, cut before its last dot.
void set_default_title() {
    std::string name = system_program_name();
    if (name.empty()) name = "pellix";
    if (size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.erase(dot);
    std::snprintf(window.title_buffer, sizeof window.title_buffer, "%.127s", name.c_str());
}

// Walks the back ends once, each tried with the caller's refresh rate and then with none.
const DisplayDriver* open_some_driver(ScreenContext& s, int32_t depth, int32_t refresh, int32_t flags) {
    for (const DisplayDriver* d : display_driver_order(std::getenv("PELLIX_DRIVER"))) {
        for (int32_t rate : {refresh, 0}) {
            s.driver = d;
            if (d->open(window.title_buffer, s.width, s.height * s.line_scale, std::max(depth, 8), rate,
                        flags) == 0)
                return d;
            d->close();
        }
    }
    s.driver = nullptr;
    return nullptr;
}

// At 8 bits and below the mode's default palette becomes the palette as set and is handed
// to the back end, which shows it; deeper screens keep both palettes zero.
void install_default_palette(ScreenContext& s, int32_t entries) {
    if (s.depth > 8) return;
    const std::array<uint32_t, 256>& palette = default_palette(entries);
    ScreenLock lock;
    for (int32_t i = 0; i < entries; ++i) {
        const uint32_t p = palette[static_cast<size_t>(i)];
        s.palette_set[static_cast<size_t>(i)] = p;
        s.driver->set_palette(i, static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8),
                              static_cast<uint8_t>(p >> 16));
    }
}

}  // namespace

const char* screen_open_error() { return window.open_error.c_str(); }

// Back ends record why they failed here, so that the program can say it.
void screen_note_open_error(const char* why) {
    // Every attempt fails the same way when there is no display: say it once.
    for (size_t at = 0; (at = window.open_error.find(why, at)) != std::string::npos; at += 1) {
        const size_t end = at + std::strlen(why);
        if ((at == 0 || window.open_error.compare(at - 2, 2, "; ") == 0) &&
            (end == window.open_error.size() || window.open_error.compare(end, 2, "; ") == 0))
            return;
    }
    if (!window.open_error.empty()) window.open_error += "; ";
    window.open_error += why;
}

int32_t screen_set_mode(int32_t mode, int32_t depth, int32_t pages, int32_t flags, int32_t refresh) {
    if (mode < 0 || mode > 21 || (mode > 0 && mode_table[mode].width < 0)) return 1;
    pages = std::max(pages, 1);
    screen_close();
    if (mode == 0) return 0;

    const ModeRow& row = mode_table[mode];
    auto context = std::make_unique<ScreenContext>();
    ScreenContext& s = *context;
    s.mode = mode;
    s.width = row.width;
    s.height = row.height;
    s.depth = row.default_depth;
    if (mode > 13 && (depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32))
        s.depth = depth;
    if (flags & flag_accelerated) s.depth = std::max(s.depth, 16);
    if (s.depth == 15 || s.depth == 16) {
        s.depth = 16;
        s.colour_mask = 0xFFFF;
    } else if (s.depth == 24 || s.depth == 32) {
        s.depth = 32;
        s.colour_mask = 0xFFFFFF;
    } else {
        s.colour_mask = (1u << s.depth) - 1;
    }
    s.line_scale = row.line_scale;
    s.text_columns = row.text_columns;
    s.text_rows = row.text_rows;
    s.font = row.font_height == 16 ? font_8x16 : row.font_height == 14 ? font_8x14 : font_8x8;
    s.bytes_per_pixel = (s.depth + 7) / 8;
    s.pitch = s.width * s.bytes_per_pixel;
    s.page_count = pages;
    for (int32_t i = 0; i < pages; ++i) {
        s.pages.emplace_back(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(s.height) * s.pitch, 1)));
        if (!s.pages.back()) throw std::bad_alloc();
    }
    s.work_page = 0;
    s.visible_page = s.pages[0].get();
    for (int32_t y = 0; y < s.height; ++y) s.row_table.push_back(s.visible_page + y * s.pitch);
    s.dirty_rows.assign(static_cast<size_t>(s.height) * s.line_scale, 0);

    s.foreground_colour = s.depth == 8 ? 15 : s.colour_mask;
    s.background_colour = 0;
    s.view_x = 0;
    s.view_y = 0;
    s.view_width = s.width;
    s.view_height = s.height;
    if (!window.title_set) set_default_title();
    window.open_error.clear();
    // The back end's display thread reads the context from the moment it starts.
    screen = &s;
    // The caller's own flags decide the final clear: the full-screen retry below may turn
    // 0x80000000 into 0x80000001.
    const bool clear_at_end = flags != flag_no_clear;
    const DisplayDriver* driver = open_some_driver(s, s.depth, refresh, flags);
    if (!driver) {
        flags ^= flag_full_screen;
        driver = open_some_driver(s, s.depth, refresh, flags);
    }
    if (!driver) {
        screen = nullptr;
        return 1;
    }
    window.open_error.clear();
    s.mode_flags = flags;
    context.release();  // owned through `screen` until screen_close
    install_default_palette(s, row.palette_entries);
    program_at_end(screen_close);
    if (clear_at_end) screen_clear(1);
    return 0;
}

void screen_set_title(const char* title) {
    std::snprintf(window.title_buffer, sizeof window.title_buffer, "%.127s", title ? title : "");
    window.title_set = true;
    if (screen && screen->driver->set_title) screen->driver->set_title(window.title_buffer);
}

void screen_set_icon(const uint32_t* pixels, int32_t width, int32_t height) {
    if (!pixels || width <= 0 || height <= 0 || width > 256 || height > 256) return;
    {
        std::lock_guard<std::mutex> g(window.icon_mutex);
        window.icon.pixels.assign(pixels, pixels + static_cast<size_t>(width) * height);
        window.icon.width = width;
        window.icon.height = height;
    }
    // Setting the title again makes the back end apply the title and the icon on the thread
    // that owns the window.
    if (screen && screen->driver->set_title) screen->driver->set_title(window.title_buffer);
}

WindowIcon screen_icon() {
    std::lock_guard<std::mutex> g(window.icon_mutex);
    return window.icon;
}

const char* screen_title() {
    if (!window.title_set && window.title_buffer[0] == 0) set_default_title();
    return window.title_buffer;
}

void screen_close() {
    if (!screen) return;
    if (screen->driver) screen->driver->close();
    delete screen;
    screen = nullptr;
}

void screen_lock() {
    if (screen && screen->driver) screen->driver->screen_lock();
}

void screen_unlock() {
    if (screen && screen->driver) screen->driver->screen_unlock();
}

void screen_mark_dirty(int32_t y0, int32_t y1) {
    if (!screen) return;
    y0 = std::max(y0, 0);
    y1 = std::min(y1, static_cast<int32_t>(screen->dirty_rows.size()) - 1);
    if (y0 > y1) return;
    std::memset(screen->dirty_rows.data() + y0, 0xFF, static_cast<size_t>(y1 - y0 + 1));
    screen->last_mark_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch()).count();
}

void screen_mark_all_dirty() {
    if (screen) std::memset(screen->dirty_rows.data(), 0xFF, screen->dirty_rows.size());
}

void program_at_end(EndHandler handler) { window.end_handlers.push_back(handler); }

void program_end(int32_t exit_code) {
    auto& handlers = window.end_handlers;
    while (!handlers.empty()) {
        EndHandler h = handlers.back();
        handlers.pop_back();
        h();
    }
    std::fflush(nullptr);
    std::_Exit(exit_code);
}
