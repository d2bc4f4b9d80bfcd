// The window for real: title, client area, what it shows, and the ways the program ends.
#include "tests/e2e/harness.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

namespace {

using namespace e2e;

const std::string game_title = pellix_window_title;

// A display name that no server answers: a number with neither a socket nor a lock file.
std::string unused_display() {
    for (int n = 7000; n < 8000; ++n) {
        const std::string number = std::to_string(n);
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + number) &&
            !std::filesystem::exists("/tmp/.X" + number + "-lock"))
            return ":" + number;
    }
    return ":7999";
}

// A server, the game on it, and its window once it has its title.
using Running = Session;

TEST(Window, HasTheTitleAndA640x400ClientAreaCentred) {
    Running r;
    ASSERT_NE(r.window, 0u);
    EXPECT_EQ(r.server.window_title(r.window), game_title);
    const Rect area = r.server.client_rect(r.window);
    EXPECT_EQ(area.width, 640);
    EXPECT_EQ(area.height, 400);
    if (wine_loader().empty()) {
        EXPECT_EQ(area.x, (r.server.width() - 640) / 2);
        EXPECT_EQ(area.y, (r.server.height() - 400) / 2);
    } else {
        // Wine centres the window with the frame Windows would give it, title bar included,
        // though with no window manager it shows no frame: the client area then lies centred
        // across and lower than the middle by half a title bar.
        EXPECT_EQ(area.x, (r.server.width() - 640) / 2);
        EXPECT_GT(area.y, (r.server.height() - 400) / 2);
        EXPECT_LT(area.y, (r.server.height() - 400) / 2 + 30);
    }
}

XvfbOptions with_window_manager() {
    XvfbOptions options;
    options.window_manager = true;
    return options;
}

// Under a window manager the window is centred with its frame once the frame's size is
// known, and its client area keeps exactly 640 x 400.
TEST(Window, UnderAWindowManagerTheFrameIsCentred) {
    Running r({}, with_window_manager());
    ASSERT_NE(r.window, 0u);
    const auto deadline = std::chrono::steady_clock::now() + window_timeout;
    std::optional<Rect> frame;
    // Under Wine the window is centred by the frame Windows would draw, whose size Wine
    // estimates; the window manager's real frame differs from it by a few pixels.
    const int32_t slack = wine_loader().empty() ? 0 : 3;
    auto centred = [&] {
        return frame && std::abs(frame->x - (r.server.width() - frame->width) / 2) <= slack &&
               std::abs(frame->y - (r.server.height() - frame->height) / 2) <= slack;
    };
    while (!((frame = r.server.frame_rect(r.window)) && centred()) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(20));
    ASSERT_TRUE(frame) << "the window manager never told the frame's size";
    EXPECT_TRUE(centred()) << "frame at " << frame->x << ", " << frame->y << ", " << frame->width << " x "
                           << frame->height;
    EXPECT_GT(frame->height, 400) << "no title bar";
    const Rect area = r.server.client_rect(r.window);
    EXPECT_EQ(area.width, 640);
    EXPECT_EQ(area.height, 400);
}

TEST(Window, ShowsWhatTheFramebufferHoldsTheMenuPicture) {
    const Picture menu = expected_bmp("Menu.bmp");
    ASSERT_EQ(menu.width, 640);
    Running r;
    ASSERT_NE(r.window, 0u);
    EXPECT_TRUE(r.server.wait_for_picture(r.window, menu, picture_timeout, r.game.folder()));
    if (auto shot = r.server.screenshot(r.window); shot && *shot == menu) save_for_docs("menu", *shot);
}

// The ways the menu loop ends the program, each with status 0 and nothing on stderr.
TEST(Window, TwoEscapesOrACloseRequestEndWithStatusZero) {
    const Picture menu = expected_bmp("Menu.bmp");
    enum class Ending { two_escapes, close_request };
    for (Ending ending : {Ending::two_escapes, Ending::close_request}) {
        SCOPED_TRACE(ending == Ending::two_escapes ? "two Escape presses" : "WM_DELETE_WINDOW");
        Running r;
        ASSERT_NE(r.window, 0u);
        // Once the menu picture is up the menu loop is running and reading keys.
        ASSERT_TRUE(r.server.wait_for_picture(r.window, menu, picture_timeout, r.game.folder()));
        ASSERT_TRUE(r.server.ensure_focus(r.window));
        const auto start = std::chrono::steady_clock::now();
        // Under Wine with no window manager the end takes about 2 s more than on Windows or
        // Linux: Wine waits that long for a window manager to confirm that the destroyed
        // window has been withdrawn before the process can end.
        std::optional<ExitStatus> status;
        if (ending == Ending::two_escapes) {
            status = r.escape_pair_until_exit();
        } else {
            r.server.send_close_request(r.window);
            status = r.game.wait_exit();
        }
        ASSERT_TRUE(status) << "still running " << elapsed_ms(start) << " ms later";
        EXPECT_TRUE(status->exited && status->code == 0) << status->describe();
        EXPECT_EQ(r.game.stderr_text(), "");
        std::printf("[e2e] ended %lld ms after the input\n", elapsed_ms(start));
    }
}

