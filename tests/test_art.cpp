// The committed pictures: they load, their buttons, surfaces and gates lie where the game's
// constants put the bands and the ball's box, the ball's outline is clean against the court,
// and they are exactly what tools/make_art draws.
#include "game/menu.h"
#include "screen/drivers/back_end.h"
#include "screen/screen_internal.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <zlib.h>
#endif

namespace {
#include "game/icon_data.inc"
}  // namespace

namespace {

std::string asset(const std::string& name) { return (source_dir() / "assets" / name).string(); }

std::vector<uint8_t> file_bytes(const std::string& path) {
    const std::string bytes = read_file(path);
    return {bytes.begin(), bytes.end()};
}

int luma(uint32_t p) {
    return (299 * static_cast<int>(p >> 16 & 0xFF) + 587 * static_cast<int>(p >> 8 & 0xFF) +
            114 * static_cast<int>(p & 0xFF)) / 1000;
}
int red(uint32_t p) { return static_cast<int>(p >> 16 & 0xFF); }
int blue(uint32_t p) { return static_cast<int>(p & 0xFF); }
// Two colours a player tells apart at a glance.
bool distinct(uint32_t a, uint32_t b) {
    int d = 0;
    for (int shift : {16, 8, 0}) d += std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF));
    return d >= 40;
}

// Counts failed pixel checks and remembers the first, for the message.
struct Faults {
    int count = 0;
    std::string first;
    void check(bool ok, int x, int y) {
        if (ok) return;
        if (count++ == 0) first = " (first at " + std::to_string(x) + "," + std::to_string(y) + ")";
    }
};
std::ostream& operator<<(std::ostream& o, const Faults& f) { return o << f.count << f.first; }
bool operator==(const Faults& f, int n) { return f.count == n; }

// A picture as the screen shows it after bmp_load_to_screen.
struct Shown {
    int32_t result = -1;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * 640 + x]; }
};

class Art : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(screen_set_mode(17, 32, 0, 0, 0), 0) << screen_open_error(); }
    void TearDown() override { screen_close(); }

    static Shown show(const std::string& name) {
        Shown s;
        screen_clear(0);
        s.result = bmp_load_to_screen(asset(name).c_str());
        screen_lock();
        s.px.resize(640 * 400);
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 640; ++x)
                s.px[static_cast<size_t>(y) * 640 + x] = pixel_read(screen->row_table[y], x, 4) & 0xFFFFFF;
        screen_unlock();
        return s;
    }
};

TEST_F(Art, AssetsLoadAndCoverWhatTheGameDraws) {
    const struct {
        const char* name;
        int32_t min_width, min_height;
    } files[] = {{"Menu.bmp", 640, 400}, {"Level.bmp", 640, 400}, {"GameOver.bmp", 640, 400}, {"Ball.bmp", 46, 46}};
    for (const auto& f : files) {
        EXPECT_EQ(show(f.name).result, 0) << f.name;
        // A full-screen picture smaller than the screen would leave the last one showing.
        const std::vector<uint8_t> b = file_bytes(asset(f.name));
        ASSERT_GE(b.size(), 26u) << f.name;
        const int32_t w = b[18] | b[19] << 8 | b[20] << 16 | b[21] << 24;
        const int32_t h = b[22] | b[23] << 8 | b[24] << 16 | b[25] << 24;
        EXPECT_GE(w, f.min_width) << f.name;
        EXPECT_GE(h < 0 ? -h : h, f.min_height) << f.name;
    }
}

TEST_F(Art, MenuButtonsCoverExactlyTheirBands) {
    const Shown m = show("Menu.bmp");
    ASSERT_EQ(m.result, 0);
    const struct {
        const char* band;
        int y0, y1;
    } bands[] = {{"Play", 177, 195}, {"Records", 207, 230}, {"Credits", 236, 255}};
    constexpr int x0 = 248, x1 = 405;
    for (const auto& b : bands) {
        // Every pixel of the band's outline stands out from its neighbour just outside.
        Faults faults;
        for (int x = x0; x <= x1; ++x) {
            faults.check(distinct(m.at(x, b.y0), m.at(x, b.y0 - 1)), x, b.y0);
            faults.check(distinct(m.at(x, b.y1), m.at(x, b.y1 + 1)), x, b.y1);
        }
        for (int y = b.y0; y <= b.y1; ++y) {
            faults.check(distinct(m.at(x0, y), m.at(x0 - 1, y)), x0, y);
            faults.check(distinct(m.at(x1, y), m.at(x1 + 1, y)), x1, y);
        }
        EXPECT_EQ(faults, 0) << b.band;
        // The label: the band's inside is not one flat colour.
        int bright = 0;
        for (int y = b.y0 + 2; y < b.y1 - 1; ++y)
            for (int x = x0 + 2; x < x1 - 1; ++x) bright += luma(m.at(x, y)) > 200;
        EXPECT_GT(bright, 20) << b.band << " shows no label";
    }
}

