// The end-to-end harness: processes (Xvfb, openbox, pellix), windows, XTest input,
// screenshots and sessions of all of them. Expected pictures are in expected.cpp, apart from
// Xlib's macros.
#include "tests/e2e/harness.h"

#include "tests/support/files.h"
#include "tools/png_write.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

extern char** environ;

#ifndef PELLIX_E2E_RUN_DIR
#define PELLIX_E2E_RUN_DIR ""
#endif

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr milliseconds poll_interval{20};

// X errors (a window that went away between two requests) are counted, never fatal.
int x_errors = 0;
int on_x_error(Display*, XErrorEvent*) {
    ++x_errors;
    return 0;
}

// This process's environment without the variables that choose a display, a back end or the
// window's scale, so that a developer's own settings never change what a test sees.
std::vector<std::string> clean_environment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "XAUTHORITY" || name == "GDK_SCALE" ||
            name.rfind("SDL_", 0) == 0 || name.rfind("PELLIX_", 0) == 0)
            continue;
        env.push_back(entry);
    }
    return env;
}

void set_env(std::vector<std::string>& env, const std::string& name,
             const std::optional<std::string>& value) {
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
    if (value) env.push_back(name + "=" + *value);
}

// Starts a child process. out_path receives stdout and stderr (err_path when not empty).
// keep_fd stays open in the child (Xvfb's -displayfd). The child gets `death_signal` when
// this process dies, so a test killed by its timeout leaves nothing running behind it.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& cwd, const std::string& out_path, const std::string& err_path,
            int keep_fd, int death_signal, bool search_path) {
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = err_path.empty() ? -1 : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, death_signal);
        if (getppid() != parent) _exit(127);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        dup2(null_in, 0);
        dup2(out, 1);
        dup2(err >= 0 ? err : out, 2);
        if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
        if (search_path) {
            environ = envp.data();
            execvp(args[0], args.data());
        } else {
            execve(args[0], args.data(), envp.data());
        }
        _exit(127);
    }
    close(null_in);
    close(out);
    if (err >= 0) close(err);
    return pid;
}

// Waits up to timeout for pid to end; the status when it did.
std::optional<int> wait_for_pid(pid_t pid, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(milliseconds(5));
    }
}

// Ends a process this harness started: SIGTERM, then SIGKILL if it lingers.
void stop_process(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    if (wait_for_pid(pid, milliseconds(5000))) return;
    ::kill(pid, SIGKILL);
    wait_for_pid(pid, milliseconds(5000));
}

std::optional<unsigned long> cardinal_property(Display* d, Window w, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;
    if (XGetWindowProperty(d, w, property, 0, 1, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success &&
        data && format == 32 && count == 1)
        value = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return value;
}

void collect_windows(Display* d, Window w, std::vector<Window>& out) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
    for (unsigned int i = 0; i < n; ++i) {
        out.push_back(children[i]);
        collect_windows(d, children[i], out);
    }
    if (children) XFree(children);
}

// The key sym a code point is typed with.
KeySym keysym_of(uint32_t cp) {
    switch (cp) {
        case '\n': case '\r': return XK_Return;
        case '\t': return XK_Tab;
        case '\b': return XK_BackSpace;
        case 0x1B: return XK_Escape;
        default: break;
    }
    if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return cp;
    return 0x1000000 | cp;
}

std::vector<uint32_t> decode_utf8(const std::string& s, bool* ok) {
    std::vector<uint32_t> out;
    *ok = true;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + static_cast<size_t>(extra) >= s.size() + (extra == 0 ? 1 : 0)) {
            *ok = false;
            return out;
        }
        uint32_t cp = extra == 0 ? c : c & (0x3Fu >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((next & 0xC0) != 0x80) {
                *ok = false;
                return out;
            }
            cp = (cp << 6) | (next & 0x3Fu);
        }
        out.push_back(cp);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

}  // namespace

long long elapsed_ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// ---------------------------------------------------------------- pictures

std::string picture_difference(const Picture& actual, const Picture& expected, int max_listed) {
    std::ostringstream r;
    if (actual.width != expected.width || actual.height != expected.height ||
        actual.pixels.size() != expected.pixels.size()) {
        r << "size " << actual.width << "x" << actual.height << ", expected " << expected.width
          << "x" << expected.height;
        return r.str();
    }
    size_t differing = 0;
    int32_t x0 = actual.width, y0 = actual.height, x1 = -1, y1 = -1;
    std::ostringstream first;
    char buf[96];
    for (int32_t y = 0; y < actual.height; ++y) {
        for (int32_t x = 0; x < actual.width; ++x) {
            const uint32_t a = actual.at(x, y), e = expected.at(x, y);
            if (a == e) continue;
            if (static_cast<int>(differing) < max_listed) {
                std::snprintf(buf, sizeof buf, "\n  (%d,%d) 0x%06X, expected 0x%06X", x, y, a, e);
                first << buf;
            }
            ++differing;
            x0 = std::min(x0, x);
            y0 = std::min(y0, y);
            x1 = std::max(x1, x);
            y1 = std::max(y1, y);
        }
    }
    if (differing == 0) return "";
    r << differing << " of " << actual.pixels.size() << " pixels differ, within x " << x0 << ".."
      << x1 << ", y " << y0 << ".." << y1 << "; the first:" << first.str();
    return r.str();
}

