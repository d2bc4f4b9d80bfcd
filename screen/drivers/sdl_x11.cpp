// The SDL back end's questions to the X server (see sdl_x11.h).
#include "screen/drivers/sdl_x11.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <cstring>

namespace {

// The picture path's connection, window and graphics context; display thread only.
Display* picture_display = nullptr;
Window picture_window = 0;
GC picture_gc = nullptr;
int picture_depth = 0;
Visual* picture_visual = nullptr;
// The byte order of this machine's 32-bit words, as Xlib names it.
int picture_byte_order = LSBFirst;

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

}  // namespace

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

bool sdl_x11_picture_start(SDL_Window* window) {
    sdl_x11_picture_stop();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    Display* d = info.info.x11.display;
    const Window w = info.info.x11.window;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, w, &attributes) || !attributes.visual) return false;
    const Visual* v = attributes.visual;
    // A DirectColor visual's colour maps are SDL's, set to show each value as it is.
    if (attributes.depth != 24 || (v->c_class != TrueColor && v->c_class != DirectColor) || v->red_mask != 0xFF0000 || v->green_mask != 0xFF00 ||
        v->blue_mask != 0xFF)
        return false;
    // The server must keep depth 24 in 32-bit pixels, or Xlib would convert pixel by pixel.
    int count = 0;
    bool words = false;
    if (XPixmapFormatValues* formats = XListPixmapFormats(d, &count)) {
        for (int i = 0; i < count; ++i)
            if (formats[i].depth == 24) words = formats[i].bits_per_pixel == 32;
        XFree(formats);
    }
    if (!words) return false;
    picture_gc = XCreateGC(d, w, 0, nullptr);
    if (!picture_gc) return false;
    picture_display = d;
    picture_window = w;
    picture_depth = attributes.depth;
    picture_visual = attributes.visual;
    const uint32_t one = 1;
    unsigned char first_byte = 0;
    std::memcpy(&first_byte, &one, 1);
    picture_byte_order = first_byte == 1 ? LSBFirst : MSBFirst;
    return true;
}

void sdl_x11_picture_put(const uint32_t* pixels, int32_t pitch, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!picture_display || w <= 0 || h <= 0) return;
    // An image header over the caller's pixels: 0x00RRGGBB words in this machine's byte
    // order, which Xlib swaps where the server's differs.
    XImage image{};
    image.width = w;
    image.height = h;
    image.format = ZPixmap;
    image.data = reinterpret_cast<char*>(const_cast<uint32_t*>(pixels));
    image.byte_order = picture_byte_order;
    image.bitmap_unit = 32;
    image.bitmap_bit_order = image.byte_order;
    image.bitmap_pad = 32;
    image.depth = picture_depth;
    image.bytes_per_line = pitch;
    image.bits_per_pixel = 32;
    image.red_mask = picture_visual->red_mask;
    image.green_mask = picture_visual->green_mask;
    image.blue_mask = picture_visual->blue_mask;
    if (!XInitImage(&image)) return;
    XPutImage(picture_display, picture_window, picture_gc, &image, 0, 0, x, y, static_cast<unsigned>(w),
              static_cast<unsigned>(h));
}

void sdl_x11_picture_flush() {
    if (picture_display) XFlush(picture_display);
}

void sdl_x11_picture_stop() {
    if (picture_display && picture_gc) XFreeGC(picture_display, picture_gc);
    picture_display = nullptr;
    picture_window = 0;
    picture_gc = nullptr;
}

bool sdl_x11_input_waiting() {
    // XPending sends what is buffered and reads what the server has sent, without blocking.
    return !picture_display || XPending(picture_display) > 0;
}

int sdl_x11_connection_fd() { return picture_display ? ConnectionNumber(picture_display) : -1; }
