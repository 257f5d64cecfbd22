// Two network namespaces joined by a veth pair, for tests that need a real LAN (broadcasts between
// private addresses) without touching the machine's own network. Side 0 holds 192.168.77.1/24,
// side 1 192.168.77.2/24; each has its loopback up and a default route through the veth, so a
// broadcast to 255.255.255.255 leaves through it. Made with Debian's ip (run with an argument
// vector, never a shell) under names unique to this process, and removed when the object goes.
// Needs root; ok() is false with a reason otherwise, so that the test can skip.
//
// A socket belongs to the namespace of the thread that created it: run_in creates sockets inside
// a side on a short-lived thread, and the test then uses them from its own thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

class NetNamespacePair {
public:
    NetNamespacePair();
    ~NetNamespacePair();
    NetNamespacePair(const NetNamespacePair&) = delete;
    NetNamespacePair& operator=(const NetNamespacePair&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    static const char* address(int side) { return side == 0 ? "192.168.77.1" : "192.168.77.2"; }
    // Runs fn on a thread that entered the side's namespace; false when entering failed.
    bool run_in(int side, const std::function<void()>& fn);
    // Makes every address of the private ranges (10/8, 172.16/12, 192.168/16) local to the side,
    // as 127/8 is: a socket there binds any of them and sends from it, so one side plays any
    // number of LAN machines. (The veth's own subnet is then local too.)
    bool make_private_ranges_local(int side);

    // Moves the calling thread (and the threads it starts meanwhile) into a side's namespace
    // until the object goes.
    class Inside {
    public:
        Inside(const NetNamespacePair& pair, int side);
        ~Inside();
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;
        bool ok() const { return entered_; }

    private:
        int home_ = -1;
        bool entered_ = false;
    };

private:
    bool ip(const std::vector<std::string>& args);
    std::string names_[2];
    bool created_[2] = {false, false};
    bool ok_ = false;
    std::string error_;
};
