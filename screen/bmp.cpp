// Pictures onto the screen: BMP files and raw framebuffer dumps, drawn with their top-left
// pixel on the screen's top-left pixel. One file row is held at a time and converted straight
// into the framebuffer; the screen lock is held once for the whole drawing.
#include "screen/screen_internal.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstdio>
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
// Rows longer than this are not pictures anyone draws (a million 32-bit pixels); refusing
// them keeps a hostile header from sizing the row buffer.
constexpr uint64_t max_row_bytes = uint64_t{4} << 20;

uint32_t le16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Closes the file on every way out.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Takes the screen lock for one scope.
struct ScreenLock {
    ScreenLock() { screen_lock(); }
    ~ScreenLock() { screen_unlock(); }
    ScreenLock(const ScreenLock&) = delete;
    ScreenLock& operator=(const ScreenLock&) = delete;
};

// A palette entry (red bits 0-7, green 8-15, blue 16-23) as the pixel 0x00RRGGBB.
uint32_t palette_to_pixel(uint32_t p) {
    return (p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF);
}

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

using Decode24 = void (*)(const uint8_t* src, int32_t count, uint8_t* out);

Decode24 pick_decode_24() {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("ssse3")) return decode_24_ssse3;
#endif
    return decode_24_plain;
}

// 8-bit rows: one table look-up per pixel. On little-endian machines eight indices are
// loaded as one 64-bit word and taken out of it low byte first.
void decode_8(const uint8_t* src, int32_t count, const uint32_t* lut, uint8_t* out) {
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

// Converts the first `count` pixels of one stored row into 32-bit words at out. Indexed rows
// go through lut (the value each palette index takes on this screen).
void decode_row(const uint8_t* src, int32_t bits, int32_t count, const uint32_t* lut, uint8_t* out) {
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
        case 8: decode_8(src, count, lut, out); break;
        case 24: {
            static const Decode24 decode_24 = pick_decode_24();
            decode_24(src, count, out);
            break;
        }
        default:  // 32: blue, green, red and an unused byte
            for (int32_t x = 0; x < count; ++x) {
                const uint8_t* p = src + 4 * x;
                store32(out + 4 * x, p[0] | p[1] << 8 | p[2] << 16);
            }
            break;
    }
}

// Reads n bytes or as many as there are; the count read.
size_t read_some(std::FILE* f, void* dst, size_t n) { return n ? std::fread(dst, 1, n, f) : 0; }

// Moves forward n bytes from the current position.
bool skip_bytes(std::FILE* f, uint64_t n) {
    if (n == 0) return true;
    if (n <= static_cast<uint64_t>(INT64_MAX) && fseeko(f, static_cast<off_t>(n), SEEK_CUR) == 0) return true;
    // Not seekable: read and drop.
    uint8_t scratch[4096];
    while (n > 0) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(n, sizeof scratch));
        if (std::fread(scratch, 1, chunk, f) != chunk) return false;
        n -= chunk;
    }
    return true;
}

