// Pictures onto the screen: BMP files of every pixel size, bit fields, cropping, the colour
// table, cut and refused files, raw framebuffer dumps, and a run over a suite of sample files.
#include "screen/bmp_decode.h"
#include "screen/drivers/back_end.h"
#include "screen/screen_internal.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/files.h"
#include "tests/support/screen_probe.h"
#include "tests/support/skip.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/resource.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int32_t W = 640, H = 400;
using Palette = std::array<uint32_t, 256>;

// What the screen looked like before a load: every pixel distinct from every colour the test
// pictures use (bit 23 set, which the test pattern and palettes below leave clear).
uint32_t backdrop(int32_t x, int32_t y) { return 0x00800000u | static_cast<uint32_t>(y) << 10 | static_cast<uint32_t>(x); }
// The palette as set before a load, red in bits 0-7 like the screen keeps it.
uint32_t palette_before(int32_t i) { return 0x00C00000u | static_cast<uint32_t>(i) * 0x0101u; }

// A palette entry (red bits 0-7) as the screen pixel 0x00RRGGBB.
uint32_t entry_pixel(uint32_t e) { return (e & 0xFF) << 16 | (e & 0xFF00) | (e >> 16 & 0xFF); }
// A 0x00RRGGBB colour as the screen keeps it in its palette.
uint32_t pixel_entry(uint32_t c) { return entry_pixel(c); }

Pixels backdrop_screen() { return screen_picture(backdrop); }

Palette backdrop_palette() {
    Palette p{};
    for (int32_t i = 0; i < 256; ++i) p[i] = palette_before(i);
    return p;
}

// Paints the backdrop and sets the palette before each load.
void reset_screen() {
    screen_paint(backdrop);
    screen_lock();
    screen->palette_set = backdrop_palette();
    screen_unlock();
}

struct Outcome {
    int32_t result = -1;
    int32_t dirty = 0;  // rows marked dirty by the load
    Pixels pixels;
    Palette palette{};
};

std::string temp_path(const char* tag) {
    return ::testing::TempDir() + "pellix_" + tag + "_" + std::to_string(getpid()) + ".bmp";
}

// Loads a file with the screen lock held around it, so the display thread cannot clear the
// dirty marks before they are counted (the lock is recursive; the load takes it again).
Outcome load_path(const std::string& path) {
    Outcome o;
    screen_lock();
    std::fill(screen->dirty_rows.begin(), screen->dirty_rows.end(), 0);
    o.result = bmp_load_to_screen(path.c_str());
    o.dirty = static_cast<int32_t>(std::count_if(screen->dirty_rows.begin(), screen->dirty_rows.end(),
                                                 [](uint8_t d) { return d != 0; }));
    o.palette = screen->palette_set;
    screen_unlock();
    o.pixels = screen_snapshot();
    return o;
}

Outcome load_bytes(const std::vector<uint8_t>& bytes) {
    const std::string path = temp_path("load");
    EXPECT_TRUE(write_bytes_file(path, bytes));
    Outcome o = load_path(path);
    std::remove(path.c_str());
    return o;
}

// The screen a picture should leave: its first `rows_drawn` file rows (all by default) over
// the backdrop, indexed pixels through the file's table and, past it, the palette as it was.
Pixels expected_screen(const BmpFile& f, int32_t rows_drawn = -1) {
    Pixels out = backdrop_screen();
    const int32_t h = std::abs(f.height);
    if (rows_drawn < 0) rows_drawn = h;
    for (int32_t i = 0; i < rows_drawn; ++i) {
        const int32_t y = f.height > 0 ? h - 1 - i : i;  // file row i is picture row y
        if (y >= H) continue;
        for (int32_t x = 0; x < std::min(f.width, W); ++x) {
            const uint32_t v = f.pixels[static_cast<size_t>(y) * f.width + x];
            uint32_t c = v & 0xFFFFFF;
            if (f.bits <= 8) c = v < f.palette.size() ? f.palette[v] : entry_pixel(palette_before(static_cast<int32_t>(v)));
            out[static_cast<size_t>(y) * W + x] = c;
        }
    }
    return out;
}

Palette expected_palette(const std::vector<uint32_t>& file_palette) {
    Palette p = backdrop_palette();
    for (size_t i = 0; i < std::min<size_t>(file_palette.size(), 256); ++i) p[i] = pixel_entry(file_palette[i]);
    return p;
}

// A palette whose entries differ from each other and from the backdrop.
std::vector<uint32_t> test_palette(size_t n) {
    std::vector<uint32_t> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint32_t>((i * 0x2F1B07u + 0x102030u) & 0x7FFFFFu);
    return p;
}

// A picture of width x |height| with distinct neighbours: palette indices below
// palette_size for indexed sizes, the test pattern for direct colours.
BmpFile picture(uint16_t bits, int32_t width, int32_t height, size_t palette_size = 0) {
    BmpFile f;
    f.bits = bits;
    f.width = width;
    f.height = height;
    f.pad_byte = 0xFF;
    f.unused_byte = 0xAB;
    if (bits <= 8) {
        if (palette_size == 0) palette_size = size_t{1} << bits;
        f.palette = test_palette(palette_size);
    }
    const int32_t h = std::abs(height);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < width; ++x)
            f.pixels.push_back(bits <= 8 ? static_cast<uint32_t>((x * 5 + y * 3 + 1) % palette_size)
                                         : test_pattern_colour(x, y));
    return f;
}

class BmpLoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(screen_set_mode(17, 32, 0, 0, 0), 0);
        reset_screen();
    }
    void TearDown() override {
        screen_set_mode(0, 0, 0, 0, 0);
        screen_set_driver_list(nullptr, 0);
    }
};

// ---------------------------------------------------------------- pictures that load

TEST_F(BmpLoad, EveryPixelSizeDrawsThePictureAtTheTopLeft) {
    const struct {
        const char* what;
        uint16_t bits;
        int32_t width, height;
        size_t palette_size;
    } cases[] = {
        {"1 bit, 10 wide: 2 bytes and 2 padding", 1, 10, 3, 2},
        {"1 bit, 32 wide: no padding", 1, 32, 2, 2},
        {"2 bits, 5 wide", 2, 5, 3, 4},
        {"4 bits, 5 wide: 3 bytes and 1 padding", 4, 5, 3, 16},
        {"4 bits, 8 wide", 4, 8, 2, 16},
        {"8 bits, 3 wide", 8, 3, 4, 256},
        {"8 bits, 7-entry table", 8, 6, 5, 7},
        {"24 bits, 3 wide: 9 bytes and 3 padding", 24, 3, 3, 0},
        {"24 bits, 4 wide: no padding", 24, 4, 2, 0},
        {"24 bits, 46 x 46", 24, 46, 46, 0},
        {"32 bits, 3 wide, unused byte not shown", 32, 3, 3, 0},
        {"8 bits, 800 x 600: top-left part shown", 8, 800, 600, 256},
        {"24 bits, 641 x 401: one column and row dropped", 24, 641, 401, 0},
        {"32 bits, 640 x 400: the whole screen", 32, 640, 400, 0},
        {"negative height: 1 bit, top row first", 1, 10, -3, 2},
        {"negative height: 8 bits, top row first", 8, 5, -4, 256},
        {"negative height: 24 bits, 700 x 450", 24, 700, -450, 0},
        {"negative height: 32 bits", 32, 3, -2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_screen();
        const BmpFile f = picture(c.bits, c.width, c.height, c.palette_size);
        const Outcome o = load_bytes(bmp_encode(f));
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.dirty, H);
        EXPECT_TRUE(same_screen(o.pixels, expected_screen(f)));
        EXPECT_EQ(o.palette, expected_palette(f.palette));
    }
}

// Random 8 and 24-bit pictures of many widths, ragged and cut at the screen's edge: each shows
// what the encoder wrote.
TEST_F(BmpLoad, RandomPicturesOfManyWidthsShowWhatWasWritten) {
    uint32_t seed = 2024;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (const uint16_t bits : {uint16_t{8}, uint16_t{24}}) {
        for (const int32_t width : {1, 3, 7, 8, 13, 63, 64, 65, 127, 200, 640, 700}) {
            BmpFile f;
            f.bits = bits;
            f.width = width;
            f.height = 1 + static_cast<int32_t>(next(6));
            if (bits == 8) {
                f.palette.resize(256);
                for (uint32_t& e : f.palette) e = next(1u << 24);
            }
            for (int32_t i = 0; i < f.width * f.height; ++i) f.pixels.push_back(bits == 8 ? next(256) : next(1u << 24));
            const std::vector<uint8_t> bytes = bmp_encode(f);
            SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(width) + " wide");
            reset_screen();
            const Outcome o = load_bytes(bytes);
            EXPECT_EQ(o.result, 0);
            EXPECT_TRUE(same_screen(o.pixels, expected_screen(f)));
        }
    }
}

#ifndef _WIN32
// A FIFO, with a picture waiting in it or with no writer at all, and a device are no files to
// show: each gives the result of a file that cannot be opened, at once, and leaves the screen.
TEST_F(BmpLoad, FifosAndDevicesAreRefusedAtOnce) {
    const std::string fifo = temp_path("fifo");
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<uint8_t> bytes = bmp_encode(picture(8, 16, 16, 256));
    for (const bool written : {false, true}) {
        SCOPED_TRACE(written ? "a FIFO with a picture in it" : "a FIFO nobody writes");
        // A writer that holds the FIFO open needs no reader to open it.
        const int writer = written ? ::open(fifo.c_str(), O_RDWR) : -1;
        if (written) {
            ASSERT_GE(writer, 0);
            ASSERT_EQ(::write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        }
        const Outcome o = load_path(fifo);
        if (writer >= 0) ::close(writer);
        EXPECT_EQ(o.result, 2);
        EXPECT_EQ(o.dirty, 0);
        EXPECT_TRUE(same_screen(o.pixels, backdrop_screen()));
    }
    std::remove(fifo.c_str());
    const Outcome device = load_path("/dev/zero");
    EXPECT_EQ(device.result, 2);
    EXPECT_EQ(device.dirty, 0);
}
#endif

// A picture of 36 000 rows of 640 24-bit pixels, 69 MB: the file stores the bottom row first,
// so the 400 rows the screen shows are its last bytes. They must show, and the load must not
// hold the file in memory (its peak use grows by far less than the file).
TEST_F(BmpLoad, APictureLargerThanAnyBufferIsReadToItsEndInPieces) {
    constexpr int32_t rows = 36000;
    constexpr size_t stride = size_t{W} * 3;
    const std::string path = temp_path("large");
    {
        std::ofstream out(path, std::ios::binary);
        uint8_t h[54] = {'B', 'M'};
        auto put32 = [&h](size_t at, uint32_t v) {
            for (int k = 0; k < 4; ++k) h[at + k] = static_cast<uint8_t>(v >> (8 * k));
        };
        put32(10, 54);
        put32(14, 40);
        put32(18, W);
        put32(22, rows);
        h[26] = 1;
        h[28] = 24;
        out.write(reinterpret_cast<const char*>(h), sizeof h);
        std::vector<uint8_t> row(stride, 0x55);
        for (int32_t i = 0; i < rows - H; ++i) out.write(reinterpret_cast<const char*>(row.data()), stride);
        // File row rows - 1 - y is screen row y: blue x, green y, red 0x80.
        for (int32_t y = H - 1; y >= 0; --y) {
            for (int32_t x = 0; x < W; ++x) {
                row[3 * x] = static_cast<uint8_t>(x);
                row[3 * x + 1] = static_cast<uint8_t>(y);
                row[3 * x + 2] = 0x80;
            }
            out.write(reinterpret_cast<const char*>(row.data()), stride);
        }
        ASSERT_TRUE(out.good());
    }
    reset_screen();
#ifdef __linux__
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
#endif
    const Outcome o = load_path(path);
#ifdef __linux__
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024) << "kilobytes of peak memory the load added";
#endif
    std::remove(path.c_str());
    EXPECT_EQ(o.result, 0);
    int32_t wrong = 0;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            wrong += o.pixels[static_cast<size_t>(y) * W + x] != (0x800000u | (static_cast<uint32_t>(y & 0xFF) << 8) | (x & 0xFF));
    EXPECT_EQ(wrong, 0);
}

