// PNG encoding: signature, IHDR, one IDAT of zlib-deflated rows, IEND.
#include "tools/png_write.h"

#include <zlib.h>

#include <cstddef>
#include <cstdio>
#include <vector>

namespace {

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Appends one chunk: length, type, data, CRC over type and data.
void put_chunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
    put_u32(out, static_cast<uint32_t>(data.size()));
    const std::size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_u32(out, static_cast<uint32_t>(crc32(0, out.data() + type_at, static_cast<uInt>(4 + data.size()))));
}

// With a key, RGBA: the key becomes transparent black, the rest opaque.
bool encode(const char* path, int width, int height, const uint32_t* pixels_0x00RRGGBB, const uint32_t* key) {
    constexpr int max_side = 1 << 14;  // keeps every size below well inside 32 bits
    if (path == nullptr || pixels_0x00RRGGBB == nullptr || width <= 0 || height <= 0 || width > max_side ||
        height > max_side)
        return false;
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);

    // Each row: filter type 1 (each byte less the same channel of the pixel to its left),
    // which turns the flat areas of pictures and screenshots into runs of zeros.
    std::vector<uint8_t> raw;
    const std::size_t channels = key ? 4 : 3;
    raw.reserve(h * (1 + channels * w));
    for (std::size_t y = 0; y < h; ++y) {
        raw.push_back(1);
        uint32_t left = 0;
        for (std::size_t x = 0; x < w; ++x) {
            uint32_t p = pixels_0x00RRGGBB[y * w + x];
            // RGBA as one word: the colour shifted up a byte, alpha in the low byte.
            if (key) p = p == *key ? 0 : (p & 0xFFFFFF) << 8 | 0xFF;
            for (int shift = key ? 24 : 16; shift >= 0; shift -= 8)
                raw.push_back(static_cast<uint8_t>((p >> shift) - (left >> shift)));
            left = p;
        }
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) return false;
    packed.resize(packed_size);

    std::vector<uint8_t> header;
    put_u32(header, static_cast<uint32_t>(width));
    put_u32(header, static_cast<uint32_t>(height));
    // 8-bit depth, RGB (2) or RGBA (6), deflate, filtered rows, no interlace
    header.insert(header.end(), {8, static_cast<uint8_t>(key ? 6 : 2), 0, 0, 0});

    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    put_chunk(file, "IHDR", header);
    put_chunk(file, "IDAT", packed);
    put_chunk(file, "IEND", {});

    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    const bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    return std::fclose(f) == 0 && written;
}

}  // namespace

bool png_write(const char* path, int width, int height, const uint32_t* pixels_0x00RRGGBB) {
    return encode(path, width, height, pixels_0x00RRGGBB, nullptr);
}

bool png_write_keyed(const char* path, int width, int height, const uint32_t* pixels_0x00RRGGBB, uint32_t key) {
    return encode(path, width, height, pixels_0x00RRGGBB, &key);
}
