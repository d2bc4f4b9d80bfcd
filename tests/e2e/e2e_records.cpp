// The record screen, the credits and a whole game up to the name entry and the record file,
// played on the real program through its window.
#include "tests/e2e/harness.h"

#include "screen/screen.h"

#include <X11/keysym.h>

#include <algorithm>

#include <array>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // From the menu, a life without kicks, a key on the game-over picture, and `name` typed
    // at the prompt (with its Enter).
    testing::AssertionResult plays_and_types(const std::string& name);
};

// A screenshot of the window for the documentation, taken once it shows what was checked.
void save_shot(Running& r, const std::string& name) {
    if (std::optional<Picture> shot = r.server.screenshot(r.window)) save_for_docs(name, *shot);
}

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// ---------------------------------------------------------------- expected pictures

Picture menu_picture() { return expected_bmp("Menu.bmp"); }

testing::AssertionResult Running::plays_and_types(const std::string& name) {
    if (testing::AssertionResult r = shows(menu_picture()); !r) return r << " (the menu)";
    if (testing::AssertionResult r = play_without_kicks(); !r) return r;
    if (testing::AssertionResult r = act_until([&] { server.key(XK_space); }, name_picture("")); !r)
        return r << " (the name prompt)";
    if (!server.type(name)) return testing::AssertionFailure() << "could not type " << name;
    return testing::AssertionSuccess();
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
        EXPECT_TRUE(r.act_until([&] { r.server.key(XK_space); }, menu));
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
    const bool started = r.server
                             .wait_for_screenshot(r.window, [&](const Picture& p) { return p == starts[0] || p == starts[1]; },
                                                  picture_timeout)
                             .has_value();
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
    const std::optional<ExitStatus> status = r.game.wait_exit(exit_timeout);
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
    ASSERT_TRUE(r.play_without_kicks());
    std::printf("[e2e] the game lasted %lld ms\n", elapsed_ms(game_start));
    save_shot(r, "gameover");

    ASSERT_TRUE(r.act_until([&] { r.server.send_close_request(r.window); }, name_picture("")));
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
    EXPECT_TRUE(r.act_until([&] { r.server.key(XK_space); }, menu_picture()));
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
    ASSERT_TRUE(r.play_without_kicks());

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
    EXPECT_TRUE(r.act_until([&] { r.server.key(XK_space); }, menu_picture()));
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
    ASSERT_TRUE(r.plays_and_types("Fay\n"));
    // The Windows program also shows the failed save in a message box over the record
    // screen, which the player closes.
    EXPECT_TRUE(close_message_box(r));
    // A game of 0 points beats neither empty record.
    ASSERT_TRUE(r.shows(record_picture("", 0, "", 0)));
    struct stat st;
    ASSERT_EQ(::lstat((r.game.folder() + "/High.scr").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(r.game.folder()), std::filesystem::directory_iterator()), 7)
        << "the four pictures, High.scr, and the game's stdout and stderr";
    if (wine_loader().empty()) {
        EXPECT_EQ(r.game.stderr_text(), "pellix: could not save the records to High.scr: not a regular file\n");
    } else {
        // Windows has no FIFOs: Wine shows the program this one as a file it may not replace,
        // so the reason differs; and Windows' standard error ends its lines with CR LF.
        const std::string err = r.game.stderr_text();
        EXPECT_TRUE(err.starts_with("pellix: could not save the records to High.scr: ") && err.ends_with("\r\n") &&
                    std::count(err.begin(), err.end(), '\n') == 1)
            << err;
    }
    EXPECT_TRUE(r.act_until([&] { r.server.key(XK_space); }, menu_picture()));
    const std::optional<ExitStatus> status = r.close_until_exit();
    ASSERT_TRUE(status) << "still running after the close request";
    EXPECT_TRUE(status->exited && status->code == 0) << status->describe();
}

// A High.scr that another program keeps locked from before the game starts: the game starts
// with empty records, a whole game and its name entry leave the file's bytes as they were, and
// standard error gets the failed-save line once. (Under Wine the lock of a Linux process is
// not seen; the Windows unit tests hold the file the Windows way.)
TEST(GameOver, ARecordFileLockedAtStartKeepsItsBytes) {
    if (!wine_loader().empty()) GTEST_SKIP() << "a Linux process's lock is not seen by a program under Wine";
    const std::vector<uint8_t> old_bytes = bytes_of(record_file_line("Ann", 7) + record_file_line("Bob", -2));
    int holder = -1;
    GameOptions options;
    options.high_scores = old_bytes;
    options.prepare_folder = [&](const std::string& folder) {
        holder = ::open((folder + "/High.scr").c_str(), O_RDONLY | O_CLOEXEC);
        if (holder < 0 || ::flock(holder, LOCK_EX) != 0) ADD_FAILURE() << "cannot lock High.scr";
    };
    Running r(options);
    ASSERT_NE(r.window, 0u);
    ASSERT_TRUE(r.plays_and_types("Fay\n"));
    // The records shown are the empty ones the game started with, beaten by nothing.
    ASSERT_TRUE(r.shows(record_picture("", 0, "", 0)));
    EXPECT_EQ(r.game.read_file("High.scr"), old_bytes);
    EXPECT_EQ(r.game.stderr_text(), "pellix: could not save the records to High.scr: Resource temporarily unavailable\n");
    EXPECT_TRUE(r.act_until([&] { r.server.key(XK_space); }, menu_picture()));
    const std::optional<ExitStatus> status = r.close_until_exit();
    if (holder >= 0) ::close(holder);
    ASSERT_TRUE(status) << "still running after the close request";
    EXPECT_TRUE(status->exited && status->code == 0) << status->describe();
}

// A FIFO where Menu.bmp should be: the picture is a file that cannot be opened, at once, so
// the menu loop runs as it does without the picture: its record band shows the records, the
// real picture put back shows on the next pass, and the close button ends the game.
TEST(Menu, AFifoAsTheMenuPictureIsNotWaitedOn) {
    GameOptions options;
    options.prepare_folder = [](const std::string& folder) {
        const std::string menu = folder + "/Menu.bmp";
        if (::unlink(menu.c_str()) != 0 || ::mkfifo(menu.c_str(), 0600) != 0) ADD_FAILURE() << "cannot make a FIFO";
    };
    Running r(options);
    ASSERT_NE(r.window, 0u);
    // The picture it cannot read at start-up is named; the Windows program also shows that
    // in a message box, which the player closes.
    EXPECT_TRUE(close_message_box(r));
    r.server.move_pointer(r.window, band_x, records_band_y);
    r.server.button_down(1);
    const testing::AssertionResult shown = r.shows(record_picture("", 0, "", 0), milliseconds(30000));
    r.server.button_up(1);
    ASSERT_TRUE(shown) << "the menu loop did not take the click";
    std::filesystem::remove(r.game.folder() + "/Menu.bmp");
    restore_menu_picture(r);
    ASSERT_TRUE(r.act_until([&] { r.server.key(XK_space); }, menu_picture()));
    const auto start = Clock::now();
    const std::optional<ExitStatus> status = r.close_until_exit();
    ASSERT_TRUE(status) << "still running " << elapsed_ms(start) << " ms after the close request";
    EXPECT_TRUE(status->exited && status->code == 0) << status->describe();
    std::string err = r.game.stderr_text();
    std::erase(err, '\r');
    EXPECT_TRUE(err.starts_with("pellix: could not read the picture Menu.bmp in ") && std::count(err.begin(), err.end(), '\n') == 1)
        << err;
}

}  // namespace