// Hand-made rows, so the loader's bit order is checked against the file layout itself and
// not against the test writer's.
TEST_F(BmpLoad, StoredBytesBecomeTheseScreenPixels) {
    std::vector<uint32_t> palette = test_palette(16);
    palette[5] = 0x00302010;  // stored blue 0x10, green 0x20, red 0x30
    const struct {
        const char* what;
        uint16_t bits;
        int32_t width;
        std::vector<uint8_t> row;
        std::vector<uint32_t> want;  // palette indices for indexed sizes, colours otherwise
    } cases[] = {
        {"4 bits: 0x12 is index 1, then 2", 4, 3, {0x12, 0x50, 0xFF, 0xFF}, {1, 2, 5}},
        {"2 bits: high pairs first", 2, 5, {0x1B, 0x80, 0xFF, 0xFF}, {0, 1, 2, 3, 2}},
        {"1 bit: high bit first", 1, 10, {0x81, 0x40, 0xFF, 0xFF}, {1, 0, 0, 0, 0, 0, 0, 1, 0, 1}},
        {"8 bits: entry 5", 8, 2, {5, 0, 0xFF, 0xFF}, {5, 0}},
        {"24 bits: blue, green, red", 24, 2, {0xFF, 0x00, 0xFF, 0x10, 0x20, 0x30, 0xFF, 0xFF}, {0x00FF00FF, 0x00302010}},
        {"32 bits: fourth byte ignored", 32, 1, {0x01, 0x02, 0x03, 0xAB}, {0x00030201}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_screen();
        BmpFile f;
        f.bits = c.bits;
        f.width = c.width;
        f.height = 1;
        if (c.bits <= 8) f.palette = palette;
        f.raw_rows = c.row;
        const Outcome o = load_bytes(bmp_encode(f));
        ASSERT_EQ(o.result, 0);
        for (int32_t x = 0; x < c.width; ++x) {
            const uint32_t want = c.bits <= 8 ? palette[c.want[x]] : c.want[x];
            EXPECT_EQ(o.pixels[x], want) << "x " << x;
        }
        EXPECT_EQ(o.pixels[c.width], backdrop(c.width, 0));
        EXPECT_EQ(o.pixels[W], backdrop(0, 1));
    }
    EXPECT_EQ(palette[5], 0x00302010u);
}

TEST_F(BmpLoad, BitFieldsWithTheUsualMasksShowLikePlainRows) {
    for (uint16_t bits : {uint16_t{24}, uint16_t{32}}) {
        SCOPED_TRACE(bits);
        reset_screen();
        BmpFile f = picture(bits, 13, 7);
        f.compression = 3;
        f.masks = std::array<uint32_t, 3>{0x00FF0000, 0x0000FF00, 0x000000FF};
        const Outcome o = load_bytes(bmp_encode(f));
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.dirty, H);
        EXPECT_TRUE(same_screen(o.pixels, expected_screen(f)));
        EXPECT_EQ(o.palette, backdrop_palette());
    }
}

TEST_F(BmpLoad, HeightZeroDrawsNothingButReplacesThePaletteAndMarksEveryRow) {
    BmpFile f = picture(8, 4, 0, 3);
    const Outcome o = load_bytes(bmp_encode(f));
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.dirty, H);
    EXPECT_TRUE(same_screen(o.pixels, backdrop_screen()));
    EXPECT_EQ(o.palette, expected_palette(f.palette));
}

// ---------------------------------------------------------------- the colour table

