// The launcher as `cmake --install` lays it out under a temporary prefix, run with a temporary
// HOME: which pictures of the player's game folder it links afresh and which it keeps, and
// each of its messages for a folder or an install it cannot use. No X server: once the
// launcher has done its part the game itself gives up at once, with its own message.
#include "tests/e2e/harness.h"
#include "tests/support/files.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace {

using namespace e2e;
namespace fs = std::filesystem;

const char* const pictures[] = {"Ball.bmp", "Menu.bmp", "Level.bmp", "GameOver.bmp"};

class Launcher : public ::testing::Test {
protected:
    // One install for the whole suite; a test that breaks an install copies it first.
    static void SetUpTestSuite() {
        prefix_ = make_temp_folder("pellix-prefix-");
        const std::string command = std::string("'") + PELLIX_CMAKE + "' --install '" + PELLIX_BUILD_DIR +
                                    "' --prefix '" + prefix_.string() + "' >'" + prefix_.string() +
                                    "/install.log' 2>&1";
        install_status_ = std::system(command.c_str());
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(prefix_, ec);
    }

    void SetUp() override {
        if (!wine_loader().empty()) GTEST_SKIP() << "the launcher is the Linux install's, which the Linux pass tests";
        ASSERT_EQ(install_status_, 0) << read_file(prefix_ / "install.log");
        home = make_temp_folder("pellix-home-");
        ASSERT_FALSE(home.empty());
    }
    void TearDown() override {
        std::error_code ec;
        if (!home.empty() && !HasFailure()) fs::remove_all(home, ec);
    }

    // The launcher of `prefix` run with `env` on top of HOME=home and no XDG_DATA_HOME; its
    // status and standard error.
    struct Run {
        ExitStatus status;
        std::string stderr_text;
    };
    Run run(const fs::path& prefix, std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
        GameOptions o;
        o.command = {(prefix / "games/pellix").string()};
        o.env = {{"HOME", home.string()}, {"XDG_DATA_HOME", std::nullopt}};
        o.env.insert(o.env.end(), env.begin(), env.end());
        Game g(nullptr, o);
        EXPECT_TRUE(g.started()) << g.error();
        const std::optional<ExitStatus> status = g.wait_exit();
        EXPECT_TRUE(status) << "the launcher did not end";
        return {status.value_or(ExitStatus{}), g.stderr_text()};
    }

    static fs::path installed_picture(const std::string& name) {
        return fs::weakly_canonical(prefix_ / "share/pellix") / name;
    }

    static fs::path prefix_;
    static int install_status_;
    fs::path home;
};
fs::path Launcher::prefix_;
int Launcher::install_status_ = -1;

