// The record screen, the credits and a whole game up to the name entry and the record file,
// played on the real program through its window.
#include "tests/e2e/harness.h"

#include "screen/screen.h"

#include <X11/keysym.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <thread>

#include <sys/stat.h>

namespace {

using namespace e2e;
using Clock = std::chrono::steady_clock;


// Points on the menu's bands, well inside them.
constexpr int32_t band_x = 320;
constexpr int32_t play_band_y = 186;
constexpr int32_t records_band_y = 218;
constexpr int32_t credits_band_y = 245;

// A server, the game on it, and its window once it has its title, with the input focus.
struct Running : Session {
    explicit Running(GameOptions options = {}) : Session(std::move(options)) {
        // The menu reads the mouse only while the window has the focus.
        if (window != 0 && !server.ensure_focus(window)) ADD_FAILURE() << "the window did not get the focus";
    }
    testing::AssertionResult shows(const Picture& expected, milliseconds timeout = picture_timeout) {
        return server.wait_for_picture(window, expected, timeout, game.folder());
    }
};

// A screenshot of the window for the documentation, taken once it shows what was checked.
void save_shot(Running& r, const std::string& name) {
    if (std::optional<Picture> shot = r.server.screenshot(r.window)) save_for_docs(name, *shot);
}

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// One line of the record file: the name and a comma filled with blanks to 14 bytes, the
// sign (blank or minus), the digits, CR LF.
std::string record_file_line(const std::string& name, int32_t score) {
    std::string line = name + ",";
    if (line.size() < 14) line.append(14 - line.size(), ' ');
    const long long magnitude = score < 0 ? -static_cast<long long>(score) : score;
    return line + (score < 0 ? "-" : " ") + std::to_string(magnitude) + "\r\n";
}

// ---------------------------------------------------------------- expected pictures

Picture menu_picture() { return expected_bmp("Menu.bmp"); }

void draw_record(int32_t row, const char* label, const std::string& name, int32_t score) {
    text_locate(row, 18, -1);
    text_print_string(0, label, Separator::None);
    text_print_string(0, name.c_str(), Separator::None);
    text_print_string(0, "   | Score: ", Separator::None);
    text_print_int(0, score, Separator::Newline);
}

Picture record_picture(const std::string& house_name, int32_t house_score,
                       const std::string& your_name, int32_t your_score) {
    return expected_picture([&] {
        bmp_load_to_screen(asset_path("Level.bmp").c_str());
        draw_record(12, "House Record! Name: ", house_name, house_score);
        draw_record(14, "Your Record! Name: ", your_name, your_score);
    });
}

// The court with the name prompt: "Name? ", the typed echo, the cursor block (code 219) and
// `blanks_after` black cells behind it, which Backspace leaves where the block stood.
Picture name_picture(const std::string& echo, int blanks_after = 0) {
    return expected_picture([&] {
        bmp_load_to_screen(asset_path("Level.bmp").c_str());
        text_locate(12, 18, -1);
        const std::string text = "Name? " + echo + "\xDB" + std::string(blanks_after, ' ');
        text_write(text.c_str());
    });
}

// The court at the start of a life: the ball at (292, 96) and the status line.
Picture life_start_picture(int32_t lives) {
    return expected_picture([&] {
        std::vector<uint8_t> sprite(4 + 46 * 46 * 4);
        const ImageBuffer ball{sprite.data(), sprite.size()};
        bmp_load_to_screen(asset_path("Ball.bmp").c_str());
        if (image_capture(0, 0, 45, 45, ball) != 0) ADD_FAILURE() << "cannot cut the ball out";
        bmp_load_to_screen(asset_path("Level.bmp").c_str());
        image_draw(292, 96, ball, DrawMode::Transparent);
        text_locate(1, 1, -1);
        text_print_string(0, "Points:", Separator::None);
        text_print_int(0, 0, Separator::None);
        text_print_string(0, " Lives:", Separator::None);
        text_print_int(0, lives, Separator::Newline);
    });
}

const char* const credit_lines[] = {
    "                       Main Programmer: Dorik(Velmorquin3)",
    "                            Graphics: Dorik(Velmorquin3)",
    "                            Debuging: Dorik(Velmorquin3)",
    "                      Test Play: Dorik(Velmorquin3) & Saltreed",
};
const char* const credits_heading = "                                    Credits:";

// The first moments of the credits: the heading on the bottom row but one, then one row up.
std::vector<Picture> credits_start_pictures() {
    std::vector<Picture> pictures;
    for (int32_t row : {24, 23}) {
        pictures.push_back(expected_picture([&] {
            screen_clear(static_cast<int32_t>(0xFFFF0000));
            text_locate(row, 1, -1);
            text_print_string(0, credits_heading, Separator::Newline);
        }));
    }
    return pictures;
}

// Where the credits end after climbing: each line placed straight at its final row, on a
// black screen, so the scrolling the game relies on is checked against direct placement.
Picture credits_final_picture() {
    return expected_picture([&] {
        screen_clear(static_cast<int32_t>(0xFFFF0000));
        text_locate(9, 1, -1);
        text_print_string(0, credits_heading, Separator::None);
        for (int32_t i = 0; i < 4; ++i) {
            text_locate(11 + i, 1, -1);
            text_print_string(0, credit_lines[i], Separator::None);
        }
    });
}

// ---------------------------------------------------------------- looking at the window

// Whether a and b agree inside every one of the rectangles.
bool same_in(const Picture& a, const Picture& b, std::initializer_list<Rect> areas) {
    if (a.width != b.width || a.height != b.height) return false;
    for (const Rect& r : areas)
        for (int32_t y = r.y; y < r.y + r.height; ++y)
            for (int32_t x = r.x; x < r.x + r.width; ++x)
                if (a.at(x, y) != b.at(x, y)) return false;
    return true;
}

// Polls screenshots until `done` holds for one; the last screenshot (or nullopt) otherwise.
template <typename Done>
std::pair<bool, std::optional<Picture>> poll_window(Xvfb& server, WindowId w, milliseconds timeout,
                                                    Done done) {
    const auto deadline = Clock::now() + timeout;
    std::optional<Picture> last;
    for (;;) {
        if (std::optional<Picture> shot = server.screenshot(w)) {
            if (done(*shot)) return {true, std::move(shot)};
            last = std::move(shot);
        }
        if (Clock::now() >= deadline) return {false, std::move(last)};
        std::this_thread::sleep_for(milliseconds(20));
    }
}

// Does `act` and waits for the window to show `expected`; does it again (up to `tries`
// times) when the picture does not come. A key pressed in the instant between a screen being
// drawn and the game's wait for a key is dropped by that wait, so one try may be lost.
testing::AssertionResult act_until(Running& r, const std::function<void()>& act,
                                   const Picture& expected, int tries = 3,
                                   milliseconds per_try = milliseconds(3000)) {
    for (int i = 1; i < tries; ++i) {
        act();
        if (r.server.wait_for_picture(r.window, expected, per_try)) return testing::AssertionSuccess();
    }
    act();
    return r.shows(expected, per_try);
}

// The status line (row 1) and the ball's box at its start place.
constexpr Rect status_row{0, 0, 640, 16};
constexpr Rect start_box{292, 96, 46, 46};

// Plays a game without kicks: starts it from the menu, presses a key at each of the three
// life starts and waits for the game-over picture.
testing::AssertionResult play_without_kicks(Running& r) {
    r.server.move_pointer(r.window, band_x, play_band_y);
    r.server.button_down(1);
    // The first life's start is known exactly; the later ones also show the ball left
    // behind where the previous one sank, so only the status row and the start box count.
    const bool first_up = r.server.wait_for_picture(r.window, life_start_picture(3), picture_timeout);
    r.server.button_up(1);
    // Away from the court, so that no kick can ever happen.
    r.server.move_pointer(r.window, 5, 5);
    if (!first_up) return r.shows(life_start_picture(3), milliseconds(0)) << " (start of the game)";
    for (int32_t lives = 3; lives >= 1; --lives) {
        const Picture start = life_start_picture(lives);
        auto waiting = [&](const Picture& p) { return same_in(p, start, {status_row, start_box}); };
        if (!poll_window(r.server, r.window, milliseconds(15000), waiting).first)
            return testing::AssertionFailure() << "no start of the life with " << lives << " lives";
        // The ball leaves its start box within a few frames of the key.
        bool moving = false;
        for (int attempt = 0; attempt < 3 && !moving; ++attempt) {
            r.server.key(XK_space);
            moving = poll_window(r.server, r.window, milliseconds(3000), [&](const Picture& p) {
                         return !same_in(p, start, {start_box});
                     }).first;
        }
        if (!moving) return testing::AssertionFailure() << "the life with " << lives << " lives never started";
    }
    // Each life lasts 231 frames of 10 ms.
    testing::AssertionResult over = r.shows(expected_bmp("GameOver.bmp"), milliseconds(15000));
    if (!over) return over << " (the game-over picture)";
    return testing::AssertionSuccess();
}

// ---------------------------------------------------------------- the record screen

TEST(RecordScreen, TheRecordBandListsBothRecordsOnTheCourtAndAKeyReturnsToTheMenu) {
    const std::string long_name(66, 'L');
    struct Case {
        const char* what;
        std::optional<std::string> file;
        std::string house_name;
        int32_t house_score;
        std::string your_name;
        int32_t your_score;
        const char* docs_name;
    };
    const Case cases[] = {
        {"a saved file", record_file_line("Ann", 7) + record_file_line("Bob Jr ", 123), "Ann", 7,
         "Bob Jr ", 123, "records"},
        {"no record file", std::nullopt, "", 0, "", 0, nullptr},
        // Quotes keep the comma and drop what follows the closing quote; LF-only line ends,
        // a blank line and blanks before a field are skipped.
        {"a hand-edited file", std::string("\"Smith, J\" Jr,  -12\n\n   Zed,-2147483648\n"),
         "Smith, J", -12, "Zed", INT32_MIN, nullptr},
        // A first record that runs past column 80 goes on in row 13.
        {"a long name", record_file_line(long_name, 5) + record_file_line("Al", -1), long_name, 5,
         "Al", -1, nullptr},
    };
    const Picture menu = menu_picture();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GameOptions options;
        if (c.file) options.high_scores = bytes_of(*c.file);
        Running r(options);
        ASSERT_NE(r.window, 0u);
        ASSERT_TRUE(r.shows(menu));
        const Picture records = record_picture(c.house_name, c.house_score, c.your_name, c.your_score);
        r.server.move_pointer(r.window, band_x, records_band_y);
        r.server.button_down(1);
        const testing::AssertionResult shown = r.shows(records);
        // Released before the key: a button held over the band shows the screen again.
        r.server.button_up(1);
        ASSERT_TRUE(shown);
        if (c.docs_name) save_shot(r, c.docs_name);
        // It stays until a key comes.
        std::this_thread::sleep_for(milliseconds(300));
        ASSERT_TRUE(r.shows(records, milliseconds(0)));
        EXPECT_TRUE(act_until(r, [&] { r.server.key(XK_space); }, menu));
        EXPECT_TRUE(r.game.running());
        // Looking at the records does not write them.
        EXPECT_EQ(r.game.read_file("High.scr"), options.high_scores);
    }
}

