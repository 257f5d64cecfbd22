// Runs a program with an argument vector (posix_spawnp, never a shell) and returns its standard
// output, for cross-checks against system tools such as sha256sum.
#pragma once

#include <string>
#include <vector>

// False when the program could not be started or did not exit with status 0.
bool run_and_capture_stdout(const std::vector<std::string>& argv, std::string* out);