TEST_F(BmpLoad, PaletteEntriesTheFileDoesNotGiveKeepWhatTheyHeld) {
    const BmpFile first = picture(8, 2, 1, 256);
    ASSERT_EQ(load_bytes(bmp_encode(first)).result, 0);

    // Three entries; the pixels use indices up to 9.
    BmpFile second = picture(8, 10, 2, 3);
    for (int32_t i = 0; i < 20; ++i) second.pixels[i] = static_cast<uint32_t>(i % 10);
    const Outcome o = load_bytes(bmp_encode(second));
    ASSERT_EQ(o.result, 0);
    for (int32_t x = 0; x < 10; ++x)
        EXPECT_EQ(o.pixels[x], x < 3 ? second.palette[x] : first.palette[x]) << "index " << x;
    for (int32_t i = 0; i < 256; ++i)
        EXPECT_EQ(o.palette[i], pixel_entry(i < 3 ? second.palette[i] : first.palette[i])) << "entry " << i;
}

TEST_F(BmpLoad, TheColourTableEndsWhereThePixelDataOffsetSaysAndRowsStartThere) {
    const struct {
        const char* what;
        size_t entries_written;
        int32_t gap;              // bytes between the written table and the offset
        size_t entries_replaced;  // palette entries the load sets
    } cases[] = {
        {"300 entries: the first 256 are kept, the rest skipped", 300, 0, 256},
        {"256 entries and 100 bytes more: the extra is skipped", 256, 100, 256},
        {"4 entries and 2 stray bytes before the rows", 4, 2, 4},
        {"2 entries and a 16-byte gap: the gap is 4 more entries", 2, 16, 6},
        {"no table at all", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_screen();
        BmpFile f = picture(8, 9, 3, std::max<size_t>(c.entries_written, 1));
        f.palette.resize(c.entries_written);
        f.data_offset = static_cast<uint32_t>(54 + 4 * c.entries_written + c.gap);
        f.gap_byte = 0x6E;
        // Every index the file gives a colour for, and one past the replaced entries.
        for (size_t i = 0; i < f.pixels.size(); ++i)
            f.pixels[i] = static_cast<uint32_t>(i % std::min<size_t>(c.entries_replaced + 1, 256));
        std::vector<uint32_t> effective = f.palette;
        effective.resize(c.entries_replaced, 0x006E6E6E);
        const Outcome o = load_bytes(bmp_encode(f));
        EXPECT_EQ(o.result, 0);
        BmpFile shown = f;
        shown.palette = effective;
        EXPECT_TRUE(same_screen(o.pixels, expected_screen(shown)));
        EXPECT_EQ(o.palette, expected_palette(effective));
    }
}

// A stand-in back end that records what the program thread asks of it.
struct Recorder {
    static inline std::thread::id program_thread;
    static inline int32_t locks = 0, depth = 0;
    static inline std::vector<std::array<int32_t, 5>> palette_calls;  // index, r, g, b, depth
    static void lock() {
        if (std::this_thread::get_id() == program_thread) ++locks, ++depth;
        display_lock();
    }
    static void unlock() {
        if (std::this_thread::get_id() == program_thread) --depth;
        display_unlock();
    }
    static void set_palette(int32_t i, uint8_t r, uint8_t g, uint8_t b) {
        palette_calls.push_back({i, r, g, b, depth});
    }
    static void reset() {
        locks = 0;
        palette_calls.clear();
    }
};

TEST_F(BmpLoad, OneLockPerLoadAndAllEntriesPassedToTheBackEnd) {
    screen_set_mode(0, 0, 0, 0, 0);
    static DisplayDriver recording = headless_driver;
    recording.screen_lock = Recorder::lock;
    recording.screen_unlock = Recorder::unlock;
    recording.set_palette = Recorder::set_palette;
    static const DisplayDriver* const list[] = {&recording};
    Recorder::program_thread = std::this_thread::get_id();
    screen_set_driver_list(list, 1);
    ASSERT_EQ(screen_set_mode(17, 32, 0, 0, 0), 0);
    reset_screen();

    const BmpFile f = picture(4, 20, 30, 2);
    const std::vector<uint8_t> tail = {1, 2, 3, 0, 4, 5, 6, 0};
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t entry0, entry1;  // red, green, blue in bits 0-23 as passed
    } cases[] = {
        {"BMP file", bmp_encode(f), pixel_entry(f.palette[0]), pixel_entry(f.palette[1])},
        {"raw dump with a palette tail", raw_dump_long(std::vector<uint8_t>(8, 0x11), tail), 0x030201, 0x060504},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_screen();
        const std::string path = temp_path("lock");
        ASSERT_TRUE(write_bytes_file(path, c.bytes));
        Recorder::reset();
        ASSERT_EQ(bmp_load_to_screen(path.c_str()), 0);
        std::remove(path.c_str());
        EXPECT_EQ(Recorder::locks, 1);
        ASSERT_EQ(Recorder::palette_calls.size(), 256u);
        for (int32_t i = 0; i < 256; ++i) {
            const auto& call = Recorder::palette_calls[i];
            const uint32_t want = i == 0 ? c.entry0 : i == 1 ? c.entry1 : palette_before(i);
            EXPECT_EQ(call[0], i);
            EXPECT_EQ(static_cast<uint32_t>(call[1] | call[2] << 8 | call[3] << 16), want) << "entry " << i;
            EXPECT_EQ(call[4], 1) << "passed outside the screen lock";
        }
    }
}

// ---------------------------------------------------------------- cut and refused files