// ---------------------------------------------------------------- the credits

// The menu draws Menu.bmp on every pass, over whatever the credits leave. Without the file
// the last picture stays, which lets the final credits screen be seen; putting the file back
// (whole, by renaming) brings the menu back.
void hide_menu_picture(const Running& r) {
    std::filesystem::remove(r.game.folder() + "/Menu.bmp");
}
void restore_menu_picture(const Running& r) {
    const std::string spare = r.game.folder() + "/Menu.bmp.new";
    std::filesystem::copy_file(asset_path("Menu.bmp"), spare);
    std::filesystem::rename(spare, r.game.folder() + "/Menu.bmp");
}

// Starts the credits from the menu; true once their first lines show.
testing::AssertionResult start_credits(Running& r) {
    const std::vector<Picture> starts = credits_start_pictures();
    r.server.move_pointer(r.window, band_x, credits_band_y);
    r.server.button_down(1);
    const bool started = poll_window(r.server, r.window, milliseconds(5000), [&](const Picture& p) {
                             return p == starts[0] || p == starts[1];
                         }).first;
    r.server.button_up(1);
    if (!started) return r.shows(starts[0], milliseconds(0)) << " (start of the credits)";
    return testing::AssertionSuccess();
}

TEST(Credits, AnEscapeCutsTheClimbShortLeavesTheFinalLinesAndTheMenuTakesTheKey) {
    const Picture menu = menu_picture();
    const Picture final_credits = credits_final_picture();
    Running r;
    ASSERT_NE(r.window, 0u);
    ASSERT_TRUE(r.shows(menu));
    hide_menu_picture(r);
    ASSERT_TRUE(start_credits(r));
    const auto key_time = Clock::now();
    r.server.key(XK_Escape);
    // Without the key the climb lasts 15 more seconds; with it every remaining pause ends at once.
    ASSERT_TRUE(r.shows(final_credits, milliseconds(10000)));
    const long long climb_ms = elapsed_ms(key_time);
    std::printf("[e2e] final credits %lld ms after the key\n", climb_ms);
    save_shot(r, "credits");
    // The menu's first key read took the Escape and dropped it: the picture stays, the
    // program runs on, and the menu comes back with its picture.
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_TRUE(r.shows(final_credits, milliseconds(0)));
    EXPECT_TRUE(r.game.running());
    restore_menu_picture(r);
    EXPECT_TRUE(r.shows(menu));
    EXPECT_TRUE(r.game.running());
}

