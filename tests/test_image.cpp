// Images: float positions to pixels, capturing screen rectangles into ImageBuffers and
// drawing them back clipped to the screen, with and without the transparent key.
#include "screen/screen_internal.h"
#include "tests/support/screen_probe.h"
#include "tests/support/skip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int32_t W = 640, H = 400;

uint32_t backdrop(int32_t x, int32_t y) { return 0x00400000u | static_cast<uint32_t>(y) << 10 | static_cast<uint32_t>(x); }

Pixels backdrop_screen() { return screen_picture(backdrop); }
void paint_backdrop() { screen_paint(backdrop); }

// Runs an operation with the screen lock held (it is recursive) so the display thread cannot
// clear the dirty marks before they are read; returns the rows the operation marked.
template <typename Op>
std::vector<int32_t> dirty_rows_after(Op op) {
    screen_lock();
    std::fill(screen->dirty_rows.begin(), screen->dirty_rows.end(), 0);
    op();
    std::vector<int32_t> rows;
    for (int32_t y = 0; y < static_cast<int32_t>(screen->dirty_rows.size()); ++y)
        if (screen->dirty_rows[y]) rows.push_back(y);
    screen_unlock();
    return rows;
}

std::vector<int32_t> row_range(int32_t first, int32_t last) {
    std::vector<int32_t> out;
    for (int32_t y = first; y <= last; ++y) out.push_back(y);
    return out;
}

// An image block of the given width and height with distinct pixels, header written here.
struct Image {
    std::vector<uint8_t> bytes;
    int32_t width, height;
    Image(int32_t w, int32_t h, size_t capacity = 0) : width(w), height(h) {
        bytes.assign(capacity ? capacity : 4 + static_cast<size_t>(w) * h * 4, 0);
        const uint32_t word0 = static_cast<uint32_t>(w) * 8;
        bytes[0] = static_cast<uint8_t>(word0);
        bytes[1] = static_cast<uint8_t>(word0 >> 8);
        bytes[2] = static_cast<uint8_t>(h);
        bytes[3] = static_cast<uint8_t>(h >> 8);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) set(x, y, 0x00200000u | static_cast<uint32_t>(y) << 8 | static_cast<uint32_t>(x));
    }
    uint32_t at(int32_t x, int32_t y) const {
        uint32_t v;
        std::memcpy(&v, bytes.data() + 4 + (static_cast<size_t>(y) * width + x) * 4, 4);
        return v;
    }
    void set(int32_t x, int32_t y, uint32_t v) { std::memcpy(bytes.data() + 4 + (static_cast<size_t>(y) * width + x) * 4, &v, 4); }
    ImageBuffer buffer() { return {bytes.data(), bytes.size()}; }
};

// The screen an image draw should leave, pixel by pixel: every image pixel whose screen
// position is on the screen lands there unless it is the key in Transparent mode.
Pixels drawn_screen(const Image& img, int32_t x0, int32_t y0, DrawMode mode) {
    Pixels out = backdrop_screen();
    for (int32_t y = 0; y < img.height; ++y)
        for (int32_t x = 0; x < img.width; ++x) {
            const int64_t sx = int64_t{x0} + x, sy = int64_t{y0} + y;
            if (sx < 0 || sy < 0 || sx >= W || sy >= H) continue;
            const uint32_t v = img.at(x, y);
            if (mode == DrawMode::Transparent && v == transparent_key) continue;
            out[static_cast<size_t>(sy) * W + static_cast<size_t>(sx)] = v;
        }
    return out;
}

class Images : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(screen_set_mode(17, 32, 0, 0, 0), 0);
        paint_backdrop();
    }
    void TearDown() override { screen_set_mode(0, 0, 0, 0, 0); }
};

// ---------------------------------------------------------------- positions

