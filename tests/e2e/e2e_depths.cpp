// The SDL back end's picture at the depths and line scales the game itself never opens: the
// key probe opens each on a private server with every pixel written, and the window's pixels
// are compared with what each depth must show (the palette at 8 bits and below, 5-6-5 at
// 16, each row twice where the mode has a line scale of 2), worked out here from the same
// framebuffer on the headless back end. It runs on a server of 24 bits and on one of 16 bits,
// where every colour is cut to 5-6-5 on its way to the window (to 5-5-5 for the Windows program,
// which Wine gives a 16-bit display in that format).
#include "tests/e2e/depth_pattern.h"
#include "tests/e2e/harness.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace e2e;

// Shows each case in the key probe on `server` and compares; `narrow`: its visual is 5-6-5.
void show_each_depth(Xvfb& server, bool narrow) {
    Game probe(&server, program_options(PELLIX_KEY_PROBE, {"depths"}));
    ASSERT_TRUE(probe.started()) << probe.error();
    setenv("PELLIX_DRIVER", "headless", 1);
    const bool wine = !wine_loader().empty();
    int index = 0;
    for (const DepthCase& c : depth_cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " depth " + std::to_string(c.depth));
        ASSERT_EQ(screen_set_mode(c.mode, c.depth, 0, 0, 0), 0) << screen_open_error();
        depth_pattern_draw();
        Picture expected{screen->width, screen->height * screen->line_scale, depth_pattern_shown()};
        if (narrow)
            for (uint32_t& p : expected.pixels) p = wine ? through_555_under_wine(p) : through_565(p);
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

TEST(Depths, EachDepthAndLineScaleShowsItsColours) {
    for (int32_t server_depth : {24, 16}) {
        SCOPED_TRACE("server depth " + std::to_string(server_depth));
        XvfbOptions o;
        o.depth = server_depth;
        Xvfb server(o);
        ASSERT_TRUE(server.ok()) << server.error();
        show_each_depth(server, server_depth == 16);
    }
}

}  // namespace
