// A small writer of BMP files and raw framebuffer dumps for test fixtures and fuzz seeds.
// It writes any header values it is given, sensible or not, so tests can build both good
// files and the malformed ones a loader must refuse.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct BmpFile {
    int32_t width = 0;
    int32_t height = 0;  // negative: the rows are stored top row first
    uint16_t bits = 24;
    uint32_t compression = 0;
    uint32_t info_size = 40;
    // Colour table entries as 0x00RRGGBB; written blue, green, red, 0.
    std::vector<uint32_t> palette;
    // Written right after the 40-byte information header (before the colour table) when set.
    std::optional<std::array<uint32_t, 3>> masks;
    // The pixel data offset field; by default the end of the colour table. When it lies
    // beyond that end the gap is filled with gap_byte; when it lies before, the rows still
    // follow the table directly.
    std::optional<uint32_t> data_offset;
    uint8_t gap_byte = 0xEE;
    // The picture, top row first, width x |height| values: palette indices for 1-8 bits,
    // 0x00RRGGBB colours for 24 and 32 bits.
    std::vector<uint32_t> pixels;
    uint8_t pad_byte = 0;     // fills each row to a multiple of 4 bytes
    uint8_t unused_byte = 0;  // the fourth byte of each 32-bit pixel
    // Replaces the encoded rows byte for byte when set (hand-made row data).
    std::optional<std::vector<uint8_t>> raw_rows;
    // Cuts the finished file to this many bytes when set.
    std::optional<size_t> truncate_to;
};

// Bytes per stored row: width x bits rounded up to whole bytes, then to a multiple of 4.
size_t bmp_row_stride(int32_t width, uint16_t bits);
// The encoded file.
std::vector<uint8_t> bmp_encode(const BmpFile& file);

// A raw framebuffer dump: 0xFE and a 32-bit length, then the data, then the palette tail.
std::vector<uint8_t> raw_dump_long(const std::vector<uint8_t>& data, const std::vector<uint8_t>& tail = {},
                                   std::optional<uint32_t> claimed_length = std::nullopt);
// The same with the short header: 0xFD, four unused bytes, a 16-bit length.
std::vector<uint8_t> raw_dump_short(const std::vector<uint8_t>& data, const std::vector<uint8_t>& tail = {},
                                    std::optional<uint16_t> claimed_length = std::nullopt);

// Writes bytes to a file, replacing it; false when it cannot.
bool write_bytes_file(const std::string& path, const std::vector<uint8_t>& bytes);

// A picture whose every pixel differs from its neighbours: handy to see misplaced rows.
uint32_t test_pattern_colour(int32_t x, int32_t y);
