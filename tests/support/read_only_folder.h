// A folder made read-only for one child process, as an install on a read-only disc is: the child
// enters a mount namespace of its own, binds the folder over itself and remounts that read-only,
// then runs the body (a function of the test, or a program through exec). Every write beneath the
// folder then fails with EROFS, whoever the child runs as (root's permission bits would not stop
// it). The test's own process and every other process keep the folder writable.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct ReadOnlyRun {
    bool made = false;  // false: the namespace or the mount could not be made (why says which)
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
