// A fresh folder for a test that reads and writes files by name (High.scr, the pictures):
// made under the temporary folder and entered, then left and removed again.
#pragma once

#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

class TestFolder {
public:
    // Makes /tmp/<prefix>-XXXXXX and enters it; with_pictures copies the four pictures from
    // the source tree's assets/ into it first.
    ::testing::AssertionResult enter(const std::string& prefix, bool with_pictures);
    // Goes back to the folder the test started in and removes this one with all it holds.
    void leave();
    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path dir_, previous_;
};