bool same_in(const Picture& a, const Picture& b, std::initializer_list<Rect> areas) {
    if (a.width != b.width || a.height != b.height) return false;
    for (const Rect& r : areas)
        for (int32_t y = std::max(r.y, 0); y < std::min(r.y + r.height, a.height); ++y)
            for (int32_t x = std::max(r.x, 0); x < std::min(r.x + r.width, a.width); ++x)
                if (a.at(x, y) != b.at(x, y)) return false;
    return true;
}

Picture crop(const Picture& p, int32_t x, int32_t y, int32_t width, int32_t height) {
    Picture out;
    out.width = std::max(width, 0);
    out.height = std::max(height, 0);
    out.pixels.assign(static_cast<size_t>(out.width) * out.height, 0);
    for (int32_t j = 0; j < out.height; ++j)
        for (int32_t i = 0; i < out.width; ++i)
            if (x + i >= 0 && x + i < p.width && y + j >= 0 && y + j < p.height)
                out.pixels[static_cast<size_t>(j) * out.width + i] = p.at(x + i, y + j);
    return out;
}

Picture scale_up(const Picture& p, int32_t factor) {
    Picture out;
    out.width = p.width * factor;
    out.height = p.height * factor;
    out.pixels.resize(static_cast<size_t>(out.width) * out.height);
    for (int32_t y = 0; y < out.height; ++y)
        for (int32_t x = 0; x < out.width; ++x)
            out.pixels[static_cast<size_t>(y) * out.width + x] = p.at(x / factor, y / factor);
    return out;
}

Picture place_on(const Picture& p, int32_t width, int32_t height, int32_t x, int32_t y,
                 uint32_t fill) {
    Picture out;
    out.width = width;
    out.height = height;
    out.pixels.assign(static_cast<size_t>(width) * height, fill);
    for (int32_t j = 0; j < p.height; ++j)
        for (int32_t i = 0; i < p.width; ++i)
            if (x + i >= 0 && x + i < width && y + j >= 0 && y + j < height)
                out.pixels[static_cast<size_t>(y + j) * width + x + i] = p.at(i, j);
    return out;
}

bool save_png(const std::string& path, const Picture& picture) {
    return png_write(path.c_str(), picture.width, picture.height, picture.pixels.data());
}

void save_for_docs(const std::string& name, const Picture& picture) {
    const char* dir = std::getenv("PELLIX_E2E_SCREENSHOTS");
    if (!dir || !*dir) return;
    const std::string path = std::string(dir) + "/" + name + ".png";
    if (!save_png(path, picture)) ADD_FAILURE() << "cannot write " << path;
}

std::string run_dir() {
    const char* dir = std::getenv("PELLIX_RUN_DIR");
    return dir && *dir ? dir : PELLIX_E2E_RUN_DIR;
}

std::string asset_path(const std::string& name) { return run_dir() + "/" + name; }

std::string wine_loader() {
    const char* wine = std::getenv("PELLIX_E2E_WINE");
    return wine ? wine : "";
}

// ---------------------------------------------------------------- the X server

Xvfb::Xvfb(XvfbOptions options) : options_(options) {
    XSetErrorHandler(on_x_error);
    log_dir_ = make_temp_folder("pellix-e2e-x-").string();
    if (log_dir_.empty()) {
        error_ = "cannot make a temporary folder";
        return;
    }
    if (!start_server()) return;
    if (options_.window_manager) start_window_manager();
}

Xvfb::~Xvfb() {
    if (display_) XCloseDisplay(display_);
    stop_process(wm_pid_);
    stop_process(server_pid_);
    if (!log_dir_.empty()) {
        std::error_code ec;
        fs::remove_all(log_dir_, ec);
    }
}

void Xvfb::kill_server() {
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
    if (server_pid_ > 0) {
        ::kill(server_pid_, SIGKILL);
        wait_for_pid(server_pid_, milliseconds(5000));
    }
    server_pid_ = -1;
}

