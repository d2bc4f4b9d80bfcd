// The few questions the SDL back end asks the X server itself. Kept apart from sdl.cpp
// because Xlib's names (Font, None) clash with the screen layer's.
#pragma once

struct SDL_Window;

#ifdef _WIN32
// Windows has no X server to ask: SDL's own answers hold there.
inline bool sdl_x11_full_screen_supported(SDL_Window*) { return true; }
inline bool sdl_x11_unmaximise(SDL_Window*) { return false; }
#else
// Whether the window can be made full screen: on X11 only a running window manager that
// supports the full-screen state does that, and without one SDL reports success while the
// window keeps its size. True on other video systems, where SDL's answer is trusted.
bool sdl_x11_full_screen_supported(SDL_Window* window);
// Asks the window manager to take the window out of its maximised state, without raising
// or activating it (which SDL_RestoreWindow does). False where that cannot be asked (not
// X11); the caller then restores through SDL.
bool sdl_x11_unmaximise(SDL_Window* window);
#endif
