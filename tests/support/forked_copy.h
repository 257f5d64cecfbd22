// Runs part of a test in a forked copy of the test process, for what latches for a whole process
// (the runtime's end refuses every child after it): the copy runs body and exits with its result,
// and the test reads that status. A body reports its failed checks as bits of the result.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

// body's result (0..255) as the copy exited with it; -1 when the copy could not be made or did
// not exit normally.
inline int run_in_forked_copy(const std::function<int()>& body) {
    const pid_t copy = fork();
    if (copy == 0) _exit(body() & 0xFF);
    if (copy < 0) return -1;
    int status = 0;
    pid_t waited;
    do waited = waitpid(copy, &status, 0);
    while (waited < 0 && errno == EINTR);
    return waited == copy && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
