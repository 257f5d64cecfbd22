// The constrained child (see the header). The child's reasons for not running the body go
// out on a pipe of their own, so that a missing privilege is told apart from the body's result.
#include "tests/support/read_only_folder.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

enum : int { kNotMade = 111 };

// Reads every pipe to its end at once, so that a child filling one never waits on another.
void drain_all(std::vector<std::pair<int, std::string*>> pipes) {
    while (!pipes.empty()) {
        std::vector<pollfd> fds;
        for (const auto& p : pipes) fds.push_back({p.first, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (size_t i = fds.size(); i-- > 0;) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                pipes[i].second->append(buffer, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                pipes.erase(pipes.begin() + std::ptrdiff_t(i));
            }
        }
    }
    for (const auto& p : pipes) close(p.first);
}

// In the child: the folder read-only in a namespace of its own, or the reason on why_fd.
bool make_read_only(const std::filesystem::path& folder, int why_fd) {
    const auto fail = [&](const char* step) {
        const std::string line = std::string(step) + ": " + std::strerror(errno);
        (void)!write(why_fd, line.data(), line.size());
        return false;
    };
    if (unshare(CLONE_NEWNS) != 0) return fail("unshare(CLONE_NEWNS)");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return fail("making mounts private");
    if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return fail("bind mount");
    if (mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        return fail("read-only remount");
    return true;
}

// In the child: the file size limit, or the reason on why_fd.
bool limit_file_size(size_t bytes, int why_fd) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = rlim_t(bytes);
    if (setrlimit(RLIMIT_FSIZE, &limit) == 0) return true;
    const std::string line = std::string("setrlimit(RLIMIT_FSIZE): ") + std::strerror(errno);
    (void)!write(why_fd, line.data(), line.size());
    return false;
}

ReadOnlyRun run_forked(const std::function<bool(int why_fd)>& constrain, const std::function<int()>& body,
                       std::string* out) {
    ReadOnlyRun run;
    int err_pipe[2], why_pipe[2], out_pipe[2] = {-1, -1};
    if (pipe2(err_pipe, O_CLOEXEC) != 0) return run;
    if (pipe2(why_pipe, O_CLOEXEC) != 0 || (out && pipe2(out_pipe, O_CLOEXEC) != 0)) {
        close(err_pipe[0]);
        close(err_pipe[1]);
        run.why = "pipe failed";
        return run;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(err_pipe[1], STDERR_FILENO);
        if (out) dup2(out_pipe[1], STDOUT_FILENO);
        if (!constrain(why_pipe[1])) _exit(kNotMade);
        close(why_pipe[1]);
        _exit(body() & 0xFF);
    }
    close(err_pipe[1]);
    close(why_pipe[1]);
    if (out) close(out_pipe[1]);
    std::vector<std::pair<int, std::string*>> pipes{{err_pipe[0], &run.err}, {why_pipe[0], &run.why}};
    if (out) pipes.push_back({out_pipe[0], out});
    drain_all(pipes);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        run.why = "fork failed";
        return run;
    }
    run.made = run.why.empty();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The body that starts a program in the child.
std::function<int()> exec_of(const std::vector<std::string>& argv) {
    return [argv] {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        return 127;
    };
}

}  // namespace

ReadOnlyRun run_with_read_only_folder(const std::filesystem::path& folder, const std::function<int()>& body) {
    return run_forked([&](int why_fd) { return make_read_only(folder, why_fd); }, body, nullptr);
}

ReadOnlyRun run_program_with_read_only_folder(const std::filesystem::path& folder, const std::vector<std::string>& argv,
                                              std::string* out) {
    return run_forked([&](int why_fd) { return make_read_only(folder, why_fd); }, exec_of(argv), out);
}

ReadOnlyRun run_program_with_file_size_limit(size_t bytes, const std::vector<std::string>& argv, std::string* out) {
    return run_forked([&](int why_fd) { return limit_file_size(bytes, why_fd); }, exec_of(argv), out);
}
