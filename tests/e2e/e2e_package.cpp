// The installed game: the Debian package installed in a clean Debian root, its menu entry's
// command run there as two players in turn, each with a folder and records of their own, and
// the launcher refusing folders it cannot use. PELLIX_PACKAGE_ROOT names the root, which has
// the package installed and the users player1, player2 and player3, one for each test that
// starts with a player's home untouched; the test runs as root, to enter it.
#include "tests/e2e/harness.h"
#include "tests/support/test_folder.h"

#include <X11/keysym.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace {

using namespace e2e;
namespace fs = std::filesystem;

std::string package_root() {
    const char* root = std::getenv("PELLIX_PACKAGE_ROOT");
    return root ? root : "";
}

std::optional<std::string> read_if_there(const std::string& path) {
    if (!fs::exists(path)) return std::nullopt;
    return read_file(path);
}

// A user of the root, from its /etc/passwd.
struct Player {
    std::string name, home;
    unsigned uid = 0, gid = 0;
};
std::optional<Player> find_player(const std::string& root, const std::string& name) {
    std::istringstream passwd(read_file(root + "/etc/passwd"));
    for (std::string line; std::getline(passwd, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string part; std::getline(fields, part, ':');) f.push_back(part);
        if (f.size() >= 6 && f[0] == name)
            return Player{name, f[5], static_cast<unsigned>(std::stoul(f[2])), static_cast<unsigned>(std::stoul(f[3]))};
    }
    return std::nullopt;
}

// Makes a folder inside the root with its parents, each owned by the player, with `mode`.
void make_player_folder(const std::string& root, const Player& p, const std::string& inside_home, mode_t mode) {
    std::string path = p.home;
    std::istringstream parts(inside_home);
    for (std::string part; std::getline(parts, part, '/');) {
        if (part.empty()) continue;
        path += "/" + part;
        fs::create_directory(root + path);
        if (chown((root + path).c_str(), p.uid, p.gid) != 0) ADD_FAILURE() << "cannot hand over " << path;
    }
    chmod((root + path).c_str(), mode);
}

class Installed : public ::testing::Test {
protected:
    void SetUp() override {
        root = package_root();
        ASSERT_FALSE(root.empty()) << "PELLIX_PACKAGE_ROOT names no root with the package installed";
        ASSERT_EQ(geteuid(), 0u) << "entering the root needs root";
        // The expected pictures come from the installed ones.
        setenv("PELLIX_RUN_DIR", (root + "/usr/share/pellix").c_str(), 1);
        for (const char* name : {"player1", "player2", "player3"}) {
            std::optional<Player> p = find_player(root, name);
            ASSERT_TRUE(p) << "no user " << name << " in the root";
            players.push_back(*p);
        }
    }

    // What the menu entry runs, as the player, in the root, with only the player's HOME.
    GameOptions as_player(const Player& p, const std::string& command,
                          std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) const {
        GameOptions o;
        o.command = {"/usr/sbin/chroot", "--userspec=" + std::to_string(p.uid) + ":" + std::to_string(p.gid), root,
                     command};
        o.env = {{"HOME", p.home}, {"USER", p.name}, {"LOGNAME", p.name}, {"XDG_DATA_HOME", std::nullopt}};
        o.env.insert(o.env.end(), env.begin(), env.end());
        return o;
    }

    std::string root;
    std::vector<Player> players;
};

// The Exec line of the installed menu entry.
std::string desktop_exec(const std::string& root) {
    std::istringstream entry(read_file(root + "/usr/share/applications/" PELLIX_APP_ID ".desktop"));
    for (std::string line; std::getline(entry, line);)
        if (line.rfind("Exec=", 0) == 0) return line.substr(5);
    return "";
}

