// Installs that cannot take a write, for one child process: a folder made read-only, as an install
// on a read-only disc is (the child enters a mount namespace of its own, binds the folder over
// itself and remounts that read-only: every write beneath it fails with EROFS, whoever the child
// runs as, where root's permission bits would not stop it), or a full disk (a file size limit,
// SIGXFSZ ignored: a write past it fails with EFBIG). The child then runs the body (a function of
// the test, or a program through exec). The test's own process keeps its folder and its limits.
// The child's output comes back through pipes, which no size limit cuts.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct ReadOnlyRun {
    bool made = false;  // false: the namespace, the mount or the limit could not be made (why says which)
    int status = -1;    // the body's result (its exit status), -1 when it did not exit normally
    std::string err;    // what the child wrote to stderr
    std::string why;
};

// The body runs in a forked child; its return value is the child's exit status (0..255).
ReadOnlyRun run_with_read_only_folder(const std::filesystem::path& folder, const std::function<int()>& body);
// The same with a program started through execvp (argument vector, no shell) as the body; its
// standard output is captured too, into out.
ReadOnlyRun run_program_with_read_only_folder(const std::filesystem::path& folder, const std::vector<std::string>& argv,
                                              std::string* out);
// A program whose writes to regular files stop at `bytes` each, as on a full disk.
ReadOnlyRun run_program_with_file_size_limit(size_t bytes, const std::vector<std::string>& argv, std::string* out);