TEST(FloatToPixel, NearestWithHalvesAwayFromZero) {
    const struct {
        float v;
        int32_t want;
    } cases[] = {
        {0.0f, 0},           {-0.0f, 0},           {0.4f, 0},          {0.5f, 1},
        {-0.4f, 0},          {-0.5f, -1},          {1.5f, 2},          {2.5f, 3},
        {-1.5f, -2},         {-2.5f, -3},          {292.5f, 293},      {292.49998f, 292},
        {-292.5f, -293},     {45.5f, 46},          {0.49f, 0},         {639.49994f, 639},
        // The largest float below a half: adding 0.5 in single precision would give 1.
        {0.49999997f, 0},    {-0.49999997f, 0},
        // Above 2^23 floats step by 1 or 2; v + 0.5 in single precision rounds to even.
        {8388609.0f, 8388609}, {-8388609.0f, -8388609}, {8388607.5f, 8388608}, {16777218.0f, 16777218},
        {2147483520.0f, 2147483520}, {-2147483648.0f, std::numeric_limits<int32_t>::min()},
    };
    for (const auto& c : cases) EXPECT_EQ(float_to_pixel(c.v), c.want) << "v " << c.v;
}

TEST(FloatToPixel, ValuesWithNoPixelStayDefined) {
    EXPECT_EQ(float_to_pixel(std::nanf("")), 0);
    EXPECT_EQ(float_to_pixel(3e9f), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(float_to_pixel(-3e9f), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(float_to_pixel(std::numeric_limits<float>::infinity()), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(float_to_pixel(-std::numeric_limits<float>::infinity()), std::numeric_limits<int32_t>::min());
}

// ---------------------------------------------------------------- capture

TEST_F(Images, CaptureStoresTheRectangleAndTouchesNothingElse) {
    const struct {
        const char* what;
        float x1, y1, x2, y2;
        size_t capacity;
        int32_t left, top, width, height;
    } cases[] = {
        {"the ball's square", 0, 0, 45, 45, 8468, 0, 0, 46, 46},
        {"corners given the other way round", 45, 45, 0, 0, 8468, 0, 0, 46, 46},
        {"mixed corners", 45, 0, 0, 45, 8468, 0, 0, 46, 46},
        {"halves round away from zero", 292.5f, 96, 337.5f, 141, 8468, 293, 96, 46, 46},
        {"0.49 rounds down, 45.5 up: 47 wide", 0.49f, 0, 45.5f, 45, 4 + 47 * 46 * 4, 0, 0, 47, 46},
        {"-0.4 rounds to column 0", -0.4f, -0.4f, 3, 2, 100, 0, 0, 4, 3},
        {"one pixel", 639, 399, 639, 399, 8, 639, 399, 1, 1},
        {"639.4 is still on the screen", 630, 390, 639.4f, 399.4f, 8468, 630, 390, 10, 10},
        {"the whole screen", 0, 0, 639, 399, 4 + 640 * 400 * 4, 0, 0, 640, 400},
        {"a row across the screen into a roomy buffer", 0, 200, 639, 200, 10000, 0, 200, 640, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> block(c.capacity, 0xCD);
        int32_t result = -1;
        const auto dirty = dirty_rows_after([&] { result = image_capture(c.x1, c.y1, c.x2, c.y2, {block.data(), block.size()}); });
        ASSERT_EQ(result, 0);
        EXPECT_TRUE(dirty.empty());
        const uint32_t word0 = block[0] | block[1] << 8, word1 = block[2] | block[3] << 8;
        EXPECT_EQ(word0, static_cast<uint32_t>(c.width) * 8);
        EXPECT_EQ(word1, static_cast<uint32_t>(c.height));
        size_t bad = 0;
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x) {
                uint32_t v;
                std::memcpy(&v, block.data() + 4 + (static_cast<size_t>(y) * c.width + x) * 4, 4);
                bad += v != backdrop(c.left + x, c.top + y);
            }
        EXPECT_EQ(bad, 0u);
        const size_t used = 4 + static_cast<size_t>(c.width) * c.height * 4;
        EXPECT_TRUE(std::all_of(block.begin() + used, block.end(), [](uint8_t b) { return b == 0xCD; }))
            << "wrote past the image";
        EXPECT_TRUE(same_screen(screen_snapshot(), backdrop_screen()));
    }
    // The game's square gives the header bytes it expects.
    std::vector<uint8_t> ball(8468);
    ASSERT_EQ(image_capture(0, 0, 45, 45, {ball.data(), ball.size()}), 0);
    EXPECT_EQ((std::vector<uint8_t>(ball.begin(), ball.begin() + 4)), (std::vector<uint8_t>{0x70, 0x01, 0x2E, 0x00}));
}

TEST_F(Images, RefusedCapturesLeaveTheWholeBufferAlone) {
    const struct {
        const char* what;
        float x1, y1, x2, y2;
        size_t capacity;
    } cases[] = {
        {"past the right edge", 600, 10, 645, 55, 1 << 20},
        {"past the left edge", -1, 0, 44, 45, 1 << 20},
        {"past the top edge", 0, -1, 10, 10, 1 << 20},
        {"past the bottom edge", 0, 390, 10, 400, 1 << 20},
        {"639.5 rounds to column 640", 630, 0, 639.5f, 5, 1 << 20},
        {"-0.5 rounds to -1", -0.5f, 0, 5, 5, 1 << 20},
        {"both corners off the screen", 700, 500, 650, 450, 1 << 20},
        {"47 wide does not fit 8468 bytes", 0.49f, 0, 45.5f, 45, 8468},
        {"one byte short", 0, 0, 45, 45, 8467},
        {"smaller than a header", 0, 0, 0, 0, 3},
        {"no room at all", 0, 0, 0, 0, 0},
        {"not a number", std::nanf(""), 0, 1e30f, 0, 1 << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> block(c.capacity + 16, 0xCD);
        EXPECT_EQ(image_capture(c.x1, c.y1, c.x2, c.y2, {block.data(), c.capacity}), 1);
        EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0xCD; }));
    }
    EXPECT_EQ(image_capture(0, 0, 1, 1, {nullptr, 100}), 1);

    screen_set_mode(0, 0, 0, 0, 0);
    std::vector<uint8_t> block(100, 0xCD);
    EXPECT_EQ(image_capture(0, 0, 1, 1, {block.data(), block.size()}), 1);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0xCD; }));
    Image img(2, 2);
    image_draw(0, 0, img.buffer(), DrawMode::Opaque);  // no screen: nothing to do, no crash
}

