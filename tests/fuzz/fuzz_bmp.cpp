// Feeds arbitrary bytes to the picture decoder on the headless 640 x 400 screen, as the
// loader hands it a file's contents. Besides the sanitizers' findings it stops on results the
// decoder must never give: any bytes give 0, 1 or 3; every row whose pixels changed is
// marked, and a picture file marks no other (a raw dump marks every row); a refused
// 15/16-bit file marks none.
#include "screen/bmp_decode.h"
#include "screen/screen_internal.h"
#include "tests/support/bmp_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

// libFuzzer ends the process with exit(): the display thread must be stopped before the
// back end's static state is destroyed under it.
void at_exit() { screen_close(); }

BmpFile seed_picture(uint16_t bits, int32_t width, int32_t height) {
    BmpFile f;
    f.bits = bits;
    f.width = width;
    f.height = height;
    if (bits <= 8) {
        for (uint32_t i = 0; i < (1u << bits); ++i) f.palette.push_back(i * 0x010203u & 0xFFFFFF);
    }
    const int32_t h = height < 0 ? -height : height;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < width; ++x)
            f.pixels.push_back(bits <= 8 ? static_cast<uint32_t>(x + y) % (1u << bits) : test_pattern_colour(x, y));
    return f;
}

// A few small files of each kind the loader reads, for a corpus to start from.
void write_seeds(const std::string& dir) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds;
    for (const uint16_t bits : std::initializer_list<uint16_t>{1, 2, 4, 8, 24, 32})
        seeds.emplace_back("bits" + std::to_string(bits) + ".bmp", bmp_encode(seed_picture(bits, 5, 3)));
    BmpFile top_first = seed_picture(8, 3, -2);
    seeds.emplace_back("top_first.bmp", bmp_encode(top_first));
    BmpFile fields = seed_picture(32, 3, 2);
    fields.compression = 3;
    fields.masks = std::array<uint32_t, 3>{0x00FF0000, 0x0000FF00, 0x000000FF};
    seeds.emplace_back("bitfields.bmp", bmp_encode(fields));
    BmpFile long_table = seed_picture(8, 2, 2);
    long_table.palette.resize(260, 0x123456);
    seeds.emplace_back("long_table.bmp", bmp_encode(long_table));
    BmpFile cut = seed_picture(24, 4, 4);
    cut.truncate_to = 54 + 12 * 2 + 5;
    seeds.emplace_back("cut.bmp", bmp_encode(cut));
    seeds.emplace_back("bits16.bmp", bmp_encode(seed_picture(16, 2, 2)));
    const std::vector<uint8_t> data(64, 0x5A), tail(1024, 0x33);
    seeds.emplace_back("raw_long.bin", raw_dump_long(data, tail));
    seeds.emplace_back("raw_short.bin", raw_dump_short(data, std::vector<uint8_t>(tail.begin(), tail.begin() + 10)));
    for (const auto& [name, bytes] : seeds) write_bytes_file(dir + "/" + name, bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("PELLIX_DRIVER", "headless", 0);
    if (screen_set_mode(17, 32, 0, 0, 0) != 0) {
        std::fprintf(stderr, "fuzz_bmp: no headless screen: %s\n", screen_open_error());
        std::abort();
    }
    std::atexit(at_exit);
    if (const char* seeds = std::getenv("PELLIX_FUZZ_SEEDS"); seeds && *seeds) write_seeds(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The lock is recursive: holding it keeps the display thread from clearing the marks.
    screen_lock();
    std::fill(screen->dirty_rows.begin(), screen->dirty_rows.end(), 0);
    const size_t pitch = static_cast<size_t>(screen->pitch);
    const std::vector<uint8_t> before(screen->visible_page, screen->visible_page + pitch * static_cast<size_t>(screen->height));
    const int32_t result = bmp_decode_to_screen(data, size);
    const bool picture_file = size > 0 && data[0] == 'B';
    const auto clean = std::count(screen->dirty_rows.begin(), screen->dirty_rows.end(), 0);
    const bool none_dirty = clean == static_cast<long>(screen->dirty_rows.size());
    bool marks_right = true;
    for (int32_t y = 0; y < screen->height; ++y) {
        const bool changed = !std::equal(before.begin() + static_cast<ptrdiff_t>(pitch) * y,
                                         before.begin() + static_cast<ptrdiff_t>(pitch) * (y + 1),
                                         screen->visible_page + pitch * static_cast<size_t>(y));
        const bool marked = screen->dirty_rows[static_cast<size_t>(y)] != 0;
        if ((changed && !marked) || (picture_file && marked && !changed)) marks_right = false;
    }
    screen_unlock();
    if (result != 0 && result != 1 && result != 3) {
        std::fprintf(stderr, "fuzz_bmp: result %d\n", result);
        std::abort();
    }
    if (!marks_right || (result == 1 && !none_dirty)) {
        std::fprintf(stderr, "fuzz_bmp: result %d with dirty marks not as they should be\n", result);
        std::abort();
    }
    return 0;
}
