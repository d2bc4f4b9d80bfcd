// Writing 0x00RRGGBB pixels in a window's own pixel format, the way chosen once per format.
#include "screen/drivers/pixel_pack.h"

#include <bit>
#include <cstring>

namespace {

constexpr size_t cache_size = 4096;
constexpr uint32_t no_colour = 0xFFFFFFFFu;

// Where a mask's channel sits and how many of a colour's 8 bits it keeps.
void channel_of(uint32_t mask, int32_t* loss, int32_t* shift) {
    if (mask == 0) {
        *loss = 8;  // the channel is dropped whole
        *shift = 0;
        return;
    }
    const int32_t low = std::countr_zero(mask);
    const int32_t width = std::popcount(mask);
    // A channel wider than 8 bits gets the colour's 8 bits at its top.
    *loss = width >= 8 ? 0 : 8 - width;
    *shift = width >= 8 ? low + width - 8 : low;
}

inline uint32_t shifted(const PixelPacker& p, uint32_t v) {
    return ((v >> 16 & 0xFF) >> p.red_loss) << p.red_shift | ((v >> 8 & 0xFF) >> p.green_loss) << p.green_shift |
           ((v & 0xFF) >> p.blue_loss) << p.blue_shift | p.alpha;
}

inline uint32_t indexed(PixelPacker& p, uint32_t v) {
    const size_t slot = static_cast<size_t>((v * 2654435761u) >> 20) % cache_size;
    if (p.cached_rgb[slot] != v) {
        p.cached_rgb[slot] = v;
        p.cached_entry[slot] = p.nearest(p.context, v);
    }
    return p.cached_entry[slot];
}

// One row through `convert`, stored in the packer's width of pixel.
template <typename Convert>
void pack_with(const PixelPacker& p, const uint32_t* in, int32_t n, const int32_t* columns, uint8_t* out,
               Convert convert) {
    switch (p.bytes) {
        case 4:
            for (int32_t x = 0; x < n; ++x) {
                const uint32_t w = convert(in[columns ? columns[x] : x]);
                std::memcpy(out + 4 * x, &w, 4);
            }
            break;
        case 2:
            for (int32_t x = 0; x < n; ++x) {
                const uint16_t w = static_cast<uint16_t>(convert(in[columns ? columns[x] : x]));
                std::memcpy(out + 2 * x, &w, 2);
            }
            break;
        case 1:
            for (int32_t x = 0; x < n; ++x) out[x] = static_cast<uint8_t>(convert(in[columns ? columns[x] : x]));
            break;
        default:
            for (int32_t x = 0; x < n; ++x) {
                const uint32_t w = convert(in[columns ? columns[x] : x]);
                const uint8_t b[3] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16)};
                std::memcpy(out + 3 * x, b, 3);
            }
            break;
    }
}

}  // namespace

PixelPacker pixel_packer_for(const PixelFormatMasks& f, NearestEntry nearest, void* context) {
    PixelPacker p;
    p.bytes = f.bytes_per_pixel < 1 ? 1 : f.bytes_per_pixel > 4 ? 4 : f.bytes_per_pixel;
    if (f.indexed && nearest) {
        p.kind = PixelPacker::Kind::indexed;
        p.nearest = nearest;
        p.context = context;
        p.cached_rgb.assign(cache_size, no_colour);
        p.cached_entry.assign(cache_size, 0);
        return p;
    }
    if (p.bytes == 4 && f.red == 0xFF0000u && f.green == 0xFF00u && f.blue == 0xFFu) {
        p.kind = PixelPacker::Kind::copy32;  // the framebuffer's own order: the top byte left as 0
        return p;
    }
    p.kind = PixelPacker::Kind::shifts;
    channel_of(f.red, &p.red_loss, &p.red_shift);
    channel_of(f.green, &p.green_loss, &p.green_shift);
    channel_of(f.blue, &p.blue_loss, &p.blue_shift);
    p.alpha = f.alpha;
    return p;
}

void pixel_pack_row(PixelPacker& p, const uint32_t* in, int32_t n, const int32_t* columns, uint8_t* out) {
    switch (p.kind) {
        case PixelPacker::Kind::copy32:
            if (!columns) {
                std::memcpy(out, in, static_cast<size_t>(n) * 4);
            } else {
                for (int32_t x = 0; x < n; ++x) std::memcpy(out + 4 * x, &in[columns[x]], 4);
            }
            break;
        case PixelPacker::Kind::shifts:
            pack_with(p, in, n, columns, out, [&p](uint32_t v) { return shifted(p, v); });
            break;
        case PixelPacker::Kind::indexed:
            pack_with(p, in, n, columns, out, [&p](uint32_t v) { return indexed(p, v); });
            break;
    }
}
