// The X server's resource string (the settings a desktop or xrdb loaded into it), which holds
// the desktop's scale as Xft.dpi. Kept apart from sdl.cpp because Xlib's names clash with
// the screen layer's.
#pragma once

#include <string>

#if defined(_WIN32) || defined(__EMSCRIPTEN__)
// No X server there.
inline std::string x11_resource_string() { return ""; }
#else
// The RESOURCE_MANAGER string of the server DISPLAY names, read through a short connection
// of its own; "" when there is no server or no string.
std::string x11_resource_string();
#endif