// ---------------------------------------------------------------- draw

TEST_F(Images, DrawsAreClippedToTheScreenAndMarkOnlyTheirRows) {
    const struct {
        const char* what;
        int32_t w, h;
        float x, y;
        int32_t at_x, at_y;        // the position after rounding
        int32_t dirty_first, dirty_last;  // -1: nothing marked
    } cases[] = {
        {"inside", 46, 46, 100, 50, 100, 50, 50, 95},
        {"rounded position", 46, 46, 10.5f, 3.49f, 11, 3, 3, 48},
        {"negative halves round away from zero", 46, 46, -9.5f, -0.5f, -10, -1, 0, 44},
        {"left edge: columns 0-35 from image column 10", 46, 46, -10, 5, -10, 5, 5, 50},
        {"bottom-right corner: 20 columns of 10 rows", 46, 46, 620, 390, 620, 390, 390, 399},
        {"top edge", 46, 46, 300, -20, 300, -20, 0, 25},
        {"all four edges", 700, 450, -30, -25, -30, -25, 0, 399},
        {"right of the screen", 46, 46, 640, 0, 640, 0, -1, -1},
        {"left of the screen", 46, 46, -46, 0, -46, 0, -1, -1},
        {"-45.6 rounds to -46: off the screen", 46, 46, -45.6f, 0, -46, 0, -1, -1},
        {"-45.4 rounds to -45: one column", 46, 46, -45.4f, 0, -45, 0, 0, 45},
        {"below the screen", 46, 46, 0, 400, 0, 400, -1, -1},
        {"above the screen", 46, 46, 0, -46, 0, -46, -1, -1},
        {"one pixel at the last corner", 1, 1, 639, 399, 639, 399, 399, 399},
        {"far away", 46, 46, 3e9f, -3e9f, 0, 0, -1, -1},
    };
    for (const DrawMode mode : {DrawMode::Opaque, DrawMode::Transparent}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (mode == DrawMode::Opaque ? ", opaque" : ", transparent"));
            paint_backdrop();
            Image img(c.w, c.h);
            // A few key pixels, which only the Transparent draw leaves out.
            for (int32_t i = 0; i < std::min(c.w, c.h); i += 7) img.set(i, i, transparent_key);
            const auto dirty = dirty_rows_after([&] { image_draw(c.x, c.y, img.buffer(), mode); });
            if (c.dirty_first < 0) {
                EXPECT_TRUE(dirty.empty());
                EXPECT_TRUE(same_screen(screen_snapshot(), backdrop_screen()));
            } else {
                EXPECT_EQ(dirty, row_range(c.dirty_first, c.dirty_last));
                EXPECT_TRUE(same_screen(screen_snapshot(), drawn_screen(img, c.at_x, c.at_y, mode)));
            }
        }
    }
    // The left-edge case as stated: screen column 0 shows image column 10.
    paint_backdrop();
    Image img(46, 46);
    image_draw(-10, 5, img.buffer(), DrawMode::Opaque);
    const Pixels s = screen_snapshot();
    EXPECT_EQ(s[5 * W + 0], img.at(10, 0));
    EXPECT_EQ(s[50 * W + 35], img.at(45, 45));
    EXPECT_EQ(s[50 * W + 36], backdrop(36, 50));
}