TEST(Credits, TheCloseButtonDuringTheCreditsEndsTheProgramWithStatusZero) {
    Running r;
    ASSERT_NE(r.window, 0u);
    ASSERT_TRUE(r.shows(menu_picture()));
    ASSERT_TRUE(start_credits(r));
    const auto start = Clock::now();
    r.server.send_close_request(r.window);
    const std::optional<ExitStatus> status = r.game.wait_exit(milliseconds(10000));
    ASSERT_TRUE(status) << "still running " << elapsed_ms(start) << " ms after the close request";
    EXPECT_TRUE(status->exited && status->code == 0) << status->describe();
    EXPECT_EQ(r.game.stderr_text(), "");
}

// ---------------------------------------------------------------- a whole game

// A game of 0 points against a file whose second record is negative: the close button on
// the game-over picture only dismisses it, the typed name (with a Backspace) replaces the
// second record alone, and the file is rewritten in its format.
TEST(GameOver, CloseButtonOnGameOverThenATypedNameReplacesTheRecordItBeats) {
    GameOptions options;
    options.high_scores = bytes_of(record_file_line("Ann", 7) + record_file_line("Bob", -2));
    Running r(options);
    ASSERT_NE(r.window, 0u);
    ASSERT_TRUE(r.shows(menu_picture()));
    const auto game_start = Clock::now();
    ASSERT_TRUE(play_without_kicks(r));
    std::printf("[e2e] the game lasted %lld ms\n", elapsed_ms(game_start));
    save_shot(r, "gameover");

    ASSERT_TRUE(act_until(r, [&] { r.server.send_close_request(r.window); }, name_picture("")));
    EXPECT_TRUE(r.game.running());
    // The file is not touched before the name is in.
    EXPECT_EQ(r.game.read_file("High.scr"), options.high_scores);

    ASSERT_TRUE(r.server.type("Zoee\b"));
    const Picture typed = name_picture("Zoe", 1);
    ASSERT_TRUE(r.shows(typed));
    save_shot(r, "name");
    // A close request while the name is typed is ignored.
    r.server.send_close_request(r.window);
    ASSERT_TRUE(r.server.type("\n"));
    ASSERT_TRUE(r.shows(record_picture("Ann", 7, "Zoe", 0)));
    EXPECT_EQ(r.game.read_file("High.scr"),
              bytes_of(record_file_line("Ann", 7) + record_file_line("Zoe", 0)));
    EXPECT_TRUE(act_until(r, [&] { r.server.key(XK_space); }, menu_picture()));
    EXPECT_TRUE(r.game.running());
    EXPECT_EQ(r.game.stderr_text(), "");
}