TEST_F(BmpLoad, FilesCutInsideTheRowsKeepTheRowsReadSoFar) {
    const struct {
        const char* what;
        uint16_t bits;
        int32_t width, height;
        int32_t whole_rows;  // rows left in the file
        int32_t extra;       // bytes of the next row left
        int32_t want_result, rows_drawn;
    } cases[] = {
        {"24 bits cut in its middle", 24, 3, 6, 2, 5, 3, 2},
        {"24 bits cut in a row's padding", 24, 3, 6, 2, 9, 3, 2},
        {"8 bits cut in the last row's padding", 8, 3, 4, 3, 3, 3, 3},
        {"32 bits cut after one row", 32, 5, 4, 1, 0, 3, 1},
        {"4 bits cut in a row", 4, 5, 3, 2, 1, 3, 2},
        {"1 bit: last row whole, its padding missing", 1, 10, 4, 3, 2, 0, 4},
        {"2 bits: last row whole, its padding missing", 2, 5, 2, 1, 2, 0, 2},
        {"no row at all", 24, 3, 6, 0, 0, 3, 0},
        {"negative height: the top rows stay", 24, 4, -5, 2, 7, 3, 2},
        {"800 x 600 cut before the shown part", 8, 800, 600, 150, 0, 3, 150},
        {"800 x 600 cut in the shown part", 8, 800, 600, 350, 10, 3, 350},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_screen();
        BmpFile f = picture(c.bits, c.width, c.height);
        const size_t rows_at = 54 + f.palette.size() * 4;
        f.truncate_to = rows_at + c.whole_rows * bmp_row_stride(c.width, c.bits) + c.extra;
        const Outcome o = load_bytes(bmp_encode(f));
        EXPECT_EQ(o.result, c.want_result);
        EXPECT_EQ(o.dirty, H);
        EXPECT_TRUE(same_screen(o.pixels, expected_screen(f, c.rows_drawn)));
        EXPECT_EQ(o.palette, expected_palette(f.palette));
    }
}

// Files refused before anything is drawn: the screen, the palette and the dirty marks stay.
TEST_F(BmpLoad, RefusedFilesLeaveTheScreenAlone) {
    const std::vector<uint8_t> rows(64, 0x55);
    auto bmp = [&](auto&& edit) {
        BmpFile f;
        f.width = 4;
        f.height = 2;
        f.bits = 8;
        f.palette = test_palette(4);
        f.raw_rows = rows;
        edit(f);
        return bmp_encode(f);
    };
    auto bits = [&](uint16_t b) { return bmp([b](BmpFile& f) { f.bits = b; }); };
    auto compression = [&](uint32_t c) { return bmp([c](BmpFile& f) { f.compression = c; }); };
    auto masks = [&](uint16_t b, uint32_t r, uint32_t g, uint32_t bl) {
        return bmp([=](BmpFile& f) {
            f.bits = b;
            f.palette.clear();
            f.compression = 3;
            f.masks = std::array<uint32_t, 3>{r, g, bl};
        });
    };
    std::vector<uint8_t> signature = bits(8);
    signature[1] = 'A';
    std::vector<uint8_t> cut_short = raw_dump_short(std::vector<uint8_t>(16, 1));
    cut_short.resize(5);

    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t want;
    } cases[] = {
        {"empty file", {}, 3},
        {"first byte 0x89", {0x89, 'P', 'N', 'G', 13, 10, 26, 10}, 3},
        {"first byte B, signature BA", signature, 3},
        {"header of 53 bytes", bmp([](BmpFile& f) { f.raw_rows = std::vector<uint8_t>{}; f.palette.clear(); f.truncate_to = 53; }), 3},
        {"information header of 12 bytes", bmp([](BmpFile& f) { f.info_size = 12; }), 3},
        {"information header of 108 bytes", bmp([](BmpFile& f) { f.info_size = 108; }), 3},
        {"information header of 124 bytes", bmp([](BmpFile& f) { f.info_size = 124; }), 3},
        {"16 bits", bits(16), 1},
        {"15 bits", bits(15), 1},
        {"16 bits with bit fields", masks(16, 0xF800, 0x07E0, 0x001F), 1},
        {"0 bits", bits(0), 3},
        {"3 bits", bits(3), 3},
        {"5 bits", bits(5), 3},
        {"7 bits", bits(7), 3},
        {"9 bits", bits(9), 3},
        {"12 bits", bits(12), 3},
        {"17 bits", bits(17), 3},
        {"23 bits", bits(23), 3},
        {"25 bits", bits(25), 3},
        {"31 bits", bits(31), 3},
        {"33 bits", bits(33), 3},
        {"64 bits", bits(64), 3},
        {"30000 bits", bits(30000), 3},
        {"run-length, 8 bits", compression(1), 3},
        {"run-length, 4 bits", bmp([](BmpFile& f) { f.bits = 4; f.compression = 2; }), 3},
        {"compression 4", compression(4), 3},
        {"compression 6", compression(6), 3},
        {"bit fields, masks with alpha on top", masks(32, 0xFF000000, 0x00FF0000, 0x0000FF00), 3},
        {"bit fields, red and blue swapped", masks(32, 0x000000FF, 0x0000FF00, 0x00FF0000), 3},
        {"bit fields, green mask wrong", masks(32, 0x00FF0000, 0x000000FF, 0x0000FF00), 3},
        {"bit fields, only the green mask wrong", masks(32, 0x00FF0000, 0x0000FF80, 0x000000FF), 3},
        {"bit fields, blue mask short", masks(24, 0x00FF0000, 0x0000FF00, 0x000000FE), 3},
        {"bit fields, 10-bit fields", masks(32, 0x3FF00000, 0x000FFC00, 0x000003FF), 3},
        {"bit fields at 8 bits", masks(8, 0x00FF0000, 0x0000FF00, 0x000000FF), 3},
        {"bit fields, masks cut off",
         bmp([](BmpFile& f) { f.bits = 32; f.compression = 3; f.palette.clear(); f.raw_rows = std::vector<uint8_t>{}; f.truncate_to = 60; }), 3},
        {"bit fields, pixel data offset inside the masks",
         bmp([](BmpFile& f) { f.bits = 32; f.compression = 3; f.palette.clear(); f.masks = std::array<uint32_t, 3>{0xFF0000, 0xFF00, 0xFF}; f.data_offset = 60; }), 3},
        {"pixel data offset 0", bmp([](BmpFile& f) { f.data_offset = 0; }), 3},
        {"pixel data offset 53", bmp([](BmpFile& f) { f.data_offset = 53; }), 3},
        {"width 0", bmp([](BmpFile& f) { f.width = 0; }), 3},
        {"width -4", bmp([](BmpFile& f) { f.width = -4; }), 3},
        {"width -2147483648", bmp([](BmpFile& f) { f.width = INT32_MIN; }), 3},
        {"width 3000000 at 24 bits: no row buffer that large",
         bmp([](BmpFile& f) { f.width = 3000000; f.height = 2000000; f.bits = 24; f.palette.clear(); }), 3},
        {"width 2147483647 at 32 bits", bmp([](BmpFile& f) { f.width = INT32_MAX; f.bits = 32; f.palette.clear(); }), 3},
        {"colour table cut short", bmp([](BmpFile& f) { f.palette = test_palette(256); f.raw_rows = std::vector<uint8_t>{}; f.truncate_to = 54 + 100; }), 3},
        {"raw dump, long header cut", {0xFE, 0x10, 0x00}, 3},
        {"raw dump, short header cut", cut_short, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_screen();
        const Outcome o = load_bytes(c.bytes);
        EXPECT_EQ(o.result, c.want);
        EXPECT_EQ(o.dirty, 0);
        EXPECT_TRUE(same_screen(o.pixels, backdrop_screen()));
        EXPECT_EQ(o.palette, backdrop_palette());
    }
}

