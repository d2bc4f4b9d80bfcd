// Draws all 256 glyphs of one of the fonts on a 16 x 16 grid and writes it as a PNG, so the
// design can be judged by eye. Row r, column c of the grid holds code 16 * r + c.
//
// Usage: font_sheet OUT.png [SCALE [HEIGHT]]   (SCALE 1 to 8, default 2; HEIGHT 8, 14 or 16,
// the font's glyph height, default 16)
#include "screen/screen_internal.h"
#include "tools/png_write.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s OUT.png [SCALE [HEIGHT]]\n", argv[0]);
        return 2;
    }
    int scale = 2;
    if (argc >= 3) {
        char* end = nullptr;
        const long s = std::strtol(argv[2], &end, 10);
        if (end == argv[2] || *end != '\0' || s < 1 || s > 8) {
            std::fprintf(stderr, "%s: SCALE must be 1 to 8\n", argv[0]);
            return 2;
        }
        scale = static_cast<int>(s);
    }
    const Font* font = &font_8x16;
    if (argc == 4) {
        const std::string height = argv[3];
        font = height == "8" ? &font_8x8 : height == "14" ? &font_8x14 : height == "16" ? &font_8x16 : nullptr;
        if (!font) {
            std::fprintf(stderr, "%s: HEIGHT must be 8, 14 or 16\n", argv[0]);
            return 2;
        }
    }

    constexpr uint32_t ink_colour = 0xFFFFFF, paper_colour = 0x000000, grid_colour = 0x3A5A8A;
    const int h = font->glyph_height;
    const int cell_w = 8 * scale, cell_h = h * scale;
    // One grid line before every cell and one after the last.
    const int width = 16 * cell_w + 17, height = 16 * cell_h + 17;
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, grid_colour);

    for (int code = 0; code < 256; ++code) {
        const int left = 1 + (code % 16) * (cell_w + 1);
        const int top = 1 + (code / 16) * (cell_h + 1);
        const uint8_t* glyph = font->glyphs + code * h;
        for (int y = 0; y < cell_h; ++y) {
            const uint8_t bits = glyph[y / scale];
            for (int x = 0; x < cell_w; ++x) {
                const bool set = (bits >> (x / scale)) & 1;
                pixels[static_cast<size_t>(top + y) * width + left + x] = set ? ink_colour : paper_colour;
            }
        }
    }

    if (!png_write(argv[1], width, height, pixels.data())) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
