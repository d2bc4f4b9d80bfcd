// Pictures onto the screen: BMP files and raw framebuffer dumps, drawn with their top-left
// pixel on the screen's top-left pixel. The decoder reads the picture through a cursor that
// holds at most one row (or a fixed buffer) of it at a time, from memory or from the file, and
// converts each row straight into the framebuffer, holding the screen lock once for the whole
// drawing: a picture's size never sets the game's memory.
#include "screen/bmp_decode.h"
#include "screen/drivers/back_end.h"
#include "screen/system.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int32_t result_ok = 0;
constexpr int32_t result_illegal = 1;
constexpr int32_t result_not_found = 2;
constexpr int32_t result_file_error = 3;

constexpr uint64_t header_bytes = 54;
constexpr uint64_t mask_bytes = 12;
// What a file is read in: a 640 x 400 picture is about 1 MB, read in 16 pieces.
constexpr size_t io_buffer_bytes = size_t{64} << 10;
// Rows longer than this are not pictures anyone draws (a million 32-bit pixels); refusing
// them keeps a hostile header from sizing the row buffer.
constexpr uint64_t max_row_bytes = uint64_t{4} << 20;

uint32_t le16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A cursor over the picture's bytes, from memory or read from a file as they are needed.
// take() hands out a run of bytes where they lie: from memory the bytes themselves, from a
// file a buffer that holds the run (a row at most) and what the last read brought beyond it.
// Past the end there is nothing; ends_in_error says the bytes stop because reading the file
// failed, as against the file ending there.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size, bool ends_in_error)
        : data_{data}, size_{size}, ends_in_error_{ends_in_error} {}
    explicit Bytes(int fd) : fd_{fd}, buffer_(io_buffer_bytes) { data_ = buffer_.data(); }

    bool ends_in_error() const { return ends_in_error_; }

    // The next byte without moving past it, or -1 at the end.
    int peek() {
        fill(1);
        return at_ < size_ ? data_[at_] : -1;
    }

    // The next n bytes where they lie, moved past; *got says how many there were.
    const uint8_t* take(size_t n, size_t* got) {
        fill(n);
        const uint8_t* p = data_ + at_;
        *got = std::min(n, size_ - at_);
        at_ += *got;
        return p;
    }

    // Copies n bytes or as many as there are; the count copied. Large copies from a file go
    // through the buffer piece by piece.
    size_t read(void* dst, size_t n) {
        size_t done = 0;
        while (done < n) {
            size_t got = 0;
            const uint8_t* p = take(std::min(n - done, io_buffer_bytes), &got);
            if (got == 0) break;
            std::memcpy(static_cast<uint8_t*>(dst) + done, p, got);
            done += got;
        }
        return done;
    }

    // Moves forward n bytes; false when the bytes end first.
    bool skip(uint64_t n) {
        while (n > 0) {
            size_t got = 0;
            take(static_cast<size_t>(std::min<uint64_t>(n, io_buffer_bytes)), &got);
            if (got == 0) return false;
            n -= got;
        }
        return true;
    }

private:
    // Makes at least n bytes lie at the cursor unless the file ends or fails first. The bytes
    // not yet taken move to the buffer's start, and the buffer grows to n when a row is longer.
    void fill(size_t n) {
        if (fd_ < 0 || size_ - at_ >= n || at_end_) return;
        const size_t kept = size_ - at_;
        std::memmove(buffer_.data(), buffer_.data() + at_, kept);
        if (buffer_.size() < n) buffer_.resize(n);
        data_ = buffer_.data();
        at_ = 0;
        size_ = kept;
        while (size_ < n) {
            const int64_t r = system_read(fd_, buffer_.data() + size_, buffer_.size() - size_);
            if (r <= 0) {
                at_end_ = true;
                ends_in_error_ = r < 0;
                return;
            }
            size_ += static_cast<size_t>(r);
        }
    }

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t at_ = 0;
    bool ends_in_error_ = false;
    int fd_ = -1;
    bool at_end_ = false;
    std::vector<uint8_t> buffer_;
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

