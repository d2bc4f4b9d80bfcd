// Images: copying screen rectangles into caller-owned ImageBuffers and drawing them back,
// whole (Opaque) or leaving out the transparent key (Transparent), clipped to the view.
#include "screen/screen_internal.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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
using DrawRoutine = void (*)(const DrawJob& job);

// ---- plain routines, for any processor

// A row copied in 32-byte pieces of fixed size, which the compiler turns into plain vector
// moves (a call of memcpy per row costs as much as the ball's short rows take to copy). A row
// that is no multiple of 32 bytes ends with its last 32 bytes again: the source is never the
// framebuffer, so copying them twice changes nothing.
void copy_row(uint8_t* __restrict dst, const uint8_t* __restrict src, size_t bytes) {
    if (bytes < 32) {
        std::memcpy(dst, src, bytes);
        return;
    }
    size_t i = 0;
    for (; i + 32 <= bytes; i += 32) std::memcpy(dst + i, src + i, 32);
    if (i < bytes) std::memcpy(dst + bytes - 32, src + bytes - 32, 32);
}

// The job's fields are taken into locals first: the copies could write over the job as far as
// the compiler knows, and reloading them after every row would cost as much as the row.
void opaque_32_plain(const DrawJob& j) {
    uint8_t* const* rows = j.rows;
    const uint8_t* src = j.src;
    const size_t at = j.at, stride = j.stride, row_bytes = static_cast<size_t>(j.n) * 4;
    for (int32_t r = 0, h = j.h; r < h; ++r, src += stride) copy_row(rows[r] + at, src, row_bytes);
}

// Each pixel becomes the source's unless the source holds the key, written without a branch
// so that the compiler turns a row into vector compares and blends.
inline __attribute__((always_inline)) void keyed_32_row(uint8_t* __restrict dst, const uint8_t* __restrict src,
                                                        int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t v = load32(src + 4 * i), old = load32(dst + 4 * i);
        store32(dst + 4 * i, v == transparent_key ? old : v);
    }
}

inline __attribute__((always_inline)) void keyed_32_rows(const DrawJob& j) {
    uint8_t* const* rows = j.rows;
    const uint8_t* src = j.src;
    const size_t at = j.at, stride = j.stride;
    for (int32_t r = 0, h = j.h, n = j.n; r < h; ++r, src += stride) keyed_32_row(rows[r] + at, src, n);
}

void keyed_32_plain(const DrawJob& j) { keyed_32_rows(j); }

#if defined(__x86_64__) || defined(__i386__)
// The same loop compiled for 256-bit registers: eight pixels per compare and blend.
__attribute__((target("avx2"))) void keyed_32_avx2(const DrawJob& j) { keyed_32_rows(j); }

// Opaque rows with 256-bit moves written by hand, four registers loaded before they are
// stored: the same copy compiled for AVX2 from the loop above takes half as long again.
// Rows of fewer than eight pixels go to the plain routine.
#define PELLIX_LOAD8(p) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))
#define PELLIX_STORE8(p, v) _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v)

__attribute__((target("avx2"))) void opaque_32_avx2(const DrawJob& j) {
    const int32_t n = j.n, h = j.h;
    if (n < 8) return opaque_32_plain(j);
    const uint8_t* src = j.src;
    uint8_t* const* rows = j.rows;
    const size_t at = j.at, stride = j.stride;
    for (int32_t r = 0; r < h; ++r, src += stride) {
        uint8_t* dst = rows[r] + at;
        int32_t i = 0;
        for (; i + 32 <= n; i += 32) {
            const __m256i a = PELLIX_LOAD8(src + 4 * i), b = PELLIX_LOAD8(src + 4 * i + 32);
            const __m256i c = PELLIX_LOAD8(src + 4 * i + 64), d = PELLIX_LOAD8(src + 4 * i + 96);
            PELLIX_STORE8(dst + 4 * i, a);
            PELLIX_STORE8(dst + 4 * i + 32, b);
            PELLIX_STORE8(dst + 4 * i + 64, c);
            PELLIX_STORE8(dst + 4 * i + 96, d);
        }
        for (; i + 8 <= n; i += 8) PELLIX_STORE8(dst + 4 * i, PELLIX_LOAD8(src + 4 * i));
        if (i < n) PELLIX_STORE8(dst + 4 * (n - 8), PELLIX_LOAD8(src + 4 * (n - 8)));
    }
}

#undef PELLIX_LOAD8
#undef PELLIX_STORE8
#endif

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

// The routines picked for the depth of the last draw; picked again when the depth or the
// instruction set limit changes. Read and written under the screen lock.
struct DrawRoutines {
    int32_t bpp = 0;
    DrawRoutine keyed = nullptr;
    DrawRoutine opaque = nullptr;
};
DrawRoutines picked;

const DrawRoutines& routines_for(int32_t bpp) {
    if (picked.bpp == bpp) return picked;
    picked.bpp = bpp;
    if (bpp != 4) {
        picked.keyed = keyed_other;
        picked.opaque = opaque_other;
        return picked;
    }
    picked.keyed = keyed_32_plain;
    picked.opaque = opaque_32_plain;
#if defined(__x86_64__) || defined(__i386__)
    if (simd_usable(SimdIsa::Avx2)) {
        picked.keyed = keyed_32_avx2;
        picked.opaque = opaque_32_avx2;
    }
#endif
    return picked;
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
    ScreenLock lock;
    const DrawRoutines& routines = routines_for(bpp);
    (mode != DrawMode::Opaque ? routines.keyed : routines.opaque)(job);
    screen_mark_dirty(static_cast<int32_t>(s.view_y + y), static_cast<int32_t>(s.view_y + y + h - 1));
}

SimdIsa simd_limit = SimdIsa::Best;

bool simd_usable(SimdIsa isa) {
    if (isa > simd_limit) return false;
#if defined(__x86_64__) || defined(__i386__)
    switch (isa) {
        case SimdIsa::Plain: return true;
        case SimdIsa::Sse2: return __builtin_cpu_supports("sse2");
        case SimdIsa::Ssse3: return __builtin_cpu_supports("ssse3");
        case SimdIsa::Avx2: return __builtin_cpu_supports("avx2");
        case SimdIsa::Avx512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vbmi");
        case SimdIsa::Best: return false;
    }
#endif
    return isa == SimdIsa::Plain;
}

void screen_limit_simd(SimdIsa limit) {
    ScreenLock lock;
    simd_limit = limit;
    picked.bpp = 0;
}