// Enter on the game-over picture is taken there, so the prompt waits for a name; the typed
// line gives its first field as the name, which replaces both negative records.
TEST(GameOver, EnterOnGameOverSubmitsNoNameAndTheFirstFieldOfTheLineBeatsBothRecords) {
    GameOptions options;
    options.high_scores = bytes_of(record_file_line("Old", -5) + record_file_line("Older", -1));
    Running r(options);
    ASSERT_NE(r.window, 0u);
    ASSERT_TRUE(r.shows(menu_picture()));
    ASSERT_TRUE(play_without_kicks(r));

    // One try only: a second Enter would reach the prompt and submit an empty name.
    r.server.key(XK_Return);
    const Picture empty_prompt = name_picture("");
    ASSERT_TRUE(r.shows(empty_prompt));
    // The prompt is still waiting: the Enter did not end the line.
    std::this_thread::sleep_for(milliseconds(500));
    ASSERT_TRUE(r.shows(empty_prompt, milliseconds(0)));
    EXPECT_EQ(r.game.read_file("High.scr"), options.high_scores);

    ASSERT_TRUE(r.server.type("  Kim, Lee"));
    ASSERT_TRUE(r.shows(name_picture("  Kim, Lee")));
    ASSERT_TRUE(r.server.type("\n"));
    ASSERT_TRUE(r.shows(record_picture("Kim", 0, "Kim", 0)));
    EXPECT_EQ(r.game.read_file("High.scr"),
              bytes_of(record_file_line("Kim", 0) + record_file_line("Kim", 0)));
    EXPECT_TRUE(act_until(r, [&] { r.server.key(XK_space); }, menu_picture()));
    EXPECT_TRUE(r.game.running());
    EXPECT_EQ(r.game.stderr_text(), "");
}

