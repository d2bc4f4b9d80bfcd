// The SDL back end's key translation: SDL's key, text and close events turned into the screen
// layer's key codes, each judged by the modifiers of its own key event. Display thread only.
#pragma once

union SDL_Event;
struct SDL_Window;

// Reads what the layout makes of the right Alt key (Alt, or AltGr for a third level of
// characters); again after every SDL_KEYMAPCHANGED.
void sdl_keys_layout_changed(SDL_Window* window);
// Handles SDL_KEYDOWN, SDL_KEYUP and SDL_TEXTINPUT; other events are ignored.
void sdl_keys_handle(const SDL_Event& event);
// Whether Alt is held for a close request: at the latest key event and still on the
// keyboard now. The request then comes from Alt+F4 turned into one by the window manager,
// not from the close button. (A window manager that takes Alt+F4 may also take the Alt
// release, which the window then never sees; the keyboard's own state settles that.)
bool sdl_keys_alt_held(SDL_Window* window);