TEST_F(BmpLoad, ResultsForMissingFilesAndNoScreen) {
    const std::string missing = temp_path("missing");
    std::remove(missing.c_str());
    Outcome o = load_path(missing);
    EXPECT_EQ(o.result, 2);
    EXPECT_EQ(o.dirty, 0);
    EXPECT_TRUE(same_screen(o.pixels, backdrop_screen()));

    const std::string dir = temp_path("dir");
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    o = load_path(dir);
    std::filesystem::remove(dir);
    EXPECT_EQ(o.result, 2);
    EXPECT_EQ(o.dirty, 0);

    EXPECT_EQ(bmp_load_to_screen(nullptr), 2);

    // A good file with no screen open.
    const std::string path = temp_path("noscreen");
    ASSERT_TRUE(write_bytes_file(path, bmp_encode(picture(24, 2, 2))));
    screen_set_mode(0, 0, 0, 0, 0);
    ASSERT_EQ(screen, nullptr);
    EXPECT_EQ(bmp_load_to_screen(path.c_str()), 1);
    std::remove(path.c_str());
}

// ---------------------------------------------------------------- raw framebuffer dumps

std::vector<uint8_t> frame_bytes(size_t pixels, uint32_t seed) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < pixels; ++i) {
        const uint32_t c = test_pattern_colour(static_cast<int32_t>(i % W), static_cast<int32_t>(i / W + seed));
        out.insert(out.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16), 0});
    }
    return out;
}

TEST_F(BmpLoad, RawDumpsCopyFramebufferBytesAndTheirPaletteTail) {
    const size_t frame = static_cast<size_t>(W) * H * 4;
    std::vector<uint8_t> tail(1024);
    for (size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<uint8_t>(i * 7 + 3);
    std::vector<uint8_t> short_header_garbage = raw_dump_short(frame_bytes(W + 3, 0), tail);
    std::fill(short_header_garbage.begin() + 1, short_header_garbage.begin() + 5, 0xFF);
    std::vector<uint8_t> over = frame_bytes(static_cast<size_t>(W) * H + 2, 0);  // 8 bytes beyond the screen

    const std::vector<uint8_t> cut_data = frame_bytes(8, 5);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> data;     // what lands on the screen from its first byte on
        std::vector<uint8_t> palette;  // what reaches the palette from its first entry on
    } cases[] = {
        {"long header, three rows, no tail", raw_dump_long(frame_bytes(3 * W, 1)), frame_bytes(3 * W, 1), {}},
        {"long header with a full tail", raw_dump_long(frame_bytes(2 * W + 5, 2), tail), frame_bytes(2 * W + 5, 2), tail},
        {"short header, bytes 1-4 not used", short_header_garbage, frame_bytes(W + 3, 0), tail},
        {"tail cut inside its second entry", raw_dump_long(frame_bytes(4, 3), std::vector<uint8_t>(tail.begin(), tail.begin() + 6)),
         frame_bytes(4, 3), std::vector<uint8_t>(tail.begin(), tail.begin() + 6)},
        {"tail longer than 1024 bytes", raw_dump_long(frame_bytes(4, 3), std::vector<uint8_t>(1500, 0x42)), frame_bytes(4, 3),
         std::vector<uint8_t>(1024, 0x42)},
        {"data ends before the length given", raw_dump_long(frame_bytes(10, 4), {}, 4000), frame_bytes(10, 4), {}},
        {"a length of 0 copies nothing, the tail still counts", raw_dump_short({}, tail), {}, tail},
        {"data beyond the screen is dropped; the tail follows it", raw_dump_long(over, tail),
         std::vector<uint8_t>(over.begin(), over.begin() + frame), tail},
        {"the length field ends the data: the bytes after it are the tail", raw_dump_long(cut_data, {}, 12),
         std::vector<uint8_t>(cut_data.begin(), cut_data.begin() + 12), std::vector<uint8_t>(cut_data.begin() + 12, cut_data.end())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_screen();
        const Outcome o = load_bytes(c.bytes);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.dirty, H);
        Pixels want = backdrop_screen();
        if (!c.data.empty()) std::memcpy(want.data(), c.data.data(), c.data.size());
        EXPECT_TRUE(same_screen(o.pixels, want));
        Palette want_palette = backdrop_palette();
        // Tail entries are red, green, blue, unused; a cut entry replaces only what is given.
        for (size_t j = 0; j < c.palette.size(); ++j) {
            if (j % 4 == 3) continue;
            uint32_t& e = want_palette[j / 4];
            const uint32_t shift = static_cast<uint32_t>(8 * (j % 4));
            e = (e & ~(0xFFu << shift)) | static_cast<uint32_t>(c.palette[j]) << shift;
        }
        EXPECT_EQ(o.palette, want_palette);
    }
}

