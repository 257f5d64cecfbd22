// Temporary directories for tests: made unique under the system temp directory, removed at scope end.
#include "tests/support/temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

// Makes a uniquely named directory and remembers which process made it, since the destructor
// deletes the tree only under that pid. Files written through the object land directly beneath it.
TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "psx-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    owner_pid_ = long(getpid());
}

TempDir::~TempDir() {
    if (long(getpid()) != owner_pid_) return;
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write_file(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::filesystem::path file = path_ / name;
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
    return file;
}
