// The picture decoder behind bmp_load_to_screen: a BMP file or a raw framebuffer dump held in
// memory, drawn onto the open screen with its top-left pixel on the screen's top-left pixel.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes size bytes as bmp_load_to_screen decodes a file's contents: 0 drawn, 1 no screen or
// a 15/16-bit BMP, 3 not a readable picture or cut short. ends_in_error: the bytes stop
// because reading failed, not because the file ended (a raw dump cut that way gives 3).
int32_t bmp_decode_to_screen(const uint8_t* bytes, size_t size, bool ends_in_error = false);