int32_t read_bmp(std::FILE* f) {
    ScreenContext& s = *screen;
    uint8_t h[header_bytes];
    if (read_some(f, h, sizeof h) != sizeof h) return result_file_error;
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
        if (bits < 24 || read_some(f, m, sizeof m) != sizeof m) return result_file_error;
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
    if (read_some(f, table, kept * 4) != kept * 4) return result_file_error;
    if (!skip_bytes(f, data_offset - table_start - kept * 4)) return result_file_error;

    std::unique_ptr<uint8_t[]> row(new uint8_t[rows > 0 ? stride : 1]);
    const int32_t count = static_cast<int32_t>(std::min<int64_t>(width, s.width));
    const int32_t bpp = s.bytes_per_pixel;
    // Rows for screens of other depths are converted here first, then stored pixel by pixel.
    std::unique_ptr<uint8_t[]> line(bpp == 4 ? nullptr : new uint8_t[static_cast<size_t>(count) * 4]);

    ScreenLock lock;
    for (uint64_t i = 0; i < kept; ++i) {
        const uint8_t* e = table + 4 * i;
        s.palette_set[i] = e[2] | e[1] << 8 | e[0] << 16;
    }
    pass_palette_to_driver(s);

    // What each palette index stores on this screen: the colour, or at 8 bits the index
    // itself, which the palette just set colours.
    uint32_t lut[256];
    for (int32_t i = 0; i < 256; ++i) {
        const uint32_t c = palette_to_pixel(s.palette_set[i]);
        lut[i] = bpp == 4 ? c : bpp == 2 ? pixel_to_565(c) : static_cast<uint32_t>(i);
    }

    int32_t result = result_ok;
    for (uint64_t i = 0; i < rows; ++i) {
        const size_t got = read_some(f, row.get(), stride);
        if (got < row_needed) {
            result = result_file_error;
            break;
        }
        // The file stores the bottom row first unless its height is negative.
        const uint64_t r = height > 0 ? rows - 1 - i : i;
        if (r >= static_cast<uint64_t>(s.height)) continue;
        uint8_t* dst = s.row_table[r];
        if (bpp == 4) {
            decode_row(row.get(), bits, count, lut, dst);
        } else {
            decode_row(row.get(), bits, count, lut, line.get());
            for (int32_t x = 0; x < count; ++x) {
                uint32_t v;
                std::memcpy(&v, line.get() + 4 * x, 4);
                // Direct colours become 5-6-5 at 16 bits; at 8 bits they keep their low bits.
                if (bits > 8 && bpp == 2) v = pixel_to_565(v);
                pixel_write(dst, x, v & s.colour_mask, bpp);
            }
        }
    }
    screen_mark_all_dirty();
    return result;
}

int32_t read_raw(std::FILE* f, int first_byte) {
    ScreenContext& s = *screen;
    uint8_t h[6];
    uint64_t length;
    if (first_byte == 0xFE) {
        if (read_some(f, h, 4) != 4) return result_file_error;
        length = le32(h);
    } else {
        if (read_some(f, h, 6) != 6) return result_file_error;
        length = le16(h + 4);
    }

    ScreenLock lock;
    // The data is the framebuffer's own bytes from the top row's first byte on.
    const uint64_t frame_bytes = static_cast<uint64_t>(s.height) * s.pitch;
    const size_t want = static_cast<size_t>(std::min(length, frame_bytes));
    const size_t got = read_some(f, s.row_table[0], want);
    screen_mark_all_dirty();
    if (got < want) return std::ferror(f) ? result_file_error : result_ok;

    // The palette tail follows the data, including data beyond what this screen holds.
    if (!skip_bytes(f, length - want)) return result_ok;
    uint8_t tail[1024];
    const size_t n = read_some(f, tail, sizeof tail);
    if (std::ferror(f)) return result_file_error;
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

int32_t bmp_load_to_screen(const char* file_name) {
    if (!screen) return result_illegal;
    if (!file_name) return result_not_found;
    // Rows are read through a 64 KB buffer: a dozen reads for a 640 x 400 picture instead of
    // one for every 4 KB. Declared first, so that it is freed after the file is closed.
    std::unique_ptr<char[]> io_buffer;
    File f(std::fopen(file_name, "rb"));
    if (!f) return result_not_found;
    io_buffer.reset(new char[io_buffer_bytes]);
    std::setvbuf(f.get(), io_buffer.get(), _IOFBF, io_buffer_bytes);
    // A directory opens for reading on some systems but is no file to read.
    struct stat st {};
    if (fstat(fileno(f.get()), &st) != 0 || S_ISDIR(st.st_mode)) return result_not_found;

    const int first = std::fgetc(f.get());
    if (first == 'B') {
        std::rewind(f.get());
        return read_bmp(f.get());
    }
    if (first == 0xFE || first == 0xFD) return read_raw(f.get(), first);
    return result_file_error;
}
