// Colours of the screens other than 32 bits: the default palettes of 16, 64 and 256 entries
// that a mode set installs at 8 bits and below, the shown palette the back ends keep, and the
// conversion of a framebuffer row of any depth into 0x00RRGGBB pixels for presentation.
#include "screen/drivers/back_end.h"

#include <cstring>

namespace {

// Palette entries hold red in bits 0-7, green in 8-15, blue in 16-23.
constexpr uint32_t entry(uint32_t red, uint32_t green, uint32_t blue) {
    return red | green << 8 | blue << 16;
}

// 16 entries: bit 0 blue, bit 1 green, bit 2 red at 0xA0, and bit 3 brightens all three
// channels by 0x5F. So 0 is black, 7 light grey, 8 dark grey and 15 white, the colour text
// has at 4 bits and more.
constexpr std::array<uint32_t, 256> make_palette_16() {
    std::array<uint32_t, 256> p{};
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t lift = i & 8 ? 0x5F : 0;
        p[i] = entry((i & 4 ? 0xA0 : 0) + lift, (i & 2 ? 0xA0 : 0) + lift, (i & 1 ? 0xA0 : 0) + lift);
    }
    return p;
}

// 64 entries, two bits per channel: bits 0, 1, 2 add 0xAA to blue, green and red, bits 3, 4,
// 5 add 0x55 to them. Entries 0 to 7 are the dark colours of the 16-entry palette's pattern,
// 63 is white and 15 (the colour of text at 4 bits) a light blue-grey.
constexpr std::array<uint32_t, 256> make_palette_64() {
    std::array<uint32_t, 256> p{};
    for (uint32_t i = 0; i < 64; ++i) {
        auto level = [i](uint32_t high, uint32_t low) {
            return (i >> high & 1) * 0xAA + (i >> low & 1) * 0x55;
        };
        p[i] = entry(level(2, 5), level(1, 4), level(0, 3));
    }
    return p;
}

// 256 entries: 0 to 15 the 16-entry palette (so text keeps its white at 15); 16 to 231 a
// cube of six levels per channel (0, 51, 102, 153, 204, 255), entry 16 + 36 red + 6 green +
// blue; 232 to 255 a ramp of 24 greys from 8 to 238 in steps of 10.
constexpr std::array<uint32_t, 256> make_palette_256() {
    std::array<uint32_t, 256> p = make_palette_16();
    for (uint32_t r = 0; r < 6; ++r)
        for (uint32_t g = 0; g < 6; ++g)
            for (uint32_t b = 0; b < 6; ++b) p[16 + 36 * r + 6 * g + b] = entry(r * 51, g * 51, b * 51);
    for (uint32_t k = 0; k < 24; ++k) {
        const uint32_t grey = 8 + 10 * k;
        p[232 + k] = entry(grey, grey, grey);
    }
    return p;
}

constexpr std::array<uint32_t, 256> palette_16 = make_palette_16();
constexpr std::array<uint32_t, 256> palette_64 = make_palette_64();
constexpr std::array<uint32_t, 256> palette_256 = make_palette_256();

}  // namespace

const std::array<uint32_t, 256>& default_palette(int32_t entries) {
    return entries <= 16 ? palette_16 : entries <= 64 ? palette_64 : palette_256;
}

void palette_show(int32_t index, uint8_t red, uint8_t green, uint8_t blue) {
    if (!screen || index < 0 || index > 255) return;
    screen->palette_shown[static_cast<size_t>(index)] = entry(red, green, blue);
    // Only screens of 8 bits and below show their pixels through the palette; their rows
    // are shown again whole, as their bytes stay the same while their colours change.
    if (screen->bytes_per_pixel == 1) display_show_all_again();
}

void present_row(const uint8_t* row, int32_t width, uint32_t* out) {
    switch (screen->bytes_per_pixel) {
        case 4:
            std::memcpy(out, row, static_cast<size_t>(width) * 4);
            break;
        case 2:
            // 5-6-5: each channel widened to 8 bits, so the largest value is full brightness.
            for (int32_t x = 0; x < width; ++x) {
                const uint32_t v = pixel_read(row, x, 2);
                out[x] = ((v >> 11 & 31) * 255 / 31) << 16 | ((v >> 5 & 63) * 255 / 63) << 8 |
                         (v & 31) * 255 / 31;
            }
            break;
        default:
            for (int32_t x = 0; x < width; ++x) out[x] = palette_entry_to_pixel(screen->palette_shown[row[x]]);
            break;
    }
}