TEST_F(Launcher, KeepsThePlayersOwnPicturesAndLinksOnlyWhatIsMissingOrItsOwn) {
    const fs::path folder = home / ".local/share/pellix";
    const fs::path own_file = home / "pics/MyMenu.bmp";
    fs::create_directories(own_file.parent_path());
    write_file(own_file, "the player's own picture");
    // Menu.bmp in each state a player's folder may hold it in; `kept` is what must be there
    // after the launcher ran (nullopt: a link to the installed picture).
    const struct {
        const char* what;
        std::function<void()> make;
        std::optional<fs::path> kept_link;
        std::optional<std::string> kept_bytes;
    } cases[] = {
        {"missing", [] {}, std::nullopt, std::nullopt},
        {"a file of the player's", [&] { write_file(folder / "Menu.bmp", "a file in the folder"); }, std::nullopt,
         "a file in the folder"},
        {"a link of the player's", [&] { fs::create_symlink(own_file, folder / "Menu.bmp"); }, own_file,
         "the player's own picture"},
        {"a link of the player's to nothing", [&] { fs::create_symlink(home / "gone.bmp", folder / "Menu.bmp"); },
         home / "gone.bmp", std::nullopt},
        {"a link the launcher made, to another installed picture",
         [&] { fs::create_symlink(installed_picture("Level.bmp"), folder / "Menu.bmp"); }, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(home / ".local", ec);
        fs::create_directories(folder);
        c.make();
        const Run r = run(prefix_);
        EXPECT_EQ(r.stderr_text.rfind("pellix: could not open its window", 0), 0u) << r.stderr_text;
        EXPECT_TRUE(r.status.exited && r.status.code == 1) << r.status.describe();

        for (const char* picture : pictures) {
            const fs::path at = folder / picture;
            const bool is_menu = std::string(picture) == "Menu.bmp";
            if (is_menu && c.kept_link) {
                EXPECT_EQ(fs::read_symlink(at, ec), *c.kept_link) << picture;
            } else if (is_menu && c.kept_bytes) {
                EXPECT_FALSE(fs::is_symlink(at)) << picture;
                EXPECT_EQ(read_file(at), *c.kept_bytes) << picture;
            } else {
                EXPECT_EQ(fs::read_symlink(at, ec), installed_picture(picture)) << picture;
            }
        }
        EXPECT_EQ(read_file(own_file), "the player's own picture");
    }
}

TEST_F(Launcher, SaysInOneLineWhyItCannotStartAndFails) {
    // A broken install: a copy of the prefix without the program, and one without a picture.
    const fs::path no_program = make_temp_folder("pellix-prefix-"), no_picture = make_temp_folder("pellix-prefix-");
    for (const fs::path& copy : {no_program, no_picture})
        fs::copy(prefix_, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove(no_program / "lib/pellix/pellix");
    fs::remove(no_picture / "share/pellix/Level.bmp");

    // A name with backslashes, printed as it is; a file where the game folder should be.
    const fs::path odd = home / "back\\cslash\\n";
    fs::create_directories(odd);
    write_file(odd / "pellix", "a file");
    write_file(home / "a-file", "a file");
    fs::create_directories(home / "links");
    fs::create_symlink(home / "nowhere", home / "links/pellix");
    const std::string h = home.string();
    const struct {
        const char* what;
        fs::path prefix;
        std::vector<std::pair<std::string, std::optional<std::string>>> env;
        std::string message;
    } cases[] = {
        {"a file as the game folder, under a name with backslashes", prefix_, {{"XDG_DATA_HOME", odd.string()}},
         "pellix: your game folder " + odd.string() + "/pellix is not a folder\n"},
        {"a link to nothing as the game folder", prefix_, {{"XDG_DATA_HOME", h + "/links"}},
         "pellix: your game folder " + h + "/links/pellix is not a folder\n"},
        {"a data folder that is a file", prefix_, {{"XDG_DATA_HOME", h + "/a-file"}},
         "pellix: cannot create your game folder " + h + "/a-file/pellix\n"},
        {"no HOME and no XDG_DATA_HOME", prefix_, {{"HOME", std::nullopt}},
         "pellix: cannot find your game folder: HOME is not set to a folder\n"},
        {"a relative HOME", prefix_, {{"HOME", "relative/home"}},
         "pellix: cannot find your game folder: HOME is not set to a folder\n"},
        {"no program", no_program, {},
         "pellix: the game is not installed: no program at " + fs::weakly_canonical(no_program).string() +
             "/lib/pellix/pellix\n"},
        {"a picture missing", no_picture, {},
         "pellix: the game is not installed whole: " + fs::weakly_canonical(no_picture).string() +
             "/share/pellix/Level.bmp is missing\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Run r = run(c.prefix, c.env);
        EXPECT_TRUE(r.status.exited && r.status.code == 1) << r.status.describe();
        EXPECT_EQ(r.stderr_text, c.message);
    }
    EXPECT_FALSE(fs::exists(home / ".local/share/pellix/Level.bmp")) << "went on after a refusal";
    std::error_code ec;
    fs::remove_all(no_program, ec);
    fs::remove_all(no_picture, ec);
}

}  // namespace
