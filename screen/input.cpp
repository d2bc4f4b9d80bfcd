// Keyboard and mouse: the key ring and mouse state that the display thread fills from window
// events, and the program thread's queries.
#include "screen/screen_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <mutex>

namespace {

// The ring holds 16 slots and is empty when both indices are equal, so 15 keys at most.
struct KeyRing {
    int32_t slots[16] = {};
    int32_t read_index = 0;
    int32_t write_index = 0;
};
struct MouseState {
    int32_t buttons = 0;  // bit 0 left, bit 1 right, bit 2 middle
    int32_t wheel = 0;
};

KeyRing key_ring;
MouseState mouse_state;
ToggleHook toggle_hook = nullptr;

constexpr int32_t key_f10 = 276;

// The second byte of an extended key's text, by code - 256.
constexpr char extended_letters[] = "XHPKMRSGOIQ;<=>?@ABCD";

}  // namespace

void key_post(int32_t code) {
    key_ring.slots[key_ring.write_index] = code;
    key_ring.write_index = (key_ring.write_index + 1) % 16;
    if (key_ring.write_index == key_ring.read_index) key_ring.read_index = (key_ring.read_index + 1) % 16;
}

int32_t key_take_locked() {
    if (key_ring.read_index == key_ring.write_index) return 0;
    int32_t code = key_ring.slots[key_ring.read_index];
    key_ring.read_index = (key_ring.read_index + 1) % 16;
    return code;
}

std::string key_read() {
    if (!screen) return {};
    screen_lock();
    int32_t code = key_take_locked();
    screen_unlock();
    if (code <= 0) return {};
    if (code < 256) return std::string(1, static_cast<char>(code));
    int32_t index = code - 256 > 20 ? 20 : code - 256;
    return std::string{static_cast<char>(255), extended_letters[index]};
}

int32_t key_hit() {
    if (!screen) return 0;
    screen_lock();
    int32_t pending = key_ring.read_index != key_ring.write_index ? 1 : 0;
    screen_unlock();
    return pending;
}

void mouse_read(int32_t* x, int32_t* y, int32_t* wheel, int32_t* buttons) {
    int32_t scratch_wheel, scratch_buttons;
    if (!wheel) wheel = &scratch_wheel;
    if (!buttons) buttons = &scratch_buttons;
    int32_t result = -1;
    if (screen) {
        screen_lock();
        result = screen->driver->get_mouse(x, y, wheel, buttons);
        screen_unlock();
    }
    if (result != 0) *x = *y = *wheel = *buttons = -1;
}

// The windowed and full-screen rules of get_mouse, shared by the back ends. The pointer
// position comes in client coordinates (for full screen already mapped to framebuffer
// pixels). Caller holds the lock.
int32_t input_get_mouse(int32_t px, int32_t py, int32_t* x, int32_t* y, int32_t* wheel, int32_t* buttons) {
    if (!window_active || !screen) return -1;
    const int32_t w = screen->width, h = screen->height * screen->line_scale;
    if (full_screen) {
        px = px < 0 ? 0 : px >= w ? w - 1 : px;
        py = py < 0 ? 0 : py >= h ? h - 1 : py;
    } else if (px < 0 || px >= w || py < 0 || py >= h) {
        mouse_state.buttons = 0;
        return -1;
    }
    *x = px;
    *y = py;
    *wheel = mouse_state.wheel;
    *buttons = mouse_state.buttons;
    return 0;
}

void input_key_down(int32_t code, bool alt) {
    if (!window_active) return;
    if (alt) {
        // Keys with Alt held are system keys: they post nothing, and Alt+Enter switches form.
        if (code == 13) input_toggle_full_screen();
        return;
    }
    if (code == key_f10 || code <= 0) return;
    key_post(code);
}

void input_button(int32_t button, bool down) {
    if (button < 0 || button > 2) return;
    if (down)
        mouse_state.buttons |= 1 << button;
    else
        mouse_state.buttons &= ~(1 << button);
}

void input_wheel(int32_t direction) {
    if (direction > 0) ++mouse_state.wheel;
    if (direction < 0) --mouse_state.wheel;
}

void input_close_request() { key_post(key_close_request); }

void input_focus(bool active) {
    window_active = active ? 1 : 0;
    mouse_state = MouseState{};
    display_show_all_again();
}

void input_maximise() {
    if (window_active && !full_screen) input_toggle_full_screen();
}

void input_set_toggle_hook(ToggleHook hook) { toggle_hook = hook; }

