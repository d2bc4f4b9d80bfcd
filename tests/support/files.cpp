// Whole-file reads and writes, temporary folders and the source tree.
#include "tests/support/files.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

std::string read_file(const fs::path& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

fs::path make_temp_folder(const std::string& prefix, const fs::path& base) {
    std::error_code e;
    const fs::path parent = base.empty() ? fs::temp_directory_path(e) : base;
    if (e) return {};
    // Six random letters and digits; creating the folder is what claims the name, so a name
    // another folder already has is simply drawn again.
    static std::mt19937_64 draw{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (uint64_t x = draw(), i = 0; i < 6; ++i, x /= 36) name += "abcdefghijklmnopqrstuvwxyz0123456789"[x % 36];
        if (fs::create_directory(parent / name, e)) return parent / name;
        if (e) return {};
    }
    return {};
}

fs::path source_dir() {
    const char* dir = std::getenv("PELLIX_SOURCE_DIR");
    if (dir && *dir) return dir;
#ifdef PELLIX_SOURCE_DIR_DEFAULT
    return PELLIX_SOURCE_DIR_DEFAULT;
#else
    return ".";
#endif
}

fs::path shared_dir() {
    const char* dir = std::getenv("PELLIX_SHARED_DIR");
    if (dir && *dir) return dir;
    return (source_dir() / ".." / "shared").lexically_normal();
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
