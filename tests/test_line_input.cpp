// Line input on the headless back end: the prompt, the echo and cursor block, Backspace,
// ignored keys, wrapping and scrolling of the echo, and the full editor that makes the line
// go on in a further piece. Every key costs key_get's 20 ms, so typed lines stay short
// except in the one test of the full editor.
#include "screen/drivers/headless.h"
#include "screen/screen_internal.h"
#include "tests/support/text_probe.h"
#include "screen/drivers/back_end.h"
#include "screen/key_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint8_t block = 219;
constexpr int32_t bs = 8, tab = 9, lf = 10, enter = 13, esc = 27;

// Puts codes into the key ring as the display thread would; at most 15 stay pending.
void post(const std::vector<int32_t>& codes) {
    screen_lock();
    for (int32_t code : codes) key_post(code);
    screen_unlock();
}

// Polls until `shown` holds, for at most 5 s; a busy machine only makes it take longer.
bool eventually(const std::function<bool()>& shown) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        if (shown()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return shown();
}

class LineInput : public ::testing::Test {
protected:
    void SetUp() override {
        input_reset_for_tests();
        ASSERT_EQ(screen_set_mode(17, 32, 0, 0, 0), 0);
        headless_sync();
    }
    void TearDown() override {
        if (typist.joinable()) {
            // A failed expectation must not leave the editor waiting for ever.
            post({enter});
            typist.join();
        }
        screen_set_mode(0, 0, 0, 0, 0);
        input_reset_for_tests();
    }

    // Runs line_input on another thread, so that the test can watch the screen between keys.
    void start(const char* prompt, int32_t add_question) {
        typist = std::thread([this, prompt, add_question] {
            typed = line_input(prompt, add_question, -1);
        });
    }
    std::string finish() {
        typist.join();
        return typed;
    }

    // The text of a 1-based row from a 1-based column on.
    static std::string from_column(int32_t row, int32_t column) {
        const std::string text = row_text(row);
        return text.size() >= static_cast<size_t>(column) ? text.substr(column - 1) : std::string();
    }
    static int32_t cursor_row() { return screen->cursor_row + 1; }
    static int32_t cursor_column() { return screen->cursor_column + 1; }

    std::thread typist;
    std::string typed;
};

TEST_F(LineInput, PromptQuestionMarkAndBlockThenEnterAtOnce) {
    const struct {
        const char* prompt;
        int32_t add_question;
        const char* shown;
        int32_t block_column;
    } cases[] = {
        {"Name", -1, "Name? ", 24},
        {"Name", 0, "Name", 22},
        {"", 1, "? ", 20},
        {"", 0, "", 18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.prompt) + (c.add_question ? " with ?" : ""));
        screen_clear(1);
        text_locate(12, 18, -1);
        start(c.prompt, c.add_question);
        ASSERT_TRUE(eventually([&] { return cell_shows(12, c.block_column, block); }));
        EXPECT_EQ(from_column(12, 18), std::string(c.shown) + "\xDB");

        post({enter});
        EXPECT_EQ(finish(), "");
        // The block's cell turns black and the cursor starts the next row.
        EXPECT_TRUE(cell_black(12, c.block_column));
        std::string left = c.shown;
        while (!left.empty() && left.back() == ' ') left.pop_back();  // row_text drops trailing blanks
        EXPECT_EQ(from_column(12, 18), left);
        EXPECT_EQ(cursor_row(), 13);
        EXPECT_EQ(cursor_column(), 1);
    }
}

TEST_F(LineInput, FirstCharacterReplacesTheBlockAndBackspaceTakesItBack) {
    text_locate(12, 18, -1);
    start("Name", -1);
    ASSERT_TRUE(eventually([] { return cell_shows(12, 24, block); }));
    post({'B', 'o', 'b'});
    ASSERT_TRUE(eventually([] { return cell_shows(12, 27, block); }));
    EXPECT_EQ(from_column(12, 18), "Name? Bob\xDB");

    // The block steps onto the second b and a blank covers the old block.
    post({bs});
    ASSERT_TRUE(eventually([] { return cell_shows(12, 26, block); }));
    EXPECT_TRUE(cell_black(12, 27));
    EXPECT_EQ(from_column(12, 18), "Name? Bo\xDB");

    post({'x', enter});
    EXPECT_EQ(finish(), "Box");
    EXPECT_EQ(from_column(12, 18), "Name? Box");
    EXPECT_TRUE(cell_black(12, 27));
    EXPECT_EQ(cursor_row(), 13);
    EXPECT_EQ(cursor_column(), 1);
}

