// The few questions the SDL back end asks the X server itself. Kept apart from sdl.cpp
// because Xlib's names (Font, None) clash with the screen layer's.
#pragma once

#include <cstdint>

struct SDL_Window;

#if defined(_WIN32) || defined(__EMSCRIPTEN__)
// Windows and the browser have no X server to ask: SDL's own answers hold there.
inline bool sdl_x11_full_screen_supported(SDL_Window*) { return true; }
inline bool sdl_x11_unmaximise(SDL_Window*) { return false; }
inline bool sdl_x11_right_alt_is_altgr(SDL_Window*) { return true; }
inline bool sdl_x11_alt_down(SDL_Window*, bool) { return true; }
inline void sdl_x11_on_lost_connection(void (*)(const char*)) {}
#else
// Whether the window can be made full screen: on X11 only a running window manager that
// supports the full-screen state does that, and without one SDL reports success while the
// window keeps its size. True on other video systems, where SDL's answer is trusted.
bool sdl_x11_full_screen_supported(SDL_Window* window);
// Asks the window manager to take the window out of its maximised state, without raising
// or activating it (which SDL_RestoreWindow does). False where that cannot be asked (not
// X11); the caller then restores through SDL.
bool sdl_x11_unmaximise(SDL_Window* window);
// Whether the layout's right Alt key is AltGr, the shift to its third level of characters
// (as on German and French keyboards), rather than a second Alt (as on US keyboards). On
// other video systems true: there a character typed with right Alt is one of the layout's.
bool sdl_x11_right_alt_is_altgr(SDL_Window* window);
// Whether an Alt key is held down on the keyboard now, as the X server knows it (the right
// Alt only where it is not AltGr). True on other video systems, where SDL's own state of the
// latest key event is all there is.
bool sdl_x11_alt_down(SDL_Window* window, bool right_alt_is_altgr);
// Makes an I/O error on any X connection (the server ended, the connection broke) call
// `lost` with a line that says so, on the thread that met it; `lost` must not return (Xlib
// would end the process itself when it does). Replaces Xlib's handler, which exits at once.
void sdl_x11_on_lost_connection(void (*lost)(const char* why));

#endif