TEST_F(Images, OnlyTheExactKeyIsLeftOutAndOnlyInTransparentMode) {
    const uint32_t row[11] = {transparent_key, 0xFFFF00FF, 0x00FF00FE, 0x01FF00FF, transparent_key, transparent_key,
                              0x00000000,      0x00FFFFFF, transparent_key, 0x00FE00FF, transparent_key};
    // Every width from 1 to 13, so rows that are and are not whole groups of four pixels,
    // and rows shorter than four, are all drawn; the middle row runs the pattern backwards.
    for (int32_t w = 1; w <= 13; ++w) {
        Image img(w, 3);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < w; ++x) img.set(x, y, y == 1 ? row[10 - x % 11] : row[(x + y) % 11]);
        for (const DrawMode mode : {DrawMode::Transparent, DrawMode::Opaque}) {
            SCOPED_TRACE("width " + std::to_string(w) + (mode == DrawMode::Opaque ? ", opaque" : ", transparent"));
            paint_backdrop();
            image_draw(7, 9, img.buffer(), mode);
            const Pixels s = screen_snapshot();
            for (int32_t y = 0; y < 3; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const uint32_t v = img.at(x, y);
                    const uint32_t want = mode == DrawMode::Transparent && v == transparent_key ? backdrop(7 + x, 9 + y) : v;
                    EXPECT_EQ(s[(9 + y) * W + 7 + x], want) << "x " << x << " y " << y;
                }
            EXPECT_TRUE(same_screen(s, drawn_screen(img, 7, 9, mode)));
        }
    }
}

// The copy routines are picked for the screen's depth; a new depth must get its own.
TEST_F(Images, DrawsFollowTheScreenDepth) {
    Image img(12, 3);
    img.set(0, 0, transparent_key);
    img.set(5, 1, transparent_key);
    image_draw(0, 0, img.buffer(), DrawMode::Transparent);  // picks the 32-bit routines

    ASSERT_EQ(screen_set_mode(13, 0, 0, 0, 0), 0);
    ASSERT_EQ(screen->bytes_per_pixel, 1);
    const int32_t sw = screen->width, sh = screen->height;
    for (const DrawMode mode : {DrawMode::Transparent, DrawMode::Opaque}) {
        SCOPED_TRACE(mode == DrawMode::Opaque ? "opaque" : "transparent");
        screen_lock();
        for (int32_t y = 0; y < sh; ++y) std::memset(screen->row_table[y], 0x77, static_cast<size_t>(sw));
        screen_unlock();
        // Up against the bottom-right corner: a wrong pixel size would write past the page.
        const int32_t x0 = sw - 8, y0 = sh - 2;
        image_draw(static_cast<float>(x0), static_cast<float>(y0), img.buffer(), mode);
        screen_lock();
        for (int32_t y = y0 - 1; y < sh; ++y)
            for (int32_t x = x0 - 1; x < sw; ++x) {
                const bool inside = x >= x0 && y >= y0;
                const uint32_t v = inside ? img.at(x - x0, y - y0) : 0;
                const bool drawn = inside && !(mode == DrawMode::Transparent && v == transparent_key);
                EXPECT_EQ(screen->row_table[y][x], drawn ? static_cast<uint8_t>(v) : 0x77) << "x " << x << " y " << y;
            }
        screen_unlock();
    }

    ASSERT_EQ(screen_set_mode(17, 32, 0, 0, 0), 0);
    paint_backdrop();
    image_draw(5, 5, img.buffer(), DrawMode::Transparent);
    EXPECT_TRUE(same_screen(screen_snapshot(), drawn_screen(img, 5, 5, DrawMode::Transparent)));
}

