// A small writer of BMP files and raw framebuffer dumps for test fixtures and fuzz seeds.
#include "tests/support/bmp_writer.h"

#include <cstdio>
#include <cstdlib>

namespace {

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// One stored row: pixels packed left to right (the leftmost in the high bits), then padding.
void encode_row(const BmpFile& f, const uint32_t* row, std::vector<uint8_t>& out) {
    const size_t start = out.size();
    const int32_t w = f.width;
    if (f.bits < 8) {
        const int32_t per_byte = 8 / f.bits;
        for (int32_t x = 0; x < w; x += per_byte) {
            uint32_t byte = 0;
            for (int32_t k = 0; k < per_byte; ++k) {
                uint32_t index = x + k < w ? row[x + k] & ((1u << f.bits) - 1) : 0;
                byte |= index << (8 - f.bits * (k + 1));
            }
            out.push_back(static_cast<uint8_t>(byte));
        }
    } else {
        for (int32_t x = 0; x < w; ++x) {
            uint32_t v = row[x];
            switch (f.bits) {
                case 8: out.push_back(static_cast<uint8_t>(v)); break;
                case 16: put16(out, v); break;
                case 24:
                    out.push_back(static_cast<uint8_t>(v));
                    out.push_back(static_cast<uint8_t>(v >> 8));
                    out.push_back(static_cast<uint8_t>(v >> 16));
                    break;
                default:
                    out.push_back(static_cast<uint8_t>(v));
                    out.push_back(static_cast<uint8_t>(v >> 8));
                    out.push_back(static_cast<uint8_t>(v >> 16));
                    out.push_back(f.unused_byte);
                    break;
            }
        }
    }
    const size_t stride = bmp_row_stride(f.width, f.bits);
    while (out.size() - start < stride) out.push_back(f.pad_byte);
}

}  // namespace

size_t bmp_row_stride(int32_t width, uint16_t bits) {
    const size_t row_bits = static_cast<size_t>(width > 0 ? width : 0) * bits;
    return (row_bits + 31) / 32 * 4;
}

std::vector<uint8_t> bmp_encode(const BmpFile& f) {
    const size_t table_end = 54 + (f.masks ? 12 : 0) + f.palette.size() * 4;
    const uint32_t offset = f.data_offset.value_or(static_cast<uint32_t>(table_end));
    const size_t rows_at = offset > table_end ? offset : table_end;

    std::vector<uint8_t> rows;
    if (f.raw_rows) {
        rows = *f.raw_rows;
    } else if (f.width > 0 && f.bits > 0) {
        const int32_t h = f.height < 0 ? -f.height : f.height;
        for (int32_t i = 0; i < h; ++i) {
            // Bottom row first unless the height is negative.
            const int32_t r = f.height < 0 ? i : h - 1 - i;
            const size_t at = static_cast<size_t>(r) * f.width;
            if (at + f.width > f.pixels.size()) {
                std::fprintf(stderr, "bmp_encode: %zu pixels given for %d x %d\n", f.pixels.size(),
                             f.width, h);
                std::abort();
            }
            encode_row(f, f.pixels.data() + at, rows);
        }
    }

    std::vector<uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    put32(out, static_cast<uint32_t>(rows_at + rows.size()));  // file size
    put32(out, 0);                                             // reserved
    put32(out, offset);
    put32(out, f.info_size);
    put32(out, static_cast<uint32_t>(f.width));
    put32(out, static_cast<uint32_t>(f.height));
    put16(out, 1);  // planes
    put16(out, f.bits);
    put32(out, f.compression);
    put32(out, static_cast<uint32_t>(rows.size()));
    put32(out, 2835);  // 72 dots per inch
    put32(out, 2835);
    put32(out, static_cast<uint32_t>(f.palette.size()));
    put32(out, 0);
    if (f.masks)
        for (uint32_t m : *f.masks) put32(out, m);
    for (uint32_t c : f.palette) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c >> 8));
        out.push_back(static_cast<uint8_t>(c >> 16));
        out.push_back(0);
    }
    out.resize(rows_at, f.gap_byte);
    out.insert(out.end(), rows.begin(), rows.end());
    if (f.truncate_to && *f.truncate_to < out.size()) out.resize(*f.truncate_to);
    return out;
}

std::vector<uint8_t> raw_dump_long(const std::vector<uint8_t>& data, const std::vector<uint8_t>& tail,
                                   std::optional<uint32_t> claimed_length) {
    std::vector<uint8_t> out{0xFE};
    put32(out, claimed_length.value_or(static_cast<uint32_t>(data.size())));
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

std::vector<uint8_t> raw_dump_short(const std::vector<uint8_t>& data, const std::vector<uint8_t>& tail,
                                    std::optional<uint16_t> claimed_length) {
    std::vector<uint8_t> out{0xFD, 0, 0, 0, 0};
    put16(out, claimed_length.value_or(static_cast<uint16_t>(data.size())));
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

bool write_bytes_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // An empty vector may have no data pointer, which fwrite must not be given.
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

uint32_t test_pattern_colour(int32_t x, int32_t y) {
    return ((static_cast<uint32_t>(x) & 0xFFF) | (static_cast<uint32_t>(y) & 0xFFF) << 12) ^ 0x5A3C96u;
}