bool Xvfb::start_server() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return false;
    }
    const std::string screen_size =
        std::to_string(options_.width) + "x" + std::to_string(options_.height) + "x24";
    const std::string log = log_dir_ + "/xvfb.log";
    std::vector<std::string> argv{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen_size,
                                  "-nolisten", "tcp", "-noreset"};
    if (!options_.framebuffer_dir.empty()) argv.insert(argv.end(), {"-fbdir", options_.framebuffer_dir});
    server_pid_ = spawn(argv, clean_environment(), "", log, "", fds[1], SIGTERM, true);
    close(fds[1]);
    // The server writes its display number and a newline once it accepts connections.
    std::string number;
    const auto deadline = Clock::now() + milliseconds(30000);
    while (number.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        pollfd p{fds[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[32];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        error_ = "Xvfb did not report a display number; its output:\n" + ::read_file(log);
        return false;
    }
    display_name_ = ":" + number.substr(0, number.find('\n'));
    display_ = XOpenDisplay(display_name_.c_str());
    if (!display_) {
        error_ = "cannot connect to Xvfb on " + display_name_;
        return false;
    }
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) {
        error_ = "the server has no XTest extension";
        return false;
    }
    return true;
}

bool Xvfb::start_window_manager() {
    std::vector<std::string> env = clean_environment();
    set_env(env, "DISPLAY", display_name_);
    const std::string log = log_dir_ + "/openbox.log";
    wm_pid_ = spawn({"openbox", "--sm-disable"}, env, log_dir_, log, "", -1, SIGTERM, true);
    // The root window names the check window early in the window manager's start, and a map
    // request sent around then can be lost, leaving that window unmapped for good (SDL waits
    // for its window to be mapped). So the window manager counts as up only once it has framed
    // a probe window of this connection, which asks again every half second until it is.
    const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    const Window root = DefaultRootWindow(display_);
    const auto deadline = Clock::now() + milliseconds(30000);
    Window probe = 0;
    auto next_request = Clock::now();
    while (Clock::now() < deadline) {
        if (wait_for_pid(wm_pid_, milliseconds(0))) {
            wm_pid_ = -1;
            break;
        }
        if (!probe && cardinal_property(display_, root, check))
            probe = XCreateSimpleWindow(display_, root, 0, 0, 16, 16, 0, 0, 0);
        if (probe && Clock::now() >= next_request) {
            XMapWindow(display_, probe);
            XSync(display_, False);
            next_request = Clock::now() + milliseconds(500);
        }
        if (probe) {
            Window probe_root, parent, *children = nullptr;
            unsigned count = 0;
            if (XQueryTree(display_, probe, &probe_root, &parent, &children, &count)) {
                if (children) XFree(children);
                if (parent != root && viewable(probe)) {
                    XDestroyWindow(display_, probe);
                    XSync(display_, False);
                    return true;
                }
            }
        }
        std::this_thread::sleep_for(poll_interval);
    }
    if (probe) XDestroyWindow(display_, probe);
    error_ = "openbox did not start; its output:\n" + ::read_file(log);
    return false;
}

void Xvfb::sync() { XSync(display_, False); }