// Plays a whole game as the player and types `name`, from the menu to the record screen
// that shows `records`; the program is then closed through its close button.
void play_and_sign(Session& s, const std::string& name, const Picture& records) {
    ASSERT_NE(s.window, 0u);
    ASSERT_TRUE(s.wait_for_menu());
    ASSERT_TRUE(s.play_without_kicks());
    ASSERT_TRUE(s.act_until([&] { s.server.key(XK_space); }, name_picture("")));
    ASSERT_TRUE(s.server.type(name + "\n"));
    ASSERT_TRUE(s.server.wait_for_picture(s.window, records, picture_timeout, s.game.folder()));
    ASSERT_TRUE(s.act_until([&] { s.server.key(XK_space); }, expected_bmp("Menu.bmp")));
    const std::optional<ExitStatus> status = s.close_until_exit();
    ASSERT_TRUE(status) << "still running after the close request";
    EXPECT_TRUE(status->exited && status->code == 0) << status->describe();
    EXPECT_EQ(s.game.stderr_text(), "");
}

TEST_F(Installed, TheMenuEntryStartsTheGameAndEachPlayerKeepsRecordsInTheirOwnFolder) {
    const std::string exec = desktop_exec(root);
    ASSERT_EQ(exec.rfind('/', 0), 0u) << "Exec is not a full path: " << exec;
    ASSERT_EQ(access((root + exec).c_str(), X_OK), 0) << exec << " is not installed";
    const Player& first = players[0];
    const Player& second = players[1];
    const std::string folder = "/.local/share/pellix";

    // The first player already has records, which the launcher keeps; the name beats both.
    make_player_folder(root, first, folder, 0755);
    const std::string first_file = root + first.home + folder + "/High.scr";
    write_file(first_file, record_file_line("Old", -5) + record_file_line("Older", -1));
    ASSERT_EQ(chown(first_file.c_str(), first.uid, first.gid), 0);
    {
        Session s(as_player(first, exec));
        play_and_sign(s, "Ann", record_picture("Ann", 0, "Ann", 0));
    }
    EXPECT_EQ(read_if_there(first_file), record_file_line("Ann", 0) + record_file_line("Ann", 0));
    // The pictures are links to the installed ones, so an upgrade's pictures are seen.
    for (const char* picture : {"Ball.bmp", "Menu.bmp", "Level.bmp", "GameOver.bmp"}) {
        const std::string link = root + first.home + folder + "/" + picture;
        EXPECT_TRUE(fs::is_symlink(link)) << link;
        std::error_code ec;
        EXPECT_EQ(fs::read_symlink(link, ec), fs::path("/usr/share/pellix") / picture) << link;
    }

    // The second player starts with nothing: the folder is made and the first game's file
    // holds that player's own records (a game of 0 beats no record of 0).
    ASSERT_FALSE(fs::exists(root + second.home + "/.local"));
    {
        Session s(as_player(second, exec));
        play_and_sign(s, "Bo", record_picture("", 0, "", 0));
    }
    EXPECT_EQ(read_if_there(root + second.home + folder + "/High.scr"),
              record_file_line("", 0) + record_file_line("", 0));
    EXPECT_EQ(read_if_there(first_file), record_file_line("Ann", 0) + record_file_line("Ann", 0));
}

