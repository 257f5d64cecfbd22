// Paths of build artefacts and whole-file reads for the tests.
#include "tests/support/guest_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// Joins paths, reads whole files and decodes little-endian words for the tests. guest_read_file
// reports failure through its result and error text, while guest_word_at throws std::out_of_range
// when the word runs past the buffer.
std::string guest_path_in(std::string_view dir, std::string_view name) {
    std::string path(dir);
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return path;
}

bool guest_read_file(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    bytes->clear();
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes->insert(bytes->end(), chunk, chunk + got);
    // fread returns 0 both at the end and on an error, so the stream's error flag tells them
    // apart; it must be read before fclose.
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        *error = "cannot read " + path;
        return false;
    }
    return true;
}

uint32_t guest_word_at(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t word = 0;
    for (size_t i = 0; i < 4; ++i) word |= uint32_t(bytes.at(offset + i)) << (8 * i);
    return word;
}