// The decoder told that its bytes stop at a read failure: a raw dump cut in its data or its
// tail gives 3 (what was there is still copied), where the same bytes ending with the file
// give 0; a BMP cut inside its rows gives 3 either way.
TEST_F(BmpLoad, BytesCutByAReadFailure) {
    const std::vector<uint8_t> data = frame_bytes(W, 6);
    std::vector<uint8_t> raw_cut_in_data = raw_dump_long(data);
    raw_cut_in_data.resize(raw_cut_in_data.size() - 5);
    const std::vector<uint8_t> raw_cut_in_tail = raw_dump_long(data, std::vector<uint8_t>(10, 0x11));
    BmpFile picture_cut = picture(24, 20, 30, 0);
    picture_cut.truncate_to = 54 + 60 * 2 + 7;
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t at_end, at_failure;
    } cases[] = {
        {"raw dump cut in its data", raw_cut_in_data, 0, 3},
        {"raw dump cut in its tail", raw_cut_in_tail, 0, 3},
        {"BMP cut in its rows", bmp_encode(picture_cut), 3, 3},
    };
    for (const auto& c : cases) {
        for (const bool failed : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (failed ? ", read failed" : ", file ended"));
            reset_screen();
            screen_lock();
            const int32_t result = bmp_decode_to_screen(c.bytes.data(), c.bytes.size(), failed);
            screen_unlock();
            EXPECT_EQ(result, failed ? c.at_failure : c.at_end);
            if (c.bytes[0] != 'B') {
                const Pixels shown = screen_snapshot();
                EXPECT_EQ(std::memcmp(shown.data(), data.data(), data.size() - 5), 0);
            }
        }
    }
}

// ---------------------------------------------------------------- the sample suite

uint32_t u16_at(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8; }
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) { return u16_at(b, at) | u16_at(b, at + 2) << 16; }

// The result and screen the loading rules give for a file, worked out here on the whole
// file in memory (rows found by their offsets, pixels by their bit positions) rather than
// the loader's way of streaming rows.
struct Prediction {
    int32_t result;
    Pixels pixels;
    Palette palette;
};

Prediction predict(const std::vector<uint8_t>& b) {
    Prediction p{3, backdrop_screen(), backdrop_palette()};
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || u32_at(b, 14) != 40) return p;
    const uint32_t bits = u16_at(b, 28), compression = u32_at(b, 30), offset = u32_at(b, 10);
    const int32_t width = static_cast<int32_t>(u32_at(b, 18)), height = static_cast<int32_t>(u32_at(b, 22));
    if (bits == 15 || bits == 16) return p.result = 1, p;
    const std::set<uint32_t> sizes = {1, 2, 4, 8, 24, 32};
    if (!sizes.count(bits)) return p;
    size_t table = 54;
    if (compression == 3) {
        if (bits < 24 || b.size() < 66 || u32_at(b, 54) != 0x00FF0000 || u32_at(b, 58) != 0x0000FF00 ||
            u32_at(b, 62) != 0x000000FF)
            return p;
        table = 66;
    } else if (compression != 0) {
        return p;
    }
    if (offset < table || width <= 0) return p;
    const uint64_t stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
    if (stride > (4u << 20)) return p;
    const size_t entries = std::min<size_t>((offset - table) / 4, 256);
    if (table + entries * 4 > b.size()) return p;

    for (size_t i = 0; i < entries; ++i)
        p.palette[i] = b[table + 4 * i + 2] | b[table + 4 * i + 1] << 8 | b[table + 4 * i] << 16;
    p.result = 0;
    const int64_t rows = std::abs(static_cast<int64_t>(height));
    const uint64_t needed = bits < 8 ? (static_cast<uint64_t>(width) * bits + 7) / 8 : stride;
    for (int64_t i = 0; i < rows; ++i) {
        const uint64_t start = offset + static_cast<uint64_t>(i) * stride;
        if (start + needed > b.size()) {
            p.result = 3;
            break;
        }
        const int64_t y = height > 0 ? rows - 1 - i : i;
        if (y >= H) continue;
        for (int32_t x = 0; x < std::min(width, W); ++x) {
            uint32_t c;
            if (bits <= 8) {
                const uint64_t bit = static_cast<uint64_t>(x) * bits;
                const uint32_t index = b[start + bit / 8] >> (8 - bits - bit % 8) & ((1u << bits) - 1);
                c = entry_pixel(p.palette[index]);
            } else {
                const uint64_t at = start + static_cast<uint64_t>(x) * (bits / 8);
                c = b[at] | b[at + 1] << 8 | b[at + 2] << 16;
            }
            p.pixels[static_cast<size_t>(y) * W + x] = c;
        }
    }
    return p;
}

