// Reads the X server's resource string through a connection of its own (see x11_resources.h).
#include "screen/drivers/x11_resources.h"

#include <X11/Xlib.h>

std::string x11_resource_string() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return "";
    // Xlib reads the root window's RESOURCE_MANAGER property when the connection opens.
    const char* resources = XResourceManagerString(d);
    std::string text = resources ? resources : "";
    XCloseDisplay(d);
    return text;
}
