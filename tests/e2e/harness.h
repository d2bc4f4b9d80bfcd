// End-to-end test harness: a private Xvfb server per test, the real pellix binary started in
// a fresh folder of its own, its window found and driven with XTest input, and screenshots
// of its client area compared pixel by pixel with pictures the screen layer computes.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Xlib's display record; this header leaves Xlib out, because its macros (None, Font) clash
// with the screen layer's names, and tests include both.
struct _XDisplay;

namespace e2e {

using std::chrono::milliseconds;
// An X window id and a key sym, as Xlib's Window and KeySym (key syms from X11/keysym.h).
using WindowId = unsigned long;
using KeySymbol = unsigned long;

// Generous defaults: a busy two-core machine running other suites beside this one.
constexpr milliseconds window_timeout{15000};
constexpr milliseconds picture_timeout{5000};
constexpr milliseconds exit_timeout{10000};

// ---------------------------------------------------------------- pictures

// width x height pixels as 0x00RRGGBB words, row by row.
struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    bool operator==(const Picture&) const = default;
};

// "" when the pictures are equal; otherwise the size mismatch, or the number of differing
// pixels with the first few coordinates and both values.
std::string picture_difference(const Picture& actual, const Picture& expected, int max_listed = 8);

// The rectangle of p from (x, y), width x height; parts outside p are black.
Picture crop(const Picture& p, int32_t x, int32_t y, int32_t width, int32_t height);
// p with every pixel made a factor x factor block (nearest neighbour, as a crisp scaler).
Picture scale_up(const Picture& p, int32_t factor);
// A width x height picture filled with `fill`, p placed with its top-left corner at (x, y).
Picture place_on(const Picture& p, int32_t width, int32_t height, int32_t x, int32_t y,
                 uint32_t fill = 0);

// A rectangle: a window's client area on the root window, or an area of a picture.
struct Rect {
    int32_t x = 0, y = 0, width = 0, height = 0;
};
// Whether a and b have one size and agree inside every one of the rectangles.
bool same_in(const Picture& a, const Picture& b, std::initializer_list<Rect> areas);

// Saves a picture as PNG; false when the file cannot be written.
bool save_png(const std::string& path, const Picture& picture);
// Saves a picture as <name>.png in the folder named by PELLIX_E2E_SCREENSHOTS, when that is
// set (how docs/ gets its screenshots); does nothing otherwise.
void save_for_docs(const std::string& name, const Picture& picture);

// The folder that holds the pellix binary and its four pictures: PELLIX_RUN_DIR from the
// environment, else the build's run folder.
std::string run_dir();
// A file in the run folder, e.g. asset_path("Menu.bmp").
std::string asset_path(const std::string& name);
// The Wine loader named by PELLIX_E2E_WINE, or "" when the tests run the Linux program. With
// a loader the game is the run folder's pellix.exe, started through it.
std::string wine_loader();

// What a 640 x 400 window must show: opens mode 17 at 32 bits on the headless back end in
// this process, runs draw (which calls the screen layer: bmp_load_to_screen, text_write, ...),
// and returns the framebuffer. The screen is closed again afterwards.
Picture expected_picture(const std::function<void()>& draw);
// The framebuffer after bmp_load_to_screen of one of the run folder's pictures.
Picture expected_bmp(const std::string& asset_name);

// The ball sprite as the game cuts it: the top-left 46 x 46 pixels of Ball.bmp on the screen.
// Pixels of 0xFF00FF are the transparent key, left out when it is drawn.
Picture expected_ball_sprite();
// The court as play shows it: Level.bmp, the ball sprite drawn transparently with its
// top-left corner at each of `balls` in turn, and the status line "Points: p Lives: l" at
// row 1, column 1, all drawn through the screen layer as play draws them.
Picture expected_court(const std::vector<std::pair<int32_t, int32_t>>& balls, int32_t points,
                       int32_t lives);

// The record screen: Level.bmp with "House Record! Name: " and "Your Record! Name: ", each
// name, "   | Score: " and the score, from row 12 and row 14 at column 18.
Picture record_picture(const std::string& house_name, int32_t house_score, const std::string& your_name,
                       int32_t your_score);
