// The SDL back end's questions to the X server (see sdl_x11.h).
#include "screen/drivers/sdl_x11.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <cstring>
#include <string>

namespace {

// Whether a 32-bit property of the root window, of the given type, holds `wanted` (any
// value at all when wanted is None).
bool root_property_has(Display* d, const char* property, Atom type, Atom wanted) {
    const Atom name = XInternAtom(d, property, True);
    if (name == None) return false;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(d, DefaultRootWindow(d), name, 0, 4096, False, type, &actual, &format,
                           &count, &after, &data) == Success &&
        data && format == 32) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count && !found; ++i) found = wanted == None || values[i] == wanted;
    }
    if (data) XFree(data);
    return found;
}

// What an I/O error on an X connection calls.
void (*lost_connection)(const char*) = nullptr;

int on_io_error(Display* d) {
    std::string why = "lost the connection to the X server";
    if (const char* name = d ? DisplayString(d) : nullptr; name && *name) why += std::string(" ") + name;
    if (lost_connection) lost_connection(why.c_str());
    return 0;  // not reached when lost_connection is set: Xlib then exits
}

}  // namespace

void sdl_x11_on_lost_connection(void (*lost)(const char* why)) {
    lost_connection = lost;
    XSetIOErrorHandler(on_io_error);
}

bool sdl_x11_full_screen_supported(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
    Display* d = info.info.x11.display;
    const Atom full = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", True);
    // A window manager names its check window on the root and lists what it supports.
    return full != None && root_property_has(d, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, None) &&
           root_property_has(d, "_NET_SUPPORTED", XA_ATOM, full);
}

bool sdl_x11_unmaximise(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    Display* d = info.info.x11.display;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = info.info.x11.window;
    e.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 0;  // _NET_WM_STATE_REMOVE
    e.xclient.data.l[1] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False));
    e.xclient.data.l[2] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
    e.xclient.data.l[3] = 1;  // source: the application
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(d);
    return true;
}

bool sdl_x11_right_alt_is_altgr(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
    Display* d = info.info.x11.display;
    // The server's keyboard as it is now (after a layout change the old answer no longer
    // holds): the key named RALT, the right Alt's place, and its first symbol.
    XkbDescPtr keyboard = XkbGetMap(d, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (!keyboard) return false;
    bool altgr = false;
    if (XkbGetNames(d, XkbKeyNamesMask, keyboard) == Success && keyboard->names && keyboard->names->keys) {
        for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
            const char* name = keyboard->names->keys[code].name;
            if (std::strncmp(name, "RALT", XkbKeyNameLength) != 0) continue;
            const KeySym sym = XkbKeySymEntry(keyboard, code, 0, 0);
            altgr = sym == XK_ISO_Level3_Shift || sym == XK_Mode_switch;
            break;
        }
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return altgr;
}

bool sdl_x11_alt_down(SDL_Window* window, bool right_alt_is_altgr) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
    Display* d = info.info.x11.display;
    char keys[32] = {};
    XQueryKeymap(d, keys);
    auto down = [&](KeySym sym) {
        const KeyCode code = XKeysymToKeycode(d, sym);
        return code != 0 && (keys[code / 8] >> (code % 8) & 1);
    };
    return down(XK_Alt_L) || (!right_alt_is_altgr && down(XK_Alt_R));
}
