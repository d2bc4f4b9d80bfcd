// Test folders and whole-file reads and writes.
#include "tests/support/test_folder.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

::testing::AssertionResult TestFolder::enter(const std::string& prefix, bool with_pictures) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return ::testing::AssertionFailure() << "cannot make " << pattern;
    dir_ = pattern;
    if (with_pictures) {
        const char* source = std::getenv("PELLIX_SOURCE_DIR");
        if (!source) return ::testing::AssertionFailure() << "PELLIX_SOURCE_DIR names the source tree with assets/";
        for (const char* name : {"Ball.bmp", "Menu.bmp", "Level.bmp", "GameOver.bmp"}) {
            std::error_code e;
            fs::copy_file(fs::path(source) / "assets" / name, dir_ / name, e);
            if (e) return ::testing::AssertionFailure() << "cannot copy " << name << ": " << e.message();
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

std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