// Random draws, Opaque and Transparent, 1 to 70 pixels wide, at
// positions that clip on every side, over images where the key, values one bit from it and
// other pixels are mixed. The screen must be what the pixel-by-pixel model of the draws gives.
TEST_F(Images, ManyClippedDrawsLeaveWhatThePixelModelGives) {
    struct Draw {
        Image img;
        int32_t x, y;
        DrawMode mode;
    };
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    const uint32_t near_key[] = {transparent_key, transparent_key, transparent_key ^ 1u, transparent_key ^ 0x01000000u,
                                 transparent_key ^ 0x80u, 0xFF00FF00u};
    std::vector<Draw> draws;
    for (int32_t i = 0; i < 300; ++i) {
        const int32_t w = 1 + static_cast<int32_t>(next(70)), h = 1 + static_cast<int32_t>(next(12));
        Draw d{Image(w, h), static_cast<int32_t>(next(W + 2 * 70)) - 70, static_cast<int32_t>(next(H + 24)) - 12,
               next(2) ? DrawMode::Transparent : DrawMode::Opaque};
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t pick = next(8);
                if (pick < 6) d.img.set(x, y, near_key[pick]);
                else d.img.set(x, y, seed);
            }
        draws.push_back(std::move(d));
    }
    Pixels want = backdrop_screen();
    for (const Draw& d : draws)
        for (int32_t y = 0; y < d.img.height; ++y)
            for (int32_t x = 0; x < d.img.width; ++x) {
                const int32_t sx = d.x + x, sy = d.y + y;
                const uint32_t v = d.img.at(x, y);
                if (sx < 0 || sy < 0 || sx >= W || sy >= H) continue;
                if (d.mode == DrawMode::Transparent && v == transparent_key) continue;
                want[static_cast<size_t>(sy) * W + sx] = v;
            }
    paint_backdrop();
    for (Draw& d : draws) image_draw(static_cast<float>(d.x), static_cast<float>(d.y), d.img.buffer(), d.mode);
    EXPECT_TRUE(same_screen(screen_snapshot(), want));
}

TEST_F(Images, HeadersThatDrawNothing) {
    const struct {
        const char* what;
        std::vector<uint8_t> header;
        size_t capacity;
    } cases[] = {
        {"width 0", {0x00, 0x00, 0x2E, 0x00}, 8468},
        {"width bits 0-2 only: still width 0", {0x07, 0x00, 0x2E, 0x00}, 8468},
        {"height 0", {0x70, 0x01, 0x00, 0x00}, 8468},
        {"a header claiming more pixels than the block holds", {0x70, 0x01, 0x2F, 0x00}, 8468},
        {"a block smaller than a header", {0x08, 0x00}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        paint_backdrop();
        std::vector<uint8_t> block(std::max<size_t>(c.capacity, 4), 0x11);
        std::copy(c.header.begin(), c.header.end(), block.begin());
        const auto dirty = dirty_rows_after([&] { image_draw(0, 0, {block.data(), c.capacity}, DrawMode::Opaque); });
        EXPECT_TRUE(dirty.empty());
        EXPECT_TRUE(same_screen(screen_snapshot(), backdrop_screen()));
    }
    // Bits 0-2 of the width word are ignored: 46 x 8 + 7 is still 46 wide.
    Image img(46, 2);
    img.bytes[0] |= 7;
    paint_backdrop();
    image_draw(0, 0, img.buffer(), DrawMode::Opaque);
    Image plain(46, 2);
    EXPECT_TRUE(same_screen(screen_snapshot(), drawn_screen(plain, 0, 0, DrawMode::Opaque)));
}

TEST_F(Images, CaptureThenDrawMovesTheRectangle) {
    std::vector<uint8_t> block(8468);
    ASSERT_EQ(image_capture(100, 100, 145, 145, {block.data(), block.size()}), 0);
    image_draw(300, 200, {block.data(), block.size()}, DrawMode::Opaque);
    const Pixels s = screen_snapshot();
    size_t bad = 0;
    for (int32_t y = 0; y < 46; ++y)
        for (int32_t x = 0; x < 46; ++x) bad += s[(200 + y) * W + 300 + x] != backdrop(100 + x, 100 + y);
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(s[199 * W + 300], backdrop(300, 199));
    EXPECT_EQ(s[246 * W + 346], backdrop(346, 246));
}

}  // namespace