// The court's lines as the ball's 46 x 46 box meets them: its top-left corner rebounds at
// y 330 (floor) and 32 (ceiling), x 80 and 510 (walls), is lost below y 340, and scores at
// x 101..112 or 480..491 while y <= 111.
constexpr int kFloorRow = 330 + 46, kCeilingRow = 32 - 1, kLeftWall = 80 - 1, kRightWall = 510 + 46;

TEST_F(Art, CourtSurfacesLieWhereTheBallRebounds) {
    const Shown c = show("Level.bmp");
    ASSERT_EQ(c.result, 0);
    // Each surface is a light line with the dark court right beside it.
    auto surface = [&](int sx, int sy, int cx, int cy) { return luma(c.at(sx, sy)) >= 120 && luma(c.at(cx, cy)) <= 90; };
    Faults floor, ceiling, left, right;
    for (int x = kLeftWall + 1; x < kRightWall; ++x) {
        floor.check(surface(x, kFloorRow, x, kFloorRow - 1), x, kFloorRow);
        // The gates' side frames (checked below) hang from the ceiling's line.
        const bool gate_frame = x == 100 || x == 158 || x == 479 || x == 537;
        if (!gate_frame) ceiling.check(surface(x, kCeilingRow, x, kCeilingRow + 1), x, kCeilingRow);
    }
    for (int y = kCeilingRow + 1; y < kFloorRow; ++y) {
        left.check(surface(kLeftWall, y, kLeftWall + 1, y), kLeftWall, y);
        right.check(surface(kRightWall, y, kRightWall - 1, y), kRightWall, y);
    }
    EXPECT_EQ(floor, 0);
    EXPECT_EQ(ceiling, 0);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 0);
}

TEST_F(Art, DeathZoneLiesUnderTheFloorAndNowhereElse) {
    const Shown c = show("Level.bmp");
    ASSERT_EQ(c.result, 0);
    // A life is lost once the box's bottom passes y 385: from there down the pit is warm
    // coloured; the court between the surfaces is cool throughout.
    Faults cool_in_pit, warm_in_court;
    for (int x = kLeftWall + 1; x < kRightWall; ++x) {
        for (int y = 340 + 46; y < 400; ++y) cool_in_pit.check(red(c.at(x, y)) > blue(c.at(x, y)) + 10, x, y);
        for (int y = kCeilingRow + 1; y < kFloorRow; ++y) warm_in_court.check(red(c.at(x, y)) <= blue(c.at(x, y)), x, y);
    }
    EXPECT_EQ(cool_in_pit, 0);
    EXPECT_EQ(warm_in_court, 0);
}

TEST_F(Art, GatesFrameTheBoxOfAScoringBall) {
    const Shown c = show("Level.bmp");
    ASSERT_EQ(c.result, 0);
    // The ball scores while its box lies wholly inside x gx..gx+56 and its bottom at most
    // 111 + 45: a light frame on the pixels just outside that area, the area darker.
    for (int gx : {101, 480}) {
        const int gr = gx + 11 + 45, bottom = 111 + 45;
        auto frame = [&](int fx, int fy, int ix, int iy) { return luma(c.at(fx, fy)) >= 120 && luma(c.at(ix, iy)) <= 100; };
        Faults faults;
        for (int y = kCeilingRow + 1; y <= bottom; ++y) {
            faults.check(frame(gx - 1, y, gx, y), gx - 1, y);
            faults.check(frame(gr + 1, y, gr, y), gr + 1, y);
        }
        for (int x = gx; x <= gr; ++x) faults.check(frame(x, bottom + 1, x, bottom), x, bottom + 1);
        EXPECT_EQ(faults, 0) << "gate at x " << gx;
    }
}

TEST_F(Art, TextRowsAreDarkUnderThePrintedText) {
    const Shown c = show("Level.bmp");
    ASSERT_EQ(c.result, 0);
    // White-on-black cells are printed on row 1 (the status line, up to 27 columns) and on
    // rows 12 to 15 from column 18 (the name prompt and the two records): the picture there
    // is black enough that the cells do not show as boxes.
    Faults light_row1, light_records;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 27 * 8; ++x) light_row1.check(luma(c.at(x, y)) <= 24, x, y);
    for (int y = 11 * 16; y < 15 * 16; ++y)
        for (int x = 17 * 8; x < kRightWall; ++x) light_records.check(luma(c.at(x, y)) <= 24, x, y);
    EXPECT_EQ(light_row1, 0);
    EXPECT_EQ(light_records, 0);
}