TEST_F(Installed, TheLauncherRefusesAFolderItCannotUseWithOneLineAndAFailingStatus) {
    const Player& p = players[0];
    make_player_folder(root, p, "/locked/pellix", 0555);
    const std::string file = root + p.home + "/a-file";
    write_file(file, "not a folder\n");
    ASSERT_EQ(chown(file.c_str(), p.uid, p.gid), 0);
    // A game folder the player may not enter.
    make_player_folder(root, p, "/closed/pellix", 0666);
    // A shared folder of another player's, open to all but sticky, holding a link of the
    // launcher's own that this player may therefore not replace.
    const Player& other = players[1];
    const std::string shared = root + "/srv/shared/pellix";
    fs::create_directories(shared);
    ASSERT_EQ(chown(shared.c_str(), other.uid, other.gid), 0);
    chmod(shared.c_str(), 01777);
    fs::create_symlink("/usr/share/pellix/Level.bmp", shared + "/Ball.bmp");
    ASSERT_EQ(lchown((shared + "/Ball.bmp").c_str(), other.uid, other.gid), 0);
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::optional<std::string>>> env;
        std::string message;
    } cases[] = {
        {"a data folder the player cannot write in", {{"XDG_DATA_HOME", "/usr"}},
         "pellix: cannot create your game folder /usr/pellix\n"},
        {"a game folder without write access", {{"XDG_DATA_HOME", p.home + "/locked"}},
         "pellix: cannot write in your game folder " + p.home + "/locked/pellix\n"},
        {"a data folder that is a file", {{"XDG_DATA_HOME", p.home + "/a-file"}},
         "pellix: cannot create your game folder " + p.home + "/a-file/pellix\n"},
        {"a game folder the player may not enter", {{"XDG_DATA_HOME", p.home + "/closed"}},
         "pellix: cannot enter your game folder " + p.home + "/closed/pellix\n"},
        {"another player's link in a sticky folder", {{"XDG_DATA_HOME", "/srv/shared"}},
         "pellix: cannot link Ball.bmp into your game folder /srv/shared/pellix\n"},
        {"no HOME and no XDG_DATA_HOME", {{"HOME", std::nullopt}}, "pellix: cannot find your game folder: HOME is not set to a folder\n"},
        {"a relative HOME", {{"HOME", "home/player1"}}, "pellix: cannot find your game folder: HOME is not set to a folder\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // No X server: a launcher that went on to start the game would show the game's own
        // complaint about the display instead of its line.
        Game g(nullptr, as_player(p, desktop_exec(root), c.env));
        ASSERT_TRUE(g.started()) << g.error();
        const std::optional<ExitStatus> status = g.wait_exit();
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->exited && status->code == 1) << status->describe();
        EXPECT_EQ(g.stderr_text(), c.message);
    }
    EXPECT_FALSE(fs::exists(root + "/usr/pellix"));
    EXPECT_FALSE(fs::exists(root + p.home + "/locked/pellix/Menu.bmp"));
}

TEST_F(Installed, TheLauncherKeepsAPlayersOwnPicturesAndTakesARelativeDataFolderForUnset) {
    const Player& p = players[2];
    const std::string folder = p.home + "/.local/share/pellix";
    make_player_folder(root, p, "/.local/share/pellix", 0755);
    write_file(root + folder + "/Menu.bmp", "the player's own menu");
    ASSERT_EQ(chown((root + folder + "/Menu.bmp").c_str(), p.uid, p.gid), 0);
    // A link of the launcher's own, into the installed folder, is made afresh; one of the
    // player's own, to anywhere else, is kept.
    fs::create_symlink("/usr/share/pellix/Level.bmp", root + folder + "/Ball.bmp");
    fs::create_symlink(p.home + "/MyOver.bmp", root + folder + "/GameOver.bmp");

    // Without an X server the game itself gives up at once, after the launcher did its part.
    Game g(nullptr, as_player(p, desktop_exec(root), {{"XDG_DATA_HOME", "relative/data"}}));
    ASSERT_TRUE(g.started()) << g.error();
    const std::optional<ExitStatus> status = g.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(g.stderr_text().rfind("pellix: could not open its window", 0), 0u) << g.stderr_text();

    EXPECT_EQ(read_file(root + folder + "/Menu.bmp"), "the player's own menu");
    EXPECT_FALSE(fs::is_symlink(root + folder + "/Menu.bmp"));
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(root + folder + "/GameOver.bmp", ec), fs::path(p.home + "/MyOver.bmp"));
    for (const char* picture : {"Ball.bmp", "Level.bmp"}) {
        EXPECT_EQ(fs::read_symlink(root + folder + "/" + picture, ec), fs::path("/usr/share/pellix") / picture) << picture;
    }
    EXPECT_FALSE(fs::exists(root + "/relative"));
}

}  // namespace
