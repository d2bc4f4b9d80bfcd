// Whole-screen pictures for the picture and image tests on the 640 x 400 32-bit screen: the
// framebuffer read out, a picture painted into it, and a comparison that names the first
// pixel that differs instead of printing a quarter of a million.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using Pixels = std::vector<uint32_t>;
using PixelColour = uint32_t (*)(int32_t x, int32_t y);

// Every framebuffer word, row by row, read under the screen lock.
Pixels screen_snapshot();
// The whole-screen picture whose pixel (x, y) is colour(x, y).
Pixels screen_picture(PixelColour colour);
// Writes that picture into the framebuffer (no rows marked dirty).
void screen_paint(PixelColour colour);
// Success when both pictures are the same; otherwise how many pixels differ and the first.
::testing::AssertionResult same_screen(const Pixels& got, const Pixels& want);
