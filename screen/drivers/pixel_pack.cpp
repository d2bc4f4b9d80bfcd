// Writing 0x00RRGGBB pixels in a window's own pixel format, the way chosen once per format.
#include "screen/drivers/pixel_pack.h"

#include <bit>
#include <cstring>

namespace {

constexpr size_t cache_size = 4096;
constexpr uint32_t no_colour = 0xFFFFFFFFu;

// How the colour's byte at bit `from` reaches the channel under `mask`: its top bits (all
// eight, at the top of a wider channel) land in the mask's bits.
PixelPacker::Channel channel_of(uint32_t mask, int32_t from) {
    PixelPacker::Channel c;
    c.bits = 0xFFu << from;
    c.mask = mask;
    if (mask == 0) return c;  // the channel is dropped
    const int32_t top = std::countr_zero(mask) + std::popcount(mask);  // just above the channel
    const int32_t move = top - (from + 8);
    c.right = static_cast<uint32_t>(move < 0 ? -move : 0);
    c.left = static_cast<uint32_t>(move > 0 ? move : 0);
    return c;
}

inline uint32_t shifted(const PixelPacker& p, uint32_t v) {
    const PixelPacker::Channel &r = p.channels[0], &g = p.channels[1], &b = p.channels[2];
    return (((v & r.bits) >> r.right << r.left) & r.mask) | (((v & g.bits) >> g.right << g.left) & g.mask) |
           (((v & b.bits) >> b.right << b.left) & b.mask) | p.alpha;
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
    // The common rows, unscaled into 2 or 4-byte pixels, as plain loops the compiler can widen.
    if (!columns && p.bytes == 2) {
        uint16_t* o = reinterpret_cast<uint16_t*>(out);
        for (int32_t x = 0; x < n; ++x) o[x] = static_cast<uint16_t>(convert(in[x]));
        return;
    }
    if (!columns && p.bytes == 4) {
        uint32_t* o = reinterpret_cast<uint32_t*>(out);
        for (int32_t x = 0; x < n; ++x) o[x] = convert(in[x]);
        return;
    }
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
    p.channels[0] = channel_of(f.red, 16);
    p.channels[1] = channel_of(f.green, 8);
    p.channels[2] = channel_of(f.blue, 0);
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
