// The ports tests bind: never one the kernel may hand to a socket bound to port 0, never one another
// test process holds.
#include "tests/support/free_port.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <vector>

namespace {

// If the proc file can't be opened, the result stays 32768. The upper bound is read only so that
// the match count can be checked.
int ephemeral_low() {
    int low = 32768, high = 60999;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        EXPECT_EQ(std::fscanf(f, "%d %d", &low, &high), 2);
        std::fclose(f);
    }
    return low;
}

// Odd indices take TCP ports and even ones UDP, so pick(300) gives 150 of each and the duplicate
// check spans both protocols.
std::vector<int> pick(int count) {
    std::vector<int> ports;
    for (int i = 0; i < count; i++) ports.push_back(i % 2 ? free_loopback_tcp_port() : free_loopback_udp_port());
    return ports;
}

}  // namespace

TEST(FreePort, PortsLieBelowTheEphemeralRangeAndNoTwoProcessesShareOne) {
    const int low = ephemeral_low();
    if (low < 11000) GTEST_SKIP() << "this machine's ephemeral range leaves no room below it";
    const std::vector<int> mine = pick(300);
    const std::set<int> held(mine.begin(), mine.end());
    EXPECT_EQ(held.size(), mine.size()) << "a port handed out twice in one process";
    for (int port : mine) {
        EXPECT_GT(port, 1023);
        EXPECT_LT(port, low) << "inside the ephemeral range";
    }
    // Another process picking while this one holds its ports gets none of them.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The child starts with a copy of the parent's memory, so any picking state kept there begins
    // identical in both processes.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        const std::vector<int> theirs = pick(300);
        const bool written = write(fds[1], theirs.data(), theirs.size() * sizeof(int)) ==
                             ssize_t(theirs.size() * sizeof(int));
        // _exit skips the exit handlers and stdio buffers inherited from the parent test runner.
        _exit(written ? 0 : 1);
    }
    // While the parent kept a write end open, read would never report end of file, and a child
    // that died early would hang the loop.
    close(fds[1]);
    std::vector<int> theirs(300);
    size_t got = 0;
    // A pipe read may return fewer bytes than asked, so got counts bytes, not ports.
    while (got < theirs.size() * sizeof(int)) {
        const ssize_t n = read(fds[0], reinterpret_cast<char*>(theirs.data()) + got, theirs.size() * sizeof(int) - got);
        if (n <= 0) break;
        got += size_t(n);
    }
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // A short transfer would leave trailing zeros that the loop below would check as ports.
    ASSERT_EQ(got, theirs.size() * sizeof(int));
    for (int port : theirs) EXPECT_EQ(held.count(port), 0u) << "port " << port << " handed to both processes";
}
