// Local addresses and endpoint texts: candidate ranking over invented interfaces, host:port
// parsing, port rewriting, the free-port search and the real enumeration on this machine.
#include "net/qnet_address.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/qnet_platform.h"

namespace {

uint32_t ip(int a, int b, int c, int d) { return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | uint32_t(d); }

// Fields not set here stay zero, and snprintf cuts a name that is too long for the field while
// keeping it terminated.
QNetIpv4Candidate cand(uint32_t address, const char* name) {
    QNetIpv4Candidate c{};
    c.address = address;
    std::snprintf(c.name, sizeof c.name, "%s", name);
    return c;
}

// Flattens the ranked entries to "address/name" texts, so that one comparison checks order, names
// and number. The result of the call counts all usable candidates and can exceed the 16 slots, so
// the loop is bounded by both; an error of -1 gives an empty list.
std::vector<std::string> ordered(const std::vector<QNetIpv4Candidate>& cands, uint32_t preferred, int* count = nullptr) {
    QNetIpv4Entry entries[16];
    int n = qnet_ipv4_normalize_candidates(cands.data(), cands.size(), preferred, entries, 16);
    if (count) *count = n;
    std::vector<std::string> out;
    for (int i = 0; i < n && i < 16; ++i) out.push_back(std::string(entries[i].address) + "/" + entries[i].name);
    return out;
}

TEST(QnetAddress, CandidateOrderingTable) {
    std::vector<QNetIpv4Candidate> home = {cand(ip(127, 0, 0, 1), "lo"), cand(ip(192, 168, 1, 20), "wlan0"),
                                           cand(ip(10, 0, 0, 5), "tun0"), cand(ip(169, 254, 3, 4), "eth1")};
    struct Case {
        const char* what;
        std::vector<QNetIpv4Candidate> cands;
        uint32_t preferred;
        std::vector<std::string> expect;
    } cases[] = {
        {"default route first", home, ip(192, 168, 1, 20),
         {"192.168.1.20/wlan0", "10.0.0.5/tun0", "169.254.3.4/eth1", "127.0.0.1/lo"}},
        {"no default route: private ranges by address", home, 0,
         {"10.0.0.5/tun0", "192.168.1.20/wlan0", "169.254.3.4/eth1", "127.0.0.1/lo"}},
        {"public after CGNAT, before link-local and loopback",
         {cand(ip(127, 0, 0, 1), "lo"), cand(ip(169, 254, 3, 4), "a"), cand(ip(203, 0, 113, 9), "b"),
          cand(ip(100, 64, 0, 1), "c"), cand(ip(172, 20, 0, 1), "d")},
         0,
         {"172.20.0.1/d", "100.64.0.1/c", "203.0.113.9/b", "169.254.3.4/a", "127.0.0.1/lo"}},
        {"172.32 is not private", {cand(ip(172, 32, 0, 1), "x"), cand(ip(172, 31, 0, 1), "y")}, 0,
         {"172.31.0.1/y", "172.32.0.1/x"}},
        {"duplicate address keeps the name that sorts first",
         {cand(ip(10, 1, 1, 1), "zeta"), cand(ip(10, 1, 1, 1), "alpha"), cand(ip(10, 1, 1, 1), "mid")}, 0,
         {"10.1.1.1/alpha"}},
        {"first octet 0 and 224 and above never appear",
         {cand(ip(0, 1, 2, 3), "z"), cand(ip(224, 0, 0, 1), "m"), cand(ip(255, 255, 255, 255), "b"), cand(ip(223, 1, 1, 1), "ok")}, 0,
         {"223.1.1.1/ok"}},
        {"an empty name is reported as unnamed", {cand(ip(10, 0, 0, 1), "")}, 0, {"10.0.0.1/Unnamed interface"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ordered(c.cands, c.preferred), c.expect) << c.what;
}

TEST(QnetAddress, CapacityLimitsWritesNotTheCount) {
    std::vector<QNetIpv4Candidate> three = {cand(ip(10, 0, 0, 3), "a"), cand(ip(10, 0, 0, 1), "b"), cand(ip(10, 0, 0, 2), "c")};
    QNetIpv4Entry entries[2];
    // A known fill makes a write into the second entry visible when the capacity is 1.
    std::memset(entries, 0x7F, sizeof entries);
    EXPECT_EQ(qnet_ipv4_normalize_candidates(three.data(), 3, 0, entries, 1), 3);
    EXPECT_STREQ(entries[0].address, "10.0.0.1");
    EXPECT_EQ(uint8_t(entries[1].address[0]), 0x7F) << "nothing written past the capacity";
    // A null output with capacity 0 is a plain count query. With a capacity above 0, as below, the
    // same null is an error.
    EXPECT_EQ(qnet_ipv4_normalize_candidates(three.data(), 3, 0, nullptr, 0), 3);
    EXPECT_EQ(qnet_ipv4_normalize_candidates(nullptr, 3, 0, entries, 2), -1);
    EXPECT_EQ(qnet_ipv4_normalize_candidates(three.data(), 3, 0, nullptr, 2), -1);
    // An empty candidate list is a valid input that yields 0, not -1.
    EXPECT_EQ(qnet_ipv4_normalize_candidates(three.data(), 0, 0, entries, 2), 0);
}

// The last colon separates host and port, so "a:b:9" gives host "a:b" and port 9. The port must be
// all digits and at most 65535, with 0 allowed, and an empty host turns into 0.0.0.0.
TEST(QnetAddress, HostPortParsingTable) {
    struct Case {
        const char* text;
        int rc;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"host:", -1, "", 0},           {"host:65536", -1, "", 0},   {"host:12x", -1, "", 0},
        {"host", -1, "", 0},            {":7777", 0, "0.0.0.0", 7777}, {"a:b:9", 0, "a:b", 9},
        {"127.0.0.1:0", 0, "127.0.0.1", 0}, {"h:65535", 0, "h", 65535}, {"h:-1", -1, "", 0},
        {"h:99999999999999999999", -1, "", 0},
    };
    for (const Case& c : cases) {
        char host[64] = {};
        uint16_t port = 0;
        EXPECT_EQ(qnet_os_parse_hostport(c.text, host, sizeof host, &port), c.rc) << c.text;
        // Host and port are compared only after success; what a failed parse leaves in them is not
        // part of the contract checked here.
        if (c.rc == 0) {
            EXPECT_STREQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
    uint16_t port = 0;
    // Four bytes hold "abc" and its terminator, so "abcd" is refused rather than cut.
    char tiny[4];
    EXPECT_EQ(qnet_os_parse_hostport("abcd:1", tiny, sizeof tiny, &port), -1) << "host must be shorter than the buffer";
    EXPECT_EQ(qnet_os_parse_hostport("abc:1", tiny, sizeof tiny, &port), 0);
    // A null host buffer of size 0 asks for the port alone, and the length of the host no longer
    // matters. The port pointer is required.
    EXPECT_EQ(qnet_os_parse_hostport("anything-long:5", nullptr, 0, &port), 0);
    EXPECT_EQ(port, 5);
    EXPECT_EQ(qnet_os_parse_hostport("h:5", nullptr, 0, nullptr), -1);
}

TEST(QnetAddress, EndpointSetPortTable) {
    struct Case {
        const char* before;
        size_t capacity;
        int port;
        int rc;
        const char* after;
    } cases[] = {
        {"192.168.1.2:7777", 64, 7000, 0, "192.168.1.2:7000"},
        {"", 64, 7000, 0, "0.0.0.0:7000"},
        {"", 13, 7000, 0, "0.0.0.0:7000"},
        {"", 10, 7000, -1, ""},
        {":9", 64, 1234, 0, "0.0.0.0:1234"},
        {"lanhost", 64, 80, 0, "lanhost:80"},
        {"host:notaport", 64, 81, 0, "host:81"},
        {"h:1", 64, 0, -1, "h:1"},
        {"h:1", 64, 65536, -1, "h:1"},
        {"h:1", 3, 2, -1, "h:1"},
    };
    for (const Case& c : cases) {
        // Larger than each capacity in the table, so a refusal comes from the capacity passed in
        // and not from the real buffer.
        char text[128];
        std::snprintf(text, sizeof text, "%s", c.before);
        EXPECT_EQ(qnet_endpoint_set_port(text, c.capacity, c.port), c.rc) << c.before;
        // After a failure the text must be unchanged, so the expected text of those cases equals
        // the input.
        EXPECT_STREQ(text, c.after) << c.before;
    }
    std::string long_host(100, 'a');
    char text[256];
    std::snprintf(text, sizeof text, "%s", long_host.c_str());
    // Unlike a result that does not fit, an overlong host is shortened and the call still
    // succeeds.
    ASSERT_EQ(qnet_endpoint_set_port(text, sizeof text, 5), 0);
    EXPECT_EQ(std::string(text), std::string(63, 'a') + ":5") << "host cut to 63 characters";
    EXPECT_EQ(qnet_endpoint_set_port(nullptr, 64, 5), -1);
}

TEST(QnetAddress, FreePortSearchSkipsABoundPort) {
    // Hold a port, then search from it: the next free one is returned, never the held one.
    qnet_socket_t held = qnet_os_socket_create_dgram();
    sockaddr_in any{};
    any.sin_family = AF_INET;
    // Port 0 lets the system choose a free port, and getsockname then reads back which one it was.
    ASSERT_EQ(qnet_os_bind(held, &any), 0);
    socklen_t len = sizeof any;
    getsockname(held, reinterpret_cast<sockaddr*>(&any), &len);
    int port = ntohs(any.sin_port);
    EXPECT_EQ(qnet_udp_port_available(port), 0);
    // Sixteen tries cover port to port + 15. The first is held, so the result has to lie above it.
    int found = qnet_udp_find_free_port(port, 16);
    EXPECT_GT(found, port);
    EXPECT_LE(found, port + 15);
    EXPECT_EQ(qnet_udp_find_free_port(port, 1), -1) << "one try, and it is taken";
    qnet_os_socket_destroy(&held);
    // Destroying resets the handle to -1, so the second call has no descriptor left to close by
    // mistake.
    EXPECT_EQ(held, -1);
    qnet_os_socket_destroy(&held);  // a second destroy is harmless
    EXPECT_EQ(qnet_udp_port_available(0), 0);
    EXPECT_EQ(qnet_udp_port_available(65536), 0);
    // Only one valid port remains from 65535 upwards, so ten tries must stop after it.
    int top = qnet_udp_find_free_port(65535, 10);
    EXPECT_TRUE(top == 65535 || top == -1) << "never beyond 65535";
}

TEST(QnetAddress, EnumerationListsLoopbackLast) {
    QNetIpv4Entry entries[8];
    int n = qnet_ipv4_enumerate(entries, 8);
    ASSERT_GE(n, 1);
    // The return value counts all the addresses found, but at most 8 were written, so only those
    // may be read.
    int shown = n < 8 ? n : 8;
    bool has_loopback = false;
    for (int i = 0; i < shown; ++i) has_loopback |= std::strncmp(entries[i].address, "127.", 4) == 0;
    EXPECT_TRUE(has_loopback);
    // If the list was cut at 8, the last entry shown need not be the last in rank.
    if (n <= 8) {
        EXPECT_EQ(std::strncmp(entries[shown - 1].address, "127.", 4), 0) << "loopback ranks last";
    }
    EXPECT_EQ(qnet_ipv4_enumerate(nullptr, 0), n);
    EXPECT_EQ(qnet_ipv4_enumerate(nullptr, 1), -1);
}

TEST(QnetPlatform, RandomBytesPollAndResolve) {
    uint8_t a[64] = {}, b[64] = {};
    ASSERT_EQ(qnet_os_random_bytes(a, sizeof a), 0);
    ASSERT_EQ(qnet_os_random_bytes(b, sizeof b), 0);
    // Two equal draws of 64 random bytes are practically impossible, so equality would mean the
    // buffers were not filled with fresh data.
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    EXPECT_EQ(qnet_os_random_bytes(nullptr, 0), 0);
    EXPECT_EQ(qnet_os_random_bytes(nullptr, 4), -1);

    sockaddr_in out{};
    ASSERT_EQ(qnet_os_resolve_sockaddr("127.0.0.1", 7000, &out), 0);
    // The resolved address and port are in network byte order, hence the conversions on the
    // expected side.
    EXPECT_EQ(out.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(out.sin_port, htons(7000));
    ASSERT_EQ(qnet_os_resolve_sockaddr("localhost", 7001, &out), 0);
    EXPECT_EQ(out.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(out.sin_port, htons(7001));
    ASSERT_EQ(qnet_os_resolve_sockaddr("", 5, &out), 0);
    EXPECT_EQ(out.sin_addr.s_addr, 0u);

    EXPECT_EQ(qnet_os_poll_recv(-1, 0), -1);
    qnet_socket_t s = qnet_os_socket_create_dgram();
    sockaddr_in lo{};
    lo.sin_family = AF_INET;
    lo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(qnet_os_bind(s, &lo), 0);
    socklen_t len = sizeof lo;
    // Fills in the port the system chose, so that the socket can send a datagram to itself below.
    getsockname(s, reinterpret_cast<sockaddr*>(&lo), &len);
    // Polling returns 0 while nothing is queued, 1 once a datagram is waiting and -1 for a bad
    // descriptor.
    EXPECT_EQ(qnet_os_poll_recv(s, 0), 0);
    ASSERT_EQ(qnet_os_sendto(s, "x", 1, &lo), 1);
    EXPECT_EQ(qnet_os_poll_recv(s, 1000), 1);
    // Has to come before the second receive: the first one takes the only datagram, and a blocking
    // socket would then wait forever.
    ASSERT_EQ(qnet_os_set_nonblocking(s), 0);
    char buf[4];
    int would_block = 0;
    EXPECT_EQ(qnet_os_recvfrom(s, buf, sizeof buf, nullptr, &would_block), 1);
    EXPECT_EQ(qnet_os_recvfrom(s, buf, sizeof buf, nullptr, &would_block), -1);
    // The flag tells an empty queue apart from a real receive error, since both return -1.
    EXPECT_EQ(would_block, 1);
    qnet_os_socket_destroy(&s);
    EXPECT_GT(qnet_os_monotonic_ms(), 0u);
    EXPECT_GT(qnet_os_wall_ms(), 1600000000000ull);
}

}  // namespace
