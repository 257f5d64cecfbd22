// STUN discovery: the Binding answer parser as a table, and whole discoveries against a loopback
// STUN stand-in (tests/support/stun_responder.h) that mirrors, stays silent or sends garbage.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "net/qnet_stun.h"
#include "tests/support/free_port.h"
#include "tests/support/stun_responder.h"

namespace {

// A STUN transaction id is exactly 12 bytes. parse() passes this string on as a bare pointer with
// no length, so a shorter value would let the parser read past its end.
const std::string kTxn = "ABCDEFGHIJKL";
// Same length as kTxn, with every letter in the other case, so an answer carrying it is well
// formed and fails on the id comparison alone.
const std::string kOtherTxn = "abcdefghijkl";
constexpr int kServeCeilingMs = 30000;  // the stand-in's thread on a loaded machine

// Fixes the expected transaction to kTxn, so a table row chooses between a matching and a foreign
// answer by the id it puts in the message. The size goes along with the pointer because the
// messages contain zero bytes.
int parse(const std::string& message, uint32_t* address, uint16_t* port) {
    return qnet_stun_parse_binding_response_ex(reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                                               reinterpret_cast<const uint8_t*>(kTxn.data()), address, port);
}

// Wraps attributes in a success answer (0x0101) with the matching id, so rows built with it differ
// in their attributes alone. Rows that need another type, id, cookie or declared length call
// stun_message directly.
std::string success(const std::string& attributes) { return stun_message(0x0101, kTxn, attributes); }

// Three results are told apart: 0 for a usable mapping, 1 for an answer to another transaction, -1
// for a message that is refused. Keeping 1 separate lets a caller go on listening after a foreign
// answer without counting it as malformed.
TEST(QNetStunParse, AnswersAsATable) {
    // Two different addresses, given different ports below, so that a row holding both mappings
    // shows which one the parser took.
    const uint32_t pub = stun_ipv4(203, 0, 113, 50), other = stun_ipv4(198, 51, 100, 7);
    const std::string xor_pub = stun_address_attribute(true, pub, 7777);
    const std::string plain_other = stun_address_attribute(false, other, 4000);
    // Takes 4 bytes of attribute header, 3 of value and 1 of padding, 8 in all. A parser stepping
    // by the unpadded 7 would start reading the next attribute one byte early, which the row with
    // this attribute before xor_pub would show.
    const std::string software = stun_attribute(0x8022, "psx");  // skipped, padded to 4
    // Address and port count only where rc is 0; the other rows fill them with 0. In the row whose
    // attribute runs past the end, the message length is right (12 bytes follow the header), but
    // the attribute claims 16 bytes of value and only 8 are there, so checking the outer length is
    // not enough.
    struct Case {
        const char* name;
        std::string message;
        int rc;
        uint32_t address;
        uint16_t port;
    } cases[] = {
        {"xor mapped", success(xor_pub), 0, pub, 7777},
        {"plain mapped", success(plain_other), 0, other, 4000},
        {"xor wins though second", success(plain_other + xor_pub), 0, pub, 7777},
        {"xor wins though first", success(xor_pub + plain_other), 0, pub, 7777},
        {"unknown attributes skipped", success(software + xor_pub + software), 0, pub, 7777},
        {"other transaction", stun_message(0x0101, kOtherTxn, xor_pub), 1, 0, 0},
        {"only ipv6 family", success(stun_address_attribute(true, pub, 7777, 2)), -1, 0, 0},
        {"address 0.x", success(stun_address_attribute(true, stun_ipv4(0, 1, 2, 3), 7777)), -1, 0, 0},
        {"address 224.x", success(stun_address_attribute(false, stun_ipv4(224, 0, 0, 1), 7777)), -1, 0, 0},
        {"address 255.x", success(stun_address_attribute(true, stun_ipv4(255, 255, 255, 255), 7777)), -1, 0, 0},
        {"xor port 0", success(stun_address_attribute(true, pub, 0)), -1, 0, 0},
        {"plain port 0", success(stun_address_attribute(false, pub, 0)), -1, 0, 0},
        {"a bad mapping spoils a good one", success(xor_pub + stun_address_attribute(false, pub, 0)), -1, 0, 0},
        {"address attribute of 12 bytes", success(stun_attribute(0x0020, std::string(12, '\1'))), -1, 0, 0},
        {"no address", success(software), -1, 0, 0},
        {"no attributes", success(""), -1, 0, 0},
        {"binding request, not answer", stun_message(0x0001, kTxn, xor_pub), -1, 0, 0},
        {"error answer", stun_message(0x0111, kTxn, xor_pub), -1, 0, 0},
        {"wrong cookie", stun_message(0x0101, kTxn, xor_pub, -1, 0x2112A443u), -1, 0, 0},
        {"length not multiple of 4", stun_message(0x0101, kTxn, xor_pub + "\0\0", int(xor_pub.size() + 2)), -1, 0, 0},
        {"length larger than datagram", stun_message(0x0101, kTxn, xor_pub, int(xor_pub.size() + 4)), -1, 0, 0},
        {"attribute runs past the end", success(std::string("\0\x20\0\x10", 4) + std::string(8, '\1')), -1, 0, 0},
        {"short of a header", success(xor_pub).substr(0, 19), -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting values that no row expects, so a parser returning 0 without writing its outputs
        // fails the comparisons below.
        uint32_t address = 0xDEAD;
        uint16_t port = 0xBEEF;
        EXPECT_EQ(parse(c.message, &address, &port), c.rc);
        // After a refusal the outputs are not looked at, so this table does not settle what the
        // parser leaves in them.
        if (c.rc == 0) {
            EXPECT_EQ(address, c.address);
            EXPECT_EQ(port, c.port);
        }
    }
    uint32_t address = 0;
    // Missing arguments.
    const std::string good = success(xor_pub);
    const auto* bytes = reinterpret_cast<const uint8_t*>(good.data());
    const auto* txn = reinterpret_cast<const uint8_t*>(kTxn.data());
    // This entry point has no port output. Each of the three calls drops one pointer and keeps the
    // rest valid, and the fourth succeeds with the same arguments, which shows that the missing
    // pointer caused the -1.
    EXPECT_EQ(qnet_stun_parse_binding_response(nullptr, good.size(), txn, &address), -1);
    EXPECT_EQ(qnet_stun_parse_binding_response(bytes, good.size(), nullptr, &address), -1);
    EXPECT_EQ(qnet_stun_parse_binding_response(bytes, good.size(), txn, nullptr), -1);
    EXPECT_EQ(qnet_stun_parse_binding_response(bytes, good.size(), txn, &address), 0);
    EXPECT_EQ(address, pub);
}

TEST(QNetStunParse, RequestAndWaitSchedule) {
    // The whole request is the 20 byte header: 2 bytes of type, 2 of length, 4 of cookie and 12 of
    // transaction id.
    uint8_t request[20];
    qnet_stun_build_binding_request(reinterpret_cast<const uint8_t*>(kTxn.data()), request);
    // Binding request type 0x0001, a length of 0 because no attributes follow, and the magic
    // cookie 0x2112A442 in network byte order.
    const uint8_t head[8] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
    EXPECT_EQ(std::memcmp(request, head, 8), 0);
    EXPECT_EQ(std::memcmp(request + 8, kTxn.data(), 12), 0);
    // 750 ms: 250, 500, 750; 1000 ms: 250, 500, 1000.
    EXPECT_EQ(qnet_stun_next_wait_ms(250, 750), 500);
    // Doubling 500 would give 1000, so the second argument caps it at 750.
    EXPECT_EQ(qnet_stun_next_wait_ms(500, 750), 750);
    EXPECT_EQ(qnet_stun_next_wait_ms(250, 1000), 500);
    EXPECT_EQ(qnet_stun_next_wait_ms(500, 1000), 1000);
    // The cap also wins when it is below the present wait: 250 would double to 500, but the result
    // is 100.
    EXPECT_EQ(qnet_stun_next_wait_ms(250, 100), 100);
}

// The default server is state shared by the whole process: setting it changes what later
// config_init calls fill in. The order of the steps matters, since the refusals are checked
// against the override set before them, and the last call puts the built-in server back for
// whatever runs next.
TEST(QNetStunConfig, DefaultsAndTheSettingOverride) {
    QNetExternalIpv4Config c{};
    qnet_external_ipv4_config_init(&c);
    EXPECT_STREQ(c.server_host, "stun.l.google.com");
    EXPECT_EQ(c.server_port, 19302);
    EXPECT_EQ(c.timeout_ms, 750);
    // Nothing is returned to check; the call only has to survive a null config.
    qnet_external_ipv4_config_init(nullptr);
    EXPECT_EQ(qnet_stun_set_default_server("127.0.0.1:3478"), 0);
    qnet_external_ipv4_config_init(&c);
    EXPECT_STREQ(c.server_host, "127.0.0.1");
    EXPECT_EQ(c.server_port, 3478);
    // In turn: empty, no port, port 0, no host, a port above 65535, and a port with trailing
    // characters.
    for (const char* bad : {"", "127.0.0.1", "127.0.0.1:0", ":3478", "host:99999", "host:12a"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(qnet_stun_set_default_server(bad), -1);
        // A refused setting must leave the earlier one whole, host and port alike, so both are
        // read back after each attempt.
        EXPECT_STREQ(qnet_stun_default_host(), "127.0.0.1");
        EXPECT_EQ(qnet_stun_default_port(), 3478);
    }
    // Null removes the override, unlike the empty string, which is refused above.
    EXPECT_EQ(qnet_stun_set_default_server(nullptr), 0);
    EXPECT_STREQ(qnet_stun_default_host(), "stun.l.google.com");
    EXPECT_EQ(qnet_stun_default_port(), 19302);
}

QNetExternalIpv4Config at(const StunResponder& server, int timeout_ms) {
    // The config holds a bare pointer to the host text, so the text has to outlive this function;
    // with a local string the caller would get a dangling pointer.
    static std::string host;
    host = "127.0.0.1";
    QNetExternalIpv4Config c{};
    c.server_host = host.c_str();
    c.server_port = uint16_t(server.port());
    c.timeout_ms = timeout_ms;
    return c;
}

// The responder's thread records a request after the client sent it: on a busy machine it may
// still be on its way when the client has returned.
size_t requests_once_recorded(const StunResponder& server, size_t want) {
    (void)server.wait_for_requests(want, kServeCeilingMs);
    // The result of the wait is dropped because the caller's assertion on the count reports a
    // shortfall. The count may also exceed want when a request was sent again.
    return server.requests();
}

TEST(QNetStunDiscover, LoopbackResponderReturnsTheMappedEndpoint) {
    StunResponder server;
    ASSERT_TRUE(server.ok());
    const QNetExternalIpv4Config c = at(server, 500);
    char out[64];
    ASSERT_EQ(qnet_external_udp_endpoint_discover(&c, "127.0.0.1:0", out, sizeof out), -1) << "port 0 is refused";
    ASSERT_EQ(qnet_external_udp_endpoint_discover(&c, ":0", out, sizeof out), -1);
    // The buffer had no initial value, so the empty string must have been written by the refused
    // calls.
    EXPECT_STREQ(out, "");
    // A bound port is reported as the server saw it.
    const int port = free_loopback_udp_port();
    ASSERT_GT(port, 0);
    const std::string bind = "127.0.0.1:" + std::to_string(port);
    const int rc = qnet_external_udp_endpoint_discover(&c, bind.c_str(), out, sizeof out);
    // Another process can take the port between finding it and binding it. That is no failure of
    // the discovery, so -7 has to be sorted out before the assertion that rc is 0.
    if (rc == -7) GTEST_SKIP() << "the borrowed port was taken meanwhile";
    ASSERT_EQ(rc, 0);
    // The responder mirrors the source address it sees, and nothing on loopback rewrites it, so
    // the answer equals the address bound.
    EXPECT_EQ(std::string(out), bind);
    // One request, or its copy sent again after 250 ms when a busy machine held the answer back.
    const size_t first = requests_once_recorded(server, 1);
    ASSERT_GE(first, 1u);
    const StunRequest request = server.received()[0];
    ASSERT_EQ(request.bytes.size(), 20u) << "the request is the header alone";
    EXPECT_EQ(request.bytes.substr(0, 8), std::string("\x00\x01\x00\x00\x21\x12\xA4\x42", 8));
    // Copies sent again keep the transaction id, so a late answer to the first sending still
    // matches after the second has gone out.
    for (const StunRequest& copy : server.received()) EXPECT_EQ(copy.transaction(), request.transaction());
    // The public address alone; a fresh transaction id each time.
    ASSERT_EQ(qnet_external_ipv4_discover(&c, out, sizeof out), 0);
    EXPECT_STREQ(out, "127.0.0.1");
    // Has to stop the test on failure, because the next line reads the entry at index first.
    ASSERT_GT(requests_once_recorded(server, first + 1), first);
    EXPECT_NE(server.received()[0].transaction(), server.received()[first].transaction());
    // Too small an output: -1 and empty.
    char small[10];
    EXPECT_EQ(qnet_external_udp_endpoint_discover(&c, "127.0.0.1:0", small, 0), -1);
    EXPECT_EQ(qnet_external_udp_endpoint_discover(&c, "", small, sizeof small), -1);
    EXPECT_EQ(qnet_external_udp_endpoint_discover(&c, nullptr, small, sizeof small), -1);
    EXPECT_EQ(qnet_external_ipv4_discover(&c, nullptr, 8), -1);
}

TEST(QNetStunDiscover, AnEndpointThatDoesNotFitEmptiesTheOutput) {
    StunResponder server([](const StunRequest& r) {
        return std::vector<std::string>{
            stun_message(0x0101, r.transaction(), stun_address_attribute(true, stun_ipv4(203, 0, 113, 50), 7777))};
    });
    ASSERT_TRUE(server.ok());
    const QNetExternalIpv4Config c = at(server, 500);
    char out[10] = "junk";
    EXPECT_EQ(qnet_external_udp_endpoint_discover(&c, "0.0.0.0:0", out, sizeof out), -1);  // bind refused first
    // Filled again because the refused call above may already have emptied it; the check for an
    // empty string below then speaks for the second call alone.
    std::strcpy(out, "junk");
    // Any free port: 203.0.113.50:7777 does not fit 10 bytes.
    const std::string bind = "127.0.0.1:" + std::to_string(free_loopback_udp_port());
    const int rc = qnet_external_udp_endpoint_discover(&c, bind.c_str(), out, sizeof out);
    if (rc == -7) GTEST_SKIP() << "the borrowed port was taken meanwhile";
    // The text needs 17 characters and a terminator, 18 bytes in all, so this -1 comes after a
    // good answer and not from the network.
    EXPECT_EQ(rc, -1);
    EXPECT_STREQ(out, "");
    char fits[24];
    ASSERT_EQ(qnet_external_ipv4_discover(&c, fits, sizeof fits), 0);
    EXPECT_STREQ(fits, "203.0.113.50");
    char tight[12];  // "203.0.113.50" and its terminator need 13
    EXPECT_EQ(qnet_external_ipv4_discover(&c, tight, sizeof tight), -1);
    EXPECT_STREQ(tight, "");
}

// Silence, garbage, strangers and other transactions, each on a short budget (long enough that
// the request goes out again at 250 ms on a busy machine); the codes come at the end of the
// budget, not before.
TEST(QNetStunDiscover, SilenceAndGarbageGiveTheirCodesAtTheTimeout) {
    // With 600 ms the request goes out at 0 and 250 ms, and the next sending would be due at 750,
    // past the budget, hence two requests per row. The code is -4 when nothing for this
    // transaction arrived and -5 when an answer with the right id could not be used.
    struct Case {
        const char* name;
        StunResponder::Respond respond;
        int timeout_ms;
        int rc;
        size_t min_requests;
    } cases[] = {
        {"silence", [](const StunRequest&) { return std::vector<std::string>{}; }, 600, -4, 2},
        {"malformed", [](const StunRequest& r) { return std::vector<std::string>{stun_message(0x0101, r.transaction(), "")}; },
         600, -5, 2},
        {"truncated", [](const StunRequest& r) {
             // 26 bytes keep the header (20), the attribute header (4) and 2 bytes of the value.
             // The id is intact, so this counts as a malformed answer to our request and not as a
             // stranger's.
             return std::vector<std::string>{stun_message(0x0101, r.transaction(),
                                                          stun_address_attribute(true, stun_ipv4(8, 8, 8, 8), 9)).substr(0, 26)};
         },
         600, -5, 2},
        {"other transaction only", [](const StunRequest&) {
             // A sound answer with a foreign id is treated like silence, so the row expects -4 and
             // not -5.
             return std::vector<std::string>{stun_message(0x0101, kOtherTxn, stun_address_attribute(true, stun_ipv4(8, 8, 8, 8), 9))};
         },
         600, -4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new responder for each row, so the request count starts from zero.
        StunResponder server(c.respond);
        ASSERT_TRUE(server.ok());
        const QNetExternalIpv4Config config = at(server, c.timeout_ms);
        char out[32] = "junk";
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(qnet_external_ipv4_discover(&config, out, sizeof out), c.rc);
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        // Allows 5 ms of slack, so 595 passes for a budget of 600. There is no upper bound here,
        // as a loaded machine may return late.
        EXPECT_GE(elapsed, c.timeout_ms - 5) << "gave up before the budget was spent";
        EXPECT_STREQ(out, "");
        EXPECT_TRUE(server.wait_for_requests(c.min_requests, kServeCeilingMs))
            << "the request is sent again after 250 ms: " << server.requests() << " arrived within "
            << kServeCeilingMs / 1000 << " s";
    }
}

TEST(QNetStunDiscover, AnAnswerAfterStrangersAndOtherTransactionsStillCounts) {
    // The first answer is of another transaction, then comes the real one in the same round.
    StunResponder server([](const StunRequest& r) {
        return std::vector<std::string>{
            stun_message(0x0101, kOtherTxn, stun_address_attribute(true, stun_ipv4(9, 9, 9, 9), 9)),
            stun_message(0x0101, r.transaction(), stun_address_attribute(false, stun_ipv4(198, 51, 100, 1), 5000))};
    });
    ASSERT_TRUE(server.ok());
    const QNetExternalIpv4Config c = at(server, 1000);
    char out[32];
    ASSERT_EQ(qnet_external_ipv4_discover(&c, out, sizeof out), 0);
    EXPECT_STREQ(out, "198.51.100.1");
    // The foreign answer must not trigger another sending: the real one is already on its way.
    EXPECT_EQ(server.requests(), 1u);
}

TEST(QNetStunDiscover, ServerThatDoesNotResolveAndBudgetLimits) {
    QNetExternalIpv4Config c{};
    // The top-level domain "invalid" is reserved and does not resolve, so -2 stands for a failed
    // lookup.
    c.server_host = "name.invalid";
    c.server_port = 3478;
    c.timeout_ms = 100;
    char out[32];
    EXPECT_EQ(qnet_external_ipv4_discover(&c, out, sizeof out), -2);
    // A budget above one second is cut to one second: a silent server answers -4 after about 1 s.
    StunResponder silent([](const StunRequest&) { return std::vector<std::string>{}; });
    ASSERT_TRUE(silent.ok());
    QNetExternalIpv4Config slow = at(silent, 5000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(qnet_external_ipv4_discover(&slow, out, sizeof out), -4);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(elapsed, 995);
    // Well above the expected second to leave room for a slow machine, yet below the 5000 ms that
    // an uncut budget would take.
    EXPECT_LT(elapsed, 4000) << "5000 ms must have been cut to 1000";
    // The waits are 250 and then 500 ms; after the sending at 750 the next would fall beyond the
    // 1000 ms limit, so the count is exactly three.
    EXPECT_EQ(requests_once_recorded(silent, 3), 3u) << "sent at 0, 250 and 750 ms";
}

}  // namespace
