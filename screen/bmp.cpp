// Pictures onto the screen: BMP files and raw framebuffer dumps, drawn with their top-left
// pixel on the screen's top-left pixel. The decoder works on the picture's bytes in memory and
// converts each row straight from them into the framebuffer, holding the screen lock once for
// the whole drawing; loading a file is one bounded read and a call of the decoder.
#include "screen/bmp_decode.h"
#include "screen/drivers/back_end.h"
#include "screen/system.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

constexpr int32_t result_ok = 0;
constexpr int32_t result_illegal = 1;
constexpr int32_t result_not_found = 2;
constexpr int32_t result_file_error = 3;

constexpr uint64_t header_bytes = 54;
constexpr uint64_t mask_bytes = 12;
constexpr size_t io_buffer_bytes = size_t{64} << 10;
// The most of a file the loader reads: a picture larger than this is read as if it ended
// here. A 640 x 400 picture is about 1 MB.
constexpr size_t max_picture_file_bytes = size_t{64} << 20;
// Rows longer than this are not pictures anyone draws (a million 32-bit pixels); refusing
// them keeps a hostile header from sizing the row buffer.
constexpr uint64_t max_row_bytes = uint64_t{4} << 20;

uint32_t le16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A cursor over the picture's bytes. Past the end there is nothing; ends_in_error says the
// bytes stop because reading the file failed, as against the file ending there.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size, bool ends_in_error)
        : data_{data}, size_{size}, ends_in_error_{ends_in_error} {}

    bool ends_in_error() const { return ends_in_error_; }
    size_t left() const { return size_ - at_; }

    // The next byte without moving past it, or -1 at the end.
    int peek() const { return at_ < size_ ? data_[at_] : -1; }

    // The next n bytes where they lie, moved past; *got says how many there were.
    const uint8_t* take(size_t n, size_t* got) {
        const uint8_t* p = data_ + at_;
        *got = std::min(n, left());
        at_ += *got;
        return p;
    }

    // Copies n bytes or as many as there are; the count copied.
    size_t read(void* dst, size_t n) {
        size_t got = 0;
        const uint8_t* p = take(n, &got);
        if (got) std::memcpy(dst, p, got);
        return got;
    }

    // Moves forward n bytes; false when the bytes end first.
    bool skip(uint64_t n) {
        if (n > left()) {
            at_ = size_;
            return false;
        }
        at_ += static_cast<size_t>(n);
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    bool ends_in_error_;
};

// A 0x00RRGGBB colour as a 5-6-5 pixel of the 16-bit screen.
uint32_t pixel_to_565(uint32_t c) {
    return (c >> 19 & 0x1F) << 11 | (c >> 10 & 0x3F) << 5 | (c >> 3 & 0x1F);
}

void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Hands all 256 entries of the palette as set to the back end.
void pass_palette_to_driver(const ScreenContext& s) {
    if (!s.driver || !s.driver->set_palette) return;
    for (int32_t i = 0; i < 256; ++i) {
        const uint32_t p = s.palette_set[i];
        s.driver->set_palette(i, static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8),
                              static_cast<uint8_t>(p >> 16));
    }
}

// 24-bit rows: blue, green, red for each pixel. On little-endian machines four pixels are
// taken from three 32-bit words at a time.
void decode_24_plain(const uint8_t* src, int32_t count, uint8_t* out) {
    int32_t x = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; x + 4 <= count; x += 4) {
            uint32_t w[3];
            std::memcpy(w, src + 3 * x, sizeof w);
            const uint32_t p[4] = {w[0] & 0xFFFFFF, w[0] >> 24 | (w[1] & 0xFFFF) << 8,
                                   w[1] >> 16 | (w[2] & 0xFF) << 16, w[2] >> 8};
            std::memcpy(out + 4 * x, p, sizeof p);
        }
    }
    for (; x < count; ++x) {
        const uint8_t* p = src + 3 * x;
        store32(out + 4 * x, p[0] | p[1] << 8 | p[2] << 16);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The same with one byte shuffle for every four pixels, on processors that have it.
__attribute__((target("ssse3"))) void decode_24_ssse3(const uint8_t* src, int32_t count, uint8_t* out) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    int32_t x = 0;
    // A step loads 16 bytes and uses 12, so the steps stop while 16 bytes of pixels remain.
    for (; x + 6 <= count; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_shuffle_epi8(v, spread));
    }
    decode_24_plain(src + 3 * x, count - x, out + 4 * x);
}
#endif

