// A small PNG writer for screenshots: 8-bit RGB, no filtering, stored (uncompressed)
// deflate blocks, so it needs no compression library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

// The PNG file for width x height pixels given as 0x00RRGGBB words, row by row.
std::vector<uint8_t> png_encode(int32_t width, int32_t height, const std::vector<uint32_t>& pixels);
// Writes png_encode's bytes to path; false when the file cannot be written.
bool png_write(const std::string& path, int32_t width, int32_t height,
               const std::vector<uint32_t>& pixels);

}  // namespace e2e
