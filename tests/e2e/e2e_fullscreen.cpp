// Full screen for real, under a window manager: Alt+Enter or the maximise action shows the
// picture twice as large, centred between black bars, the pointer maps back through the
// scale, and Alt+Enter again gives the 640 x 400 window back with the same picture. The
// window keeps its size against resizes.
#include "tests/e2e/harness.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace e2e;

constexpr int32_t display_width = 1600, display_height = 1000;
// 1600 x 1000 holds the 640 x 400 picture exactly twice, at (160, 100).
constexpr int32_t scale = 2, left = 160, top = 100;

// What the display shows in full screen for a 640 x 400 picture.
Picture full_screen_of(const Picture& picture) {
    return place_on(scale_up(picture, scale), display_width, display_height, left, top);
}

// A place for the window's client area to reach, within `slack` pixels each way.
struct Place {
    int32_t x = 0, y = 0, slack = 0;
};

// Waits until the window's client area has the given size and, when `place` is given,
// stands there: a window manager may move the window after it resized it.
testing::AssertionResult wait_for_size(Xvfb& x, WindowId w, int32_t width, int32_t height,
                                       std::optional<Place> place = std::nullopt,
                                       milliseconds timeout = picture_timeout) {
    const auto start = std::chrono::steady_clock::now();
    Rect r;
    for (;;) {
        r = x.client_rect(w);
        const bool placed = !place || (std::abs(r.x - place->x) <= place->slack && std::abs(r.y - place->y) <= place->slack);
        if (r.width == width && r.height == height && placed) return testing::AssertionSuccess();
        if (std::chrono::steady_clock::now() - start >= timeout) break;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return testing::AssertionFailure() << "after " << elapsed_ms(start) << " ms the client area is "
                                       << r.width << "x" << r.height << " at (" << r.x << ","
                                       << r.y << "), expected " << width << "x" << height
                                       << (place ? " at (" + std::to_string(place->x) + "," + std::to_string(place->y) + ")" : "");
}

// Alt+Enter in full screen: the 640 x 400 window comes back where it was, showing picture.
void expect_back_to_the_window(Session& s, const Picture& picture, const Rect& windowed) {
    Xvfb& x = s.server;
    x.key(XK_Return, alt);
    // Under Wine the window is placed again by the frame Windows would draw, whose size Wine
    // estimates, while the window manager frames it with its own: the way back may land a
    // title bar's difference away from where the window first was.
    const int32_t slack = wine_loader().empty() ? 0 : 12;
    ASSERT_TRUE(wait_for_size(x, s.window, 640, 400, Place{windowed.x, windowed.y, slack}));
    EXPECT_TRUE(x.wait_for_picture(s.window, picture, picture_timeout, s.game.folder()));
}

// The sizes a watched window takes, in order.
struct SizesSeen {
    std::vector<Rect> sizes;
    bool any(const std::function<bool(const Rect&)>& which) const {
        return std::any_of(sizes.begin(), sizes.end(), which);
    }
    bool back_to_640x400() const {
        return !sizes.empty() && sizes.back().width == 640 && sizes.back().height == 400;
    }
    std::string text() const {
        std::string t = "sizes seen:";
        for (const Rect& r : sizes) t += " " + std::to_string(r.width) + "x" + std::to_string(r.height);
        return t;
    }
};

// Collects the sizes of a window under watch_size until one of them is `which` and the
// window is back at 640 x 400, or the picture timeout has passed.
SizesSeen sizes_until_back(Xvfb& x, WindowId w, const std::function<bool(const Rect&)>& which) {
    SizesSeen seen;
    const auto start = std::chrono::steady_clock::now();
    while (!(seen.any(which) && seen.back_to_640x400()) && std::chrono::steady_clock::now() - start < picture_timeout) {
        for (const Rect& r : x.sizes_seen(w)) seen.sizes.push_back(r);
        std::this_thread::sleep_for(milliseconds(10));
    }
    return seen;
}

TEST(FullScreen, AltEnterScalesThePictureCrisplyAndBackAndTheBandsFollowTheScale) {
    XvfbOptions server;
    server.width = display_width;
    server.height = display_height;
    server.window_manager = true;
    Session s({}, server);
    ASSERT_TRUE(s.wait_for_menu());
    Xvfb& x = s.server;
    const Picture menu = expected_bmp("Menu.bmp");
    const Picture court = expected_court({{292, 96}}, 0, 3);

    const Rect windowed = x.client_rect(s.window);

    // Into full screen: the window covers the display; every framebuffer pixel is a 2 x 2
    // block of its own colour, and the bars around the picture are black.
    x.key(XK_Return, alt);
    ASSERT_TRUE(wait_for_size(x, s.window, display_width, display_height, Place{0, 0}));
    ASSERT_TRUE(x.wait_for_picture(s.window, full_screen_of(menu), picture_timeout, s.game.folder()));
    if (auto shot = x.screenshot(s.window); shot && *shot == full_screen_of(menu)) {
        // Half size for the README: the bars and the picture as they stand on the display.
        Picture half;
        half.width = shot->width / 2;
        half.height = shot->height / 2;
        for (int32_t y = 0; y < half.height; ++y)
            for (int32_t i = 0; i < half.width; ++i) half.pixels.push_back(shot->at(2 * i, 2 * y));
        save_for_docs("fullscreen", half);
    }

    // The pointer maps back through the scale: the display pixel just above and left of the
    // Play band's scaled corner is still outside it, the corner itself starts the game.
    const int32_t corner_x = left + 248 * scale, corner_y = top + 177 * scale;
    x.move_pointer(s.window, corner_x - 1, corner_y - 1);
    x.button_down(1);
    EXPECT_TRUE(x.keeps_picture(s.window, full_screen_of(menu), milliseconds(250), s.game.folder()));
    x.button_up(1);
    x.move_pointer(s.window, corner_x, corner_y);
    x.button_down(1);
    EXPECT_TRUE(x.wait_for_picture(s.window, full_screen_of(court), picture_timeout, s.game.folder()));
    x.button_up(1);

    // Back to the window while the life waits for its key: nothing is drawn meanwhile, so
    // only the full repaint after the switch can show the court.
    ASSERT_NO_FATAL_FAILURE(expect_back_to_the_window(s, court, windowed));
    // And once more there and back.
    x.key(XK_Return, alt);
    ASSERT_TRUE(wait_for_size(x, s.window, display_width, display_height));
    EXPECT_TRUE(x.wait_for_picture(s.window, full_screen_of(court), picture_timeout, s.game.folder()));
    ASSERT_NO_FATAL_FAILURE(expect_back_to_the_window(s, court, windowed));

    // Alt+Enter posted no key: the life still waits, and the game still runs.
    EXPECT_TRUE(x.keeps_picture(s.window, court, milliseconds(300), s.game.folder()));
    EXPECT_TRUE(s.game.running());
}

// A session under the window manager on the 1600 x 1000 display.
XvfbOptions managed_display() {
    XvfbOptions server;
    server.width = display_width;
    server.height = display_height;
    server.window_manager = true;
    return server;
}

bool has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The window manager's maximise action (the button, or a pager) switches to full screen,
// with the whole picture shown again though nothing is drawn meanwhile, and posts no key;
// Alt+Enter then gives back the 640 x 400 window where it was, not maximised.
TEST(FullScreen, MaximiseSwitchesToFullScreenAndAltEnterGivesTheWindowBack) {
    Session s({}, managed_display());
    ASSERT_TRUE(s.wait_for_menu());
    Xvfb& x = s.server;
    const Picture court = expected_court({{292, 96}}, 0, 3);

    // What makes the window manager draw the maximise button.
    const std::vector<std::string> actions = x.atom_names(s.window, "_NET_WM_ALLOWED_ACTIONS");
    EXPECT_TRUE(has(actions, "_NET_WM_ACTION_MAXIMIZE_HORZ"));
    EXPECT_TRUE(has(actions, "_NET_WM_ACTION_MAXIMIZE_VERT"));
    EXPECT_TRUE(has(actions, "_NET_WM_ACTION_MINIMIZE"));
    EXPECT_TRUE(has(actions, "_NET_WM_ACTION_CLOSE"));
    const Rect windowed = x.client_rect(s.window);
    EXPECT_EQ(windowed.width, 640);
    EXPECT_EQ(windowed.height, 400);

    // The life waits for its key from here on and draws nothing.
    ASSERT_TRUE(s.start_game(court, 248, 177));
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        x.send_maximise_request(s.window);
        ASSERT_TRUE(wait_for_size(x, s.window, display_width, display_height, Place{0, 0}));
        EXPECT_TRUE(x.wait_for_picture(s.window, full_screen_of(court), picture_timeout, s.game.folder()));

        ASSERT_NO_FATAL_FAILURE(expect_back_to_the_window(s, court, windowed));
        const std::vector<std::string> state = x.atom_names(s.window, "_NET_WM_STATE");
        EXPECT_FALSE(has(state, "_NET_WM_STATE_MAXIMIZED_VERT"));
        EXPECT_FALSE(has(state, "_NET_WM_STATE_MAXIMIZED_HORZ"));
        EXPECT_FALSE(has(state, "_NET_WM_STATE_FULLSCREEN"));
    }

    // No key was posted: the life still waits, and the game still runs.
    EXPECT_TRUE(x.keeps_picture(s.window, court, milliseconds(300), s.game.folder()));
    EXPECT_TRUE(s.game.running());
}

