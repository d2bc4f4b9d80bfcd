// The SDL back end's picture at the depths and line scales the game itself never opens: the
// key probe opens each on a private server with every pixel written, and the window's pixels
// are compared with what each depth must show (the palette at 8 bits and below, 5-6-5 at
// 16, each row twice where the mode has a line scale of 2), worked out here from the same
// framebuffer on the headless back end.
#include "tests/e2e/depth_pattern.h"
#include "tests/e2e/harness.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace e2e;

TEST(Depths, EachDepthAndLineScaleShowsItsColours) {
    Xvfb server;
    ASSERT_TRUE(server.ok()) << server.error();
    Game probe(&server, program_options(PELLIX_KEY_PROBE, {"depths"}));
    ASSERT_TRUE(probe.started()) << probe.error();
    setenv("PELLIX_DRIVER", "headless", 1);
    int index = 0;
    for (const DepthCase& c : depth_cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " depth " + std::to_string(c.depth));
        ASSERT_EQ(screen_set_mode(c.mode, c.depth, 0, 0, 0), 0) << screen_open_error();
        depth_pattern_draw();
        const Picture expected{screen->width, screen->height * screen->line_scale, depth_pattern_shown()};
        screen_set_mode(0, 0, 0, 0, 0);
        ASSERT_TRUE(wait_for_stdout_line(probe, "shown " + std::to_string(index++))) << probe.stderr_text();
        const WindowId w = server.wait_for_window(probe.pid());
        ASSERT_NE(w, 0u);
        EXPECT_TRUE(server.wait_for_picture(w, expected, picture_timeout, probe.folder()));
        ASSERT_TRUE(server.ensure_focus(w));
        server.key_events({{65, true}, {65, false}});  // space: the next mode
        const auto deadline = std::chrono::steady_clock::now() + window_timeout;
        while (server.viewable(w) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_TRUE(probe.wait_exit());
}

}  // namespace
