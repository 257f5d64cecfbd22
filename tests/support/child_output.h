// Runs a program with an argument vector (posix_spawnp, never a shell) and captures what it
// prints: for developer tools under test and cross-checks against system tools such as sha256sum.
#pragma once

#include <string>
#include <vector>

struct ChildResult {
    int exit_code;  // -1 when the program could not be started or did not exit normally
    std::string out;
    std::string err;
};

ChildResult run_child(const std::vector<std::string>& argv);
// False when the program could not be started or did not exit with status 0.
bool run_and_capture_stdout(const std::vector<std::string>& argv, std::string* out);

// The last line of a program's output that is not empty ("" when there is none).
std::string child_last_line(const std::string& text);