// Alt+F4, the platform's shortcut for closing a window, does nothing while the window is
// active: only the close button asks the program to end. That the game goes on is shown by
// a game started afterwards, since a program on its way out may still show its window for a
// while (under Wine for 2 s, see above).
TEST(Window, AltF4DoesNothing) {
    Running r;
    ASSERT_TRUE(r.wait_for_menu());
    r.server.key(XK_F4, alt);
    EXPECT_TRUE(r.server.keeps_picture(r.window, expected_bmp("Menu.bmp"), milliseconds(500), r.game.folder()));
    EXPECT_TRUE(r.start_game(expected_court({{292, 96}}, 0, 3)));
    r.server.send_close_request(r.window);
    const std::optional<ExitStatus> status = r.game.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited && status->code == 0) << status->describe();
}

TEST(Window, WithoutADisplayTheProgramSaysSoInOneLineAndExitsWithOne) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"DISPLAY unset", std::nullopt},
        {"DISPLAY naming no server", unused_display()},
    };
    for (const auto& [what, display] : cases) {
        SCOPED_TRACE(what);
        GameOptions options;
        options.env = {{"DISPLAY", display}};
        const auto start = std::chrono::steady_clock::now();
        Game game(nullptr, options);
        ASSERT_TRUE(game.started()) << game.error();
        const std::optional<ExitStatus> status = game.wait_exit();
        ASSERT_TRUE(status) << "still running " << elapsed_ms(start) << " ms later";
        EXPECT_TRUE(status->exited && status->code == 1) << status->describe();
        const std::string err = game.stderr_text();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_TRUE(err.ends_with("\n")) << err;
        EXPECT_NE(err.find("could not open its window"), std::string::npos) << err;
        std::printf("[e2e] %s: exit after %lld ms: %s", what, elapsed_ms(start), err.c_str());
    }
}

// The X server ending under the game (a logout, a crash) ends it through its normal end:
// status 1 and one line on stderr, no abort and no core, and the records file untouched, in
// the menu as in play.
TEST(Window, AServerThatEndsEndsTheGameWithStatusOneAndOneLine) {
    if (!wine_loader().empty()) GTEST_SKIP() << "under Wine the X server's end is Wine's to handle";
    const std::string records = record_file_line("Ann", 7) + record_file_line("Bob", 3);
    for (const bool in_play : {false, true}) {
        SCOPED_TRACE(in_play ? "in play" : "in the menu");
        GameOptions options;
        options.high_scores = std::vector<uint8_t>(records.begin(), records.end());
        Running r(options);
        ASSERT_NE(r.window, 0u);
        ASSERT_TRUE(r.wait_for_menu());
        if (in_play) {
            ASSERT_TRUE(r.start_game(expected_court({{292, 96}}, 0, 3)));
        }
        const auto start = std::chrono::steady_clock::now();
        r.server.kill_server();
        const std::optional<ExitStatus> status = r.game.wait_exit();
        ASSERT_TRUE(status) << "still running " << elapsed_ms(start) << " ms after the server ended";
        EXPECT_TRUE(status->exited && status->code == 1) << status->describe();
        const std::string err = r.game.stderr_text();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find("lost the connection to the X server"), std::string::npos) << err;
        EXPECT_EQ(r.game.read_file("High.scr"), options.high_scores);
        std::printf("[e2e] %s: exit after %lld ms: %s", in_play ? "in play" : "in the menu", elapsed_ms(start), err.c_str());
    }
}

TEST(Window, AnUnknownDriverNameStillOpensTheSdlWindow) {
    GameOptions options;
    options.env = {{"PELLIX_DRIVER", "nonsense"}};
    Running r(options);
    ASSERT_NE(r.window, 0u);
    const Rect area = r.server.client_rect(r.window);
    EXPECT_EQ(area.width, 640);
    EXPECT_EQ(area.height, 400);
    EXPECT_TRUE(r.server.wait_for_picture(r.window, expected_bmp("Menu.bmp"), picture_timeout,
                                          r.game.folder()));
}

}  // namespace
