// The few things the SDL back end asks of Windows itself. Kept apart from sdl.cpp so that
// windows.h's names stay out of the back end.
#pragma once

struct SDL_Window;

#ifdef _WIN32
// Gives a window in SDL's full-screen form the whole of its monitor again when it no longer
// covers it; false when it already did (or is minimised, or is no Windows window).
bool sdl_windows_cover_monitor(SDL_Window* window);
#else
// Elsewhere the window manager keeps a full-screen window on the whole display.
inline bool sdl_windows_cover_monitor(SDL_Window*) { return false; }
#endif