TEST_F(LineInput, KeysAndWhatTheLineAndScreenShow) {
    // Keys pending when line_input starts are taken as if typed then. Each case starts at
    // row 12, column 18 after the prompt "Name? ", so the echo begins in column 24.
    const struct {
        const char* what;
        std::vector<int32_t> keys;
        std::string line;
        std::string shown;  // row 12 from column 24 once Enter is taken
        int32_t end_row;
    } cases[] = {
        {"comma is kept", {'S', 'm', 'i', 't', 'h', ',', ' ', 'J', enter}, "Smith, J", "Smith, J", 13},
        {"Backspace on nothing", {bs, bs, 'A', 'l', enter}, "Al", "Al", 13},
        {"Backspace to nothing and beyond", {'A', bs, bs, 'B', enter}, "B", "B", 13},
        // Extended keys, the close request and the bell are taken and lost.
        {"ignored codes", {'a', 256, 'b', 7, 257, 266, 276, 'c', enter}, "abc", "abc", 13},
        {"Escape is a character", {'a', esc, 'b', enter}, "a\x1b" "b", "a\x1b" "b", 13},
        // A tab jumps from column 25 to 33 over black cells.
        {"tab", {'a', tab, 'b', enter}, "a\tb", "a" + std::string(8, ' ') + "b", 13},
        // Backspace after a tab goes back one cell only: b lands in column 32.
        {"Backspace after a tab", {'a', tab, bs, 'b', enter}, "ab", "a" + std::string(7, ' ') + "b", 13},
        // A typed line feed moves the echo to the next row and stays in the line; it paints
        // nothing, so the block it left behind stays where it was.
        {"line feed", {'a', lf, 'b', enter}, "a\nb", "a\xDB", 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        screen_clear(1);
        text_locate(12, 18, -1);
        post(c.keys);
        EXPECT_EQ(line_input("Name", -1, -1), c.line);
        EXPECT_EQ(from_column(12, 18), "Name? " + c.shown);
        EXPECT_EQ(cursor_row(), c.end_row);
        EXPECT_EQ(cursor_column(), 1);
        // Nothing else is drawn: no block left on any other row.
        for (int32_t row = 1; row <= 25; ++row) {
            if (row == 12) continue;
            EXPECT_EQ(row_text(row).find('\xDB'), std::string::npos) << "block left on row " << row;
        }
    }
    // The line feed case put the b in column 1 of row 13.
    EXPECT_EQ(row_text(13), "b");
}

TEST_F(LineInput, EchoWrapsAtColumnEightyAndBackspaceReturnsToIt) {
    text_locate(12, 75, -1);
    start("", 0);
    post({'a', 'b', 'c', 'd', 'e', 'f'});
    ASSERT_TRUE(eventually([] { return cell_shows(13, 1, block); }));
    EXPECT_EQ(from_column(12, 75), "abcdef");

    post({bs});
    ASSERT_TRUE(eventually([] { return cell_shows(12, 80, block); }));
    EXPECT_TRUE(cell_black(13, 1));

    post({'F', 'g', enter});
    EXPECT_EQ(finish(), "abcdeFg");
    EXPECT_EQ(from_column(12, 75), "abcdeF");
    EXPECT_EQ(row_text(13), "g");
    EXPECT_EQ(cursor_row(), 14);
    EXPECT_EQ(cursor_column(), 1);
}

TEST_F(LineInput, EchoOnTheLastRowScrollsTheScreen) {
    text_locate(1, 1, -1);
    text_print_string(0, "top", Separator::None);
    text_locate(25, 77, -1);
    start("", 0);
    post({'w', 'x', 'y', 'z'});
    // The wrap after column 80 scrolls everything up a row; the block is on row 25.
    ASSERT_TRUE(eventually([] { return cell_shows(25, 1, block); }));
    EXPECT_EQ(from_column(24, 77), "wxyz");
    EXPECT_EQ(row_text(1), "");

    // Backspace from column 1 of row 25 goes back to column 80 of row 24.
    post({bs});
    ASSERT_TRUE(eventually([] { return cell_shows(24, 80, block); }));
    EXPECT_TRUE(cell_black(25, 1));

    // Enter's line break on row 25 scrolls once more.
    post({'Z', enter});
    EXPECT_EQ(finish(), "wxyZ");
    EXPECT_EQ(from_column(23, 77), "wxyZ");
    EXPECT_EQ(row_text(24), "");
    EXPECT_EQ(cursor_row(), 25);
    EXPECT_EQ(cursor_column(), 1);
}

TEST_F(LineInput, FullEditorTakesOnlyBackspaceAndEnter) {
    // The rule is the same for any buffer size; a 4-byte buffer holds three characters.
    // The editor runs on its own thread so that an Enter it wrongly ignored shows up as a
    // failure, not as a test that never ends.
    const auto edit = [](const std::vector<int32_t>& keys) {
        char buffer[4];
        std::memset(buffer, 'U', sizeof buffer);
        std::atomic<bool> done{false};
        std::thread editor([&] {
            line_edit(buffer, sizeof buffer);
            done = true;
        });
        post(keys);
        const bool ended = eventually([&] { return done.load(); });
        if (!ended) post({bs, enter});
        editor.join();
        EXPECT_TRUE(ended) << "Enter did not end the editor";
        return std::string(buffer, strnlen(buffer, sizeof buffer));
    };

    text_locate(5, 1, -1);
    // Enter on the full editor stores no carriage return and writes nothing: the block stays
    // after the third character and the cursor stands on it.
    EXPECT_EQ(edit({'a', 'b', 'c', 'd', bs, 'e', 'f', tab, lf, enter}), "abe");
    EXPECT_EQ(row_text(5), "abe\xDB");
    EXPECT_EQ(cursor_row(), 5);
    EXPECT_EQ(cursor_column(), 4);

    // Below the limit Enter is stored as a carriage return and ends the row.
    screen_clear(1);
    EXPECT_EQ(edit({'a', 'b', enter}), "ab\r");
    EXPECT_EQ(row_text(1), "ab");
    EXPECT_EQ(cursor_row(), 2);
    EXPECT_EQ(cursor_column(), 1);
}

TEST_F(LineInput, LineOfMoreThanOneFullEditorIsJoined) {
    // 1023 characters fill the editor; the line goes on in a second piece. Keys are fed in
    // batches whenever the ring is empty, so each costs only key_get's own 20 ms.
    std::string first;
    for (int i = 0; i < 1023; ++i) first += static_cast<char>('a' + i % 26);
    std::vector<int32_t> keys(first.begin(), first.end());
    // Full: X is ignored, Backspace still works, Z is ignored after the refill with Y.
    for (int32_t code : {int32_t{'X'}, bs, int32_t{'Y'}, int32_t{'Z'}, enter, int32_t{'q'}, int32_t{'r'}, enter})
        keys.push_back(code);

    std::atomic<bool> fed{false};
    std::thread feeder([&] {
        size_t next = 0;
        while (next < keys.size()) {
            screen_lock();
            if (!key_hit()) {
                for (int n = 0; n < 15 && next < keys.size(); ++n) key_post(keys[next++]);
            }
            screen_unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        fed = true;
    });
    text_locate(1, 1, -1);
    const std::string line = line_input("", 0, -1);
    feeder.join();
    ASSERT_TRUE(fed);

    const std::string expected = first.substr(0, 1022) + "Yqr";
    EXPECT_EQ(line.size(), expected.size());
    EXPECT_EQ(line, expected);
    // 1023 cells are 12 full rows and 63 cells of row 13. The first piece ended without a
    // blank or a line break, so the second went on in column 64 of the same row.
    EXPECT_EQ(row_text(12), first.substr(11 * 80, 80));
    EXPECT_EQ(row_text(13), first.substr(12 * 80, 62) + "Yqr");
    EXPECT_EQ(row_text(14), "");
    EXPECT_EQ(cursor_row(), 14);
    EXPECT_EQ(cursor_column(), 1);
}

}  // namespace
