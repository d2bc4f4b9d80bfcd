// Test folders, whole-file reads and writes, and environment variables.
#include "tests/support/test_folder.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

::testing::AssertionResult TestFolder::enter(const std::string& prefix, bool with_pictures) {
    // A name no other folder has, made by the call that creates it (it fails on a name taken).
    static std::mt19937_64 names{std::random_device{}()};
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; dir_.empty(); ++attempt) {
        if (attempt == 100) return ::testing::AssertionFailure() << "cannot make a folder in " << base;
        const fs::path candidate = base / (prefix + "-" + std::to_string(names() % 1000000000));
        std::error_code e;
        if (fs::create_directory(candidate, e)) dir_ = candidate;
    }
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

void set_environment(const char* name, const char* value) {
#ifdef _WIN32
    // An empty value removes the variable there.
    _putenv_s(name, value ? value : "");
#else
    if (value) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
#endif
}