// What each palette index stores on this screen, as words and, for the 64-pixel routine,
// as four planes of bytes: planes[k][i] is byte k of words[i].
struct Lut {
    uint32_t words[256];
    alignas(64) uint8_t planes[4][256];
};

// 8-bit rows: one table look-up per pixel. On little-endian machines eight indices are
// loaded as one 64-bit word and taken out of it low byte first.
void decode_8_plain(const uint8_t* src, int32_t count, const Lut& table, uint8_t* out) {
    const uint32_t* lut = table.words;
    int32_t x = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; x + 8 <= count; x += 8) {
            uint64_t indices;
            std::memcpy(&indices, src + x, sizeof indices);
            for (int32_t k = 0; k < 8; ++k) store32(out + 4 * (x + k), lut[(indices >> (8 * k)) & 0xFF]);
        }
    }
    for (; x < count; ++x) store32(out + 4 * x, lut[src[x]]);
}

#if defined(__x86_64__) || defined(__i386__)
// 64 pixels per step with byte permutes, on processors that have them: each plane of the
// table is 256 bytes in four registers; two permutes look up 64 indices in its low and high
// halves and the top bit of each index picks one. The four planes' bytes are then
// interleaved into words. Interleaving works within 128-bit lanes, so the indices are first
// put in the order that brings the words out in pixel order.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void decode_8_vbmi(const uint8_t* src, int32_t count,
                                                                          const Lut& table, uint8_t* out) {
    alignas(64) static constexpr uint8_t order[64] = {
        0, 1, 2,  3,  16, 17, 18, 19, 32, 33, 34, 35, 48, 49, 50, 51, 4,  5,  6,  7,  20, 21,
        22, 23, 36, 37, 38, 39, 52, 53, 54, 55, 8,  9,  10, 11, 24, 25, 26, 27, 40, 41, 42, 43,
        56, 57, 58, 59, 12, 13, 14, 15, 28, 29, 30, 31, 44, 45, 46, 47, 60, 61, 62, 63};
    const __m512i spread = _mm512_load_si512(order);
    __m512i t[4][4];
    for (int32_t p = 0; p < 4; ++p)
        for (int32_t k = 0; k < 4; ++k) t[p][k] = _mm512_load_si512(table.planes[p] + 64 * k);
    int32_t x = 0;
    for (; x + 64 <= count; x += 64) {
        // A two-table permute over the same bytes twice: the one-table form trips g++ 12's
        // uninitialised-value warning inside its own header.
        const __m512i in = _mm512_loadu_si512(src + x);
        const __m512i idx = _mm512_permutex2var_epi8(in, spread, in);
        const __mmask64 high = _mm512_movepi8_mask(idx);
        __m512i v[4];
        for (int32_t p = 0; p < 4; ++p) {
            const __m512i lo = _mm512_permutex2var_epi8(t[p][0], idx, t[p][1]);
            const __m512i hi = _mm512_permutex2var_epi8(t[p][2], idx, t[p][3]);
            v[p] = _mm512_mask_blend_epi8(high, lo, hi);
        }
        const __m512i b_g_lo = _mm512_unpacklo_epi8(v[0], v[1]), b_g_hi = _mm512_unpackhi_epi8(v[0], v[1]);
        const __m512i r_x_lo = _mm512_unpacklo_epi8(v[2], v[3]), r_x_hi = _mm512_unpackhi_epi8(v[2], v[3]);
        _mm512_storeu_si512(out + 4 * x, _mm512_unpacklo_epi16(b_g_lo, r_x_lo));
        _mm512_storeu_si512(out + 4 * x + 64, _mm512_unpackhi_epi16(b_g_lo, r_x_lo));
        _mm512_storeu_si512(out + 4 * x + 128, _mm512_unpacklo_epi16(b_g_hi, r_x_hi));
        _mm512_storeu_si512(out + 4 * x + 192, _mm512_unpackhi_epi16(b_g_hi, r_x_hi));
    }
    decode_8_plain(src + x, count - x, table, out + 4 * x);
}
#endif