std::optional<Rect> Xvfb::frame_rect(WindowId w) {
    const Atom extents = XInternAtom(display_, "_NET_FRAME_EXTENTS", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<Rect> frame;
    if (XGetWindowProperty(display_, w, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data && format == 32 && count == 4) {
        const auto* e = reinterpret_cast<const unsigned long*>(data);  // left, right, top, bottom
        const Rect area = client_rect(w);
        const auto left = static_cast<int32_t>(e[0]), right = static_cast<int32_t>(e[1]);
        const auto top = static_cast<int32_t>(e[2]), bottom = static_cast<int32_t>(e[3]);
        frame = Rect{area.x - left, area.y - top, area.width + left + right, area.height + top + bottom};
    }
    if (data) XFree(data);
    return frame;
}

bool Xvfb::viewable(WindowId w) {
    XWindowAttributes a;
    const int before = x_errors;
    const Status s = XGetWindowAttributes(display_, w, &a);
    return s && x_errors == before && a.map_state == IsViewable;
}

WindowId Xvfb::wait_for_window(pid_t pid, const std::string& title, milliseconds timeout) {
    const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
    const auto deadline = Clock::now() + timeout;
    Window last = 0;
    for (;;) {
        std::vector<Window> all;
        collect_windows(display_, DefaultRootWindow(display_), all);
        for (WindowId w : all) {
            const auto owner = cardinal_property(display_, w, pid_atom);
            if (!owner || static_cast<pid_t>(*owner) != pid || !viewable(w)) continue;
            last = w;
            if (title.empty() || window_title(w) == title) return w;
        }
        if (Clock::now() >= deadline) return last;
        std::this_thread::sleep_for(poll_interval);
    }
}

std::string Xvfb::window_title(WindowId w) {
    const Atom net_name = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    bool found = false;
    if (XGetWindowProperty(display_, w, net_name, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data && type == utf8 && format == 8) {
        title.assign(reinterpret_cast<char*>(data), count);
        found = true;
    }
    if (data) XFree(data);
    if (found) return title;
    char* name = nullptr;
    if (XFetchName(display_, w, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

Rect Xvfb::client_rect(WindowId w) {
    XWindowAttributes a;
    const int before = x_errors;
    if (!XGetWindowAttributes(display_, w, &a) || x_errors != before) return {};
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    if (x_errors != before) return {};
    return {x, y, a.width, a.height};
}

bool Xvfb::ensure_focus(WindowId w, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        if (focus == w) return true;
        if (Clock::now() >= deadline) return false;
        XSetInputFocus(display_, w, RevertToParent, CurrentTime);
        sync();
        std::this_thread::sleep_for(poll_interval);
    }
}

unsigned Xvfb::keycode_of(KeySymbol key) { return XKeysymToKeycode(display_, key); }

void Xvfb::key_down(KeySymbol key) {
    XTestFakeKeyEvent(display_, keycode_of(key), True, CurrentTime);
    sync();
}

void Xvfb::key_up(KeySymbol key) {
    XTestFakeKeyEvent(display_, keycode_of(key), False, CurrentTime);
    sync();
}

void Xvfb::key(KeySymbol key, uint32_t modifiers, int times) {
    const std::pair<uint32_t, KeySym> mods[] = {{shift, XK_Shift_L}, {control, XK_Control_L}, {alt, XK_Alt_L}};
    for (const auto& [bit, sym] : mods)
        if (modifiers & bit) XTestFakeKeyEvent(display_, keycode_of(sym), True, CurrentTime);
    for (int i = 0; i < times; ++i) {
        XTestFakeKeyEvent(display_, keycode_of(key), True, CurrentTime);
        XTestFakeKeyEvent(display_, keycode_of(key), False, CurrentTime);
    }
    for (const auto& [bit, sym] : mods)
        if (modifiers & bit) XTestFakeKeyEvent(display_, keycode_of(sym), False, CurrentTime);
    sync();
}

std::pair<int32_t, int32_t> Xvfb::pointer_position(WindowId w) {
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned mask = 0;
    XQueryPointer(display_, w, &root, &child, &root_x, &root_y, &x, &y, &mask);
    return {x, y};
}

bool Xvfb::cursor_shown() {
    XFixesCursorImage* image = XFixesGetCursorImage(display_);
    if (!image) return false;
    bool shown = false;
    for (size_t i = 0; i < static_cast<size_t>(image->width) * image->height && !shown; ++i)
        shown = (image->pixels[i] >> 24) != 0;
    XFree(image);
    return shown;
}

void Xvfb::key_events(const std::vector<std::pair<unsigned, bool>>& events) {
    for (const auto& [code, down] : events) XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
    sync();
}

bool Xvfb::set_layout(const std::string& layout) {
    std::vector<std::string> env = clean_environment();
    set_env(env, "DISPLAY", display_name_);
    const pid_t pid = spawn({"setxkbmap", layout}, env, "", log_dir_ + "/setxkbmap.log", "", -1, SIGKILL, true);
    if (pid <= 0) return false;
    const std::optional<int> status = wait_for_pid(pid, milliseconds(10000));
    sync();
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

bool Xvfb::type(const std::string& utf8) {
    bool ok = false;
    const std::vector<uint32_t> points = decode_utf8(utf8, &ok);
    if (!ok) return false;
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(display_, &min_code, &max_code);
    for (uint32_t cp : points) {
        const KeySym want = keysym_of(cp);
        int per_code = 0;
        KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code),
                                          max_code - min_code + 1, &per_code);
        if (!map) return false;
        int code = 0;
        bool shifted = false;
        int spare = 0;
        for (int kc = min_code; kc <= max_code && code == 0; ++kc) {
            const KeySym* syms = map + (kc - min_code) * per_code;
            if (per_code > 0 && syms[0] == want) code = kc;
            else if (per_code > 1 && syms[1] == want) code = kc, shifted = true;
            bool empty = true;
            for (int i = 0; i < per_code; ++i) empty = empty && syms[i] == NoSymbol;
            if (empty && spare == 0 && kc > 8) spare = kc;
        }
        XFree(map);
        if (code == 0) {
            // Not on the keyboard: put it on an unused key code, as a layout with it would.
            if (spare == 0) return false;
            KeySym syms[2] = {want, want};
            XChangeKeyboardMapping(display_, spare, 2, syms, 1);
            sync();
            code = spare;
        }
        if (shifted) XTestFakeKeyEvent(display_, keycode_of(XK_Shift_L), True, CurrentTime);
        XTestFakeKeyEvent(display_, static_cast<unsigned>(code), True, CurrentTime);
        XTestFakeKeyEvent(display_, static_cast<unsigned>(code), False, CurrentTime);
        if (shifted) XTestFakeKeyEvent(display_, keycode_of(XK_Shift_L), False, CurrentTime);
        sync();
    }
    return true;
}

void Xvfb::move_pointer(WindowId w, int32_t x, int32_t y) {
    const Rect r = client_rect(w);
    XTestFakeMotionEvent(display_, DefaultScreen(display_), r.x + x, r.y + y, CurrentTime);
    sync();
}

void Xvfb::button_down(unsigned button) {
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    sync();
}

void Xvfb::button_up(unsigned button) {
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    sync();
}

void Xvfb::click(unsigned button) {
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    sync();
}

void Xvfb::send_client_message(WindowId w, const char* type, const std::array<long, 5>& data, bool to_root) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(display_, type, False);
    e.xclient.format = 32;
    for (size_t i = 0; i < data.size(); ++i) e.xclient.data.l[i] = data[i];
    // Requests to the window manager go to the root window, as a pager sends them.
    if (to_root)
        XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    else
        XSendEvent(display_, w, False, NoEventMask, &e);
    sync();
}

void Xvfb::send_close_request(WindowId w) {
    send_client_message(w, "WM_PROTOCOLS",
                        {static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False)), CurrentTime}, false);
}

void Xvfb::send_maximise_request(WindowId w) {
    send_client_message(w, "_NET_WM_STATE",
                        {1,  // _NET_WM_STATE_ADD
                         static_cast<long>(XInternAtom(display_, "_NET_WM_STATE_MAXIMIZED_VERT", False)),
                         static_cast<long>(XInternAtom(display_, "_NET_WM_STATE_MAXIMIZED_HORZ", False)),
                         2},  // source: a pager, or the user through the window manager
                        true);
}

void Xvfb::request_resize(WindowId w, int32_t width, int32_t height) {
    XResizeWindow(display_, w, static_cast<unsigned>(width), static_cast<unsigned>(height));
    sync();
}

void Xvfb::send_moveresize_request(WindowId w, int32_t width, int32_t height) {
    // Static gravity is not asked for; bits 10 and 11 say that width and height are given,
    // bits 12 and 13 that the source is a pager.
    send_client_message(w, "_NET_MOVERESIZE_WINDOW", {(1L << 10) | (1L << 11) | (2L << 12), 0, 0, width, height},
                        true);
}

WindowId Xvfb::focused() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus;
}

