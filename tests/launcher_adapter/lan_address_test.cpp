// This machine's addresses: the interface filter on hand-made interface lists, the real lookups in
// a network namespace of the test's own (only loopback, then veth interfaces the test adds; skipped
// with a message where namespaces cannot be made), and the external lookup against an HTTP
// stand-in on 127.0.0.1 named by the address-echo setting.
#include "launcher_adapter/yb_lan_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "launcher_adapter/yb_netplay_table.h"
#include "tests/support/child_output.h"
#include "tests/support/free_port.h"
#include "tests/support/http_reply_standin.h"

namespace {

const MirvekLauncherCNetplayCallbacks& T = g_lnch_netplay_callbacks;

// One hand-made entry of an interface list.
struct FakeInterface {
    const char* name;
    int family;  // AF_INET, AF_INET6, or 0 for an entry without an address
    // Parsed for the two IP families only; an entry with family 0 never has it read.
    const char* address;
    unsigned flags;
};

// Links the fakes into an ifaddrs chain in their given order, runs the filter over it, and returns
// each kept entry as address@interface so a test can compare whole lists at once. The filter's own
// list stays with the caller.
std::vector<std::string> collect(const std::vector<FakeInterface>& fakes, YbLocalAddressList* list) {
    // Both vectors get their full size up front. The nodes point at one another and into addrs,
    // and a vector that grew later would move its elements and leave those pointers dangling.
    std::vector<ifaddrs> nodes(fakes.size());
    std::vector<sockaddr_storage> addrs(fakes.size());
    for (size_t i = 0; i < fakes.size(); ++i) {
        ifaddrs& n = nodes[i];
        // The zeroed node has a null ifa_addr, and an entry of family 0 keeps it. That is how
        // getifaddrs reports an interface without an address.
        n = ifaddrs{};
        n.ifa_name = const_cast<char*>(fakes[i].name);
        n.ifa_flags = fakes[i].flags;
        n.ifa_next = i + 1 < fakes.size() ? &nodes[i + 1] : nullptr;
        addrs[i] = sockaddr_storage{};
        if (fakes[i].family == AF_INET) {
            auto* a = reinterpret_cast<sockaddr_in*>(&addrs[i]);
            a->sin_family = AF_INET;
            inet_pton(AF_INET, fakes[i].address, &a->sin_addr);
            n.ifa_addr = reinterpret_cast<sockaddr*>(a);
        } else if (fakes[i].family == AF_INET6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&addrs[i]);
            a->sin6_family = AF_INET6;
            inet_pton(AF_INET6, fakes[i].address, &a->sin6_addr);
            n.ifa_addr = reinterpret_cast<sockaddr*>(a);
        }
    }
    *list = YbLocalAddressList{};
    // An empty vector has no element 0 to point at, so an empty interface list is passed as null.
    yb_np_collect_from_ifaddrs(fakes.empty() ? nullptr : &nodes[0], list);
    std::vector<std::string> out;
    for (int i = 0; i < list->count; ++i)
        out.push_back(std::string(list->entries[i].address) + "@" + list->entries[i].interface_name);
    return out;
}

TEST(LanAddress, TheFilterKeepsUpNonLoopbackIpv4OncePerAddress) {
    const unsigned up = IFF_UP;
    YbLocalAddressList list{};
    const std::vector<std::string> got = collect(
        {
            {"lo", AF_INET, "127.0.0.1", up | IFF_LOOPBACK},
            {"lo", AF_INET, "127.0.0.2", up | IFF_LOOPBACK},
            {"eth0", AF_INET6, "fe80::1", up},
            {"eth0", AF_INET, "192.168.1.20", up},
            {"eth1", AF_INET, "192.168.1.20", up},  // the same address again: the first name stays
            {"eth2", AF_INET, "10.0.0.9", 0},       // down
            {"eth3", AF_INET, "0.0.0.0", up},
            {"eth4", AF_INET, "127.0.0.1", up},     // not flagged loopback, still left out
            {"eth5", 0, "", up},                    // no address
            {"", AF_INET, "10.1.2.3", up},
        },
        &list);
    // Two of the ten entries survive, in list order. The last one shows that an empty interface
    // name is no reason to drop an address.
    EXPECT_EQ(got, (std::vector<std::string>{"192.168.1.20@eth0", "10.1.2.3@"}));
    EXPECT_TRUE(collect({}, &list).empty());
    yb_np_collect_from_ifaddrs(nullptr, nullptr);  // a null list is allowed
    yb_np_collect_local_addresses(nullptr);
}