using Decode8 = void (*)(const uint8_t* src, int32_t count, const Lut& table, uint8_t* out);
using Decode24 = void (*)(const uint8_t* src, int32_t count, uint8_t* out);

// The row routines for this processor, within the limit the tests may set.
struct RowDecoders {
    Decode8 decode_8 = decode_8_plain;
    Decode24 decode_24 = decode_24_plain;
    bool planes = false;  // decode_8 reads the table's planes
};

RowDecoders pick_decoders() {
    RowDecoders d;
#if defined(__x86_64__) || defined(__i386__)
    if (simd_usable(SimdIsa::Ssse3)) d.decode_24 = decode_24_ssse3;
    if (simd_usable(SimdIsa::Avx512)) {
        d.decode_8 = decode_8_vbmi;
        d.planes = true;
    }
#endif
    return d;
}

// Converts the first `count` pixels of one stored row into 32-bit words at out. Indexed rows
// go through the table (the value each palette index takes on this screen).
void decode_row(const RowDecoders& d, const uint8_t* src, int32_t bits, int32_t count, const Lut& table,
                uint8_t* out) {
    const uint32_t* lut = table.words;
    switch (bits) {
        case 1:
        case 2:
        case 4: {
            const uint32_t mask = (1u << bits) - 1;
            const int32_t per_byte = 8 / bits;
            for (int32_t x = 0; x < count; ++x) {
                const uint32_t byte = src[x / per_byte];
                const int32_t shift = 8 - bits * (x % per_byte + 1);
                store32(out + 4 * x, lut[(byte >> shift) & mask]);
            }
            break;
        }
        case 8: d.decode_8(src, count, table, out); break;
        case 24: d.decode_24(src, count, out); break;
        default:  // 32: blue, green, red and an unused byte
            for (int32_t x = 0; x < count; ++x) {
                const uint8_t* p = src + 4 * x;
                store32(out + 4 * x, p[0] | p[1] << 8 | p[2] << 16);
            }
            break;
    }
}