WindowId Xvfb::open_other_window(int32_t width, int32_t height) {
    const Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0,
                                         static_cast<unsigned>(width), static_cast<unsigned>(height),
                                         0, 0, WhitePixel(display_, DefaultScreen(display_)));
    if (!w) return 0;
    XStoreName(display_, w, "other");
    XMapWindow(display_, w);
    sync();
    const auto deadline = Clock::now() + window_timeout;
    while (!viewable(w)) {
        if (Clock::now() >= deadline) return 0;
        std::this_thread::sleep_for(poll_interval);
    }
    return w;
}

void Xvfb::watch_size(WindowId w) {
    XSelectInput(display_, w, StructureNotifyMask);
    sync();
}

std::vector<Rect> Xvfb::sizes_seen(WindowId w) {
    sync();
    std::vector<Rect> sizes;
    XEvent e;
    while (XCheckTypedWindowEvent(display_, w, ConfigureNotify, &e))
        sizes.push_back({0, 0, e.xconfigure.width, e.xconfigure.height});
    return sizes;
}

std::vector<std::string> Xvfb::atom_names(WindowId w, const std::string& property) {
    std::vector<std::string> names;
    const Atom name = XInternAtom(display_, property.c_str(), False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int before = x_errors;
    if (XGetWindowProperty(display_, w, name, 0, 1024, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        x_errors == before && data && type == XA_ATOM && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            char* text = XGetAtomName(display_, atoms[i]);
            if (text) {
                names.emplace_back(text);
                XFree(text);
            }
        }
    }
    if (data) XFree(data);
    return names;
}

std::optional<Picture> Xvfb::screenshot(WindowId w) {
    const Rect r = client_rect(w);
    if (r.width <= 0 || !viewable(w)) return std::nullopt;
    const int before = x_errors;
    XImage* image = XGetImage(display_, w, 0, 0, static_cast<unsigned>(r.width),
                              static_cast<unsigned>(r.height), AllPlanes, ZPixmap);
    if (!image || x_errors != before) {
        if (image) XDestroyImage(image);
        return std::nullopt;
    }
    // Each channel's mask gives its place; a depth-24 TrueColor visual is 0xRRGGBB already.
    auto channel = [](unsigned long pixel, unsigned long mask) -> uint32_t {
        if (mask == 0) return 0;
        int shift = 0;
        while (!((mask >> shift) & 1)) ++shift;
        unsigned long v = (pixel & mask) >> shift;
        const unsigned long max = mask >> shift;
        return static_cast<uint32_t>(max == 255 ? v : v * 255 / max);
    };
    Picture p;
    p.width = r.width;
    p.height = r.height;
    p.pixels.resize(static_cast<size_t>(r.width) * r.height);
    for (int32_t y = 0; y < r.height; ++y) {
        for (int32_t x = 0; x < r.width; ++x) {
            const unsigned long v = XGetPixel(image, x, y);
            p.pixels[static_cast<size_t>(y) * r.width + x] = channel(v, image->red_mask) << 16 |
                                                             channel(v, image->green_mask) << 8 |
                                                             channel(v, image->blue_mask);
        }
    }
    XDestroyImage(image);
    return p;
}

testing::AssertionResult Xvfb::wait_for_picture(WindowId w, const Picture& expected,
                                                milliseconds timeout, const std::string& save_dir) {
    const auto start = Clock::now();
    std::optional<Picture> last;
    for (;;) {
        std::optional<Picture> shot = screenshot(w);
        if (shot && *shot == expected) return testing::AssertionSuccess();
        if (shot) last = std::move(shot);
        if (Clock::now() - start >= timeout) break;
        std::this_thread::sleep_for(poll_interval);
    }
    testing::AssertionResult failure = testing::AssertionFailure();
    failure << "after " << elapsed_ms(start) << " ms the window does not show the expected picture: ";
    if (!last) return failure << "no screenshot could be taken (window gone?)";
    failure << picture_difference(*last, expected);
    if (!save_dir.empty()) {
        save_png(save_dir + "/actual.png", *last);
        save_png(save_dir + "/expected.png", expected);
        failure << "\n  saved " << save_dir << "/actual.png and expected.png";
    }
    return failure;
}

testing::AssertionResult Xvfb::keeps_picture(WindowId w, const Picture& expected,
                                             milliseconds duration, const std::string& save_dir) {
    const auto start = Clock::now();
    int taken = 0;
    for (;;) {
        const bool last = Clock::now() - start >= duration && taken >= 2;
        std::optional<Picture> shot = screenshot(w);
        ++taken;
        if (!shot || *shot != expected) {
            testing::AssertionResult failure = testing::AssertionFailure();
            failure << "after " << elapsed_ms(start) << " ms (screenshot " << taken
                    << ") the window no longer shows the expected picture: ";
            if (!shot) return failure << "no screenshot could be taken (window gone?)";
            failure << picture_difference(*shot, expected);
            if (!save_dir.empty()) {
                save_png(save_dir + "/actual.png", *shot);
                save_png(save_dir + "/expected.png", expected);
                failure << "\n  saved " << save_dir << "/actual.png and expected.png";
            }
            return failure;
        }
        if (last) return testing::AssertionSuccess();
        std::this_thread::sleep_for(poll_interval);
    }
}

std::optional<Picture> Xvfb::wait_for_screenshot(WindowId w,
                                                 const std::function<bool(const Picture&)>& accept,
                                                 milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        std::optional<Picture> shot = screenshot(w);
        if (shot && accept(*shot)) return shot;
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(poll_interval);
    }
}

