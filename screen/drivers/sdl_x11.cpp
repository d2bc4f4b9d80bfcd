// The SDL back end's questions to the X server (see sdl_x11.h).
#include "screen/drivers/sdl_x11.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <pthread.h>

#include <csignal>
#include <cstdint>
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

// ---------------------------------------------------------------- the keyboard

constexpr int kGroups = XkbNumKbdGroups;
// How many changes of Alt are kept with their times: far more than arrive between a close
// request being made and being handled.
constexpr int kAltHistory = 64;

struct AltChange {
    Time time = 0;
    bool down = false;
};

// What the keyboard's events have told: display thread only.
struct Keyboard {
    Display* display = nullptr;
    int event_base = 0;
    Atom protocols = 0, delete_window = 0;
    // Per keyboard group, whether right Alt is AltGr there; the group active now.
    bool altgr[kGroups] = {};
    int group = 0;
    // The modifier bits Alt sets (Mod1 on every usual map; AltGr sets another).
    unsigned alt_mask = Mod1Mask;
    // Alt's changes with their server times, oldest first, in a ring; and Alt's state
    // before the oldest kept.
    AltChange history[kAltHistory];
    int history_start = 0, history_count = 0;
    bool alt_before_history = false;
    Time close_time = CurrentTime;
};
Keyboard keyboard;

// Whether server time a is before b, across the 32-bit wrap (every 49 days).
bool time_before(Time a, Time b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)) < 0; }

void note_alt(Keyboard& k, Time time, bool down) {
    if (k.history_count > 0 && k.history[(k.history_start + k.history_count - 1) % kAltHistory].down == down) return;
    if (k.history_count == kAltHistory) {
        k.alt_before_history = k.history[k.history_start].down;
        k.history_start = (k.history_start + 1) % kAltHistory;
        --k.history_count;
    }
    k.history[(k.history_start + k.history_count) % kAltHistory] = {time, down};
    ++k.history_count;
}

bool alt_now(const Keyboard& k) {
    return k.history_count ? k.history[(k.history_start + k.history_count - 1) % kAltHistory].down : k.alt_before_history;
}

// Whether Alt was down at server time t. Times count in milliseconds, and a fast chord
// presses Alt, F4 and releases Alt within one: Alt down at any moment of t's millisecond
// counts, as does the state that millisecond began with.
bool alt_at(const Keyboard& k, Time t) {
    for (int i = k.history_count - 1; i >= 0; --i) {
        const AltChange& c = k.history[(k.history_start + i) % kAltHistory];
        if (time_before(t, c.time)) continue;
        if (c.time == t && c.down) return true;
        if (time_before(c.time, t)) return c.down;
        // A release within t itself: what came before it decides.
    }
    return k.alt_before_history;
}

// Reads, for every keyboard group, what the key named RALT (the right Alt's place) gives at
// its first level; and which modifier Alt sets.
void read_keyboard_map(Keyboard& k) {
    for (bool& a : k.altgr) a = false;
    Display* d = k.display;
    const unsigned alt = XkbKeysymToModifiers(d, XK_Alt_L);
    k.alt_mask = alt ? alt : Mod1Mask;
    XkbDescPtr map = XkbGetMap(d, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (!map) return;
    if (XkbGetNames(d, XkbKeyNamesMask, map) == Success && map->names && map->names->keys) {
        for (int code = map->min_key_code; code <= map->max_key_code; ++code) {
            if (std::strncmp(map->names->keys[code].name, "RALT", XkbKeyNameLength) != 0) continue;
            const int groups = XkbKeyNumGroups(map, code);
            for (int g = 0; g < kGroups && groups > 0; ++g) {
                // A group the key lacks wraps round into its own, as the server does.
                const KeySym sym = XkbKeySymEntry(map, code, 0, g % groups);
                k.altgr[g] = sym == XK_ISO_Level3_Shift || sym == XK_Mode_switch;
            }
            break;
        }
    }
    XkbFreeKeyboard(map, 0, True);
}

// The title's characters that Latin-1 has, each as its byte; '?' for the others.
std::string latin1_of_utf8(const char* s) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        uint32_t c = *p;
        int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0) {
            out += '?';
            ++p;
            continue;
        }
        if (extra) c &= 0x3Fu >> extra;
        ++p;
        for (int i = 0; i < extra && (*p & 0xC0) == 0x80; ++i, ++p) c = c << 6 | (*p & 0x3Fu);
        out += c < 0x100 ? static_cast<char>(c) : '?';
    }
    return out;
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
    // SIGPIPE goes to the thread whose write met the closed connection; blocked there, it
    // stays pending and the write returns EPIPE, which Xlib reports as an I/O error.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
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

