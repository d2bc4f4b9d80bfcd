// The window scaled by a whole factor for real: the X server's Xft.dpi (loaded with xrdb),
// GDK_SCALE and PELLIX_SCALE choose the factor, the screen's size lowers it, every
// framebuffer pixel is a factor x factor block, the bands and set_mouse follow the factor,
// full screen comes back to the scaled window, and under Wine the prefix's LogPixels does
// the same.
#include "tests/e2e/harness.h"

#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace e2e;
namespace fs = std::filesystem;

// Merges X resources ("Xft.dpi: 192") into the server's, as a desktop's settings do.
testing::AssertionResult load_resources(const Xvfb& server, const std::string& resources) {
    const std::string command = "DISPLAY=" + server.display_name() + " xrdb -nocpp -merge";
    FILE* xrdb = popen(command.c_str(), "w");
    if (!xrdb) return testing::AssertionFailure() << "cannot start xrdb";
    std::fputs(resources.c_str(), xrdb);
    const int status = pclose(xrdb);
    if (status != 0) return testing::AssertionFailure() << "xrdb failed with status " << status;
    return testing::AssertionSuccess();
}

// Waits until the window's client area has the given size.
testing::AssertionResult wait_for_size(Xvfb& x, WindowId w, int32_t width, int32_t height,
                                       milliseconds timeout = picture_timeout) {
    const auto start = std::chrono::steady_clock::now();
    Rect r;
    for (;;) {
        r = x.client_rect(w);
        if (r.width == width && r.height == height) return testing::AssertionSuccess();
        if (std::chrono::steady_clock::now() - start >= timeout) break;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return testing::AssertionFailure() << "after " << elapsed_ms(start) << " ms the client area is " << r.width
                                       << "x" << r.height << " at (" << r.x << "," << r.y << "), expected "
                                       << width << "x" << height;
}

// A server with the given resources, then the game (or options.command) on it and its window.
struct ScaledSession {
    ScaledSession(const std::string& resources, GameOptions options = {}, XvfbOptions server_options = {},
                  const std::string& title = pellix_window_title)
        : server(server_options) {
        if (!server.ok()) {
            ADD_FAILURE() << server.error();
            return;
        }
        if (!resources.empty()) {
            testing::AssertionResult loaded = load_resources(server, resources);
            if (!loaded) {
                ADD_FAILURE() << loaded.message();
                return;
            }
        }
        game.emplace(&server, std::move(options));
        if (!game->started()) {
            ADD_FAILURE() << game->error();
            return;
        }
        window = server.wait_for_window(game->pid(), title);
        if (window == 0 || server.window_title(window) != title) {
            ADD_FAILURE() << "no window titled " << title << "; stderr: " << game->stderr_text();
            window = 0;
        }
    }
    std::string folder() const { return game ? game->folder() : ""; }

    Xvfb server;
    std::optional<Game> game;
    WindowId window = 0;
};

// Starts a game from the menu by holding the left button at window pixel (x, y).
testing::AssertionResult press_until(ScaledSession& s, int32_t x, int32_t y, const Picture& expected) {
    s.server.move_pointer(s.window, x, y);
    s.server.button_down(1);
    testing::AssertionResult shown = s.server.wait_for_picture(s.window, expected, picture_timeout, s.folder());
    s.server.button_up(1);
    return shown;
}

// Holds the left button at window pixel (x, y) and checks the picture stays as it is.
testing::AssertionResult press_does_nothing(ScaledSession& s, int32_t x, int32_t y, const Picture& expected) {
    s.server.move_pointer(s.window, x, y);
    s.server.button_down(1);
    testing::AssertionResult kept = s.server.keeps_picture(s.window, expected, milliseconds(250), s.folder());
    s.server.button_up(1);
    return kept << " (left button at " << x << "," << y << ")";
}

// The rest of a game from the start of its first life, at factor k, without a kick: a key
// at each life's start, the game-over picture, a name typed, the menu again.
testing::AssertionResult play_to_the_end(ScaledSession& s, int32_t k) {
    Xvfb& x = s.server;
    // The status line and the ball's start box, in window pixels.
    const Rect status_row{0, 0, 640 * k, 16 * k};
    const Rect start_box{292 * k, 96 * k, 46 * k, 46 * k};
    x.move_pointer(s.window, 5, 5);  // away from the court: no kick can happen
    for (int32_t lives = 3; lives >= 1; --lives) {
        const Picture start = scale_up(expected_court({{292, 96}}, 0, lives), k);
        auto waiting = [&](const Picture& p) { return same_in(p, start, {status_row, start_box}); };
        if (!x.wait_for_screenshot(s.window, waiting, milliseconds(15000)))
            return testing::AssertionFailure() << "no start of the life with " << lives << " lives";
        bool moving = false;
        for (int attempt = 0; attempt < 3 && !moving; ++attempt) {
            x.key(XK_space);
            moving = x.wait_for_screenshot(s.window, [&](const Picture& p) { return !same_in(p, start, {start_box}); },
                                           milliseconds(3000))
                         .has_value();
        }
        if (!moving) return testing::AssertionFailure() << "the life with " << lives << " lives never started";
    }
    testing::AssertionResult over =
        x.wait_for_picture(s.window, scale_up(expected_bmp("GameOver.bmp"), k), milliseconds(15000), s.folder());
    if (!over) return over << " (the game-over picture)";
    // A key leaves it for the name prompt, where the typed name is echoed.
    const Picture prompt = scale_up(name_picture(""), k);
    for (int attempt = 0; attempt < 3; ++attempt) {
        x.key(XK_space);
        if (x.wait_for_picture(s.window, prompt, milliseconds(3000))) break;
    }
    testing::AssertionResult asked = x.wait_for_picture(s.window, prompt, milliseconds(0), s.folder());
    if (!asked) return asked << " (the name prompt)";
    if (!x.type("Ada")) return testing::AssertionFailure() << "cannot type the name";
    testing::AssertionResult echoed = x.wait_for_picture(s.window, scale_up(name_picture("Ada"), k), picture_timeout, s.folder());
    if (!echoed) return echoed << " (the typed name)";
    x.key(XK_Return);
    // The record screen waits for a key; the menu follows it.
    const Picture menu = scale_up(expected_bmp("Menu.bmp"), k);
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::this_thread::sleep_for(milliseconds(300));
        x.key(XK_space);
        if (x.wait_for_picture(s.window, menu, milliseconds(2000))) break;
    }
    testing::AssertionResult back = x.wait_for_picture(s.window, menu, milliseconds(0), s.folder());
    if (!back) return back << " (the menu after the records)";
    const std::optional<std::vector<uint8_t>> records = s.game->read_file("High.scr");
    if (!records || std::string(records->begin(), records->end()).find("Ada") == std::string::npos)
        return testing::AssertionFailure() << "High.scr does not hold the name";
    return testing::AssertionSuccess();
}

