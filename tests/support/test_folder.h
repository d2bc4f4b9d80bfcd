// A fresh folder for a test that reads and writes files by name (High.scr, the pictures):
// made under the temporary folder and entered, then left and removed again.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

class TestFolder {
public:
    // Makes <prefix>-<number> in the temporary folder and enters it; with_pictures copies the four pictures from
    // the source tree's assets/ (PELLIX_SOURCE_DIR) into it first.
    ::testing::AssertionResult enter(const std::string& prefix, bool with_pictures);
    // Goes back to the folder the test started in and removes this one with all it holds.
    void leave();
    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path dir_, previous_;
};

// The bytes of a file, "" when it cannot be read.
std::string read_file(const std::string& name);
// Replaces a file with bytes.
void write_file(const std::string& name, const std::string& bytes);

// Sets an environment variable of this process, or removes it when value is null.
void set_environment(const char* name, const char* value);
