// Runs a child with an argument vector and captures its standard output and error through
// temporary files.
#include "tests/support/child_output.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

// Each run creates two empty files in /tmp, has the child open them as its standard output and
// error, waits for it to end, and only then reads and deletes them. Unlike pipes, files do not
// fill up while the parent waits, so long output cannot deadlock the two. The remaining helpers
// reduce that result to what a caller needs.
extern char** environ;

static bool make_capture_file(char* path) {
    // mkstemp replaces the XXXXXX of path in place, so callers must pass a writable array.
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    close(fd);
    return true;
}

static std::string read_and_remove(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    unlink(path);
    return s.str();
}

ChildResult run_child(const std::vector<std::string>& argv) {
    ChildResult result{-1, "", ""};
    char out_path[] = "/tmp/psx-child-out-XXXXXX";
    char err_path[] = "/tmp/psx-child-err-XXXXXX";
    if (argv.empty() || !make_capture_file(out_path)) return result;
    if (!make_capture_file(err_path)) {
        unlink(out_path);
        return result;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path, O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path, O_WRONLY | O_TRUNC, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A failed spawn skips the wait but still reaches the reads below, which remove both files.
    if (rc == 0) {
        int status = 0;
        pid_t waited;
        while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        // A child killed by a signal leaves exit_code at -1.
        if (waited == pid && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    }
    result.out = read_and_remove(out_path);
    result.err = read_and_remove(err_path);
    return result;
}

bool run_and_capture_stdout(const std::vector<std::string>& argv, std::string* out) {
    ChildResult r = run_child(argv);
    // On failure *out keeps its old value.
    if (r.exit_code != 0) return false;
    *out = std::move(r.out);
    return true;
}

std::string child_last_line(const std::string& text) {
    std::string line, last;
    std::istringstream in(text);
    // For "a\nb\n\n" the result is "b".
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return last;
}
