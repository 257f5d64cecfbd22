// A fresh directory under the system temp directory, removed with everything in it at scope end,
// by the process that made it only: a forked child (a death test) that exits through exit() runs
// the destructors of static fixtures too, and must not take the parent's files with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Writes bytes to a file in the directory and returns its path.
    std::filesystem::path write_file(const std::string& name, const std::vector<uint8_t>& bytes) const;

private:
    std::filesystem::path path_;
    long owner_pid_ = 0;
};

// The process's working directory set to dir for one scope (commands that write files relative
// to it), and set back at scope end.
class ScopedWorkingDir {
public:
    explicit ScopedWorkingDir(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedWorkingDir() { std::filesystem::current_path(previous_); }
    ScopedWorkingDir(const ScopedWorkingDir&) = delete;
    ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

private:
    std::filesystem::path previous_;
};
