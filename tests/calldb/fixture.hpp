#pragma once
// The tests' shared temporary folder, its path as a member for these tests.
#include <string>

#include "qvtest/temp_dir.hpp"

struct TempDir {
    qvtest::TempDir dir{"qvcalldb"};
    std::string path = dir.path();
    std::string file(const std::string& name) const { return dir.file(name); }
};
