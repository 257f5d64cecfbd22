// Text files for the configuration tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

// Writes and reads whole files in binary mode, so line endings stay as given, and turns a thrown
// std::exception into its text; write_text creates missing parent directories and returns the
// path, so a call can stand as an argument.
inline std::filesystem::path write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
    // A stream that failed to open is also in a failed state here, so one check covers both.
    if (!out) throw std::runtime_error("cannot write " + path.string());
    return path;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What `action` throws, or "" when it returns.
template <typename Action>
std::string thrown_message(Action action) {
    try {
        action();
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}