// At Xft.dpi 192 the window is 1280 x 800 and each framebuffer pixel a 2 x 2 block of the
// menu picture; the Play band (framebuffer x 248-405, y 177-195) is window pixels 496-811 by
// 354-391: the pixels just outside a corner do nothing, the corner starts the game; a whole
// game then plays at that scale.
TEST(Scale, DoubleDensityDoublesTheWindowItsPixelsAndTheBands) {
    if (!wine_loader().empty()) GTEST_SKIP() << "under Wine the prefix's LogPixels gives the scale (below)";
    const Picture menu = scale_up(expected_bmp("Menu.bmp"), 2);
    const Picture court = scale_up(expected_court({{292, 96}}, 0, 3), 2);
    const struct {
        const char* what;
        std::vector<std::pair<int32_t, int32_t>> outside;
        std::pair<int32_t, int32_t> corner;
        bool play_on;
    } cases[] = {
        // The far corner is the last window pixel of the band's last framebuffer pixel.
        {"top-left corner", {{495, 354}, {496, 353}, {495, 370}}, {496, 354}, true},
        {"bottom-right corner", {{812, 391}, {811, 392}, {812, 370}}, {811, 391}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Records below 0, so that the name typed at the end of a game without points
        // beats them and is saved.
        GameOptions options;
        const std::string records = record_file_line("Old", -5) + record_file_line("Older", -9);
        options.high_scores = std::vector<uint8_t>(records.begin(), records.end());
        ScaledSession s("Xft.dpi:\t192\n", options);
        ASSERT_NE(s.window, 0u);
        ASSERT_TRUE(wait_for_size(s.server, s.window, 1280, 800));
        ASSERT_TRUE(s.server.wait_for_picture(s.window, menu, picture_timeout, s.folder()));
        ASSERT_TRUE(s.server.ensure_focus(s.window));
        for (const auto& [px, py] : c.outside) {
            ASSERT_TRUE(press_does_nothing(s, px, py, menu));
        }
        ASSERT_TRUE(press_until(s, c.corner.first, c.corner.second, court));
        if (c.play_on) {
            EXPECT_TRUE(play_to_the_end(s, 2));
        }
    }
}

// The factor for each source and screen: Xft.dpi over 96 rounded to the nearest whole number
// (144 gives 2), GDK_SCALE before it, PELLIX_SCALE before both and kept even where the
// window does not fit; otherwise lowered until the window fits the screen. The window is
// centred and every framebuffer pixel a block of the factor's size.
TEST(Scale, TheFactorFollowsTheDisplaysScaleAndFitsTheScreen) {
    if (!wine_loader().empty()) GTEST_SKIP() << "under Wine the prefix's LogPixels gives the scale (below)";
    const Picture menu = expected_bmp("Menu.bmp");
    const struct {
        const char* what;
        std::string resources;
        std::vector<std::pair<std::string, std::optional<std::string>>> env;
        int32_t screen_w, screen_h;
        int32_t factor;
        bool window_manager = false;
    } cases[] = {
        {"Xft.dpi 144", "Xft.dpi: 144\n", {}, 1280, 800, 2},
        {"Xft.dpi 120", "Xft.dpi: 120\n", {}, 1280, 800, 1},
        {"PELLIX_SCALE=1 at Xft.dpi 192", "Xft.dpi: 192\n", {{"PELLIX_SCALE", "1"}}, 1280, 800, 1},
        {"Xft.dpi 288 on 1024 x 768", "Xft.dpi: 288\n", {}, 1024, 768, 1},
        {"Xft.dpi 288 on 1600 x 1000", "Xft.dpi: 288\n", {}, 1600, 1000, 2},
        {"GDK_SCALE=2 at Xft.dpi 96", "Xft.dpi: 96\n", {{"GDK_SCALE", "2"}}, 1280, 800, 2},
        {"PELLIX_SCALE=3 on 1920 x 1200", "", {{"PELLIX_SCALE", "3"}}, 1920, 1200, 3},
        {"PELLIX_SCALE=2 on 1024 x 768", "Xft.dpi: 96\n", {{"PELLIX_SCALE", "2"}}, 1024, 768, 2},
        {"PELLIX_SCALE=0 is no choice", "Xft.dpi: 192\n", {{"PELLIX_SCALE", "0"}}, 1280, 800, 2},
        // A window manager's frame around 1280 x 800 no longer fits the screen.
        {"Xft.dpi 192 framed on 1280 x 800", "Xft.dpi: 192\n", {}, 1280, 800, 1, true},
        {"Xft.dpi 192 framed on 1600 x 1000", "Xft.dpi: 192\n", {}, 1600, 1000, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GameOptions options;
        options.env = c.env;
        XvfbOptions server_options;
        server_options.width = c.screen_w;
        server_options.height = c.screen_h;
        server_options.window_manager = c.window_manager;
        ScaledSession s(c.resources, options, server_options);
        ASSERT_NE(s.window, 0u);
        const int32_t w = 640 * c.factor, h = 400 * c.factor;
        ASSERT_TRUE(wait_for_size(s.server, s.window, w, h));
        // A window larger than the screen cannot be photographed whole.
        if (w <= c.screen_w && h <= c.screen_h) {
            EXPECT_TRUE(s.server.wait_for_picture(s.window, scale_up(menu, c.factor), picture_timeout, s.folder()));
        }
        // Centred: the client area without a window manager, the frame with one.
        Rect centred = s.server.client_rect(s.window);
        if (c.window_manager) {
            const auto start = std::chrono::steady_clock::now();
            for (;;) {
                const std::optional<Rect> frame = s.server.frame_rect(s.window);
                if (frame) centred = *frame;
                if ((frame && frame->x == (c.screen_w - frame->width) / 2 && frame->y == (c.screen_h - frame->height) / 2) ||
                    std::chrono::steady_clock::now() - start > picture_timeout)
                    break;
                std::this_thread::sleep_for(milliseconds(20));
            }
        }
        EXPECT_EQ(centred.x, (c.screen_w - centred.width) / 2);
        EXPECT_EQ(centred.y, (c.screen_h - centred.height) / 2);
    }
}

// Another mode follows the factor too: mode 13's 320 x 200 at Xft.dpi 192 is a 640 x 400
// window of 2 x 2 blocks, and set_mouse puts the pointer on the framebuffer's middle pixel,
// window pixel (320, 200).
TEST(Scale, SetMousePlacesThePointerOnTheScaledPixel) {
    if (!wine_loader().empty()) GTEST_SKIP() << "the mode tour is a Linux program";
    GameOptions options;
    options.command = {PELLIX_MODE_TOUR, "13"};
    ScaledSession s("Xft.dpi:\t192\n", options, {}, "Mode tour \u2500 mode 13");
    ASSERT_NE(s.window, 0u);
    ASSERT_TRUE(wait_for_size(s.server, s.window, 640, 400));
    // The page: 2 x 2 blocks of one colour each, not all of them black.
    const std::optional<Picture> page = s.server.wait_for_screenshot(s.window, [](const Picture& p) {
        bool drawn = false;
        for (int32_t y = 0; y < p.height; y += 2)
            for (int32_t x = 0; x < p.width; x += 2) {
                const uint32_t v = p.at(x, y);
                if (p.at(x + 1, y) != v || p.at(x, y + 1) != v || p.at(x + 1, y + 1) != v) return false;
                drawn = drawn || v != 0;
            }
        return drawn;
    });
    EXPECT_TRUE(page) << "the page never showed as 2 x 2 blocks";
    const auto start = std::chrono::steady_clock::now();
    while (s.server.pointer_position(s.window) != std::pair<int32_t, int32_t>{320, 200} &&
           std::chrono::steady_clock::now() - start < picture_timeout)
        std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(s.server.pointer_position(s.window), (std::pair<int32_t, int32_t>{320, 200}));
    ASSERT_TRUE(s.server.ensure_focus(s.window));
    s.server.key(XK_Escape);
    const std::optional<ExitStatus> status = s.game->wait_exit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited && status->code == 0) << status->describe();
}

// Full screen from the 1280 x 800 window under a window manager, by Alt+Enter and by the
// maximise action: the picture fills the 1600 x 1000 display at twice its size, and the way
// back gives the 1280 x 800 window where it was, centred with its frame, showing the same.
TEST(Scale, FullScreenFromTheScaledWindowAndBack) {
    if (!wine_loader().empty()) GTEST_SKIP() << "under Wine the scaled window is shown by the LogPixels test";
    XvfbOptions server_options;
    server_options.width = 1600;
    server_options.height = 1000;
    server_options.window_manager = true;
    ScaledSession s("Xft.dpi:\t192\n", {}, server_options);
    ASSERT_NE(s.window, 0u);
    Xvfb& x = s.server;
    const Picture scaled_menu = scale_up(expected_bmp("Menu.bmp"), 2);
    ASSERT_TRUE(wait_for_size(x, s.window, 1280, 800));
    ASSERT_TRUE(x.wait_for_picture(s.window, scaled_menu, picture_timeout, s.folder()));
    ASSERT_TRUE(x.ensure_focus(s.window));
    // Centred with the frame the window manager gave it.
    std::optional<Rect> frame;
    const auto start = std::chrono::steady_clock::now();
    Rect windowed;
    for (;;) {
        frame = x.frame_rect(s.window);
        windowed = x.client_rect(s.window);
        if (frame && frame->x == (1600 - frame->width) / 2 && frame->y == (1000 - frame->height) / 2) break;
        if (std::chrono::steady_clock::now() - start > picture_timeout) break;
        std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_TRUE(frame) << "the window manager never told the frame";
    EXPECT_EQ(frame->x, (1600 - frame->width) / 2);
    EXPECT_EQ(frame->y, (1000 - frame->height) / 2);

    const Picture full = place_on(scaled_menu, 1600, 1000, 160, 100);
    for (const char* how : {"Alt+Enter", "maximise"}) {
        SCOPED_TRACE(how);
        if (std::string(how) == "Alt+Enter")
            x.key(XK_Return, alt);
        else
            x.send_maximise_request(s.window);
        ASSERT_TRUE(wait_for_size(x, s.window, 1600, 1000));
        EXPECT_TRUE(x.wait_for_picture(s.window, full, picture_timeout, s.folder()));
        x.key(XK_Return, alt);
        ASSERT_TRUE(wait_for_size(x, s.window, 1280, 800));
        EXPECT_TRUE(x.wait_for_picture(s.window, scaled_menu, picture_timeout, s.folder()));
        const Rect back = x.client_rect(s.window);
        EXPECT_EQ(back.x, windowed.x);
        EXPECT_EQ(back.y, windowed.y);
    }
    // The bands still answer in window pixels.
    EXPECT_TRUE(press_until(s, 496, 354, scale_up(expected_court({{292, 96}}, 0, 3), 2)));
}

// A copy of the Wine prefix WINEPREFIX names, with the display's DPI set to dpi, made the
// prefix the game's own is copied from for as long as it lives.
class WinePrefixAtDpi {
public:
    explicit WinePrefixAtDpi(int dpi) {
        const char* shared = std::getenv("WINEPREFIX");
        if (!shared || !*shared) return;
        old_prefix_ = shared;
        char name[] = "/tmp/pellix-e2e-dpi-XXXXXX";
        if (!mkdtemp(name)) return;
        prefix_ = name;
        std::error_code ec;
        for (const char* file : {"system.reg", "user.reg", "userdef.reg", ".update-timestamp"})
            if (!ec) fs::copy_file(old_prefix_ + "/" + file, prefix_ + "/" + file, ec);
        if (!ec)
            fs::copy(old_prefix_ + "/dosdevices", prefix_ + "/dosdevices",
                     fs::copy_options::copy_symlinks | fs::copy_options::recursive, ec);
        if (!ec) fs::create_directory_symlink(fs::absolute(old_prefix_ + "/drive_c"), prefix_ + "/drive_c", ec);
        if (ec) return;
        // The DPI as Wine's own settings write it: the desktop's and the display's.
        char value[16];
        std::snprintf(value, sizeof value, "dword:%08x", static_cast<unsigned>(dpi));
        std::ofstream(prefix_ + "/user.reg", std::ios::app)
            << "\n[Control Panel\\\\Desktop] 1700000000\n\"LogPixels\"=" << value << "\n";
        std::ofstream(prefix_ + "/system.reg", std::ios::app)
            << "\n[System\\\\CurrentControlSet\\\\Hardware Profiles\\\\Current\\\\Software\\\\Fonts] 1700000000\n"
               "\"LogPixels\"="
            << value << "\n";
        setenv("WINEPREFIX", prefix_.c_str(), 1);
        ok_ = true;
    }
    ~WinePrefixAtDpi() {
        if (!old_prefix_.empty()) setenv("WINEPREFIX", old_prefix_.c_str(), 1);
        std::error_code ec;
        if (!prefix_.empty()) fs::remove_all(prefix_, ec);
    }
    bool ok() const { return ok_; }

private:
    std::string old_prefix_, prefix_;
    bool ok_ = false;
};

// Under Wine with the prefix's DPI at 192, pellix.exe opens a 1280 x 800 window of 2 x 2
// blocks, its bands answer in window pixels, and a whole game plays; Alt+Enter goes to full
// screen and back to the scaled window.
TEST(Scale, UnderWineLogPixels192OpensTheDoubleWindowAndPlays) {
    if (wine_loader().empty()) GTEST_SKIP() << "runs with the Windows program under Wine";
    WinePrefixAtDpi prefix(192);
    ASSERT_TRUE(prefix.ok()) << "cannot make a Wine prefix at 192 dpi";
    GameOptions options;
    const std::string records = record_file_line("Old", -5) + record_file_line("Older", -9);
    options.high_scores = std::vector<uint8_t>(records.begin(), records.end());
    // A screen with room for the frame Windows puts around 1280 x 800.
    XvfbOptions server_options;
    server_options.width = 1600;
    server_options.height = 1000;
    ScaledSession s("", options, server_options);
    ASSERT_NE(s.window, 0u);
    ASSERT_TRUE(wait_for_size(s.server, s.window, 1280, 800));
    ASSERT_TRUE(s.server.wait_for_picture(s.window, scale_up(expected_bmp("Menu.bmp"), 2), picture_timeout, s.folder()));
    ASSERT_TRUE(s.server.ensure_focus(s.window));
    const Rect windowed = s.server.client_rect(s.window);
    s.server.key(XK_Return, alt);
    ASSERT_TRUE(wait_for_size(s.server, s.window, 1600, 1000));
    EXPECT_TRUE(s.server.wait_for_picture(s.window, place_on(scale_up(expected_bmp("Menu.bmp"), 2), 1600, 1000, 160, 100),
                                          picture_timeout, s.folder()));
    s.server.key(XK_Return, alt);
    ASSERT_TRUE(wait_for_size(s.server, s.window, 1280, 800));
    EXPECT_TRUE(s.server.wait_for_picture(s.window, scale_up(expected_bmp("Menu.bmp"), 2), picture_timeout, s.folder()));
    // Wine places the window again by the frame it estimates (see e2e_fullscreen).
    const Rect back = s.server.client_rect(s.window);
    EXPECT_LE(std::abs(back.x - windowed.x), 12) << back.x << " against " << windowed.x;
    EXPECT_LE(std::abs(back.y - windowed.y), 12) << back.y << " against " << windowed.y;
    ASSERT_TRUE(press_until(s, 496, 354, scale_up(expected_court({{292, 96}}, 0, 3), 2)));
    EXPECT_TRUE(play_to_the_end(s, 2));
}

}  // namespace