// The window can be maximised, so it is resizable for the window manager; a resize by
// another program, larger or smaller, directly or through the window manager, is undone
// at once and the window shows its picture at 640 x 400 where it was.
TEST(FullScreen, AResizeOfTheWindowIsUndone) {
    Session s({}, managed_display());
    ASSERT_TRUE(s.wait_for_menu());
    Xvfb& x = s.server;
    const Picture menu = expected_bmp("Menu.bmp");
    const Rect before = x.client_rect(s.window);
    x.watch_size(s.window);
    struct Case {
        const char* how;
        int32_t width, height;
        bool through_window_manager;
    };
    for (const Case& c : {Case{"XResizeWindow", 800, 500, false},
                          Case{"_NET_MOVERESIZE_WINDOW", 320, 200, true}}) {
        SCOPED_TRACE(c.how);
        if (c.through_window_manager)
            x.send_moveresize_request(s.window, c.width, c.height);
        else
            x.request_resize(s.window, c.width, c.height);
        // The window manager grants the size; the game then gives its own back.
        const auto granted = [&c](const Rect& r) { return r.width == c.width && r.height == c.height; };
        const SizesSeen seen = sizes_until_back(x, s.window, granted);
        EXPECT_TRUE(seen.any(granted)) << seen.text();
        EXPECT_TRUE(seen.back_to_640x400()) << seen.text();
        EXPECT_TRUE(wait_for_size(x, s.window, 640, 400, Place{before.x, before.y}));
        EXPECT_TRUE(x.wait_for_picture(s.window, menu, picture_timeout, s.game.folder()));
    }
    // And it stays so: nothing fights over the size afterwards.
    EXPECT_TRUE(x.keeps_picture(s.window, menu, milliseconds(300), s.game.folder()));
    for (const Rect& r : x.sizes_seen(s.window)) {
        EXPECT_EQ(r.width, 640);
        EXPECT_EQ(r.height, 400);
    }
    EXPECT_TRUE(s.start_game(expected_court({{292, 96}}, 0, 3), 248, 177));
}