TEST(LanAddress, NullArgumentsWriteNothing) {
    char buf[8] = "keep";
    // Each call breaks one rule at a time: first no buffer with a size of 16, then a real buffer
    // with a size of 0.
    EXPECT_EQ(yb_np_local_ip(nullptr, nullptr, 16), 0);
    EXPECT_EQ(yb_np_local_ip(nullptr, buf, 0), 0);
    EXPECT_STREQ(buf, "keep");
    EXPECT_EQ(yb_np_local_address_get(nullptr, 0, nullptr), 0);
    MirvekLauncherCNetplayLocalAddress out{};
    std::strcpy(out.address, "keep");
    // A negative index is refused with the record left as it was. An index past the end behaves
    // differently and blanks the record, as the namespace test below checks.
    EXPECT_EQ(yb_np_local_address_get(nullptr, -1, &out), 0);
    EXPECT_STREQ(out.address, "keep");
    EXPECT_EQ(yb_np_external_ip(nullptr, nullptr, 16), 0);
    EXPECT_EQ(yb_np_external_ip(nullptr, buf, 0), 0);
    EXPECT_STREQ(buf, "keep");
    // The table offers the three slots.
    EXPECT_EQ(T.local_ip, &yb_np_local_ip);
    EXPECT_EQ(T.external_ip, &yb_np_external_ip);
    EXPECT_EQ(T.local_address_get, &yb_np_local_address_get);
}

// Runs body in a thread of its own network namespace (only an interface "lo", down); false with
// the reason when the system refuses one.
bool in_own_namespace(const std::function<void()>& body, std::string* why) {
    bool made = false;
    std::thread worker([&] {
        // unshare moves only the calling thread into the new namespace. That is why the body gets
        // a thread of its own: the rest of the test process keeps its normal network.
        if (unshare(CLONE_NEWNET) != 0) {
            *why = std::string("cannot make a network namespace: ") + std::strerror(errno);
            return;
        }
        made = true;
        body();
    });
    // The worker writes made and why through references, so they may be read only after this join.
    worker.join();
    return made;
}

TEST(LanAddress, ALoopbackOnlyMachineAndVethInterfaces) {
    std::string why;
    bool veth = false;
    const bool made = in_own_namespace(
        [&] {
            char buf[64] = "";
            // A failed lookup still writes text into the buffer. The result of 0, not an empty
            // buffer, tells the caller that there is no address.
            EXPECT_EQ(T.local_ip(nullptr, buf, sizeof buf), 0);
            EXPECT_STREQ(buf, "Unavailable");
            // Five bytes hold four characters and the terminator, so "Unavailable" becomes "Unav".
            char small[5] = "";
            EXPECT_EQ(T.local_ip(nullptr, small, sizeof small), 0);
            EXPECT_STREQ(small, "Unav") << "cut to the buffer";
            MirvekLauncherCNetplayLocalAddress out{};
            // Filling the record with x first proves that the call itself clears both strings when
            // the index has no entry.
            std::memset(&out, 'x', sizeof out);
            EXPECT_EQ(T.local_address_get(nullptr, 0, &out), 0);
            EXPECT_EQ(out.address[0], 0);
            EXPECT_EQ(out.interface_name[0], 0);

            // A veth pair carrying one address on both ends, one more address, and a pair left
            // down. The commands run in this thread's namespace.
            const std::vector<std::vector<std::string>> setup = {
                {"ip", "link", "add", "ybv0", "type", "veth", "peer", "name", "ybv1"},
                {"ip", "link", "add", "ybv2", "type", "veth", "peer", "name", "ybv3"},
                {"ip", "addr", "add", "10.77.0.5/24", "dev", "ybv0"},
                {"ip", "addr", "add", "10.77.0.5/24", "dev", "ybv1"},
                {"ip", "addr", "add", "10.77.1.9/24", "dev", "ybv1"},
                {"ip", "addr", "add", "10.77.2.2/24", "dev", "ybv2"},
                {"ip", "link", "set", "ybv0", "up"},
                {"ip", "link", "set", "ybv1", "up"},
                {"ip", "link", "set", "lo", "up"},
            };
            // Leaves the lambda at the first command that fails. veth is then still false, and the
            // test ends as skipped, not failed.
            for (const auto& argv : setup)
                if (run_child(argv).exit_code != 0) return;
            veth = true;
            const char* first = if_nametoindex("ybv0") < if_nametoindex("ybv1") ? "ybv0" : "ybv1";
            YbLocalAddressList list{};
            yb_np_collect_local_addresses(&list);
            std::vector<std::string> got;
            for (int i = 0; i < list.count; ++i)
                got.push_back(std::string(list.entries[i].address) + "@" + list.entries[i].interface_name);
            const std::vector<std::string> want =
                std::string(first) == "ybv0"
                    ? std::vector<std::string>{"10.77.0.5@ybv0", "10.77.1.9@ybv1"}
                    : std::vector<std::string>{"10.77.0.5@ybv1", "10.77.1.9@ybv1"};
            // ybv2 has an address but was never brought up, and lo is up but is loopback, so
            // neither may appear.
            EXPECT_EQ(got, want);
            EXPECT_EQ(T.local_ip(nullptr, buf, sizeof buf), 1);
            EXPECT_STREQ(buf, "10.77.0.5");
            ASSERT_EQ(T.local_address_get(nullptr, 1, &out), 1);
            EXPECT_STREQ(out.address, "10.77.1.9");
            EXPECT_STREQ(out.interface_name, "ybv1");
            // Index 2 is one past the two entries. The address left in out by the call before must
            // be gone afterwards.
            EXPECT_EQ(T.local_address_get(nullptr, 2, &out), 0);
            EXPECT_EQ(out.address[0], 0);
        },
        &why);
    // Checked before veth, which is also false when no namespace could be made and would give the
    // wrong reason.
    if (!made) GTEST_SKIP() << why;
    if (!veth) GTEST_SKIP() << "the loopback-only case passed; veth interfaces cannot be made here";
}

