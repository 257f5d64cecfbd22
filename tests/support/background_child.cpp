/*
 * Runs a child process with its input taken from /dev/null and its output and error sent to files,
 * and follows it by polling instead of blocking. The process id and the status field are the
 * shared state: -2 means not yet reaped, and whichever call first reaps the child stores its
 * result there. The other methods test that field before they signal or wait, because a reaped id
 * may belong to another process. Two helpers build a folder from which a program can be started,
 * with the BIOS folder linked beside it.
 */
#include "tests/support/background_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

constexpr int kPollMs = 20;
constexpr int kKillWaitMs = 5000;

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

std::string child_time_scale_env() {
    const char* own = std::getenv("PSX_TEST_TIME_SCALE");
    // An empty variable counts as unset, so both cases give PSX_TEST_TIME_SCALE=4.
    return std::string("PSX_TEST_TIME_SCALE=") + (own && own[0] ? own : std::to_string(CHILD_TIME_SCALE).c_str());
}

std::string child_program_in(const std::filesystem::path& dir, const std::string& program) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(dir, ec);
    // Links are resolved first, so the BIOS folder is looked for beside the real program and not
    // beside a link to it.
    const fs::path real = fs::weakly_canonical(program, ec);
    const fs::path link = dir / real.filename();
    // symlink_status looks at the link itself, so a dangling link counts as present and a second
    // call for the same dir keeps what is there.
    if (!fs::exists(fs::symlink_status(link, ec))) fs::create_symlink(real, link, ec);
    const fs::path bios = real.parent_path() / "bios";
    if (fs::is_directory(bios, ec) && !fs::exists(fs::symlink_status(dir / "bios", ec)))
        fs::create_directory_symlink(bios, dir / "bios", ec);
    return link.string();
}

std::string child_program_copy_in(const std::filesystem::path& dir, const std::string& program) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(dir, ec);
    const fs::path real = fs::weakly_canonical(program, ec);
    const fs::path copy = dir / real.filename();
    // Unlike the link, the copy is replaced on each call, so it follows a rebuilt program.
    fs::copy_file(real, copy, fs::copy_options::overwrite_existing, ec);
    const fs::path bios = real.parent_path() / "bios";
    if (fs::is_directory(bios, ec) && !fs::exists(fs::symlink_status(dir / "bios", ec)))
        fs::create_directory_symlink(bios, dir / "bios", ec);
    return copy.string();
}

BackgroundChild::BackgroundChild(const std::vector<std::string>& argv) {
    if (argv.empty()) return;
    std::vector<char*> args;
    // The pointers borrow argv's strings, which outlive the spawn call; the list must end in a
    // null pointer.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::string out_path = (dir_.path() / "stdout").string(), err_path = (dir_.path() / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // The id is kept only on success, so a failed spawn leaves -1 and started() false.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

BackgroundChild::~BackgroundChild() {
    if (pid_ > 0 && status_ == -2) {
        kill(pid_, SIGKILL);
        wait_exit(kKillWaitMs);
    }
}

std::string BackgroundChild::out() const { return read_file(dir_.path() / "stdout"); }
std::string BackgroundChild::err() const { return read_file(dir_.path() / "stderr"); }

bool BackgroundChild::wait_for_output(const std::string& text, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Output is searched before the child's state, so text from a child that has already ended
        // is still found.
        if (out().find(text) != std::string::npos) return true;
        if (pid_ <= 0 || status_ != -2 || std::chrono::steady_clock::now() >= deadline) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            // The child may have written the text between the search above and its end, so the
            // files are read once more.
            return out().find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

void BackgroundChild::signal(int sig) {
    if (pid_ > 0 && status_ == -2) kill(pid_, sig);
}

bool BackgroundChild::exited() {
    if (pid_ <= 0) return true;
    if (status_ != -2) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

int BackgroundChild::wait_exit(int timeout_ms) {
    if (pid_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // A child reaped earlier skips the loop, and its stored status is returned at once.
    while (status_ == -2) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            // This wait blocks, but SIGKILL cannot be caught, and it reaps the child so that no
            // zombie stays.
            waitpid(pid_, &status, 0);
            status_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    return status_;
}
