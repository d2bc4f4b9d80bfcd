// Whole-file reads and writes, temporary folders and the source tree.
#include "tests/support/files.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unistd.h>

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
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return {};
    return pattern;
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