class ExternalAddress : public ::testing::Test {
protected:
    void TearDown() override { g_lnch_address_echo.clear(); }
    // The result, the buffer after the call, and the request the stand-in saw.
    int ask(const std::string& reply, char* buf, size_t size, std::string* request = nullptr) {
        HttpReplyStandin standin(reply);
        EXPECT_GT(standin.port(), 0);
        g_lnch_address_echo = standin.address();
        const int rc = T.external_ip(nullptr, buf, size);
        if (request) *request = standin.requests().empty() ? "" : standin.requests()[0];
        return rc;
    }
};

TEST_F(ExternalAddress, RepliesAsATable) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";
    // An address of null marks the case whose expected text is built in the loop. In "no header
    // end" there is no blank line to skip past, so the search begins at the top of the reply and
    // finds the 1.1 of HTTP/1.1 before the real address.
    const struct {
        const char* name;
        std::string reply;
        int result;
        const char* address;
    } cases[] = {
        {"plain", head + "203.0.113.7\n", 1, "203.0.113.7"},
        {"wrapped", head + "{ip=203.0.113.7;}", 1, "203.0.113.7"},
        {"no digits", head + "nothing here\n", 0, "keep"},
        {"empty body", head, 0, "keep"},
        {"no header end", "HTTP/1.1 200 OK\r\n203.0.113.7", 1, "1.1"},
        {"long", head + std::string(100, '9'), 1, nullptr},
        {"nothing at all", "", 0, "keep"},
    };
    for (const auto& c : cases) {
        // Set anew for each case, so a result of 0 can be told from a buffer that was written to.
        char buf[64] = "keep";
        std::string request;
        EXPECT_EQ(ask(c.reply, buf, sizeof buf, &request), c.result) << c.name;
        if (c.address) {
            EXPECT_STREQ(buf, c.address) << c.name;
        } else {
            // A 64-byte buffer takes 63 of the 100 nines and the terminator, and the call still
            // reports success.
            EXPECT_EQ(std::string(buf), std::string(63, '9')) << c.name;
        }
        // The request is compared in full for failing replies too. The Host line carries the host
        // without the port.
        EXPECT_EQ(request,
                  "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: krovaneth-netplay/1.0\r\nConnection: close\r\n\r\n")
            << c.name;
    }
    char small[6] = "";
    // Six bytes keep "203.0" and the terminator. A cut address still returns 1, so a caller has to
    // bring a buffer large enough for a whole one.
    EXPECT_EQ(ask(head + "203.0.113.7", small, sizeof small), 1);
    EXPECT_STREQ(small, "203.0");
}

TEST_F(ExternalAddress, FailuresLeaveTheBufferAlone) {
    char buf[64] = "keep";
    const int closed = free_loopback_tcp_port();
    ASSERT_GT(closed, 0);
    // One well-formed address where nothing listens, then port 0, a port above 65535, an empty
    // port, an empty host, and a port with a letter after the digit.
    const std::string bad[] = {"127.0.0.1:" + std::to_string(closed), "127.0.0.1:0", "127.0.0.1:99999", "127.0.0.1:",
                               ":80", "127.0.0.1:8x"};
    for (const std::string& setting : bad) {
        g_lnch_address_echo = setting;
        EXPECT_EQ(T.external_ip(nullptr, buf, sizeof buf), 0) << setting;
        EXPECT_STREQ(buf, "keep") << setting;
    }
    EXPECT_STREQ(kYbDefaultAddressEcho, "api.ipify.org");
}

}  // namespace
