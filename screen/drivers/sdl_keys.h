// The SDL back end's key translation: SDL's key, text and close events turned into the screen
// layer's key codes, each judged by the modifiers of its own key event and the keyboard layout
// as it is at that event. Display thread only.
#pragma once

union SDL_Event;
struct SDL_Window;

// Starts following the window's keyboard: what its layout makes of the right Alt key (Alt,
// or AltGr for a third level of characters), asked again whenever the layout or its active
// group changes, and when Alt goes down and up.
void sdl_keys_start(SDL_Window* window);
// Handles SDL_KEYDOWN, SDL_KEYUP, SDL_TEXTINPUT, SDL_KEYMAPCHANGED and SDL_SYSWMEVENT; other
// events are ignored.
void sdl_keys_handle(const SDL_Event& event);
// Whether the close request being handled was made while Alt was held: Alt+F4 turned into a
// close request by the window manager, not the close button. Judged at the time the request
// was made where the platform tells it, however soon Alt went up after.
bool sdl_keys_alt_held(SDL_Window* window);