// The picture region of a loaded file, to compare encodings of the same picture.
Pixels region(const Pixels& s, int32_t w, int32_t h) {
    Pixels out;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) out.push_back(s[static_cast<size_t>(y) * W + x]);
    return out;
}

TEST_F(BmpLoad, SampleSuite) {
    // The sample files live beside the repository, not in it.
    const std::filesystem::path suite = shared_dir() / "bmpsuite";
    if (!std::filesystem::is_directory(suite / "g"))
        PELLIX_SKIP_WITHOUT("no sample suite at " + suite.string() +
                            " (its g/, q/ and b/ folders of BMP files; PELLIX_SHARED_DIR names the folder that holds bmpsuite/)");

    // What the rules give for the files the suite holds; any file not named here must be
    // refused with 3. Good files of the supported kinds are shown; 16-bit ones give 1.
    const std::set<std::string> shown = {
        "g/pal1.bmp", "g/pal1bg.bmp", "g/pal1wb.bmp", "g/pal4.bmp", "g/pal8-0.bmp", "g/pal8.bmp",
        "g/pal8nonsquare.bmp", "g/pal8topdown.bmp", "g/pal8w124.bmp", "g/pal8w125.bmp", "g/pal8w126.bmp",
        "g/rgb24.bmp", "g/rgb24pal.bmp", "g/rgb32.bmp", "q/pal1p1.bmp", "q/pal2.bmp", "q/pal8offs.bmp",
        "q/pal8oversizepal.bmp", "q/rgb24largepal.bmp", "q/rgb32fakealpha.bmp",
        // Damage only in fields the loader does not read.
        "b/badbitssize.bmp", "b/baddens1.bmp", "b/baddens2.bmp", "b/badfilesize.bmp", "b/badpalettesize.bmp",
        "b/badplanes.bmp", "b/pal8badindex.bmp"};
    const std::map<std::string, int32_t> other = {
        {"g/rgb16.bmp", 1}, {"g/rgb16-565.bmp", 1}, {"g/rgb16-565pal.bmp", 1}, {"q/rgb16-231.bmp", 1},
        {"b/shortfile.bmp", 3},  // cut inside its rows: the bottom part is drawn
    };

    std::map<std::string, Pixels> loaded;
    int32_t files = 0;
    for (const char* folder : {"g", "q", "b"}) {
        std::vector<std::filesystem::path> paths;
        for (const auto& e : std::filesystem::directory_iterator(suite / folder))
            if (e.path().extension() == ".bmp") paths.push_back(e.path());
        std::sort(paths.begin(), paths.end());
        for (const auto& path : paths) {
            const std::string name = std::string(folder) + "/" + path.filename().string();
            SCOPED_TRACE(name);
            ++files;
            reset_screen();
            const std::string bytes = read_file(path);
            const Prediction want = predict({bytes.begin(), bytes.end()});
            const Outcome o = load_path(path.string());
            const auto found = other.find(name);
            const int32_t want_result = shown.count(name) ? 0 : found != other.end() ? found->second : 3;
            EXPECT_EQ(o.result, want_result);
            EXPECT_EQ(want.result, want_result) << "the rules in this test disagree with the table";
            EXPECT_TRUE(same_screen(o.pixels, want.pixels));
            EXPECT_EQ(o.palette, want.palette);
            const bool touched = o.result == 0 || name == "b/shortfile.bmp";
            EXPECT_EQ(o.dirty, touched ? H : 0);
            if (!touched) {
                EXPECT_TRUE(same_screen(o.pixels, backdrop_screen()));
            }
            loaded[name] = o.pixels;
        }
    }
    EXPECT_GE(files, 60);

    // Encodings of one picture must show the same pixels, whatever the rules above say.
    const std::vector<std::vector<std::string>> same_picture = {
        {"g/rgb24.bmp", "g/rgb32.bmp", "g/rgb24pal.bmp", "q/rgb24largepal.bmp", "q/rgb32fakealpha.bmp"},
        {"g/pal8.bmp", "g/pal8-0.bmp", "g/pal8topdown.bmp", "q/pal8offs.bmp", "q/pal8oversizepal.bmp",
         "b/badpalettesize.bmp"},
        {"g/pal1.bmp", "b/badbitssize.bmp", "b/baddens1.bmp", "b/baddens2.bmp", "b/badfilesize.bmp",
         "b/badplanes.bmp"},
    };
    for (const auto& group : same_picture) {
        const Pixels first = region(loaded[group[0]], 127, 64);
        for (size_t i = 1; i < group.size(); ++i) EXPECT_EQ(region(loaded[group[i]], 127, 64), first) << group[i];
        EXPECT_NE(first, region(backdrop_screen(), 127, 64)) << group[0] << " drew nothing";
    }
}

}  // namespace