// A maximise while another window has the focus does not switch, and the window does not
// stay maximised either: it keeps its 640 x 400 form, and the other window its focus.
TEST(FullScreen, MaximiseWhileInactiveLeavesTheWindowAsItIs) {
    // Wine turns the window manager's maximise into Windows' own, which activates the window
    // first, as a maximise always does on Windows: there it never reaches an inactive window.
    if (!wine_loader().empty()) GTEST_SKIP() << "a maximise activates the window under Wine, as on Windows";
    Session s({}, managed_display());
    ASSERT_TRUE(s.wait_for_menu());
    Xvfb& x = s.server;
    const Picture menu = expected_bmp("Menu.bmp");
    const Rect before = x.client_rect(s.window);
    const WindowId other = x.open_other_window(200, 100);
    ASSERT_NE(other, 0u);
    ASSERT_TRUE(x.ensure_focus(other));
    x.watch_size(s.window);
    x.send_maximise_request(s.window);
    const auto maximised = [](const Rect& r) { return r.width > 640; };
    const SizesSeen seen = sizes_until_back(x, s.window, maximised);
    ASSERT_TRUE(seen.any(maximised)) << seen.text();
    EXPECT_TRUE(seen.back_to_640x400()) << seen.text();
    // The picture comes back whole, and the window stays so: no switch follows.
    EXPECT_TRUE(x.wait_for_picture(s.window, menu, picture_timeout, s.game.folder()));
    EXPECT_TRUE(x.keeps_picture(s.window, menu, milliseconds(300), s.game.folder()));
    const Rect after = x.client_rect(s.window);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
    const std::vector<std::string> state = x.atom_names(s.window, "_NET_WM_STATE");
    EXPECT_FALSE(has(state, "_NET_WM_STATE_MAXIMIZED_VERT"));
    EXPECT_FALSE(has(state, "_NET_WM_STATE_FULLSCREEN"));
    // Nor does the window take the focus.
    EXPECT_EQ(x.focused(), other);
}

// Without a window manager nothing can make the window full screen: Alt+Enter leaves the
// window as it is, its picture unscaled and its bands where they were.
TEST(FullScreen, WithoutAWindowManagerAltEnterLeavesTheWindowAsItIs) {
    Session s;
    ASSERT_TRUE(s.wait_for_menu());
    Xvfb& x = s.server;
    const Picture menu = expected_bmp("Menu.bmp");
    const Rect before = x.client_rect(s.window);
    if (!wine_loader().empty()) {
        // Under Wine the program's windows are placed by Wine itself, which makes one full
        // screen with no X window manager, as Windows always can: the 1280 x 800 display
        // holds the picture exactly twice.
        x.key(XK_Return, alt);
        ASSERT_TRUE(wait_for_size(x, s.window, x.width(), x.height()));
        EXPECT_TRUE(x.wait_for_picture(s.window, scale_up(menu, scale), picture_timeout, s.game.folder()));
        expect_back_to_the_window(s, menu, before);
        return;
    }
    x.key(XK_Return, alt);
    EXPECT_TRUE(x.keeps_picture(s.window, menu, milliseconds(500), s.game.folder()));
    const Rect after = x.client_rect(s.window);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
    EXPECT_EQ(after.width, 640);
    EXPECT_EQ(after.height, 400);
    EXPECT_TRUE(s.start_game(expected_court({{292, 96}}, 0, 3), 248, 177));
}

}  // namespace

