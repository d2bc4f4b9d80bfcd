// The SDL back end's key translation (see sdl_keys.h).
//
// SDL reports a key as SDL_KEYDOWN with the modifiers held at that moment, and the character
// it types as SDL_TEXTINPUT right after it. Keys without a character of their own (Enter,
// arrows, F-keys, the keypad's keys with Num Lock off, Ctrl combinations) are translated
// from the key; characters come from the text, which the layout, Shift, AltGr and dead keys
// have already made. Alt held makes a system key, which posts nothing.
#include "screen/drivers/sdl_keys.h"

#include "screen/code_page.h"
#include "screen/drivers/back_end.h"
#include "screen/drivers/sdl_x11.h"

#include <SDL.h>

namespace {

// True where the right Alt key selects the layout's third level (AltGr) instead of being Alt.
bool right_alt_is_altgr = false;
// The modifiers of the latest key event and whether they counted as Alt held.
Uint16 key_mods = 0;
bool key_alt = false;

bool alt_held(Uint16 mods) {
    return (mods & KMOD_LALT) || ((mods & KMOD_RALT) && !right_alt_is_altgr);
}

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
    // With Num Lock off the keypad's digits and point are the navigation keys they show.
    if (!(k.mod & KMOD_NUM)) {
        switch (k.sym) {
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
            default: break;
        }
    }
    // Ctrl, unless it comes with AltGr (which some platforms report as Ctrl and right Alt).
    if ((k.mod & KMOD_CTRL) && !((k.mod & KMOD_RALT) && right_alt_is_altgr)) {
        const int32_t c = control_character(k.sym);
        if (c > 0) return c;
    }
    return 0;
}

}  // namespace

void sdl_keys_layout_changed(SDL_Window* window) {
    right_alt_is_altgr = sdl_x11_right_alt_is_altgr(window);
}

void sdl_keys_handle(const SDL_Event& e) {
    switch (e.type) {
        case SDL_KEYDOWN: {
            key_mods = e.key.keysym.mod;
            key_alt = alt_held(key_mods);
            const int32_t code = code_of_key(e.key.keysym);
            if (code != 0 || key_alt) input_key_down(code, key_alt);
            break;
        }
        case SDL_KEYUP:
            key_mods = e.key.keysym.mod;
            key_alt = alt_held(key_mods);
            break;
        case SDL_TEXTINPUT:
            // The text belongs to the key event just before it: Alt is judged by that
            // event's modifiers, not by those held when the batch is handled.
            if (!key_alt) input_key_down(code_page_from_utf8(e.text.text), false);
            break;
        default: break;
    }
}

bool sdl_keys_alt_held(SDL_Window* window) {
    return key_alt && sdl_x11_alt_down(window, right_alt_is_altgr);
}
