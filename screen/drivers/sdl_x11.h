// The few questions the SDL back end asks the X server itself. Kept apart from sdl.cpp
// because Xlib's names (Font, None) clash with the screen layer's.
#pragma once

#include <cstdint>
#include <string>

struct SDL_Window;
struct SDL_SysWMmsg;

// Whether Alt was held when a close request was made, where that can be told.
enum class AltAtClose { unknown, up, down };

#if defined(_WIN32) || defined(__EMSCRIPTEN__)
// Windows and the browser have no X server to ask: SDL's own answers hold there.
inline bool sdl_x11_full_screen_supported(SDL_Window*) { return true; }
inline bool sdl_x11_unmaximise(SDL_Window*) { return false; }
inline bool sdl_x11_set_title(SDL_Window*, const char*) { return false; }
inline std::string sdl_x11_resource_string(SDL_Window*) { return ""; }
inline void sdl_x11_on_lost_connection(void (*)(const char*)) {}
// No XKB: a character typed with right Alt is one of the layout's (its AltGr), and a close
// request's time is not known.
inline bool sdl_x11_keyboard_start(SDL_Window*) { return false; }
inline bool sdl_x11_keyboard_event(const SDL_SysWMmsg*) { return false; }
inline bool sdl_x11_right_alt_is_altgr() { return true; }
inline AltAtClose sdl_x11_alt_at_close() { return AltAtClose::unknown; }
inline void sdl_x11_keyboard_stop() {}
#else
// Whether the window can be made full screen: on X11 only a running window manager that
// supports the full-screen state does that, and without one SDL reports success while the
// window keeps its size. True on other video systems, where SDL's answer is trusted.
bool sdl_x11_full_screen_supported(SDL_Window* window);
// Asks the window manager to take the window out of its maximised state, without raising
// or activating it (which SDL_RestoreWindow does). False where that cannot be asked (not
// X11); the caller then restores through SDL.
bool sdl_x11_unmaximise(SDL_Window* window);
// Sets the window's title from UTF-8: _NET_WM_NAME as UTF-8 and, for window managers that
// show only the old property, WM_NAME in Latin-1 with '?' for what Latin-1 lacks. False
// where the window is not an X11 one; the caller then sets it through SDL.
bool sdl_x11_set_title(SDL_Window* window, const char* utf8);
// The X server's resource string (the settings a desktop or xrdb loaded into it, which hold
// the desktop's scale as Xft.dpi) as the window's connection read it when it opened; ""
// where the window is not an X11 one or the server has no such string.
std::string sdl_x11_resource_string(SDL_Window* window);

// The keyboard as the X server has it now, followed through XKB's own events (SDL reports
// neither a group switch nor every map change). Start asks the server for them on the
// window's connection; they then arrive as SDL_SYSWMEVENT, which start enables. False where
// the window is not an X11 one or the server has no XKB: the other calls then answer for a
// layout whose right Alt is Alt and know no times.
bool sdl_x11_keyboard_start(SDL_Window* window);
// Takes in an X event: a group or modifier change, a new map, or a close request (whose
// time it keeps). True when the group or the map changed.
bool sdl_x11_keyboard_event(const SDL_SysWMmsg* message);
// Whether right Alt is AltGr, the shift to the layout's third level of characters (as on
// German and French keyboards), in the keyboard group active now, rather than a second Alt
// (as on US keyboards).
bool sdl_x11_right_alt_is_altgr();
// Whether Alt was held at the time the latest close request was made (its own time; one
// without a time counts as made now). Unknown when that cannot be told: no XKB times.
AltAtClose sdl_x11_alt_at_close();
// Forgets the connection; before the window is destroyed.
void sdl_x11_keyboard_stop();
// Makes an I/O error on any X connection (the server ended, the connection broke) call
// `lost` with a line that says so, on the thread that met it; `lost` must not return (Xlib
// would end the process itself when it does). Replaces Xlib's handler, which exits at once.
// Called on the thread that uses the connection, where it also blocks SIGPIPE: a write to a
// server that has ended then fails, and the error comes to `lost`, instead of the signal
// ending the process first.
void sdl_x11_on_lost_connection(void (*lost)(const char* why));

#endif