// ---------------------------------------------------------------- the game

namespace {

// A Wine prefix of the game's own, made from the one WINEPREFIX names (initialised once per
// run): its registry copied, its drive C shared through a link. A prefix of its own gives the
// game a Wine server and desktop of its own, tied to this test's X server; with one shared
// prefix, every game would join the desktop of whichever display its first game had.
std::string make_wine_prefix(std::string& error) {
    const char* shared = std::getenv("WINEPREFIX");
    if (!shared || !*shared) {
        error = "PELLIX_E2E_WINE is set but WINEPREFIX is not";
        return "";
    }
    const std::string prefix = make_temp_folder("pellix-e2e-wine-");
    if (prefix.empty()) {
        error = "cannot make a temporary folder";
        return "";
    }
    std::error_code ec;
    for (const char* file : {"system.reg", "user.reg", "userdef.reg", ".update-timestamp"}) {
        fs::copy_file(std::string(shared) + "/" + file, prefix + "/" + file, ec);
        if (ec) break;
    }
    if (!ec) fs::copy(std::string(shared) + "/dosdevices", prefix + "/dosdevices", fs::copy_options::copy_symlinks, ec);
    if (!ec) fs::create_directory_symlink(fs::absolute(std::string(shared) + "/drive_c"), prefix + "/drive_c", ec);
    if (ec) {
        error = "cannot make a Wine prefix from " + std::string(shared) + ": " + ec.message();
        fs::remove_all(prefix, ec);
        return "";
    }
    return prefix;
}

// Ends the Wine server of a prefix made above, and with it whatever still runs in it, and
// waits until it has gone.
void stop_wine_prefix(const std::string& prefix) {
    const std::string wine = wine_loader();
    const std::string server = wine.substr(0, wine.rfind('/') + 1) + "wineserver";
    std::vector<std::string> env = clean_environment();
    set_env(env, "WINEPREFIX", prefix);
    // -k asks the server to end its processes and itself, -w waits until it has ended.
    for (const char* option : {"-k", "-w"}) {
        const pid_t pid = spawn({server, option}, env, "", "/dev/null", "", -1, SIGTERM, false);
        if (pid > 0 && !wait_for_pid(pid, milliseconds(10000))) stop_process(pid);
    }
    std::error_code ec;
    fs::remove_all(prefix, ec);
}

}  // namespace