// The court with the name prompt: "Name? ", the typed echo, the cursor block (code 219) and
// `blanks_after` black cells behind it, which Backspace leaves where the block stood.
Picture name_picture(const std::string& echo, int blanks_after = 0);

// One line of the record file: the name and a comma filled with blanks to 14 bytes, the
// sign (blank or minus), the digits, CR LF.
std::string record_file_line(const std::string& name, int32_t score);

// ---------------------------------------------------------------- the X server

struct XvfbOptions {
    int32_t width = 1280;
    int32_t height = 800;
    bool window_manager = false;  // start openbox on the server, for full screen and maximise
    // When not empty, the server keeps its screen in a memory-mapped file in this folder
    // (Xvfb_screen0, in XWD form), which another process can read without asking the server.
    std::string framebuffer_dir;
};

// Bits for key presses with modifiers held.
enum Modifier : uint32_t { no_modifier = 0, shift = 1, control = 2, alt = 4 };

// A private X server started with -displayfd on a free display, and this test's connection
// to it. Only the processes it started are ever signalled.
class Xvfb {
public:
    explicit Xvfb(XvfbOptions options = {});
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // False when the server (or the window manager) did not come up; error() says why.
    bool ok() const { return display_ != nullptr && error_.empty(); }
    // The server's process id (benchmarks read its CPU time).
    pid_t server_pid() const { return server_pid_; }
    // Ends the server at once with SIGKILL, as a crash or a logout does, after closing this
    // test's own connection to it (so that this process meets no I/O error). Nothing may
    // ask the server anything afterwards.
    void kill_server();
    const std::string& error() const { return error_; }
    // ":N"
    const std::string& display_name() const { return display_name_; }
    _XDisplay* display() const { return display_; }
    int32_t width() const { return options_.width; }
    int32_t height() const { return options_.height; }

    // ------------------------------------------------ windows
    // Waits for a viewable window of process pid (its _NET_WM_PID), with the given title
    // when title is not empty. On timeout returns the last window of pid seen (its title may
    // then differ), or 0 when there was none.
    WindowId wait_for_window(pid_t pid, const std::string& title = "",
                           milliseconds timeout = window_timeout);
    // _NET_WM_NAME, else WM_NAME; "" when it has none or the window is gone.
    std::string window_title(WindowId w);
    // The client area in root coordinates; width 0 when the window is gone.
    Rect client_rect(WindowId w);
    // The frame around the client area as the window manager gives it (_NET_FRAME_EXTENTS)
    // in root coordinates; nullopt while it has not told the frame's size.
    std::optional<Rect> frame_rect(WindowId w);
    // Gives w the input focus unless it has it, and waits until the server reports it.
    bool ensure_focus(WindowId w, milliseconds timeout = window_timeout);
    // Whether w is still a viewable window.
    bool viewable(WindowId w);

    // ------------------------------------------------ input through XTest, each call synced
    void key_down(KeySymbol key);
    void key_up(KeySymbol key);
    // Presses and releases key `times` times back to back with the modifiers held, then syncs
    // once, so that all of it reaches the client together.
    void key(KeySymbol key, uint32_t modifiers = no_modifier, int times = 1);
    // Types UTF-8 text: Shift where the keymap needs it; a character the keymap lacks is put
    // on a spare key code first. "\n" is Return, "\t" Tab, "\b" BackSpace, "\x1b" Escape.
    // False when a character cannot be typed at all.
    bool type(const std::string& utf8);
    // Key events by X key code, the key's place on the keyboard whatever the layout makes of
    // it: each a code and whether it goes down, all sent back to back before one sync.
    void key_events(const std::vector<std::pair<unsigned, bool>>& events);
    // Sets the server's keyboard layout with setxkbmap ("us", "de", "fr"); false when that
    // fails. Key codes keep their places; what they type changes.
    bool set_layout(const std::string& layout);
    // Where the pointer is in client coordinates of w.
    std::pair<int32_t, int32_t> pointer_position(WindowId w);
    // Whether the pointer shows a cursor where it is (a blank one counts as none).
    bool cursor_shown();
    // Moves the pointer to client coordinates of w (which may lie outside it).
    void move_pointer(WindowId w, int32_t x, int32_t y);
    // Buttons: 1 left, 2 middle, 3 right, 4 and 5 the wheel.
    void button_down(unsigned button);
    void button_up(unsigned button);
    void click(unsigned button = 1);

