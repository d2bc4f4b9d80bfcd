// A small PNG writer for the tools and the end-to-end tests' screenshots: 8-bit RGB (or RGBA
// for pictures with a transparent key), each row filtered by its left neighbour, deflated
// with zlib.
#pragma once

#include <cstdint>

// Writes width x height pixels, given row by row as 0x00RRGGBB words, to path as a PNG.
// False for a size that is not positive or too large, a null pointer, or a file that cannot
// be written.
bool png_write(const char* path, int width, int height, const uint32_t* pixels_0x00RRGGBB);
// The same as RGBA: pixels equal to key are written fully transparent (as black), every other
// pixel opaque. Desktop icons are written this way.
bool png_write_keyed(const char* path, int width, int height, const uint32_t* pixels_0x00RRGGBB, uint32_t key);