std::string ExitStatus::describe() const {
    if (exited) return "exit status " + std::to_string(code);
    return "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
}

Game::Game(const Xvfb* server, GameOptions options) {
    folder_ = make_temp_folder("pellix-e2e-").string();
    if (folder_.empty()) {
        error_ = "cannot make a temporary folder";
        return;
    }
    const std::string dir = run_dir();
    // Another command brings its own pictures.
    for (const char* asset : {"Ball.bmp", "Menu.bmp", "Level.bmp", "GameOver.bmp"}) {
        if (!options.command.empty()) break;
        std::error_code ec;
        fs::copy_file(dir + "/" + asset, folder_ + "/" + asset, ec);
        if (ec) {
            error_ = "cannot copy " + dir + "/" + asset + ": " + ec.message();
            return;
        }
    }
    if (options.high_scores) {
        const std::string bytes(options.high_scores->begin(), options.high_scores->end());
        write_file(folder_ + "/High.scr", bytes);
        if (::read_file(folder_ + "/High.scr") != bytes) {
            error_ = "cannot write High.scr";
            return;
        }
    }
    if (options.prepare_folder) options.prepare_folder(folder_);
    // Another command is run as it is; the game's own program through Wine when a loader is named.
    const std::string wine = options.command.empty() ? wine_loader() : "";
    std::vector<std::string> argv = options.command;
    if (argv.empty()) argv = wine.empty() ? std::vector<std::string>{dir + "/pellix"}
                                          : std::vector<std::string>{wine, dir + "/pellix.exe"};
    const std::string& program = wine.empty() ? argv[0] : argv[1];
    if (access(argv[0].c_str(), X_OK) != 0 || access(program.c_str(), R_OK) != 0) {
        error_ = "no program at " + program;
        return;
    }
    std::vector<std::string> env = clean_environment();
    if (server) {
        set_env(env, "DISPLAY", server->display_name());
        // Under Wine the program's SDL has Windows' video driver only; Wine itself opens
        // the X display.
        if (wine.empty()) set_env(env, "SDL_VIDEODRIVER", std::string("x11"));
    }
    if (!wine.empty()) {
        wine_prefix_ = make_wine_prefix(error_);
        if (wine_prefix_.empty()) return;
        set_env(env, "WINEPREFIX", wine_prefix_);
    }
    for (const auto& [name, value] : options.env) set_env(env, name, value);
    started_at_ = Clock::now();
    pid_ = spawn(argv, env, folder_, folder_ + "/stdout.txt", folder_ + "/stderr.txt", -1,
                 SIGKILL, false);
    if (pid_ <= 0) error_ = "fork failed";
}

