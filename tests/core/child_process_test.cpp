// The one way the runtime starts a program: each child has a process group of its own, dies with
// the thread that started it (even when the runtime is killed), is held to its file-size bound by
// the kernel, and the runtime's end stops every group (a child that ignores SIGTERM too), reaps
// it, removes the temporary it was writing and starts no more. A main thread that waits on a
// child keeps serving the runtime's end meanwhile.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/child_process.h"
#include "tests/support/forked_copy.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string program(const char* name) {
    char path[4096];
    return child_process_find_program(name, std::getenv("PATH"), path, sizeof path) ? path : "";
}

pid_t start(const std::vector<std::string>& args, uint64_t limit = 0, const char* temporary = nullptr) {
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    ChildLaunch launch;
    launch.argv = argv.data();
    launch.file_size_limit = limit;
    launch.temporary = temporary;
    pid_t pid = -1;
    return child_process_start(&launch, &pid) == 0 ? pid : -1;
}

// Gone, or a zombie nobody reaps (it runs nothing).
bool gone(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    return close == std::string::npos || stat[close + 2] == 'Z';
}

bool gone_soon(pid_t pid) {
    for (int i = 0; i < 3000 && !gone(pid); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return gone(pid);
}

TEST(ChildProcess, TakesAGroupOfItsOwnAndDiesWithTheThreadThatStartedIt) {
    const pid_t child = start({program("sleep"), "1000"});
    ASSERT_GT(child, 0);
    EXPECT_EQ(getpgid(child), child);
    int signal_number = 0;
    EXPECT_EQ(child_process_stop(child, &signal_number), CHILD_WAIT_SIGNALLED);
    EXPECT_EQ(signal_number, SIGTERM);
    EXPECT_EQ(child_process_alive_count(), 0);

    // A process that starts a child and is killed before it waits takes the child with it.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t middle = fork();
    if (middle == 0) {
        const pid_t grandchild = start({program("sleep"), "1000"});
        (void)!write(fds[1], &grandchild, sizeof grandchild);
        pause();
        _exit(0);
    }
    close(fds[1]);
    pid_t grandchild = -1;
    ASSERT_EQ(read(fds[0], &grandchild, sizeof grandchild), ssize_t(sizeof grandchild));
    close(fds[0]);
    ASSERT_GT(grandchild, 0);
    kill(middle, SIGKILL);
    waitpid(middle, nullptr, 0);
    EXPECT_TRUE(gone_soon(grandchild)) << "the child " << grandchild << " outlived its killed parent";
}

TEST(ChildProcess, AWriterIsStoppedAtItsFileSizeBound) {
    TempDir dir;
    const fs::path out = dir.path() / "out";
    const pid_t child = start({program("dd"), "if=/dev/zero", "of=" + out.string(), "bs=4096", "count=1000"}, 10000);
    ASSERT_GT(child, 0);
    int signal_number = 0;
    EXPECT_EQ(child_process_wait(child, &signal_number), CHILD_WAIT_SIGNALLED);
    EXPECT_EQ(signal_number, SIGXFSZ);
    EXPECT_EQ(fs::file_size(out), 10000u);
}

void count_service(void);
int s_service_calls;
void count_service(void) { s_service_calls++; }

TEST(ChildProcess, AWaitOnTheMainThreadServesTheEnd) {
    s_service_calls = 0;
    child_process_set_end_service(count_service);
    const pid_t child = start({program("sleep"), "0.3"});
    ASSERT_GT(child, 0);
    EXPECT_EQ(child_process_wait(child, nullptr), 0);
    child_process_set_end_service(nullptr);
    EXPECT_GT(s_service_calls, 0);
}

// The end latches for the process, so it runs in a forked copy of this one; each failed check is
// one bit of its exit status.
TEST(ChildProcess, TheEndStopsEveryGroupRemovesTemporariesAndStartsNoMore) {
    TempDir dir;
    const fs::path temporary = dir.path() / "image.tmp.1", pid_file = dir.path() / "grandchild";
    std::ofstream(temporary) << "partial";
    const int failed = run_in_forked_copy([&] {
        // A shell that started a program of its own, and one that ignores SIGTERM.
        const pid_t parent = start({program("sh"), "-c", "sleep 1000 & echo $! > '" + pid_file.string() + "'; wait"}, 0,
                                   temporary.c_str());
        const pid_t stubborn = start({program("sh"), "-c", "trap '' TERM; while :; do sleep 1; done"});
        for (int i = 0; i < 3000 && !fs::exists(pid_file); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the trap set before the end
        pid_t grandchild = 0;
        std::ifstream(pid_file) >> grandchild;
        child_process_end_all();
        int bits = 0;
        if (parent <= 0 || stubborn <= 0 || grandchild <= 0) bits |= 1;
        if (!gone(parent) || !gone(stubborn)) bits |= 2;
        if (!gone_soon(grandchild)) bits |= 4;
        if (fs::exists(temporary)) bits |= 8;
        if (child_process_alive_count() != 0) bits |= 16;
        ChildLaunch launch;
        const std::string sleep = program("sleep");
        const char* argv[] = {sleep.c_str(), "1", nullptr};
        launch.argv = argv;
        pid_t pid = -1;
        if (child_process_start(&launch, &pid) != ECANCELED) bits |= 32;
        return bits;
    });
    EXPECT_EQ(failed, 0) << "1 not started, 2 a child left, 4 its own child left, 8 the temporary left, "
                                         "16 still in the table, 32 a start after the end";
}

}  // namespace
