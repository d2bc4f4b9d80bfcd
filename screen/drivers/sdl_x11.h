// The few questions the SDL back end asks the X server itself. Kept apart from sdl.cpp
// because Xlib's names (Font, None) clash with the screen layer's.
#pragma once

#include <cstdint>

struct SDL_Window;
struct SDL_SysWMmsg;

#ifdef _WIN32
// Windows has no X server to ask: SDL's own answers hold there.
inline bool sdl_x11_full_screen_supported(SDL_Window*) { return true; }
inline bool sdl_x11_unmaximise(SDL_Window*) { return false; }
inline bool sdl_x11_set_title(SDL_Window*, const char*) { return false; }
inline bool sdl_x11_picture_start(SDL_Window*) { return false; }
inline void sdl_x11_picture_put(const uint32_t*, int32_t, int32_t, int32_t, int32_t, int32_t) {}
inline void sdl_x11_picture_flush() {}
inline void sdl_x11_picture_stop() {}
inline bool sdl_x11_input_waiting() { return true; }
inline int sdl_x11_connection_fd() { return -1; }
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
// without a time counts as made now). Empty when that cannot be told: no XKB times.
enum class AltAtClose { unknown, up, down };
AltAtClose sdl_x11_alt_at_close();
// Forgets the connection; before the window is destroyed.
void sdl_x11_keyboard_stop();

// The picture's own way into an X11 window: the changed rectangles go to the server as
// image requests that carry their pixels, so that a present costs what its rows cost and
// never waits for the server (SDL's window surface waits for a round trip after every
// update, however small, because the server reads its shared memory afterwards).
// Starts it for the window: false where the window is not an X11 one or its pixels are not
// 32-bit words of 0x00RRGGBB (a 24-bit TrueColor or DirectColor visual); the caller then keeps SDL's
// window surface. Display thread only, like everything of the window.
bool sdl_x11_picture_start(SDL_Window* window);
// Sends the w x h rectangle whose top left pixel is `pixels` (rows `pitch` bytes apart) to
// the window at x, y. The pixels are copied out before it returns.
void sdl_x11_picture_put(const uint32_t* pixels, int32_t pitch, int32_t x, int32_t y, int32_t w, int32_t h);
// Hands what was put to the server without waiting for it.
void sdl_x11_picture_flush();
// Frees what start made; before the window is destroyed.
void sdl_x11_picture_stop();
// Whether the server has sent anything not yet handled, or something may wait in SDL's own
// queues: true unless the picture path is running on an X11 connection that is quiet.
bool sdl_x11_input_waiting();
// The X connection's file descriptor while the picture path runs, else -1.
int sdl_x11_connection_fd();
#endif
