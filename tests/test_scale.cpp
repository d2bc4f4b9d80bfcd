// The window's whole scale factor: its sources in order, the rounding, the fit to the work
// area, the Xft.dpi reader and the mapping of window positions back to framebuffer pixels.
#include "screen/window_scale.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WindowScale, WantedFactorTakesTheFirstValidSourceAndRoundsHalvesUp) {
    struct Case {
        const char* player;
        const char* toolkit;
        double dpi;
        int32_t factor;
        bool from_player;
    };
    const Case cases[] = {
        {nullptr, nullptr, 0, 1, false},      // nothing known: today's window
        {nullptr, nullptr, 96, 1, false},
        {nullptr, nullptr, 119.9, 1, false},  // 1.25 rounds down
        {nullptr, nullptr, 143.9, 1, false},
        {nullptr, nullptr, 144, 2, false},    // 1.5 rounds up
        {nullptr, nullptr, 192, 2, false},
        {nullptr, nullptr, 240, 3, false},    // 2.5 rounds up
        {nullptr, nullptr, 288, 3, false},
        {nullptr, nullptr, 40, 1, false},     // below 1 is 1
        {nullptr, nullptr, -192, 1, false},
        {nullptr, nullptr, 1e300, window_scale_max, false},
        {nullptr, "2", 96, 2, false},         // GDK_SCALE before Xft.dpi
        {nullptr, "1", 192, 1, false},
        {nullptr, "0", 192, 2, false},        // not valid: the dpi decides
        {nullptr, "1.5", 192, 2, false},
        {nullptr, "", 192, 2, false},
        {"3", "2", 192, 3, true},             // PELLIX_SCALE before everything
        {"1", nullptr, 288, 1, true},
        {"99999999999999999999", nullptr, 96, window_scale_max, true},
        {"0", nullptr, 192, 2, false},        // not valid: ignored
        {"-2", nullptr, 192, 2, false},
        {" 2", nullptr, 96, 1, false},
        {"2x", "3", 96, 3, false},
    };
    for (const Case& c : cases) {
        const WantedScale w = window_scale_wanted(ScaleSources{c.player, c.toolkit, c.dpi});
        EXPECT_EQ(w.factor, c.factor) << (c.player ? c.player : "-") << " " << (c.toolkit ? c.toolkit : "-") << " "
                                      << c.dpi;
        EXPECT_EQ(w.from_player, c.from_player) << (c.player ? c.player : "-");
    }
}

TEST(WindowScale, FitLowersTheFactorUntilTheFramedWindowFitsTheWorkArea) {
    struct Case {
        int32_t wanted;
        bool from_player;
        int32_t area_w, area_h, frame_w, frame_h;
        int32_t factor;
    };
    const Case cases[] = {
        {2, false, 1280, 800, 0, 0, 2},     // exactly the work area
        {2, false, 1280, 800, 2, 0, 1},     // a frame two pixels too wide
        {2, false, 1280, 799, 0, 0, 1},
        {2, false, 1300, 840, 10, 30, 2},
        {3, false, 1024, 768, 0, 0, 1},     // 288 dpi on a small screen
        {3, false, 1600, 1000, 0, 0, 2},
        {3, false, 3840, 2160, 20, 60, 3},
        {1, false, 320, 200, 0, 0, 1},      // never below 1, even when 1 does not fit
        {4, false, 0, 0, 0, 0, 4},          // no work area known: nothing lowered
        {3, true, 1024, 768, 0, 0, 3},      // the player's own choice stands
        {0, false, 1280, 800, 0, 0, 1},
        {window_scale_max + 5, false, 1 << 30, 1 << 30, 0, 0, window_scale_max},
    };
    for (const Case& c : cases)
        EXPECT_EQ(window_scale_fit(WantedScale{c.wanted, c.from_player}, 640, 400, c.area_w, c.area_h, c.frame_w,
                                   c.frame_h),
                  c.factor)
            << c.wanted << " in " << c.area_w << "x" << c.area_h << " with a frame of " << c.frame_w << "x"
            << c.frame_h;
}

TEST(WindowScale, XftDpiIsReadFromItsOwnLineOfTheResourceString) {
    const std::pair<const char*, double> cases[] = {
        {"Xft.dpi:\t192\n", 192},
        {"Xcursor.size:\t24\nXft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 144},
        {"Xft.dpi: 120.5", 120.5},
        {"  Xft.dpi  :  96  \n", 96},
        {"Xft.dpi:\t192\nXft.dpi:\t96\n", 192},
        {"Xft.dpix:\t192\n", 0},         // another name
        {"Xft.dp:\t192\nXft.dpi:", 0},   // a name cut short, then no value
        {"*dpi:\t192\n", 0},
        {"Xft.dpi:\tlarge\n", 0},
        {"Xft.dpi:\t192 dots\n", 0},
        {"Xft.dpi:\t0\n", 0},
        {"Xft.dpi:\t-192\n", 0},
        {"Xft.dpi:\t.\n", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const auto& [resources, dpi] : cases)
        EXPECT_DOUBLE_EQ(window_scale_xft_dpi(resources), dpi) << (resources ? resources : "(null)");
    // A value of more digits than a double holds is no number either.
    EXPECT_EQ(window_scale_xft_dpi(("Xft.dpi:\t" + std::string(400, '9') + "\n").c_str()), 0);
}

TEST(WindowScale, WindowPositionsMapToTheFramebufferPixelTheirBlockShows) {
    struct Case {
        int32_t position, factor, pixel;
    };
    const Case cases[] = {
        {0, 2, 0}, {1, 2, 0}, {2, 2, 1}, {1279, 2, 639}, {1280, 2, 640},
        {-1, 2, -1}, {-2, 2, -1}, {-3, 2, -2},  // left of the window stays outside
        {5, 3, 1}, {-1, 3, -1}, {-2147483647 - 1, 2, -1073741824},
        {-5, 1, -5}, {639, 1, 639},
    };
    for (const Case& c : cases)
        EXPECT_EQ(window_scale_to_framebuffer(c.position, c.factor), c.pixel) << c.position << " / " << c.factor;
}

}  // namespace
