// Files for tests, benchmarks and fuzzers: whole-file reads and writes, fresh temporary
// folders, and where the source tree is. Free of GoogleTest, so that every tool can use it.
#pragma once

#include <filesystem>
#include <string>

// The bytes of a file, "" when it cannot be read.
std::string read_file(const std::filesystem::path& name);
// Replaces a file with bytes.
void write_file(const std::filesystem::path& name, const std::string& bytes);
// Makes a new, empty folder <base>/<prefix>XXXXXX (base: the temporary folder unless given)
// and returns its path; an empty path when it cannot.
std::filesystem::path make_temp_folder(const std::string& prefix, const std::filesystem::path& base = {});
// The source tree (for assets/ and the like): PELLIX_SOURCE_DIR when it is set, otherwise the
// tree the binary was built from, so that a test binary also runs on its own.
std::filesystem::path source_dir();
// The folder beside the repository with data too large to keep in it (bmpsuite/):
// PELLIX_SHARED_DIR when it is set, otherwise ../shared next to the source tree.
std::filesystem::path shared_dir();
