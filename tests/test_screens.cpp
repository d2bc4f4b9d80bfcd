// The game's text screens on the headless back end: the record screen, the rising credits,
// and game over with the name entry. Each screen runs on a thread of its own, as the game's
// thread would run it, while the test reads the framebuffer and presses keys. Waits are
// checked with lower bounds and generous upper bounds only.
#include "game/play.h"
#include "game/records.h"
#include "game/screens.h"
#include "screen/drivers/headless.h"
#include "screen/screen_internal.h"
#include "tests/support/test_folder.h"
#include "tests/support/text_probe.h"
#include "screen/drivers/back_end.h"
#include "screen/key_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Frame = std::vector<uint32_t>;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }


// The whole framebuffer, read under the screen lock.
Frame frame() {
    Frame f;
    screen_lock();
    f.reserve(static_cast<size_t>(screen->width * screen->height));
    for (int32_t y = 0; y < screen->height; ++y)
        for (int32_t x = 0; x < screen->width; ++x)
            f.push_back(pixel_read(screen->row_table[y], x, screen->bytes_per_pixel));
    screen_unlock();
    return f;
}

// True when the pixels x0 to x1 - 1 of rows y0 to y1 - 1 on the screen are the picture's.
bool area_matches(const Frame& picture, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const Frame now = frame();
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x)
            if (now[static_cast<size_t>(y * 640 + x)] != picture[static_cast<size_t>(y * 640 + x)]) return false;
    return true;
}
bool rows_match(const Frame& picture, int32_t y0, int32_t y1) { return area_matches(picture, 0, y0, 640, y1); }

// True when text stands from (row, column) on, going on in column 1 of the next row after
// column 80 as printed text does.
bool shows_text(int32_t row, int32_t column, const std::string& text) {
    for (const char c : text) {
        if (column > 80) {
            ++row;
            column = 1;
        }
        if (!cell_shows(row, column++, static_cast<uint8_t>(c))) return false;
    }
    return true;
}

bool wait_until(const std::function<bool()>& condition, double timeout_ms = 10000) {
    const auto start = Clock::now();
    while (!condition()) {
        if (ms_since(start) > timeout_ms) return false;
        sleep_ms(5);
    }
    return true;
}

void post(const std::vector<int32_t>& codes) {
    screen_lock();
    for (const int32_t code : codes) key_post(code);
    screen_unlock();
}

// Presses the keys and presses them again when nothing has moved on after a second: keys
// that arrive while wait_key is still dropping the old ones are dropped with them.
bool press_until(const std::vector<int32_t>& codes, const std::function<bool()>& moved_on) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        post(codes);
        if (wait_until(moved_on, 1000)) return true;
    }
    return false;
}

// A screen function running as the game's thread runs it. Should a test fail half-way, the
// end presses Enter until the function returns, which ends every wait these screens make.
class GameThread {
public:
    explicit GameThread(std::function<void()> body)
        : thread_([this, body = std::move(body)] {
              body();
              done_ = true;
          }) {}
    ~GameThread() {
        while (!done_) {
            post({13});
            sleep_ms(50);
        }
        thread_.join();
    }
    bool done() const { return done_; }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Keys left in the ring, as the text key_read gives them.
std::vector<std::string> pending_keys() {
    std::vector<std::string> keys;
    for (std::string k; !(k = key_read()).empty();) keys.push_back(k);
    return keys;
}

std::string score_text(int32_t score) { return score < 0 ? std::to_string(score) : " " + std::to_string(score); }

// A line of the record screen as it must read from column 18.
std::string record_line(const std::string& label, const RecordEntry& e) {
    return label + e.name + "   | Score: " + score_text(e.score);
}

// A line of High.scr: name, comma, spaces to 14 bytes, sign and digits, CR LF.
std::string file_line(const RecordEntry& e) {
    std::string line = e.name + ",";
    if (line.size() < 14) line.resize(14, ' ');
    return line + score_text(e.score) + "\r\n";
}

RecordTable table(std::string name1, int32_t score1, std::string name2, int32_t score2) {
    RecordTable t;
    t.entries[0] = {std::move(name1), score1};
    t.entries[1] = {std::move(name2), score2};
    return t;
}

// Each test runs in a fresh folder holding copies of the four pictures, with a screen open.
class Screens : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.enter("pellix-screens", true));
        input_reset_for_tests();
        records = RecordTable{};
        ASSERT_EQ(screen_set_mode(17, 32, 0, 0, 0), 0);
        level_ = picture("Level.bmp");
        game_over_ = picture("GameOver.bmp");
        menu_ = picture("Menu.bmp");
        ASSERT_NE(level_, game_over_);
        ASSERT_NE(level_, menu_);
    }
    void TearDown() override {
        screen_set_mode(0, 0, 0, 0, 0);
        input_reset_for_tests();
        folder_.leave();
    }
    static Frame picture(const char* name) {
        screen_clear(static_cast<int32_t>(0xFFFF0000));
        EXPECT_EQ(bmp_load_to_screen(name), 0) << name;
        return frame();
    }

    TestFolder folder_;
    Frame level_, game_over_, menu_;
};