Game::~Game() {
    kill();
    if (!wine_prefix_.empty()) stop_wine_prefix(wine_prefix_);
    if (folder_.empty()) return;
    if (testing::Test::HasFailure()) {
        std::fprintf(stderr, "[e2e] kept the game's folder %s\n", folder_.c_str());
    } else {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
}

std::optional<ExitStatus> Game::wait_exit(milliseconds timeout) {
    if (status_ || pid_ <= 0) return status_;
    const std::optional<int> raw = wait_for_pid(pid_, timeout);
    if (!raw) return std::nullopt;
    ExitStatus s;
    s.exited = WIFEXITED(*raw);
    s.code = s.exited ? WEXITSTATUS(*raw) : -1;
    s.signal = WIFSIGNALED(*raw) ? WTERMSIG(*raw) : 0;
    status_ = s;
    return status_;
}

bool Game::running() { return pid_ > 0 && !wait_exit(milliseconds(0)); }

std::string Game::stderr_text() const { return ::read_file(folder_ + "/stderr.txt"); }

std::optional<std::vector<uint8_t>> Game::read_file(const std::string& name) const {
    const std::string path = folder_ + "/" + name;
    if (!fs::is_regular_file(path)) return std::nullopt;
    const std::string bytes = ::read_file(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void Game::kill() {
    if (pid_ <= 0 || status_) return;
    ::kill(pid_, SIGKILL);
    wait_exit(milliseconds(10000));
}

// ---------------------------------------------------------------- a session

Session::Session(GameOptions game_options, XvfbOptions server_options)
    : server(server_options), game(&server, std::move(game_options)) {
    if (!server.ok()) {
        ADD_FAILURE() << server.error();
        return;
    }
    if (!game.started()) {
        ADD_FAILURE() << game.error();
        return;
    }
    window = server.wait_for_window(game.pid(), pellix_window_title);
    if (window == 0) {
        ADD_FAILURE() << "no window appeared; stderr: " << game.stderr_text();
    } else if (server.window_title(window) != pellix_window_title) {
        ADD_FAILURE() << "the window is titled \"" << server.window_title(window) << "\"";
        window = 0;
    }
}

testing::AssertionResult Session::wait_for_menu(milliseconds timeout) {
    if (window == 0) return testing::AssertionFailure() << "no window";
    static const Picture menu = expected_bmp("Menu.bmp");
    testing::AssertionResult shown = server.wait_for_picture(window, menu, timeout, game.folder());
    if (!shown) return shown;
    if (!server.ensure_focus(window)) return testing::AssertionFailure() << "the window never got the focus";
    return testing::AssertionSuccess();
}

std::optional<ExitStatus> Session::escape_pair_until_exit() {
    const int pairs = wine_loader().empty() ? 1 : 4;
    for (int i = 1;; ++i) {
        server.key(XK_Escape, no_modifier, 2);
        // A program on its way out under Wine takes 2 s longer to end (see e2e_window).
        const std::optional<ExitStatus> status = game.wait_exit(i == pairs ? exit_timeout : milliseconds(4000));
        if (status || i == pairs) return status;
        std::fprintf(stderr, "[e2e] an Escape pair under Wine was read in two passes; pressing it again\n");
    }
}

testing::AssertionResult Session::start_game(const Picture& court, int32_t x, int32_t y,
                                             milliseconds timeout) {
    if (window == 0) return testing::AssertionFailure() << "no window";
    server.move_pointer(window, x, y);
    server.button_down(1);
    testing::AssertionResult shown = server.wait_for_picture(window, court, timeout, game.folder());
    server.button_up(1);
    return shown;
}

testing::AssertionResult Session::act_until(const std::function<void()>& act, const Picture& expected,
                                            int tries, milliseconds per_try) {
    for (int i = 1; i < tries; ++i) {
        act();
        if (server.wait_for_picture(window, expected, per_try)) return testing::AssertionSuccess();
    }
    act();
    return server.wait_for_picture(window, expected, per_try, game.folder());
}

testing::AssertionResult Session::play_without_kicks() {
    if (window == 0) return testing::AssertionFailure() << "no window";
    // The status line (row 1) and the ball's box at its start place.
    constexpr Rect status_row{0, 0, 640, 16};
    constexpr Rect start_box{292, 96, 46, 46};
    server.move_pointer(window, 320, 186);
    server.button_down(1);
    // The first life's start is known exactly; the later ones also show the ball left
    // behind where the previous one sank, so only the status row and the start box count.
    const bool first_up = server.wait_for_picture(window, expected_court({{292, 96}}, 0, 3), picture_timeout);
    server.button_up(1);
    // Away from the court, so that no kick can ever happen.
    server.move_pointer(window, 5, 5);
    if (!first_up)
        return server.wait_for_picture(window, expected_court({{292, 96}}, 0, 3), milliseconds(0), game.folder())
               << " (start of the game)";
    for (int32_t lives = 3; lives >= 1; --lives) {
        const Picture start = expected_court({{292, 96}}, 0, lives);
        auto waiting = [&](const Picture& p) { return same_in(p, start, {status_row, start_box}); };
        if (!server.wait_for_screenshot(window, waiting, milliseconds(15000)))
            return testing::AssertionFailure() << "no start of the life with " << lives << " lives";
        // The ball leaves its start box within a few frames of the key.
        bool moving = false;
        for (int attempt = 0; attempt < 3 && !moving; ++attempt) {
            server.key(XK_space);
            moving = server.wait_for_screenshot(window, [&](const Picture& p) { return !same_in(p, start, {start_box}); },
                                                milliseconds(3000))
                         .has_value();
        }
        if (!moving) return testing::AssertionFailure() << "the life with " << lives << " lives never started";
    }
    // Each life lasts 231 frames of 10 ms.
    testing::AssertionResult over =
        server.wait_for_picture(window, expected_bmp("GameOver.bmp"), milliseconds(15000), game.folder());
    if (!over) return over << " (the game-over picture)";
    return testing::AssertionSuccess();
}

}  // namespace e2e
