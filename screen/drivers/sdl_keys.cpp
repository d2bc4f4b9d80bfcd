// The SDL back end's key translation (see sdl_keys.h).
//
// SDL reports a key as SDL_KEYDOWN with the modifiers held at that moment, and the character
// it types as SDL_TEXTINPUT right after it. Keys without a character of their own (Enter,
// arrows, F-keys, the keypad's keys as navigation keys, Ctrl combinations) are translated
// from the key; characters come from the text, which the layout, Shift, AltGr and dead keys
// have already made. Alt held makes a system key, which posts nothing.
#include "screen/drivers/sdl_keys.h"

#include "screen/code_page.h"
#include "screen/drivers/back_end.h"
#include "screen/drivers/sdl_x11.h"

#include <SDL.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// The translation's state, used by the display thread that handles the window's events and
// made anew for each window.
struct KeyState {
    // True where the right Alt key selects the layout's third level (AltGr) instead of being Alt.
    bool right_alt_is_altgr = false;
    // The modifiers of the latest key event and whether they counted as Alt held.
    Uint16 mods = 0;
    bool alt = false;
#ifdef _WIN32
    // The message times of Alt's last release and of the latest close request; whether Alt
    // is down.
    DWORD alt_released_at = 0, close_at = 0;
    bool alt_down = false, close_seen = false;
#else
    bool x11_keyboard = false;  // the window's keyboard can be asked through XKB
#endif
};
KeyState keys;

bool alt_held(Uint16 mods) {
    return (mods & KMOD_LALT) || ((mods & KMOD_RALT) && !keys.right_alt_is_altgr);
}

#ifdef _WIN32
// ---------------------------------------------------------------- Windows
//
// Windows reports AltGr as Ctrl and right Alt together, and a layout has an AltGr when it
// puts characters on Ctrl+Alt. Alt+F4 is no close request on Windows itself (SDL is told
// not to make one); a close request with Alt held comes from a window manager beneath the
// system (Wine's), whose request reaches the program with the time it was passed on, a few
// milliseconds after Alt+F4: an Alt that was down that shortly before it counts.

// Whether the layout puts a character on Ctrl+Alt with some key: asked of its key table.
bool layout_has_altgr(HKL layout) {
    for (WCHAR c = 0x21; c < 0x250; ++c) {
        const SHORT scan = VkKeyScanExW(c, layout);
        if (scan != -1 && (scan >> 8 & 6) == 6) return true;
    }
    return false;
}

void read_layout() { keys.right_alt_is_altgr = layout_has_altgr(GetKeyboardLayout(0)); }

constexpr DWORD kCloseAfterAlt = 300;  // ms: far less than a person takes to reach a close button

// Sees every message SDL takes from the queue, before SDL handles it, with its own time.
void SDLCALL watch_message(void*, void*, unsigned int message, Uint64 wparam, Sint64 lparam) {
    switch (message) {
        case WM_KEYDOWN: case WM_SYSKEYDOWN: case WM_KEYUP: case WM_SYSKEYUP: {
            if (wparam != VK_MENU) break;
            // Right Alt (an extended key) is not Alt where it is AltGr.
            if ((lparam >> 24 & 1) && keys.right_alt_is_altgr) break;
            const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
            if (down == keys.alt_down) break;
            keys.alt_down = down;
            if (!down) keys.alt_released_at = static_cast<DWORD>(GetMessageTime());
            break;
        }
        case WM_SYSCOMMAND:
            if ((wparam & 0xFFF0) == SC_CLOSE) {
                keys.close_at = static_cast<DWORD>(GetMessageTime());
                keys.close_seen = true;
            }
            break;
        default: break;
    }
}

void platform_start(SDL_Window*) {
    read_layout();
    SDL_SetWindowsMessageHook(watch_message, nullptr);
}

// Whether a layout change may have come: the right Alt is asked about whenever it goes down.
bool platform_layout_may_change(const SDL_Event& e) {
    return e.type == SDL_KEYMAPCHANGED || (e.type == SDL_KEYDOWN && e.key.keysym.scancode == SDL_SCANCODE_RALT);
}

bool platform_alt_at_close() {
    if (!keys.close_seen) return keys.alt;
    keys.close_seen = false;
    return keys.alt_down || static_cast<DWORD>(keys.close_at - keys.alt_released_at) <= kCloseAfterAlt;
}
#else
// ---------------------------------------------------------------- X11, the page and others

// Without XKB (another video system) right Alt is Alt; in a page, where there is no X
// server, a character typed with it is one of the layout's.
#ifdef __EMSCRIPTEN__
void read_layout() { keys.right_alt_is_altgr = sdl_x11_right_alt_is_altgr(); }
#else
void read_layout() { keys.right_alt_is_altgr = keys.x11_keyboard && sdl_x11_right_alt_is_altgr(); }
#endif

