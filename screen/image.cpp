// Images: copying screen rectangles into caller-owned ImageBuffers and drawing them back,
// whole (Opaque) or leaving out the transparent key (Transparent), clipped to the view.
#include "screen/screen_internal.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace {

constexpr size_t image_header_bytes = 4;
constexpr int64_t max_image_width = 0xFFFF >> 3;  // the width sits in bits 3-15 of word 0

uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// What a draw routine copies: h rows of n pixels from src (rows `stride` bytes apart) to
// the screen rows rows[0] to rows[h - 1], each from byte `at` on.
struct DrawJob {
    uint8_t* const* rows;
    size_t at;
    const uint8_t* src;
    size_t stride;
    int32_t n, h, bpp;
};

// 32-bit screens: each row copied whole.
void opaque_32(const DrawJob& j) {
    const uint8_t* src = j.src;
    const size_t row_bytes = static_cast<size_t>(j.n) * 4;
    for (int32_t r = 0; r < j.h; ++r, src += j.stride) std::memcpy(j.rows[r] + j.at, src, row_bytes);
}

// Each pixel becomes the source's unless the source holds the key.
void keyed_32(const DrawJob& j) {
    const uint8_t* src = j.src;
    for (int32_t r = 0; r < j.h; ++r, src += j.stride) {
        uint8_t* dst = j.rows[r] + j.at;
        for (int32_t i = 0; i < j.n; ++i) {
            const uint32_t v = load32(src + 4 * i);
            if (v != transparent_key) store32(dst + 4 * i, v);
        }
    }
}

// Screens of other depths: one pixel primitive per pixel.
void opaque_other(const DrawJob& j) {
    const uint8_t* src = j.src;
    for (int32_t r = 0; r < j.h; ++r, src += j.stride) {
        uint8_t* dst = j.rows[r] + j.at;
        for (int32_t i = 0; i < j.n; ++i) pixel_write(dst, i, load32(src + 4 * i), j.bpp);
    }
}

void keyed_other(const DrawJob& j) {
    const uint8_t* src = j.src;
    for (int32_t r = 0; r < j.h; ++r, src += j.stride) {
        uint8_t* dst = j.rows[r] + j.at;
        for (int32_t i = 0; i < j.n; ++i) {
            const uint32_t v = load32(src + 4 * i);
            if (v != transparent_key) pixel_write(dst, i, v, j.bpp);
        }
    }
}

}  // namespace

int32_t float_to_pixel(float v) {
    // Not a number has no nearest pixel; 0 keeps every caller's arithmetic defined.
    if (std::isnan(v)) return 0;
    // A float converts to double exactly and the double holds v +/- 0.5 exactly, so the sum
    // rounds nothing; the conversion then cuts the fraction off towards zero.
    const double d = v > 0 ? static_cast<double>(v) + 0.5 : static_cast<double>(v) - 0.5;
    if (d >= 2147483648.0) return std::numeric_limits<int32_t>::max();
    if (d <= -2147483649.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(d);
}

int32_t image_capture(float x1f, float y1f, float x2f, float y2f, ImageBuffer image) {
    if (!screen) return 1;
    const ScreenContext& s = *screen;
    int64_t x1 = float_to_pixel(x1f), y1 = float_to_pixel(y1f);
    int64_t x2 = float_to_pixel(x2f), y2 = float_to_pixel(y2f);
    if (x2 < x1) std::swap(x1, x2);
    if (y2 < y1) std::swap(y1, y2);
    // A rectangle that reaches past any edge of the view is refused whole.
    if (x1 < 0 || y1 < 0 || x2 > s.view_width - 1 || y2 > s.view_height - 1) return 1;
    const int64_t w = x2 - x1 + 1, h = y2 - y1 + 1;
    if (w > max_image_width || h > 0xFFFF) return 1;
    if (!image.bytes || image_header_bytes + static_cast<uint64_t>(w * h * 4) > image.capacity) return 1;

    uint8_t* out = image.bytes;
    const uint32_t word0 = static_cast<uint32_t>(w * 8), word1 = static_cast<uint32_t>(h);
    out[0] = static_cast<uint8_t>(word0);
    out[1] = static_cast<uint8_t>(word0 >> 8);
    out[2] = static_cast<uint8_t>(word1);
    out[3] = static_cast<uint8_t>(word1 >> 8);
    out += image_header_bytes;

    const int32_t bpp = s.bytes_per_pixel;
    const int64_t left = s.view_x + x1;
    ScreenLock lock;
    for (int64_t y = y1; y <= y2; ++y) {
        const uint8_t* src = s.row_table[static_cast<size_t>(s.view_y + y)] + left * bpp;
        if (bpp == 4) {
            std::memcpy(out, src, static_cast<size_t>(w) * 4);
        } else {
            for (int64_t x = 0; x < w; ++x) store32(out + 4 * x, pixel_read(src, static_cast<int32_t>(x), bpp));
        }
        out += w * 4;
    }
    return 0;
}

void image_draw(float xf, float yf, const ImageBuffer& image, DrawMode mode) {
    if (!screen) return;
    const ScreenContext& s = *screen;
    int64_t x = float_to_pixel(xf), y = float_to_pixel(yf);
    if (!image.bytes || image.capacity < image_header_bytes) return;
    const uint8_t* in = image.bytes;
    int64_t w = (in[0] | in[1] << 8) >> 3;
    int64_t h = in[2] | in[3] << 8;
    if (w == 0 || h == 0) return;
    // A header claiming more pixels than the block holds was never written by a capture.
    if (image_header_bytes + static_cast<uint64_t>(w * h * 4) > image.capacity) return;

    const int64_t W = s.view_width, H = s.view_height;
    if (x + w <= 0 || x >= W || y + h <= 0 || y >= H) return;

    // Clip: the source stride stays the header's width.
    const int64_t stride = w * 4;
    const uint8_t* src = in + image_header_bytes;
    if (y < 0) {
        src += -y * stride;
        h += y;
        y = 0;
    }
    if (y + h > H) h = H - y;
    if (x < 0) {
        src += -x * 4;
        w += x;
        x = 0;
    }
    if (x + w > W) w = W - x;

    const int32_t bpp = s.bytes_per_pixel;
    const DrawJob job{s.row_table.data() + s.view_y + y, static_cast<size_t>((s.view_x + x) * bpp), src,
                      static_cast<size_t>(stride), static_cast<int32_t>(w), static_cast<int32_t>(h), bpp};
    const bool keyed = mode != DrawMode::Opaque;
    ScreenLock lock;
    if (bpp == 4) (keyed ? keyed_32 : opaque_32)(job);
    else (keyed ? keyed_other : opaque_other)(job);
    screen_mark_dirty(static_cast<int32_t>(s.view_y + y), static_cast<int32_t>(s.view_y + y + h - 1));
}
