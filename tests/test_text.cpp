// Text on the graphics screen: composition, the cursor and its deferred wrap, line breaks,
// tabs, scrolling, clearing and the dirty rows that text marks.
#include "screen/drivers/headless.h"
#include "screen/screen_internal.h"
#include "tests/support/text_probe.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class Text : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(screen_set_mode(17, 32, 0, 0, 0), 0);
        headless_sync();
    }
    void TearDown() override { screen_set_mode(0, 0, 0, 0, 0); }
    static int32_t row() { return screen->cursor_row + 1; }
    static int32_t column() { return screen->cursor_column + 1; }
    // Rows presented by the next tick: the rows that were marked dirty. Every row of the
    // screen gets a colour of its own first, so that every marked row changes and is shown.
    static uint64_t rows_marked_by(void (*draw)()) {
        screen_lock();
        for (int32_t y = 0; y < 400; ++y)
            for (int32_t x = 0; x < 640; ++x) pixel_write(screen->row_table[y], x, static_cast<uint32_t>(y + 1), 4);
        screen_mark_all_dirty();
        screen_unlock();
        headless_sync();
        const uint64_t before = headless_rows_presented();
        draw();
        headless_sync();
        return headless_rows_presented() - before;
    }
    static void fill_screen(uint32_t colour) {
        screen_lock();
        for (int32_t y = 0; y < 400; ++y)
            for (int32_t x = 0; x < 640; ++x) pixel_write(screen->row_table[y], x, colour, 4);
        screen_mark_all_dirty();
        screen_unlock();
    }
};