int32_t read_bmp(Bytes& f) {
    ScreenContext& s = *screen;
    uint8_t h[header_bytes];
    if (f.read(h, sizeof h) != sizeof h) return result_file_error;
    if (h[0] != 'B' || h[1] != 'M' || le32(h + 14) != 40) return result_file_error;

    const uint64_t data_offset = le32(h + 10);
    const int64_t width = static_cast<int32_t>(le32(h + 18));
    const int64_t height = static_cast<int32_t>(le32(h + 22));
    const int32_t bits = static_cast<int32_t>(le16(h + 28));
    const uint32_t compression = le32(h + 30);

    if (bits == 15 || bits == 16) return result_illegal;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        return result_file_error;
    // Run-length data read as plain rows would only show garbage; other schemes are unknown.
    if (compression != 0 && compression != 3) return result_file_error;

    uint64_t table_start = header_bytes;
    if (compression == 3) {
        // Bit fields: only the usual byte-aligned red, green, blue layout is read.
        uint8_t m[mask_bytes];
        if (bits < 24 || f.read(m, sizeof m) != sizeof m) return result_file_error;
        if (le32(m) != 0x00FF0000 || le32(m + 4) != 0x0000FF00 || le32(m + 8) != 0x000000FF)
            return result_file_error;
        table_start += mask_bytes;
    }
    if (data_offset < table_start || width <= 0) return result_file_error;

    // Up to 256 colour table entries; whatever lies between them and the offset (further
    // entries, or the odd bytes of a cut entry) is skipped: the rows start at the offset.
    const uint64_t entries = (data_offset - table_start) / 4;
    const uint64_t kept = std::min<uint64_t>(entries, 256);

    const uint64_t row_bytes = (static_cast<uint64_t>(width) * bits + 7) / 8;
    const uint64_t stride = (row_bytes + 3) / 4 * 4;
    const uint64_t rows = static_cast<uint64_t>(height < 0 ? -height : height);
    if (stride > max_row_bytes) return result_file_error;
    // 1, 2 and 4-bit rows are complete without their padding; the others need it.
    const uint64_t row_needed = bits < 8 ? row_bytes : stride;

    uint8_t table[256 * 4];
    if (f.read(table, kept * 4) != kept * 4) return result_file_error;
    if (!f.skip(data_offset - table_start - kept * 4)) return result_file_error;
    const int32_t count = static_cast<int32_t>(std::min<int64_t>(width, s.width));
    const int32_t bpp = s.bytes_per_pixel;
    // Rows for screens of other depths are converted here first, then stored pixel by pixel.
    std::unique_ptr<uint8_t[]> line(bpp == 4 ? nullptr : new uint8_t[static_cast<size_t>(count) * 4]);
    const size_t row_size = static_cast<size_t>(count) * static_cast<size_t>(bpp);
    std::unique_ptr<uint8_t[]> before(new uint8_t[std::max<size_t>(row_size, 1)]);

    ScreenLock lock;
    for (uint64_t i = 0; i < kept; ++i) {
        const uint8_t* e = table + 4 * i;
        s.palette_set[i] = e[2] | e[1] << 8 | e[0] << 16;
    }
    pass_palette_to_driver(s);

    // What each palette index stores on this screen: the colour, or at 8 bits the index
    // itself, which the palette just set colours.
    const RowDecoders decoders = pick_decoders();
    Lut lut;
    for (int32_t i = 0; i < 256; ++i) {
        const uint32_t c = palette_entry_to_pixel(s.palette_set[i]);
        lut.words[i] = bpp == 4 ? c : bpp == 2 ? pixel_to_565(c) : static_cast<uint32_t>(i);
    }
    if (bits == 8 && decoders.planes)
        for (int32_t k = 0; k < 4; ++k)
            for (int32_t i = 0; i < 256; ++i) lut.planes[k][i] = static_cast<uint8_t>(lut.words[i] >> (8 * k));

    int32_t result = result_ok;
    for (uint64_t i = 0; i < rows; ++i) {
        size_t got = 0;
        const uint8_t* row = f.take(static_cast<size_t>(stride), &got);
        if (got < row_needed) {
            result = result_file_error;
            break;
        }
        // The file stores the bottom row first unless its height is negative.
        const uint64_t r = height > 0 ? rows - 1 - i : i;
        if (r >= static_cast<uint64_t>(s.height)) continue;
        uint8_t* dst = s.row_table[r];
        // A row that comes out as it was is left unmarked, so that a picture drawn again over
        // itself (the menu, every pass) gives the display thread nothing to compare.
        std::memcpy(before.get(), dst, row_size);
        if (bpp == 4) {
            decode_row(decoders, row, bits, count, lut, dst);
        } else {
            decode_row(decoders, row, bits, count, lut, line.get());
            for (int32_t x = 0; x < count; ++x) {
                uint32_t v;
                std::memcpy(&v, line.get() + 4 * x, 4);
                // Direct colours become 5-6-5 at 16 bits; at 8 bits they keep their low bits.
                if (bits > 8 && bpp == 2) v = pixel_to_565(v);
                pixel_write(dst, x, v & s.colour_mask, bpp);
            }
        }
        if (std::memcmp(before.get(), dst, row_size) != 0) screen_mark_dirty(static_cast<int32_t>(r), static_cast<int32_t>(r));
    }
    return result;
}

