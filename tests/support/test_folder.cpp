// Test folders.
#include "tests/support/test_folder.h"

#include <system_error>

namespace fs = std::filesystem;

::testing::AssertionResult TestFolder::enter(const std::string& prefix, bool with_pictures) {
    dir_ = make_temp_folder(prefix + "-");
    if (dir_.empty()) return ::testing::AssertionFailure() << "cannot make a folder " << prefix << "-XXXXXX";
    if (with_pictures) {
        for (const char* name : {"Ball.bmp", "Menu.bmp", "Level.bmp", "GameOver.bmp"}) {
            std::error_code e;
            fs::copy_file(source_dir() / "assets" / name, dir_ / name, e);
            if (e) return ::testing::AssertionFailure() << "cannot copy " << (source_dir() / "assets" / name) << ": " << e.message();
        }
    }
    previous_ = fs::current_path();
    fs::current_path(dir_);
    return ::testing::AssertionSuccess();
}

void TestFolder::leave() {
    std::error_code ignored;
    if (!previous_.empty()) fs::current_path(previous_, ignored);
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
    dir_.clear();
    previous_.clear();
}