void input_toggle_full_screen() {
    if (!window_active || !toggle_hook) return;
    const bool wanted = !full_screen;
    if (toggle_hook(wanted)) {
        full_screen = wanted ? 1 : 0;
    } else {
        toggle_hook(!wanted);  // a failed switch gives the window back its old form
    }
    display_show_all_again();
    window_active = 1;
}

// Tests reset the process-wide input records between cases.
void input_reset_for_tests() {
    key_ring = KeyRing{};
    mouse_state = MouseState{};
}

// ---------------------------------------------------------------- code page 437

namespace {

// The symbols that code page 437 shows at 1-31 and 127, which iconv treats as control codes.
constexpr uint16_t low_symbols[32] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
constexpr uint16_t house_symbol = 0x2302;

std::mutex iconv_mutex;
iconv_t to_cp437 = reinterpret_cast<iconv_t>(-1);

}  // namespace

int32_t keymap_from_unicode(uint32_t cp) {
    if (cp == 0) return 0;
    if (cp < 0x80 && cp != 0x7F) return static_cast<int32_t>(cp);
    if (cp == house_symbol) return 127;
    for (int32_t i = 1; i < 32; ++i)
        if (low_symbols[i] == cp) return i;
    std::lock_guard<std::mutex> g(iconv_mutex);
    if (to_cp437 == reinterpret_cast<iconv_t>(-1)) {
        to_cp437 = iconv_open("CP437", "UTF-32LE");
        if (to_cp437 == reinterpret_cast<iconv_t>(-1)) return 0;
    }
    iconv(to_cp437, nullptr, nullptr, nullptr, nullptr);
    char in[4] = {static_cast<char>(cp & 0xFF), static_cast<char>((cp >> 8) & 0xFF),
                  static_cast<char>((cp >> 16) & 0xFF), static_cast<char>((cp >> 24) & 0xFF)};
    char out[8];
    char* inp = in;
    char* outp = out;
    size_t in_left = 4, out_left = sizeof out;
    if (iconv(to_cp437, &inp, &in_left, &outp, &out_left) == static_cast<size_t>(-1)) return 0;
    if (outp - out != 1) return 0;
    return static_cast<uint8_t>(out[0]);
}

int32_t keymap_from_utf8(const char* text) {
    if (!text || !*text) return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    uint32_t cp;
    size_t len;
    if (s[0] < 0x80) { cp = s[0]; len = 1; }
    else if ((s[0] & 0xE0) == 0xC0) { cp = s[0] & 0x1F; len = 2; }
    else if ((s[0] & 0xF0) == 0xE0) { cp = s[0] & 0x0F; len = 3; }
    else if ((s[0] & 0xF8) == 0xF0) { cp = s[0] & 0x07; len = 4; }
    else return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (s[len] != 0) return 0;  // more than one character gives nothing
    return keymap_from_unicode(cp);
}

// ---------------------------------------------------------------- full-screen geometry

FullScreenLayout full_screen_layout(int32_t display_w, int32_t display_h, int32_t fb_w, int32_t fb_h) {
    FullScreenLayout l{};
    if (fb_w <= 0 || fb_h <= 0 || display_w <= 0 || display_h <= 0) return l;
    int32_t scale = std::min(display_w / fb_w, display_h / fb_h);
    if (scale >= 1) {
        l.width = fb_w * scale;
        l.height = fb_h * scale;
    } else if (static_cast<int64_t>(display_w) * fb_h <= static_cast<int64_t>(display_h) * fb_w) {
        l.width = display_w;
        l.height = static_cast<int32_t>(static_cast<int64_t>(display_w) * fb_h / fb_w);
    } else {
        l.height = display_h;
        l.width = static_cast<int32_t>(static_cast<int64_t>(display_h) * fb_w / fb_h);
    }
    l.x = (display_w - l.width) / 2;
    l.y = (display_h - l.height) / 2;
    return l;
}

void full_screen_to_framebuffer(const FullScreenLayout& l, int32_t fb_w, int32_t fb_h, int32_t dx,
                                int32_t dy, int32_t* x, int32_t* y) {
    if (l.width <= 0 || l.height <= 0) {
        *x = dx;
        *y = dy;
        return;
    }
    // Floor division, so that positions on the bars left of or above the picture map below 0.
    auto scale_down = [](int64_t offset, int64_t size, int64_t span) {
        int64_t n = offset * size;
        return static_cast<int32_t>(n >= 0 ? n / span : -((-n + span - 1) / span));
    };
    *x = scale_down(dx - l.x, fb_w, l.width);
    *y = scale_down(dy - l.y, fb_h, l.height);
}
