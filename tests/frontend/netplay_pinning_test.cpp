// A loopback peer pins itself to processors only inside the set it was started with (taskset, a
// container's cpuset): psx-runtime-testrom is started as a netplay peer under a set of processors
// (one, or all of the test's), and once it printed its start line (it pins itself before) every
// one of its threads may still run only on processors of that set. Nothing answers the peer; the
// test ends it.
#include <sched.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/frontend/netplay_match.h"
#include "tests/support/background_child.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"

namespace {

std::set<int> processors_of_this_process() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::set<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &set)) cpus.insert(cpu);
    return cpus;
}

// A list such as "0-3,6" as the kernel writes Cpus_allowed_list.
std::set<int> parse_cpu_list(const std::string& text) {
    std::set<int> cpus;
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        const size_t dash = part.find('-');
        const int first = std::stoi(part.substr(0, dash));
        const int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
        for (int cpu = first; cpu <= last; cpu++) cpus.insert(cpu);
    }
    return cpus;
}

// The processors each thread of the process may run on, by thread id.
std::vector<std::pair<std::string, std::set<int>>> thread_processors(pid_t pid) {
    std::vector<std::pair<std::string, std::set<int>>> threads;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("Cpus_allowed_list:", 0) == 0)
                threads.emplace_back(task.path().filename().string(), parse_cpu_list(line.substr(line.find(':') + 1)));
    }
    return threads;
}

}  // namespace

TEST(NetplayPeerPinning, ALoopbackPeerStaysInsideTheProcessorsItWasStartedOn) {
    const std::set<int> mine = processors_of_this_process();
    ASSERT_FALSE(mine.empty());
    // Seat 0 on the highest processor, seat 1 on the lowest: a peer that split the machine's
    // processors in halves would leave either. Then seat 1 on all of this process's processors,
    // which under a narrowed test run are fewer than the machine's.
    const struct {
        int seat;
        std::set<int> start;
    } cases[] = {{0, {*mine.rbegin()}}, {1, {*mine.begin()}}, {1, mine}};
    for (const auto& c : cases) {
        std::string list;
        for (int cpu : c.start) list += (list.empty() ? "" : ",") + std::to_string(cpu);
        SCOPED_TRACE("seat " + std::to_string(c.seat) + " started on processors " + list);
        TempDir dir;
        write_pads_game(dir.path(), kPadsProgram);
        BackgroundChild peer({"taskset", "-c", list, "env", "-C", dir.path().string(), "PSX_NETPLAY=1",
                              "PSX_NET_SLOT=" + std::to_string(c.seat), "PSX_NET_BIND=127.0.0.1:0",
                              "PSX_NET_PEER=127.0.0.1:" + std::to_string(free_loopback_udp_port()),
                              "PSX_NET_TRANSPORT=lan", child_program_in(dir.path() / "bin", kPadsRuntime), "--headless",
                              "--game",
                              (dir.path() / "game.toml").string(), "--disc", (dir.path() / "game.iso").string(),
                              "--memcard-dir", dir.path().string()});
        ASSERT_TRUE(peer.started()) << "taskset could not be started";
        const std::string started = "psx_netplay: started transport=lan slot=" + std::to_string(c.seat);
        ASSERT_TRUE(peer.wait_for_output(started, CHILD_EVENT_CEILING_MS))
            << "the peer did not print \"" << started << "\" within " << CHILD_EVENT_CEILING_MS / 1000 << " s\n"
            << peer.out() << peer.err();
        const auto threads = thread_processors(peer.pid());
        ASSERT_FALSE(threads.empty()) << "no thread of the running peer in /proc";
        for (const auto& [tid, cpus] : threads) {
            EXPECT_FALSE(cpus.empty()) << "thread " << tid;
            for (int cpu : cpus) EXPECT_EQ(c.start.count(cpu), 1u) << "thread " << tid << " may run on " << cpu;
        }
        if (c.start.size() == 1) {
            EXPECT_EQ(peer.out().find("pinned to processors"), std::string::npos) << peer.out();
        }
        peer.signal(SIGKILL);
        peer.wait_exit(CHILD_EVENT_CEILING_MS);
    }
}
