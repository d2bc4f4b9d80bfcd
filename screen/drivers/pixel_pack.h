// Writing 0x00RRGGBB pixels in a window's own pixel format: the way is chosen once for the
// format (a plain copy, the channels cut and moved by shifts, or remembered palette entries),
// so that no pixel costs a call into the windowing library.
#pragma once

#include <cstdint>
#include <vector>

// A window's pixel format as its masks describe it: 1 to 4 bytes a pixel, little-endian.
// `indexed`: the pixel is an entry of a palette, which `nearest` finds for a colour.
struct PixelFormatMasks {
    int32_t bytes_per_pixel = 4;
    uint32_t red = 0, green = 0, blue = 0, alpha = 0;
    bool indexed = false;
};

using NearestEntry = uint32_t (*)(void* context, uint32_t rgb);

struct PixelPacker {
    enum class Kind { copy32, shifts, indexed };
    Kind kind = Kind::copy32;
    int32_t bytes = 4;
    // shifts: each channel's byte of the colour (red, green, blue) is moved right by
    // `right`, then left by `left`, and kept under `mask`.
    struct Channel {
        uint32_t bits = 0, right = 0, left = 0, mask = 0;
    } channels[3];
    uint32_t alpha = 0;  // every alpha bit set: the pixels are opaque
    // indexed: the entries found so far, direct-mapped by colour (key 0xFFFFFFFF: none yet).
    NearestEntry nearest = nullptr;
    void* context = nullptr;
    std::vector<uint32_t> cached_rgb, cached_entry;
};

// The packer for a format; `nearest` and `context` are used for indexed formats only.
PixelPacker pixel_packer_for(const PixelFormatMasks& format, NearestEntry nearest = nullptr,
                             void* context = nullptr);
// Writes n pixels into `out` in the packer's format: in[x], or in[columns[x]] when columns
// is given (a picture scaled by whole columns).
void pixel_pack_row(PixelPacker& packer, const uint32_t* in, int32_t n, const int32_t* columns, uint8_t* out);