TEST_F(Art, BallFillsItsBoxWithACleanOutline) {
    const Shown b = show("Ball.bmp");
    ASSERT_EQ(b.result, 0);
    auto key = [&](int x, int y) { return b.at(x, y) == transparent_key; };
    int key_inside = 0, ball_outside = 0, pinkish = 0, light_fringe = 0;
    for (int y = 0; y < 46; ++y)
        for (int x = 0; x < 46; ++x) {
            const double dx = x + 0.5 - 23, dy = y + 0.5 - 23, d2 = dx * dx + dy * dy;
            if (d2 < 22.0 * 22.0) key_inside += key(x, y);
            if (d2 > 23.5 * 23.5) ball_outside += !key(x, y);
            if (key(x, y)) continue;
            const uint32_t p = b.at(x, y);
            pinkish += red(p) > 180 && blue(p) > 180 && (p >> 8 & 0xFF) < 100;
            // A ball pixel next to the key is the outline the court sees: it must be dark.
            bool by_key = false;
            for (int ny = y - 1; ny <= y + 1; ++ny)
                for (int nx = x - 1; nx <= x + 1; ++nx)
                    if (nx >= 0 && ny >= 0 && nx < 46 && ny < 46 && key(nx, ny)) by_key = true;
            if (by_key && luma(p) >= 90) ++light_fringe;
        }
    EXPECT_EQ(key_inside, 0);
    EXPECT_EQ(ball_outside, 0);
    EXPECT_EQ(pinkish, 0);
    EXPECT_EQ(light_fringe, 0);
    // The ball touches all four sides of its box, so it meets the floor and the walls.
    for (int i : {0, 45}) {
        bool row = false, column = false;
        for (int j = 0; j < 46; ++j) row |= !key(j, i), column |= !key(i, j);
        EXPECT_TRUE(row) << "row " << i;
        EXPECT_TRUE(column) << "column " << i;
    }
}

TEST(ArtIcon, GameStartGivesTheWindowTheBallIcon) {
    ASSERT_TRUE(game_start());
    const WindowIcon icon = screen_icon();
    screen_close();
    ASSERT_EQ(icon.width, icon_width);
    ASSERT_EQ(icon.height, icon_height);
    EXPECT_EQ(icon.pixels, std::vector<uint32_t>(std::begin(icon_pixels), std::end(icon_pixels)));
    EXPECT_EQ(icon_pixels[0], transparent_key);
    EXPECT_NE(icon_pixels[16 * icon_width + 16], transparent_key);
}

#ifdef PELLIX_PROGRAM
// The Windows program carries the window icon as its own: the icon resource in pellix.exe
// holds the ball of icon_data.inc, alpha 0 where the transparent key is, rows bottom up.
TEST(ArtIcon, TheProgramFileCarriesTheBallIcon) {
    const HMODULE program = LoadLibraryExW(L"" PELLIX_PROGRAM, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(program, nullptr) << PELLIX_PROGRAM;
    const auto resource_bytes = [&](LPCWSTR name, LPCWSTR type) -> const uint8_t* {
        const HRSRC found = FindResourceW(program, name, type);
        if (!found) return nullptr;
        const HGLOBAL loaded = LoadResource(program, found);
        return loaded ? static_cast<const uint8_t*>(LockResource(loaded)) : nullptr;
    };
    // The group lists the pictures by size, 16, 32 and 48 pixels at 32 bits, each under the
    // number that names it; the one of the window icon's size is the window icon.
    const uint8_t* group = resource_bytes(L"PELLIX", MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group[4], 3);
    uint16_t id = 0;
    for (int i = 0; i < 3; ++i) {
        const uint8_t* entry = group + 6 + 14 * i;
        EXPECT_EQ(entry[0], 16 * (i + 1)) << "picture " << i;
        EXPECT_EQ(entry[1], 16 * (i + 1)) << "picture " << i;
        EXPECT_EQ(entry[6], 32) << "bits per pixel of picture " << i;
        if (entry[0] == icon_width) id = static_cast<uint16_t>(entry[12] | entry[13] << 8);
    }
    const uint8_t* image = resource_bytes(MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3));  // RT_ICON
    ASSERT_NE(image, nullptr);
    const uint8_t* pixels = image + 40;
    int differing = 0;
    for (int y = 0; y < icon_height; ++y)
        for (int x = 0; x < icon_width; ++x) {
            const uint8_t* p = pixels + 4 * ((icon_height - 1 - y) * icon_width + x);
            const uint32_t argb = static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24);
            const uint32_t want = icon_pixels[y * icon_width + x];
            differing += want == transparent_key ? argb >> 24 != 0 : argb != (0xFF000000u | want);
        }
    EXPECT_EQ(differing, 0);
    FreeLibrary(program);
}
#endif

