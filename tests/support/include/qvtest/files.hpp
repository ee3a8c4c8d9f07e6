#pragma once
// Whole files as bytes, for tests that lay out or read back what a program keeps in files.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qvtest {

// Writes the bytes to path, making its folders first.
inline void write_bytes(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The file's bytes; "" when it cannot be read.
inline std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace qvtest