int32_t read_raw(Bytes& f, int first_byte) {
    ScreenContext& s = *screen;
    uint8_t h[6];
    uint64_t length;
    if (first_byte == 0xFE) {
        if (f.read(h, 4) != 4) return result_file_error;
        length = le32(h);
    } else {
        if (f.read(h, 6) != 6) return result_file_error;
        length = le16(h + 4);
    }

    ScreenLock lock;
    // The data is the framebuffer's own bytes from the top row's first byte on.
    const uint64_t frame_bytes = static_cast<uint64_t>(s.height) * s.pitch;
    const size_t want = static_cast<size_t>(std::min(length, frame_bytes));
    const size_t got = f.read(s.row_table[0], want);
    screen_mark_all_dirty();
    if (got < want) return f.ends_in_error() ? result_file_error : result_ok;

    // The palette tail follows the data, including data beyond what this screen holds.
    if (!f.skip(length - want)) return result_ok;
    uint8_t tail[1024];
    const size_t n = f.read(tail, sizeof tail);
    if (n < sizeof tail && f.ends_in_error()) return result_file_error;
    if (n == 0) return result_ok;
    // Entries are red, green, blue, unused; a cut last entry replaces only the bytes given.
    for (size_t j = 0; j < n; ++j) {
        const int32_t lane = static_cast<int32_t>(j % 4);
        if (lane == 3) continue;
        uint32_t& e = s.palette_set[j / 4];
        e = (e & ~(0xFFu << (8 * lane))) | static_cast<uint32_t>(tail[j]) << (8 * lane);
    }
    pass_palette_to_driver(s);
    return result_ok;
}

}  // namespace

int32_t bmp_decode_to_screen(const uint8_t* bytes, size_t size, bool ends_in_error) {
    if (!screen) return result_illegal;
    Bytes f(bytes, size, ends_in_error);
    const int first = f.peek();
    if (first == 'B') return read_bmp(f);
    if (first == 0xFE || first == 0xFD) {
        f.skip(1);
        return read_raw(f, first);
    }
    return result_file_error;
}

namespace {

// The file's bytes, kept between loads so that the menu's picture, loaded on every pass, reads
// into the same block; a block grown for an unusually large file is given back.
struct FileBytes {
    std::unique_ptr<uint8_t[]> data;
    size_t capacity = 0, size = 0;

    // Makes room for n bytes, keeping what is held.
    void reserve(size_t n) {
        if (n <= capacity) return;
        std::unique_ptr<uint8_t[]> bigger(new uint8_t[n]);
        if (size) std::memcpy(bigger.get(), data.get(), size);
        data = std::move(bigger);
        capacity = n;
    }
};
FileBytes file_bytes;
constexpr size_t kept_block_bytes = size_t{4} << 20;

// Reads the file into file_bytes, at most max_picture_file_bytes of it, in one read when its
// size is known; whether a read failed before the end (what was read until then is kept).
bool read_file(int fd, size_t size_hint) {
    file_bytes.size = 0;
    size_t block = std::clamp(size_hint + 1, io_buffer_bytes, max_picture_file_bytes);
    for (;;) {
        const size_t at = file_bytes.size;
        if (at == max_picture_file_bytes) return false;
        const size_t n = std::min(block, max_picture_file_bytes - at);
        file_bytes.reserve(at + n);
        const int64_t r = system_read(fd, file_bytes.data.get() + at, n);
        if (r <= 0) return r < 0;
        file_bytes.size += static_cast<size_t>(r);
        block = std::max(block, file_bytes.size);  // a pipe's data: blocks that double
    }
}

}  // namespace

int32_t bmp_load_to_screen(const char* file_name) {
    if (!screen) return result_illegal;
    if (!file_name) return result_not_found;
    const int fd = system_open_read(file_name);
    if (fd < 0) return result_not_found;
    const bool failed = read_file(fd, static_cast<size_t>(std::max<int64_t>(system_file_size(fd), 0)));
    system_close(fd);
    const int32_t result = bmp_decode_to_screen(file_bytes.data.get(), file_bytes.size, failed);
    if (file_bytes.capacity > kept_block_bytes) file_bytes = FileBytes{};
    return result;
}
