// Pixels written in a window's own format: each kind of format gives the bytes that format
// holds for a colour, scaled rows take their columns, and palette entries are looked up once
// per colour.
#include "screen/drivers/pixel_pack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// What a format stores for a few colours, as the little-endian bytes of each pixel.
TEST(PixelPack, EachFormatStoresTheColoursItHolds) {
    const uint32_t colours[] = {0x000000, 0xFFFFFF, 0xFF8040, 0x123456};
    const struct {
        const char* name;
        PixelFormatMasks format;
        uint32_t expected[4];
    } cases[] = {
        {"RGB 5-6-5", {2, 0xF800, 0x07E0, 0x001F, 0, false}, {0x0000, 0xFFFF, 0xFC08, 0x11AA}},
        {"RGB 5-5-5", {2, 0x7C00, 0x03E0, 0x001F, 0, false}, {0x0000, 0x7FFF, 0x7E08, 0x08CA}},
        {"BGR 5-6-5", {2, 0x001F, 0x07E0, 0xF800, 0, false}, {0x0000, 0xFFFF, 0x441F, 0x51A2}},
        {"RGB in 3 bytes", {3, 0xFF0000, 0xFF00, 0xFF, 0, false}, {0x000000, 0xFFFFFF, 0xFF8040, 0x123456}},
        {"XRGB 8-8-8-8", {4, 0xFF0000, 0xFF00, 0xFF, 0, false}, {0x000000, 0xFFFFFF, 0xFF8040, 0x123456}},
        {"ABGR 8-8-8-8", {4, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, false},
         {0xFF000000, 0xFFFFFFFF, 0xFF4080FF, 0xFF563412}},
        {"RGB 3-3-2", {1, 0xE0, 0x1C, 0x03, 0, false}, {0x00, 0xFF, 0xF1, 0x05}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PixelPacker packer = pixel_packer_for(c.format);
        const int32_t bytes = c.format.bytes_per_pixel;
        std::vector<uint8_t> out(4 * static_cast<size_t>(bytes) + 1, 0xAB);
        pixel_pack_row(packer, colours, 4, nullptr, out.data());
        for (int32_t i = 0; i < 4; ++i) {
            uint32_t got = 0;
            std::memcpy(&got, out.data() + i * bytes, static_cast<size_t>(bytes));
            EXPECT_EQ(got, c.expected[i]) << "colour " << std::hex << colours[i];
        }
        EXPECT_EQ(out.back(), 0xAB) << "wrote past the row";
    }
}

// A scaled row takes each output pixel from its column, in every kind of format.
TEST(PixelPack, ColumnsPickTheSourcePixels) {
    const uint32_t in[] = {0x0000FF, 0x00FF00, 0xFF0000};
    const int32_t columns[] = {0, 0, 1, 2, 2, 2};
    PixelPacker copy = pixel_packer_for({4, 0xFF0000, 0xFF00, 0xFF, 0, false});
    uint32_t words[6] = {};
    pixel_pack_row(copy, in, 6, columns, reinterpret_cast<uint8_t*>(words));
    EXPECT_EQ(std::vector<uint32_t>(words, words + 6),
              (std::vector<uint32_t>{0x0000FF, 0x0000FF, 0x00FF00, 0xFF0000, 0xFF0000, 0xFF0000}));
    PixelPacker narrow = pixel_packer_for({2, 0xF800, 0x07E0, 0x001F, 0, false});
    uint16_t halves[6] = {};
    pixel_pack_row(narrow, in, 6, columns, reinterpret_cast<uint8_t*>(halves));
    EXPECT_EQ(std::vector<uint16_t>(halves, halves + 6),
              (std::vector<uint16_t>{0x001F, 0x001F, 0x07E0, 0xF800, 0xF800, 0xF800}));
}

// An indexed format asks for the nearest entry once per colour, however often it recurs, and
// gives each colour its own entry even where the colours share a cache slot's neighbourhood.
TEST(PixelPack, PaletteEntriesAreLookedUpOncePerColour) {
    struct Lookups {
        int32_t calls = 0;
    } lookups;
    auto nearest = [](void* context, uint32_t rgb) -> uint32_t {
        ++static_cast<Lookups*>(context)->calls;
        return (rgb >> 16 ^ rgb >> 8 ^ rgb) & 0xFF;
    };
    PixelPacker packer = pixel_packer_for({1, 0, 0, 0, 0, true}, nearest, &lookups);
    std::vector<uint32_t> row;
    for (int32_t i = 0; i < 640; ++i) row.push_back(static_cast<uint32_t>(i % 5) * 0x030507u);
    std::vector<uint8_t> out(row.size());
    for (int32_t pass = 0; pass < 3; ++pass) pixel_pack_row(packer, row.data(), 640, nullptr, out.data());
    EXPECT_EQ(lookups.calls, 5);
    for (size_t i = 0; i < row.size(); ++i) {
        const uint32_t v = row[i];
        ASSERT_EQ(out[i], (v >> 16 ^ v >> 8 ^ v) & 0xFF) << "pixel " << i;
    }
    // More colours than the cache holds: each still gets its own entry.
    std::vector<uint32_t> many;
    for (uint32_t v = 0; v < 20000; ++v) many.push_back(v * 837u & 0xFFFFFF);
    std::vector<uint8_t> many_out(many.size());
    pixel_pack_row(packer, many.data(), static_cast<int32_t>(many.size()), nullptr, many_out.data());
    for (size_t i = 0; i < many.size(); ++i) {
        const uint32_t v = many[i];
        ASSERT_EQ(many_out[i], (v >> 16 ^ v >> 8 ^ v) & 0xFF) << "colour " << i;
    }
}

}  // namespace
