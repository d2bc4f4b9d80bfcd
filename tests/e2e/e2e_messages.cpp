// Failures told where the player looks: a picture the game cannot read at start-up is named
// with its folder, once, and a save that fails says so; on standard error, and for the
// Windows program also in a message box (a window of the game's process, titled "Pellix",
// which Wine shows on the X server, and the player closes). The game itself goes on as before.
#include "tests/e2e/harness.h"

#include <sys/stat.h>

#include <X11/keysym.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace e2e;

// The game's stderr with Windows' CR LF line ends made LF.
std::string error_lines(const Game& game) {
    std::string err = game.stderr_text();
    std::erase(err, '\r');
    return err;
}

// The folder as the program names it: its real path on Linux, Wine's drive Z: for it.
std::string folder_as_shown(const std::string& folder) {
    std::string path = std::filesystem::canonical(folder).string();
    if (wine_loader().empty()) return path;
    std::replace(path.begin(), path.end(), '/', '\\');
    return "Z:" + path;
}

TEST(Messages, PicturesThatCannotBeReadAreNamedOnceWithTheirFolder) {
    const struct {
        std::vector<std::string> removed;
        std::string named;
    } cases[] = {
        {{"Level.bmp"}, "the picture Level.bmp"},
        {{"Ball.bmp", "Menu.bmp", "Level.bmp", "GameOver.bmp"}, "the pictures Ball.bmp, Menu.bmp, Level.bmp, GameOver.bmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        GameOptions options;
        options.prepare_folder = [&](const std::string& folder) {
            for (const std::string& name : c.removed) std::filesystem::remove(folder + "/" + name);
        };
        Session s(options);
        ASSERT_NE(s.window, 0u);
        const std::string line = "pellix: could not read " + c.named + " in " + folder_as_shown(s.game.folder()) + "\n";
        // The Windows program shows the line in a message box too, which the player closes.
        EXPECT_TRUE(close_message_box(s));
        // The line comes once, and the game goes on: with its menu where that picture is there.
        const auto deadline = std::chrono::steady_clock::now() + picture_timeout;
        while (error_lines(s.game) != line && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(10));
        EXPECT_EQ(error_lines(s.game), line);
        if (c.removed.size() == 1) {
            EXPECT_TRUE(s.server.wait_for_picture(s.window, expected_bmp("Menu.bmp"), picture_timeout, s.game.folder()));
        }
        EXPECT_TRUE(s.game.running());
    }
}

TEST(Messages, AFailedSaveIsToldAndTheOldFileKept) {
    // A record file the game may not replace: read-only on Windows; on Linux, where the
    // folder's permission alone decides a replacement, a FIFO, which is never replaced.
    const bool wine = !wine_loader().empty();
    // Records below 0, which a game without points beats.
    const std::string old = record_file_line("Ada", -12) + record_file_line("Bob", -7);
    GameOptions options;
    if (wine) options.high_scores = std::vector<uint8_t>(old.begin(), old.end());
    options.prepare_folder = [wine](const std::string& folder) {
        const std::string file = folder + "/High.scr";
        if (wine ? ::chmod(file.c_str(), 0444) != 0 : ::mkfifo(file.c_str(), 0600) != 0)
            ADD_FAILURE() << "cannot prepare " << file;
    };
    Session s(options);
    ASSERT_NE(s.window, 0u);
    ASSERT_TRUE(s.wait_for_menu());
    ASSERT_TRUE(s.play_without_kicks());
    ASSERT_TRUE(s.act_until([&] { s.server.key(XK_space); }, name_picture("")));
    ASSERT_TRUE(s.server.type("Fay\n"));
    EXPECT_TRUE(close_message_box(s));
    const auto deadline = std::chrono::steady_clock::now() + picture_timeout;
    while (error_lines(s.game).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(10));
    const std::string err = error_lines(s.game);
    EXPECT_TRUE(err.starts_with("pellix: could not save the records to High.scr: ") &&
                std::count(err.begin(), err.end(), '\n') == 1)
        << err;
    if (wine) {
        const std::optional<std::vector<uint8_t>> kept = s.game.read_file("High.scr");
        ASSERT_TRUE(kept);
        EXPECT_EQ(std::string(kept->begin(), kept->end()), old);
    } else {
        struct stat st;
        ASSERT_EQ(::lstat((s.game.folder() + "/High.scr").c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
    EXPECT_TRUE(s.game.running());
}

}  // namespace