// ---------------------------------------------------------------- record screen

TEST_F(Screens, RecordScreenListsBothEntriesAndWaitsForANewKey) {
    const std::string long1(70, 'L');
    std::string long2;
    for (int i = 0; i < 100; ++i) long2 += static_cast<char>('a' + i % 26);
    const struct {
        const char* what;
        RecordTable t;
    } cases[] = {
        {"empty table", table("", 0, "", 0)},
        {"negative and largest scores", table("Ann", -5, "Bob Smith ", INT32_MAX)},
        {"smallest score, blanks in a name", table("a \tb", INT32_MIN, "x", 1)},
        {"long names wrap to the next row", table(long1, 12, long2, -3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        records = c.t;
        const std::string line1 = record_line("House Record! Name: ", c.t.entries[0]);
        const std::string line2 = record_line("Your Record! Name: ", c.t.entries[1]);
        bmp_load_to_screen("Menu.bmp");
        post({'p'});  // pending before the screen starts: dropped, not taken as the answer
        {
            GameThread run(show_record_screen);
            ASSERT_TRUE(wait_until([&] { return shows_text(14, 18, line2); })) << row_text(14);
            EXPECT_TRUE(shows_text(12, 18, line1)) << row_text(12);
            // The court picture lies under the text: rows 1 to 11 and the start of row 12.
            EXPECT_TRUE(rows_match(level_, 0, 11 * 16));
            EXPECT_TRUE(area_matches(level_, 0, 11 * 16, 17 * 8, 12 * 16));
            sleep_ms(200);
            EXPECT_FALSE(run.done()) << "the pending key ended the record screen";
            ASSERT_TRUE(press_until({'n'}, [&] { return run.done(); }));
        }
        // The key that ended the screen stays for the caller; the old one is gone.
        const auto left = pending_keys();
        ASSERT_FALSE(left.empty());
        for (const auto& k : left) EXPECT_EQ(k, "n");
    }
    // The wrapped case by rows, as a reader sees it.
    const std::string row13 = long1.substr(43) + "   | Score:  12";
    EXPECT_EQ(row_text(13).substr(0, row13.size()), row13);
    const std::string row15 = long2.substr(44) + "   | Score: -3";
    EXPECT_EQ(row_text(15).substr(0, row15.size()), row15);
}

// ---------------------------------------------------------------- credits

TEST_F(Screens, CreditsRiseOnePerSecondAndAKeyCutsThePausesShort) {
    bmp_load_to_screen("Menu.bmp");
    const std::string credits = std::string(36, ' ') + "Credits:";
    const std::string lines[] = {
        std::string(23, ' ') + "Main Programmer: Dorik(Velmorquin3)",
        std::string(28, ' ') + "Graphics: Dorik(Velmorquin3)",
        std::string(28, ' ') + "Debuging: Dorik(Velmorquin3)",
        std::string(22, ' ') + "Test Play: Dorik(Velmorquin3) & Saltreed",
    };
    const auto start = Clock::now();
    Clock::time_point pressed;
    {
        GameThread run(show_credits);
        // The first line lands on row 24 of a black screen and climbs a row after a second.
        ASSERT_TRUE(wait_until([&] { return row_text(24) == credits; })) << row_text(24);
        ASSERT_TRUE(wait_until([&] { return row_text(23) == credits; })) << row_text(23);
        EXPECT_GE(ms_since(start), 1000);
        EXPECT_EQ(row_text(24), "");
        EXPECT_FALSE(run.done());
        pressed = Clock::now();
        post({'k'});
        // Fourteen pauses are left; with the key pending none of them waits.
        ASSERT_TRUE(wait_until([&] { return run.done(); }, 20000));
        EXPECT_LT(ms_since(pressed), 6000);
    }
    for (int32_t row = 1; row <= 25; ++row) {
        std::string want;
        if (row == 9) want = credits;
        if (row >= 11 && row <= 14) want = lines[row - 11];
        EXPECT_EQ(row_text(row), want) << "row " << row;
        if (want.empty()) {
            for (int32_t column = 1; column <= 80; ++column) ASSERT_TRUE(cell_black(row, column)) << row << "," << column;
        }
    }
    EXPECT_EQ(pending_keys(), std::vector<std::string>{"k"});
}

// ---------------------------------------------------------------- game over and the name

TEST_F(Screens, NamePromptOnTheCourtAfterTheGameOverPicture) {
    records = table("old", 50, "old", 50);
    play.points = 70;
    bmp_load_to_screen("Level.bmp");
    post({'p'});
    {
        GameThread run(record_entry);
        ASSERT_TRUE(wait_until([&] { return frame() == game_over_; }));
        sleep_ms(200);
        EXPECT_TRUE(frame() == game_over_) << "the game-over picture must stay until a new key";
        EXPECT_FALSE(run.done());
        ASSERT_TRUE(press_until({13}, [&] { return frame() != game_over_; }));
        // The prompt at row 12, column 18 with the block after it, on the court picture.
        ASSERT_TRUE(wait_until([&] { return shows_text(12, 18, "Name? \xDB"); })) << row_text(12);
        EXPECT_TRUE(rows_match(level_, 0, 11 * 16));
        // The Enter that left the game-over picture did not end the name.
        sleep_ms(200);
        EXPECT_FALSE(run.done());
        EXPECT_TRUE(shows_text(12, 18, "Name? \xDB"));
        post({'K', 'i', 'm'});
        ASSERT_TRUE(wait_until([&] { return shows_text(12, 18, "Name? Kim\xDB"); })) << row_text(12);
        post({13});
        // The record screen prints its rows one after the other: wait for the second.
        ASSERT_TRUE(wait_until([&] { return shows_text(14, 18, "Your Record! Name: Kim   | Score:  70"); }))
            << row_text(14);
        EXPECT_TRUE(shows_text(12, 18, "House Record! Name: Kim   | Score:  70")) << row_text(12);
        ASSERT_TRUE(press_until({'e'}, [&] { return run.done(); }));
    }
    const auto left = pending_keys();
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(left.front(), "e");
}

TEST_F(Screens, RecordEntryPutsTheNameIntoBeatenRecordsAndSavesEveryTime) {
    // keys: everything pressed on the game-over picture at once; the first key dismisses the
    // picture and is dropped, the rest are typed into the name.
    const struct {
        const char* what;
        RecordTable before;
        int32_t points;
        std::vector<int32_t> keys;
        RecordTable after;
    } cases[] = {
        {"Enter dismisses, the keys after it are the name", table("one", 10, "two", 5), 11,
         {13, 'A', 'n', 'n', 13}, table("Ann", 11, "Ann", 11)},
        {"equal points keep a record", table("one", 10, "two", 5), 10, {'x', 'B', 'o', 'b', 13},
         table("one", 10, "Bob", 10)},
        {"beats only entry 2, which ends up above entry 1", table("one", 100, "two", 5), 50,
         {'q', ' ', ' ', 'S', 'm', ',', ' ', 'J', 13}, table("one", 100, "Sm", 50)},
        {"beats nothing: the file is written anyway", table("one", 10, "two", 10), 3, {key_close_request, 'Z', 13},
         table("one", 10, "two", 10)},
        {"a negative record falls to 0 points, an empty name", table("neg", -3, "zero", 0), 0, {13, 13},
         table("", 0, "zero", 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        records = c.before;
        play.points = c.points;
        write_file("High.scr", "stale\r\n");
        bmp_load_to_screen("Level.bmp");
        post({'p'});
        {
            GameThread run(record_entry);
            ASSERT_TRUE(wait_until([&] { return frame() == game_over_; }));
            sleep_ms(100);
            ASSERT_FALSE(run.done());
            ASSERT_TRUE(press_until(c.keys, [&] { return frame() != game_over_; }));
            const std::string line1 = record_line("House Record! Name: ", c.after.entries[0]);
            const std::string line2 = record_line("Your Record! Name: ", c.after.entries[1]);
            ASSERT_TRUE(wait_until([&] { return shows_text(14, 18, line2); })) << row_text(14);
            EXPECT_TRUE(shows_text(12, 18, line1)) << row_text(12);
            // By the time the record screen shows, the file holds the new table.
            EXPECT_EQ(read_file("High.scr"), file_line(c.after.entries[0]) + file_line(c.after.entries[1]));
            EXPECT_EQ(records, c.after);
            EXPECT_FALSE(run.done());
            ASSERT_TRUE(press_until({'e'}, [&] { return run.done(); }));
        }
        const auto left = pending_keys();
        ASSERT_FALSE(left.empty());
        for (const auto& k : left) EXPECT_EQ(k, "e");
    }
}

}  // namespace