TEST(Compose, ItemsAndSeparators) {
    const struct {
        std::string got, want;
    } cases[] = {
        {text_compose_int(0, Separator::None), " 0"},
        {text_compose_int(42, Separator::None), " 42"},
        {text_compose_int(-7, Separator::None), "-7"},
        {text_compose_int(-2147483647 - 1, Separator::None), "-2147483648"},
        {text_compose_int(7, Separator::Newline), " 7\n"},
        {text_compose_int(7, Separator::Pad), " 7            "},
        {text_compose_int(-2147483647 - 1, Separator::Pad), "-2147483648   "},
        {text_compose_string("", Separator::None), ""},
        {text_compose_string("", Separator::Newline), "\n"},
        {text_compose_string("", Separator::Pad), std::string(14, ' ')},
        {text_compose_string("Ann,", Separator::Pad), "Ann,          "},
        {text_compose_string("Fifteen chars!!", Separator::Pad), "Fifteen chars!!"},
        {text_compose_string("x", static_cast<Separator>(3)), "x\n"},  // Newline wins over Pad
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST_F(Text, StatusLine) {
    text_locate(1, 1, -1);
    text_print_string(0, "Points:", Separator::None);
    text_print_int(0, 0, Separator::None);
    text_print_string(0, " Lives:", Separator::None);
    text_print_int(0, 3, Separator::Newline);
    EXPECT_EQ(row_text(1), "Points: 0 Lives: 3");
    EXPECT_EQ(row(), 2);
    EXPECT_EQ(column(), 1);
    text_print_int(0, -7, Separator::None);
    EXPECT_EQ(row_text(2), "-7");
}

TEST_F(Text, FullRowDefersItsWrap) {
    const std::string eighty(80, 'W');
    text_write(eighty.c_str());
    EXPECT_EQ(row(), 1);
    EXPECT_EQ(column(), 81);
    text_write("x");
    EXPECT_EQ(row_text(1), eighty);
    EXPECT_EQ(row_text(2), "x");
    screen_clear(1);
    // A line break after a full row wraps first, then breaks: one empty row in between.
    text_write((eighty + "\nnext").c_str());
    EXPECT_EQ(row_text(2), "");
    EXPECT_EQ(row_text(3), "next");
}

TEST_F(Text, CarriageReturnAndCrLfGiveTheSamePicture) {
    for (const char* text : {"a\rb", "a\r\nb", "a\nb"}) {
        screen_clear(1);
        text_write(text);
        EXPECT_EQ(row_text(1), "a") << text;
        EXPECT_EQ(row_text(2), "b") << text;
        EXPECT_EQ(row(), 2);
        EXPECT_EQ(column(), 2);
    }
    screen_clear(1);
    text_write("a\r\r\nb");  // CR alone breaks; CR LF is one more break
    EXPECT_EQ(row_text(3), "b");
}

TEST_F(Text, TabsPaintBackgroundUpToTheNextStop) {
    const struct {
        int32_t from, to;
    } cases[] = {{1, 9}, {9, 17}, {8, 9}, {73, 81}, {78, 81}};
    for (const auto& c : cases) {
        fill_screen(0x00336699);
        text_locate(5, c.from, -1);
        text_write("\t");
        EXPECT_EQ(column(), c.to) << c.from;
        EXPECT_EQ(row(), 5);
        for (int32_t col = c.from; col < c.to; ++col) EXPECT_TRUE(cell_black(5, col)) << col;
        if (c.to <= 80) {
            EXPECT_EQ(pixel_at((c.to - 1) * 8, 4 * 16), 0x00336699u);
        }
        if (c.from > 1) {
            EXPECT_EQ(pixel_at((c.from - 2) * 8, 4 * 16), 0x00336699u);
        }
    }
}

TEST_F(Text, LineBreakOnTheLastRowScrollsEverything) {
    fill_screen(0x00112233);
    text_locate(25, 1, -1);
    text_write("bottom");
    text_write("\n");
    EXPECT_EQ(row(), 25);
    EXPECT_EQ(column(), 1);
    EXPECT_EQ(row_text(24).substr(0, 7), "bottom?");  // the rest of the row is the old picture
    for (int32_t y : {0, 200, 367}) EXPECT_EQ(pixel_at(3, y), 0x00112233u) << y;
    for (int32_t y : {384, 391, 399})
        for (int32_t x : {3, 320, 639}) EXPECT_EQ(pixel_at(x, y), 0u) << x << ", " << y;
}

TEST_F(Text, CreditsClimbOneRowPerLineBreak) {
    text_locate(24, 1, -1);
    text_print_string(0, "Credits:", Separator::Newline);
    EXPECT_EQ(row_text(24), "Credits:");
    EXPECT_EQ(row(), 25);
    for (int32_t up = 1; up <= 3; ++up) {
        text_print_newline(0);
        EXPECT_EQ(row_text(24 - up), "Credits:");
        EXPECT_EQ(row_text(25 - up), "");
    }
}

TEST_F(Text, LocateBeyondTheGrid) {
    text_locate(3, 100, -1);
    text_write("w");  // a column past the last wraps to column 1 of the next row
    EXPECT_EQ(row_text(4), "w");
    text_locate(40, 7, -1);
    text_write("z");  // a row past the last scrolls once and goes on on the last row
    EXPECT_EQ(row_text(25), "      z");
    EXPECT_EQ(row_text(3), "w");
}

TEST_F(Text, LocateZeroKeepsThatCoordinate) {
    text_locate(12, 18, -1);
    text_locate(0, 5, -1);
    EXPECT_EQ(row(), 12);
    EXPECT_EQ(column(), 5);
    text_locate(3, 0, -1);
    EXPECT_EQ(row(), 3);
    EXPECT_EQ(column(), 5);
    text_locate(-4, -4, -1);
    EXPECT_EQ(row(), 3);
    EXPECT_EQ(column(), 5);
}

TEST_F(Text, ControlBytesAndHighBytesAreGlyphs) {
    text_write("\x07\x08\x1B\xDB\x82");
    EXPECT_EQ(column(), 6);
    EXPECT_TRUE(cell_shows(1, 1, 6));  // the bell shows the spade of 6
    EXPECT_TRUE(cell_shows(1, 2, 8));
    EXPECT_TRUE(cell_shows(1, 3, 27));
    EXPECT_TRUE(cell_shows(1, 5, 0x82));
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 24; x < 32; ++x) EXPECT_EQ(pixel_at(x, y), 0xFFFFFFu);
}

TEST_F(Text, ClearBlackensTheScreenAndHomesTheCursor) {
    for (int32_t area : {1, 0}) {
        fill_screen(0x00ABCDEF);
        text_locate(20, 40, -1);
        text_write("left behind");
        screen_clear(area);
        EXPECT_EQ(row(), 1);
        EXPECT_EQ(column(), 1);
        bool black = true;
        for (int32_t y = 0; y < 400; y += 7)
            for (int32_t x = 0; x < 640; x += 3) black = black && pixel_at(x, y) == 0;
        EXPECT_TRUE(black) << area;
    }
}

TEST_F(Text, EmptyStringChangesNothing) {
    text_locate(4, 9, -1);
    EXPECT_EQ(rows_marked_by([] { text_print_string(0, "", Separator::None); }), 0u);
    EXPECT_EQ(row(), 4);
    EXPECT_EQ(column(), 9);
}

TEST_F(Text, MarksOnlyThePaintedRows) {
    EXPECT_EQ(rows_marked_by([] {
                  text_locate(3, 1, -1);
                  text_write("one");
              }),
              16u);
    // Rows 5 and 7 painted; row 6 only passed by a line break.
    EXPECT_EQ(rows_marked_by([] {
                  text_locate(5, 1, -1);
                  text_write("a\n\nb");
              }),
              32u);
    EXPECT_EQ(rows_marked_by([] {
                  text_locate(25, 1, -1);
                  text_write("\n");
              }),
              400u);
    EXPECT_EQ(rows_marked_by([] { screen_clear(1); }), 400u);
}

}  // namespace