// The desktop icons belong to the Linux package (and the Windows build has no zlib to read
// them back with).
#ifndef _WIN32
// The pixels of a PNG that the tools' writer made (8-bit RGBA, every row filtered by its left
// neighbour), as 0xAARRGGBB words; empty when the file is not of that kind.
std::vector<uint32_t> rgba_png_pixels(const std::vector<uint8_t>& png, int32_t* width, int32_t* height) {
    auto u32 = [&](size_t at) {
        return uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 | png[at + 3];
    };
    if (png.size() < 33 || png[12] != 'I' || png[16 + 8] != 8 || png[16 + 9] != 6) return {};
    *width = static_cast<int32_t>(u32(16)), *height = static_cast<int32_t>(u32(20));
    std::vector<uint8_t> packed;
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t length = u32(at);
        if (at + 12 + length > png.size()) return {};
        if (std::string(png.begin() + static_cast<std::ptrdiff_t>(at + 4), png.begin() + static_cast<std::ptrdiff_t>(at + 8)) == "IDAT")
            packed.insert(packed.end(), png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                          png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        at += 12 + length;
    }
    const size_t w = static_cast<size_t>(*width), h = static_cast<size_t>(*height);
    std::vector<uint8_t> raw(h * (1 + 4 * w));
    uLongf raw_size = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &raw_size, packed.data(), static_cast<uLong>(packed.size())) != Z_OK || raw_size != raw.size())
        return {};
    std::vector<uint32_t> px(w * h);
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* row = &raw[y * (1 + 4 * w)];
        if (row[0] != 1) return {};
        uint8_t left[4] = {0, 0, 0, 0};
        for (size_t x = 0; x < w; ++x) {
            uint32_t p = 0;
            for (int c = 0; c < 4; ++c) {
                left[c] = static_cast<uint8_t>(row[1 + 4 * x + static_cast<size_t>(c)] + left[c]);
                p = p << 8 | left[c];
            }
            px[y * w + x] = (p & 0xFF) << 24 | p >> 8;  // RGBA to ARGB
        }
    }
    return px;
}

TEST(ArtIcon, TheDesktopIconOfTheWindowsSizeIsTheWindowIconWithTheKeySeeThrough) {
    int32_t w = 0, h = 0;
    const std::vector<uint32_t> px = rgba_png_pixels(file_bytes((source_dir() / "packaging" / "icons" / "pellix-32.png").string()), &w, &h);
    ASSERT_EQ(w, icon_width);
    ASSERT_EQ(h, icon_height);
    ASSERT_EQ(px.size(), std::size(icon_pixels));
    int differ = 0;
    for (size_t i = 0; i < px.size(); ++i)
        differ += px[i] != (icon_pixels[i] == transparent_key ? 0 : 0xFF000000u | icon_pixels[i]);
    EXPECT_EQ(differ, 0);
}
#endif

#ifdef PELLIX_MAKE_ART
TEST(ArtGenerator, DrawsExactlyTheCommittedFiles) {
    const std::string out = make_temp_folder("pellix-art-").string();
    ASSERT_FALSE(out.empty());
    const std::string command = std::string("'") + PELLIX_MAKE_ART + "' '" + out + "' '" + out + "/icon_data.inc' '" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const struct {
        std::string made, committed;
    } files[] = {
        {out + "/Menu.bmp", asset("Menu.bmp")},          {out + "/Level.bmp", asset("Level.bmp")},
        {out + "/Ball.bmp", asset("Ball.bmp")},          {out + "/GameOver.bmp", asset("GameOver.bmp")},
        {out + "/icon_data.inc", (source_dir() / "game" / "icon_data.inc").string()},
        {out + "/pellix.ico", (source_dir() / "packaging" / "icons" / "pellix.ico").string()},
    };
    std::vector<std::pair<std::string, std::string>> made_and_committed;
    for (const auto& f : files) made_and_committed.emplace_back(f.made, f.committed);
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const std::string name = "/pellix-" + std::to_string(size) + ".png";
        made_and_committed.emplace_back(out + name, (source_dir() / "packaging" / "icons").string() + name);
    }
    for (const auto& [made_path, committed_path] : made_and_committed) {
        const std::vector<uint8_t> made = file_bytes(made_path), committed = file_bytes(committed_path);
        EXPECT_FALSE(made.empty()) << made_path;
        EXPECT_TRUE(made == committed) << committed_path << " differs from what make_art draws now; run "
                                       << "make_art assets game/icon_data.inc packaging/icons from the source folder";
        std::remove(made_path.c_str());
    }
    // A folder it cannot write into is reported, not passed over.
    const std::string bad = std::string("'") + PELLIX_MAKE_ART + "' '" + out + "/missing' '" + out + "/missing/i.inc' '" +
                            out + "/missing' 2>/dev/null";
    EXPECT_NE(std::system(bad.c_str()), 0);
    std::filesystem::remove_all(out);
}
#endif

}  // namespace