// Converts the first `count` pixels of one stored row into 32-bit words at out. Indexed rows
// go through the table: the value each palette index takes on this screen.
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
        case 8:
            for (int32_t x = 0; x < count; ++x) store32(out + 4 * x, lut[src[x]]);
            break;
        case 24:  // blue, green, red
            for (int32_t x = 0; x < count; ++x) {
                const uint8_t* p = src + 3 * x;
                store32(out + 4 * x, p[0] | p[1] << 8 | p[2] << 16);
            }
            break;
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
    if (f.read(table, static_cast<size_t>(kept * 4)) != kept * 4) return result_file_error;
    if (!f.skip(data_offset - table_start - kept * 4)) return result_file_error;
    const int32_t count = static_cast<int32_t>(std::min<int64_t>(width, s.width));
    const int32_t bpp = s.bytes_per_pixel;
    // Rows for screens of other depths are converted here first, then stored pixel by pixel.
    std::unique_ptr<uint8_t[]> line(bpp == 4 ? nullptr : new uint8_t[static_cast<size_t>(count) * 4]);
    const size_t row_size = static_cast<size_t>(count) * static_cast<size_t>(bpp);

    // The palette as this load sets it. Only the program thread draws, so the palette and the
    // framebuffer are read here without the screen lock: each row is read, converted and
    // compared with what the framebuffer holds outside it. The lock is taken at the first row
    // that changes and held to the end of the picture, with the palette stored in the same
    // hold, so that the window shows all of the picture or none of it; a picture drawn again
    // over itself (the menu, every pass) holds it only to store the palette.
    std::array<uint32_t, 256> palette = s.palette_set;
    for (uint64_t i = 0; i < kept; ++i) {
        const uint8_t* e = table + 4 * i;
        palette[static_cast<size_t>(i)] = e[2] | e[1] << 8 | e[0] << 16;
    }
    // What each palette index stores on this screen: the colour, or at 8 bits the index
    // itself, which the palette just set colours.
    uint32_t lut[256];
    for (int32_t i = 0; i < 256; ++i) {
        const uint32_t c = palette_entry_to_pixel(palette[static_cast<size_t>(i)]);
        lut[i] = bpp == 4 ? c : bpp == 2 ? pixel_to_565(c) : static_cast<uint32_t>(i);
    }
    std::optional<ScreenLock> hold;
    const auto lock_and_store_palette = [&] {
        if (hold) return;
        hold.emplace();
        s.palette_set = palette;
        pass_palette_to_driver(s);
    };

    std::vector<uint8_t> out(row_size);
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
        if (bpp == 4) {
            decode_row(row, bits, count, lut, out.data());
        } else {
            decode_row(row, bits, count, lut, line.get());
            for (int32_t x = 0; x < count; ++x) {
                uint32_t v;
                std::memcpy(&v, line.get() + 4 * x, 4);
                // Direct colours become 5-6-5 at 16 bits; at 8 bits they keep their low bits.
                if (bits > 8 && bpp == 2) v = pixel_to_565(v);
                pixel_write(out.data(), x, v & s.colour_mask, bpp);
            }
        }
        // A row that would come out as it is stays unmarked, so that a picture drawn again
        // over itself gives the display thread nothing to compare.
        uint8_t* target = s.row_table[static_cast<size_t>(r)];
        if (std::memcmp(out.data(), target, row_size) == 0) continue;
        lock_and_store_palette();
        std::memcpy(target, out.data(), row_size);
        screen_mark_dirty(static_cast<int32_t>(r), static_cast<int32_t>(r));
    }
    lock_and_store_palette();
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

// A BMP file or a raw dump, told apart by the first byte.
int32_t decode(Bytes& f) {
    const int first = f.peek();
    if (first == 'B') return read_bmp(f);
    if (first == 0xFE || first == 0xFD) {
        f.skip(1);
        return read_raw(f, first);
    }
    return result_file_error;
}

}  // namespace

int32_t bmp_decode_to_screen(const uint8_t* bytes, size_t size, bool ends_in_error) {
    if (!screen) return result_illegal;
    Bytes f(bytes, size, ends_in_error);
    return decode(f);
}

int32_t bmp_load_to_screen(const char* file_name) {
    if (!screen) return result_illegal;
    if (!file_name) return result_not_found;
    const int fd = system_open_read(file_name);
    if (fd < 0) return result_not_found;
    int32_t result;
    {
        Bytes f(fd);
        result = decode(f);
    }
    system_close(fd);
    return result;
}