std::string sdl_x11_resource_string(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return "";
    // Xlib read the root window's RESOURCE_MANAGER property when the connection opened.
    const char* resources = XResourceManagerString(info.info.x11.display);
    return resources ? resources : "";
}

bool sdl_x11_set_title(SDL_Window* window, const char* utf8) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    Display* d = info.info.x11.display;
    const Window w = info.info.x11.window;
    const std::string latin1 = latin1_of_utf8(utf8);
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(utf8), static_cast<int>(std::strlen(utf8)));
    XChangeProperty(d, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(latin1.data()), static_cast<int>(latin1.size()));
    XFlush(d);
    return true;
}

bool sdl_x11_keyboard_start(SDL_Window* window) {
    sdl_x11_keyboard_stop();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    Display* d = info.info.x11.display;
    int opcode = 0, event_base = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(d, &opcode, &event_base, &error_base, &major, &minor)) return false;
    const unsigned long state_details = XkbGroupStateMask | XkbModifierStateMask;
    XkbSelectEvents(d, XkbUseCoreKbd, XkbMapNotifyMask | XkbNewKeyboardNotifyMask,
                    XkbMapNotifyMask | XkbNewKeyboardNotifyMask);
    XkbSelectEventDetails(d, XkbUseCoreKbd, XkbStateNotify, state_details, state_details);
    keyboard = {};
    keyboard.display = d;
    keyboard.event_base = event_base;
    keyboard.protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    keyboard.delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
    read_keyboard_map(keyboard);
    XkbStateRec state{};
    if (XkbGetState(d, XkbUseCoreKbd, &state) == Success) {
        keyboard.group = state.group;
        // The state before any change seen: true of every time before the first change.
        keyboard.alt_before_history = (state.mods & keyboard.alt_mask) != 0;
    }
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    return true;
}

bool sdl_x11_keyboard_event(const SDL_SysWMmsg* message) {
    if (!keyboard.display || !message || message->subsystem != SDL_SYSWM_X11) return false;
    const XEvent& e = message->msg.x11.event;
    if (e.type == ClientMessage) {
        if (e.xclient.message_type == keyboard.protocols && e.xclient.format == 32 &&
            static_cast<Atom>(e.xclient.data.l[0]) == keyboard.delete_window)
            keyboard.close_time = static_cast<Time>(e.xclient.data.l[1]);
        return false;
    }
    if (e.type != keyboard.event_base) return false;
    const auto& x = reinterpret_cast<const XkbEvent&>(e);
    switch (x.any.xkb_type) {
        case XkbStateNotify: {
            const bool group_changed = x.state.group != keyboard.group;
            keyboard.group = x.state.group;
            note_alt(keyboard, x.state.time, (static_cast<unsigned>(x.state.mods) & keyboard.alt_mask) != 0);
            return group_changed;
        }
        case XkbMapNotify:
        case XkbNewKeyboardNotify:
            read_keyboard_map(keyboard);
            return true;
        default: return false;
    }
}

bool sdl_x11_right_alt_is_altgr() {
    return keyboard.group >= 0 && keyboard.group < kGroups && keyboard.altgr[keyboard.group];
}

AltAtClose sdl_x11_alt_at_close() {
    if (!keyboard.display) return AltAtClose::unknown;
    // A request without a time of its own (CurrentTime) is judged by the state now.
    const bool down = keyboard.close_time == CurrentTime ? alt_now(keyboard) : alt_at(keyboard, keyboard.close_time);
    return down ? AltAtClose::down : AltAtClose::up;
}

void sdl_x11_keyboard_stop() { keyboard = {}; }