void platform_start(SDL_Window* window) {
    keys.x11_keyboard = sdl_x11_keyboard_start(window);
    read_layout();
}

bool platform_layout_may_change(const SDL_Event& e) {
    if (e.type == SDL_KEYMAPCHANGED) return true;
    return e.type == SDL_SYSWMEVENT && sdl_x11_keyboard_event(e.syswm.msg);
}

bool platform_alt_at_close() {
    switch (sdl_x11_alt_at_close()) {
        case AltAtClose::down: return true;
        case AltAtClose::up: return false;
        case AltAtClose::unknown: break;
    }
    return keys.alt;
}
#endif

// The control character Ctrl gives with the key of this character, as X's own translation
// makes them: letters and @ [ \ ] ^ _ (and their lower-case neighbours) give 0-31, the
// digits 2 to 8 give 0, 27-31 and 127, the slash 31; other keys give none (-1).
int32_t control_character(SDL_Keycode sym) {
    if (sym >= '@' && sym <= '~') return sym & 0x1F;
    if (sym == ' ' || sym == '2') return 0;
    if (sym >= '3' && sym <= '7') return 27 + (sym - '3');
    if (sym == '8') return 127;
    if (sym == '/') return 31;
    return -1;
}

// The navigation key a keypad key stands for, or 0 (5 has none, nor do the others).
int32_t keypad_navigation(SDL_Keycode sym) {
    switch (sym) {
        case SDLK_KP_8: return 257;
        case SDLK_KP_2: return 258;
        case SDLK_KP_4: return 259;
        case SDLK_KP_6: return 260;
        case SDLK_KP_0: return 261;
        case SDLK_KP_PERIOD: return 262;
        case SDLK_KP_7: return 263;
        case SDLK_KP_1: return 264;
        case SDLK_KP_9: return 265;
        case SDLK_KP_3: return 266;
        default: return 0;
    }
}

// The key code of a key that yields no text event of its own, or 0.
int32_t code_of_key(const SDL_Keysym& k) {
    switch (k.sym) {
        case SDLK_RETURN: case SDLK_KP_ENTER: return 13;
        case SDLK_ESCAPE: return 27;
        case SDLK_BACKSPACE: return 8;
        case SDLK_TAB: return 9;
        case SDLK_UP: return 257;
        case SDLK_DOWN: return 258;
        case SDLK_LEFT: return 259;
        case SDLK_RIGHT: return 260;
        case SDLK_INSERT: return 261;
        case SDLK_DELETE: return 262;
        case SDLK_HOME: return 263;
        case SDLK_END: return 264;
        case SDLK_PAGEUP: return 265;
        case SDLK_PAGEDOWN: return 266;
        default: break;
    }
    if (k.sym >= SDLK_F1 && k.sym <= SDLK_F10) return 267 + (k.sym - SDLK_F1);
    // The keypad's digits and point are the navigation keys they show with Num Lock off, and
    // with it on while Shift is held (Shift then types the digit with Num Lock off).
    const bool num_lock = (k.mod & KMOD_NUM) != 0, shift = (k.mod & KMOD_SHIFT) != 0;
    if (num_lock == shift) {
        const int32_t code = keypad_navigation(k.sym);
        if (code) return code;
    }
    // Ctrl, unless it comes with AltGr (which some platforms report as Ctrl and right Alt).
    if ((k.mod & KMOD_CTRL) && !((k.mod & KMOD_RALT) && keys.right_alt_is_altgr)) {
        const int32_t c = control_character(k.sym);
        if (c > 0) return c;
    }
    return 0;
}

}  // namespace

void sdl_keys_start(SDL_Window* window) {
    keys = KeyState{};
    platform_start(window);
}

void sdl_keys_handle(const SDL_Event& e) {
    if (platform_layout_may_change(e)) read_layout();
    switch (e.type) {
        case SDL_KEYDOWN: {
            keys.mods = e.key.keysym.mod;
            keys.alt = alt_held(keys.mods);
            const int32_t code = code_of_key(e.key.keysym);
            if (code != 0 || keys.alt) input_key_down(code, keys.alt);
            break;
        }
        case SDL_KEYUP:
            keys.mods = e.key.keysym.mod;
            keys.alt = alt_held(keys.mods);
            break;
        case SDL_TEXTINPUT:
            // The text belongs to the key event just before it: Alt is judged by that
            // event's modifiers, not by those held when the batch is handled.
            if (!keys.alt) input_key_down(code_page_from_utf8(e.text.text), false);
            break;
        default: break;
    }
}

bool sdl_keys_alt_held(SDL_Window*) { return platform_alt_at_close(); }
