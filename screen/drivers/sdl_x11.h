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
// Whether the layout's right Alt key is AltGr, the shift to its third level of characters
// (as on German and French keyboards), rather than a second Alt (as on US keyboards). On
// other video systems true: there a character typed with right Alt is one of the layout's.
bool sdl_x11_right_alt_is_altgr(SDL_Window* window);
// Whether an Alt key is held down on the keyboard now, as the X server knows it (the right
// Alt only where it is not AltGr). True on other video systems, where SDL's own state of the
// latest key event is all there is.
bool sdl_x11_alt_down(SDL_Window* window, bool right_alt_is_altgr);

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
