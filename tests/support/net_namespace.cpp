/*
 * Builds the two joined namespaces by running ip commands one after another, each through one
 * helper that keeps the failing command's text as the error. The constructor stops at the first
 * failure, and only a full run sets ok_, which the later calls test first. Threads then enter a
 * side by opening its name under /var/run/netns and calling setns, either for a scope or on a
 * worker thread.
 */
#include "tests/support/net_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "tests/support/child_output.h"

bool NetNamespacePair::ip(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    const ChildResult r = run_child(argv);
    if (r.exit_code == 0) return true;
    std::string line;
    for (const std::string& a : argv) line += a + " ";
    error_ = line + "failed: " + (r.exit_code < 0 ? std::string("could not run ip") : r.err);
    return false;
}

NetNamespacePair::NetNamespacePair() {
    if (geteuid() != 0) {
        error_ = "network namespaces need root";
        return;
    }
    static int s_made = 0;  // several pairs in one process get names of their own
    // One digit keeps the veth names within Linux's 15 characters: "psxv", a 7-digit pid, "_", the
    // digit and the side letter make 14. The eleventh pair reuses the first one's digit, so at
    // most ten can exist at once.
    const std::string tag = std::to_string(getpid()) + "_" + std::to_string(s_made++ % 10);
    names_[0] = "psxns" + tag + "a";
    names_[1] = "psxns" + tag + "b";
    const std::string veth0 = "psxv" + tag + "a", veth1 = "psxv" + tag + "b";
    for (int side = 0; side < 2; ++side) {
        if (!ip({"netns", "add", names_[side]})) return;
        // Noted per side at once, so the destructor also removes what a constructor that failed
        // halfway had made.
        created_[side] = true;
    }
    if (!ip({"link", "add", veth0, "netns", names_[0], "type", "veth", "peer", "name", veth1, "netns", names_[1]}))
        return;
    const std::string veths[2] = {veth0, veth1};
    for (int side = 0; side < 2; ++side) {
        const std::string prefix = std::string(address(side)) + "/24";
        // The default route comes last because the kernel refuses a route through a link that is
        // still down.
        if (!ip({"-n", names_[side], "addr", "add", prefix, "dev", veths[side]}) ||
            !ip({"-n", names_[side], "link", "set", veths[side], "up"}) ||
            !ip({"-n", names_[side], "link", "set", "lo", "up"}) ||
            !ip({"-n", names_[side], "route", "add", "default", "dev", veths[side]}))
            return;
    }
    ok_ = true;
}

bool NetNamespacePair::make_private_ranges_local(int side) {
    if (!ok_) return false;
    // A second call for the same side returns false, as ip will not add a route that exists.
    for (const char* range : {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"})
        if (!ip({"-n", names_[side], "route", "add", "local", range, "dev", "lo", "table", "local"})) return false;
    return true;
}

NetNamespacePair::~NetNamespacePair() {
    for (int side = 0; side < 2; ++side)
        if (created_[side]) (void)ip({"netns", "del", names_[side]});  // takes the veth pair with it
}

NetNamespacePair::Inside::Inside(const NetNamespacePair& pair, int side) {
    if (!pair.ok_) return;
    // thread-self, not self: setns moves a single thread, and /proc/self would give the main
    // thread's namespace.
    home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const std::string path = "/var/run/netns/" + pair.names_[side];
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (home_ < 0 || fd < 0) {
        if (fd >= 0) close(fd);
        return;
    }
    entered_ = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
}

NetNamespacePair::Inside::~Inside() {
    // Must run on the thread that built the object, since setns acts on its caller.
    if (entered_) (void)setns(home_, CLONE_NEWNET);
    if (home_ >= 0) close(home_);
}

bool NetNamespacePair::run_in(int side, const std::function<void()>& fn) {
    if (!ok_) return false;
    bool entered = false;
    // The worker ends inside the namespace, so nothing has to be switched back. The join keeps the
    // captured references valid and makes entered readable afterwards.
    std::thread worker([&] {
        const std::string path = "/var/run/netns/" + names_[side];
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        entered = setns(fd, CLONE_NEWNET) == 0;
        close(fd);
        if (entered) fn();
    });
    worker.join();
    return entered;
}