    // The close button: a WM_DELETE_WINDOW client message, as a window manager sends it.
    void send_close_request(WindowId w);

    // ------------------------------------------------ window manager requests
    // The maximise action: a _NET_WM_STATE client message to the root window adding both
    // _NET_WM_STATE_MAXIMIZED_VERT and _HORZ, as a pager or the maximise button sends it.
    void send_maximise_request(WindowId w);
    // A resize by another client: XResizeWindow of w to width x height.
    void request_resize(WindowId w, int32_t width, int32_t height);
    // A resize through the window manager: _NET_MOVERESIZE_WINDOW to the root window with
    // the new width and height (position kept), as a pager or a tiling tool sends it.
    void send_moveresize_request(WindowId w, int32_t width, int32_t height);
    // The window that has the input focus now.
    WindowId focused();
    // Makes and maps a plain width x height window of this connection's own, another
    // program's window for the window manager; 0 on failure. It lasts as long as the server.
    WindowId open_other_window(int32_t width, int32_t height);
    // Starts recording the sizes the server gives w (its ConfigureNotify events, on this
    // connection), so that a change undone at once is still seen.
    void watch_size(WindowId w);
    // The sizes w was given since watch_size or the last call, oldest first, as Rects of
    // width and height (x and y 0).
    std::vector<Rect> sizes_seen(WindowId w);
    // The names of the atoms in an ATOM-list property of w, e.g. _NET_WM_ALLOWED_ACTIONS or
    // _NET_WM_STATE; empty when w has no such property.
    std::vector<std::string> atom_names(WindowId w, const std::string& property);

    // ------------------------------------------------ screenshots
    // The client area's pixels; nullopt when the window is gone or not viewable.
    std::optional<Picture> screenshot(WindowId w);
    // Polls screenshots until one equals expected. On failure the report has the difference
    // of the last screenshot, and when save_dir is not empty both pictures are saved there
    // as actual.png and expected.png.
    testing::AssertionResult wait_for_picture(WindowId w, const Picture& expected,
                                              milliseconds timeout = picture_timeout,
                                              const std::string& save_dir = "");
    // Takes screenshots for the whole duration (at least two) and succeeds when every one
    // equals expected: that nothing happened. Saves like wait_for_picture on failure.
    testing::AssertionResult keeps_picture(WindowId w, const Picture& expected,
                                           milliseconds duration,
                                           const std::string& save_dir = "");
    // Polls screenshots until accept returns true for one, and returns that one; nullopt
    // on timeout.
    std::optional<Picture> wait_for_screenshot(WindowId w,
                                               const std::function<bool(const Picture&)>& accept,
                                               milliseconds timeout = picture_timeout);

private:
    bool start_server();
    bool start_window_manager();
    unsigned keycode_of(KeySymbol key);
    void sync();
    // A 32-bit client message about window w, sent to w itself or to the root window.
    void send_client_message(WindowId w, const char* type, const std::array<long, 5>& data, bool to_root);

    XvfbOptions options_;
    std::string display_name_;
    std::string error_;
    std::string log_dir_;  // the servers' own output, shown when they fail
    pid_t server_pid_ = -1;
    pid_t wm_pid_ = -1;
    _XDisplay* display_ = nullptr;
    };

// ---------------------------------------------------------------- the game

struct GameOptions {
    // Environment changes applied last: a value sets the variable, nullopt removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    // The bytes of High.scr in the game's folder; no file when nullopt.
    std::optional<std::vector<uint8_t>> high_scores;
    // Run on the game's folder before the game starts, for files a test makes itself.
    std::function<void(const std::string& folder)> prepare_folder;
    // A program and its arguments to start in place of the run folder's pellix (an installed
    // launcher, or a command that starts one); the folder then gets no pictures.
    std::vector<std::string> command;
};