// A FIFO where High.scr should be: the game neither waits on it at start nor replaces it
// after a game; the record screen follows as always, and the failed save says so in one line
// on standard error.
TEST(GameOver, AFifoAsTheRecordFileNeitherFreezesTheGameNorIsReplaced) {
    GameOptions options;
    options.prepare_folder = [](const std::string& folder) {
        if (::mkfifo((folder + "/High.scr").c_str(), 0600) != 0) ADD_FAILURE() << "cannot make a FIFO";
    };
    Running r(options);
    ASSERT_NE(r.window, 0u);
    ASSERT_TRUE(r.shows(menu_picture()));
    ASSERT_TRUE(play_without_kicks(r));
    ASSERT_TRUE(act_until(r, [&] { r.server.key(XK_space); }, name_picture("")));
    ASSERT_TRUE(r.server.type("Fay\n"));
    // A game of 0 points beats neither empty record.
    ASSERT_TRUE(r.shows(record_picture("", 0, "", 0)));
    struct stat st;
    ASSERT_EQ(::lstat((r.game.folder() + "/High.scr").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(r.game.folder()), std::filesystem::directory_iterator()), 7)
        << "the four pictures, High.scr, and the game's stdout and stderr";
    EXPECT_EQ(r.game.stderr_text(), "pellix: could not save the records to High.scr: not a regular file\n");
    EXPECT_TRUE(act_until(r, [&] { r.server.key(XK_space); }, menu_picture()));
    r.server.send_close_request(r.window);
    const std::optional<ExitStatus> status = r.game.wait_exit(milliseconds(10000));
    ASSERT_TRUE(status) << "still running after the close request";
    EXPECT_TRUE(status->exited && status->code == 0) << status->describe();
}

}  // namespace