// How a process ended.
struct ExitStatus {
    bool exited = false;  // by exit(); otherwise killed by `signal`
    int code = -1;
    int signal = 0;
    std::string describe() const;
};

// The pellix binary from the run folder (pellix.exe through Wine when wine_loader names one),
// or options.command, started in a fresh temporary folder holding copies of the four
// pictures (and High.scr when given). With a server, DISPLAY names it and, but for the
// program under Wine, SDL_VIDEODRIVER is x11; without one, neither is set. PELLIX_DRIVER and
// SDL_VIDEODRIVER from this process never leak into the game. stdout and stderr go to files
// in the folder.
// The folder is removed at the end unless the test has failed.
class Game {
public:
    explicit Game(const Xvfb* server, GameOptions options = {});
    ~Game();
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    bool started() const { return pid_ > 0; }
    const std::string& error() const { return error_; }
    pid_t pid() const { return pid_; }
    // When the process was started: just before its fork.
    std::chrono::steady_clock::time_point started_at() const { return started_at_; }
    const std::string& folder() const { return folder_; }

    // Waits for the process to end; nullopt on timeout (it then keeps running).
    std::optional<ExitStatus> wait_exit(milliseconds timeout = exit_timeout);
    bool running();
    // Everything the game wrote to stderr so far.
    std::string stderr_text() const;
    // A file of the game's folder, e.g. High.scr; nullopt when it does not exist.
    std::optional<std::vector<uint8_t>> read_file(const std::string& name) const;
    // Ends the process with SIGKILL (only this process) and reaps it.
    void kill();

private:
    std::string folder_;
    std::string wine_prefix_;  // under Wine: the game's own prefix, removed at the end
    std::string error_;
    pid_t pid_ = -1;
    std::chrono::steady_clock::time_point started_at_{};
    std::optional<ExitStatus> status_;
};

// ---------------------------------------------------------------- a session

// The title the game gives its window.
inline const std::string pellix_window_title = "Glimmerock: Pellix!";

// A server, the game on it and the game's window once it has its title. What fails on the
// way is reported with ADD_FAILURE and leaves window 0.
struct Session {
    explicit Session(GameOptions game_options = {}, XvfbOptions server_options = {});
    Xvfb server;
    Game game;
    WindowId window = 0;

    // Waits until the window shows Menu.bmp and has the input focus: the menu loop is then
    // running and reading the mouse and the keys.
    testing::AssertionResult wait_for_menu(milliseconds timeout = picture_timeout);
    // Presses the left button over the Play band (client coordinates x, y) until the court
    // shows: the bands react to a held button, so a press and release within one tick of
    // the display thread could go unseen. The button is released again afterwards.
    testing::AssertionResult start_game(const Picture& court, int32_t x = 326, int32_t y = 186,
                                        milliseconds timeout = picture_timeout);
    // Presses Escape twice at once, which ends the menu and play when both keys are read in
    // one pass, and waits for the program to end; nullopt when it keeps running. Under Wine
    // each key reaches the program through Wine's server on its own, so the two can land in
    // two passes, where both are dropped: there the pair is pressed again, up to three times.
    std::optional<ExitStatus> escape_pair_until_exit();
    // Does `act` and waits for the window to show `expected`; does it again (up to `tries`
    // times) when the picture does not come. A key pressed in the instant between a screen
    // being drawn and the game's wait for a key is dropped by that wait, so one try may be lost.
    testing::AssertionResult act_until(const std::function<void()>& act, const Picture& expected,
                                       int tries = 3, milliseconds per_try = milliseconds(3000));
    // Plays a game from the menu without a kick: presses the Play band, a key at each of the
    // three life starts, and waits for the game-over picture.
    testing::AssertionResult play_without_kicks();
};

// Time since `start` in milliseconds, for reports.
long long elapsed_ms(std::chrono::steady_clock::time_point start);

}  // namespace e2e
