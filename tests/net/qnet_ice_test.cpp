// The ICE agent: its text rules, and real libnice agents talking over loopback, directly and
// through a TURN server of our own (coturn on 127.0.0.1, tests/support/turn_server.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include "net/qnet_ice_state.h"
#include "tests/net/ice_link.h"
#include "tests/support/turn_server.h"

namespace {

// Runs both ends of an ICE session inside one process and carries their signalling by hand. Each
// agent writes its signals into an IceSignalQueue, and AgentPair moves them to the opposite agent
// until both report completed; only then can exchange_datagrams push numbered payloads through the
// chosen path. The text tests need no agent, as they feed candidate lines straight to the parsing
// functions. The single-agent tests push signals themselves, to pin down when an agent gathers,
// refuses to send or falls back to relay. The order throughout is create, start gathering,
// exchange signals, send, destroy.
constexpr int kConnectCeilingMs = 60000;  // a loaded machine only slows these down

// Owns two agents and the queues they signal into. Each agent is given the address of a queue
// inside this object, so a pair has to stay where it was constructed for as long as its agents
// live.
struct AgentPair {
    IceSignalQueue a_out, b_out;
    QNetIceAgent* a = nullptr;
    QNetIceAgent* b = nullptr;

    AgentPair(QNetIceConfig a_config, QNetIceConfig b_config) {
        a = qnet_ice_agent_create(&a_config, ice_queue_signal, &a_out);
        b = qnet_ice_agent_create(&b_config, ice_queue_signal, &b_out);
    }
    // The destructor body runs before the members are destroyed, so both queues still exist while
    // the agents shut down.
    ~AgentPair() {
        qnet_ice_agent_destroy(a);
        qnet_ice_agent_destroy(b);
    }
    // One signalling round. Polling comes first so that whatever the polls emit is delivered in
    // the same round. Delivering a_out before b_out lets b's reply to a's description travel back
    // at once, since pushing a signal can make the receiving agent emit its own immediately.
    void exchange() {
        qnet_ice_agent_poll(a);
        qnet_ice_agent_poll(b);
        ice_deliver(&a_out, [&](const QNetIceSignal* s) { qnet_ice_agent_push_signal(b, s); });
        ice_deliver(&b_out, [&](const QNetIceSignal* s) { qnet_ice_agent_push_signal(a, s); });
    }
    // Signals flow until both agents completed; false at the ceiling or on failure.
    bool connect() {
        // Starting the non-offerer succeeds without gathering anything; it begins once exchange()
        // hands it the offerer's description. That is why both can be started up front, in either
        // role.
        if (qnet_ice_agent_start_gathering(a) != 0 || qnet_ice_agent_start_gathering(b) != 0) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectCeilingMs);
        while (std::chrono::steady_clock::now() < deadline) {
            exchange();
            const int sa = qnet_ice_agent_state(a), sb = qnet_ice_agent_state(b);
            // Failure is tested before success, so one completed end does not hide a failed one,
            // and a failed pair returns at once instead of waiting out the ceiling.
            if (sa == QNET_ICE_FAILED || sb == QNET_ICE_FAILED) return false;
            if (sa == QNET_ICE_COMPLETED && sb == QNET_ICE_COMPLETED) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

// "address:port" of every candidate an end signalled (fields five and six of the line).
std::vector<std::string> signalled_addresses(const IceSignalQueue& queue) {
    std::vector<std::string> out;
    for (const std::string& line : ice_signalled_candidates(queue)) {
        std::istringstream fields(line);
        std::string f[6];
        for (std::string& field : f) fields >> field;
        out.push_back(f[4] + ":" + f[5]);
    }
    return out;
}

QNetIceConfig loopback_config(uint8_t offerer) {
    // Value initialisation leaves the TURN fields and force_relay at zero, so a plain loopback
    // agent has no relay to fall back on until a test fills them in.
    QNetIceConfig c{};
    c.bind_address = "127.0.0.1";
    c.offerer = offerer;
    return c;
}

// Sends `count` numbered datagrams each way, at most `window` in flight per direction, and checks
// each side receives all of them in order.
void exchange_datagrams(QNetIceAgent* a, QNetIceAgent* b, int count, int window) {
    // One direction of traffic. sent counts what "from" has sent and received what "to" has read,
    // so their difference is the number still in flight.
    struct Dir {
        QNetIceAgent* from;
        QNetIceAgent* to;
        int sent = 0, received = 0;
    } dirs[2] = {{a, b}, {b, a}};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectCeilingMs);
    while ((dirs[0].received < count || dirs[1].received < count) && std::chrono::steady_clock::now() < deadline) {
        for (Dir& d : dirs) {
            // With a window of 32, datagram 32 waits until datagram 0 has been read at the far
            // end. The window is refilled on each pass, after the previous pass drained the
            // receiver.
            while (d.sent < count && d.sent - d.received < window) {
                uint8_t payload[64];
                std::memset(payload, 0, sizeof payload);
                // Bytes 0 to 3 hold the sequence number in native byte order, which is enough
                // because both ends share this process. Byte 8 names the sender, so a datagram
                // delivered to the wrong end is caught.
                std::memcpy(payload, &d.sent, sizeof d.sent);
                payload[8] = d.from == a ? 'A' : 'B';
                // The length varies with the sequence number from 16 to 63, which covers the
                // header bytes and stays inside the 64-byte payload. Number 50, for example, is
                // sent as 16 + 50 % 48 = 18 bytes, and the receiver works out the same length
                // again to detect truncation or merging.
                ASSERT_EQ(qnet_ice_agent_send(d.from, payload, 16 + d.sent % 48), 16 + d.sent % 48);
                ++d.sent;
            }
            uint8_t buffer[QNET_ICE_DATAGRAM_MAX];
            int length = 0;
            while (qnet_ice_agent_recv(d.to, buffer, sizeof buffer, &length) == 0) {
                int seq = -1;
                std::memcpy(&seq, buffer, sizeof seq);
                // A lost datagram shows up here as soon as a later one arrives, because the number
                // skips ahead. If the last ones are lost nothing follows them, and the counts
                // after the loop fail once the ceiling passes. A failed ASSERT leaves only this
                // function, and the calling test carries on.
                ASSERT_EQ(seq, d.received) << "datagrams arrive complete and in order on loopback";
                ASSERT_EQ(length, 16 + seq % 48);
                ASSERT_EQ(buffer[8], d.from == a ? 'A' : 'B');
                ++d.received;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_EQ(dirs[0].received, count);
    EXPECT_EQ(dirs[1].received, count);
}

// Returns the kind of the selected pair; the two address outputs are optional and are skipped when
// null.
std::string selected_kind(QNetIceAgent* agent, std::string* local = nullptr, std::string* remote = nullptr) {
    char kind[16], l[96], r[96];
    qnet_ice_agent_selected_info(agent, kind, sizeof kind, l, sizeof l, r, sizeof r);
    if (local) *local = l;
    if (remote) *remote = r;
    return kind;
}

TEST(QNetIceText, RelayOnlyDescriptionKeepsOnlyRelayCandidatesInAnyOrder) {
    const char* host1 = "a=candidate:1 1 UDP 2015363327 192.168.1.4 50000 typ host";
    const char* host2 = "a=candidate:2 1 UDP 2015363071 10.0.0.7 50001 typ host";
    const char* srflx = "a=candidate:3 1 UDP 1678770943 198.51.100.4 50002 typ srflx raddr 0.0.0.0 rport 0";
    const char* relay = "a=candidate:4 1 UDP 1006632959 203.0.113.9 60000 typ relay raddr 0.0.0.0 rport 0";
    // The relay line comes last, first and in the middle, so the filter cannot pass by depending
    // on its position.
    const char* orders[][4] = {
        {host1, host2, srflx, relay}, {relay, srflx, host2, host1}, {srflx, relay, host1, host2}};
    for (const auto& order : orders) {
        std::string description = "v=0\r\nm=- 0 ICE/SDP\r\na=ice-ufrag:abcd\r\na=ice-pwd:secretsecretsecretsecret\r\n";
        for (const char* line : order) description += std::string(line) + "\r\n";
        char out[QNET_ICE_DESCRIPTION_MAX];
        ASSERT_EQ(qnet_ice_relay_only_description(description.c_str(), out, sizeof out), 0);
        // Lines that are not candidates survive in their order, and the CRLF endings of the input
        // come out as plain LF.
        EXPECT_EQ(std::string(out), "v=0\nm=- 0 ICE/SDP\na=ice-ufrag:abcd\na=ice-pwd:secretsecretsecretsecret\n" +
                                        std::string(relay) + "\n");
    }
    // Bare "candidate:" lines with leading blanks are candidate lines too; a result that does not
    // fit is refused so the caller keeps the original.
    char out[64];
    // The last line, "y", has no newline in the input but gains one in the output.
    ASSERT_EQ(qnet_ice_relay_only_description("x\n \tcandidate:1 1 UDP 1 1.2.3.4 5 typ host\ny", out, sizeof out), 0);
    EXPECT_STREQ(out, "x\ny\n");
    char tiny[4];
    EXPECT_EQ(qnet_ice_relay_only_description("abcdef\n", tiny, sizeof tiny), -1);
}

TEST(QNetIceText, PairKindAndPublicAddresses) {
    // The rows fit one rule: a relay at either end makes the pair "relay"; otherwise the remote
    // type decides, and the local type counts only when the remote text has none. So local srflx
    // with remote host gives "host", while local srflx with "garbage" gives "srflx".
    struct {
        const char* local;
        const char* remote;
        const char* kind;
    } pairs[] = {
        {"a=candidate:1 1 UDP 1 1.2.3.4 5 typ srflx", "a=candidate:2 1 UDP 1 5.6.7.8 9 typ host", "host"},
        {"a=candidate:1 1 UDP 1 1.2.3.4 5 typ relay", "a=candidate:2 1 UDP 1 5.6.7.8 9 typ host", "relay"},
        {"a=candidate:1 1 UDP 1 1.2.3.4 5 typ host", "a=candidate:2 1 UDP 1 5.6.7.8 9 typ relay", "relay"},
        {"a=candidate:1 1 UDP 1 1.2.3.4 5 typ host", "a=candidate:2 1 UDP 1 5.6.7.8 9 typ prflx", "prflx"},
        {"a=candidate:1 1 UDP 1 1.2.3.4 5 typ srflx", "", "srflx"},
        {"a=candidate:1 1 UDP 1 1.2.3.4 5 typ srflx", "garbage", "srflx"},
    };
    for (const auto& p : pairs) EXPECT_STREQ(qnet_ice_pair_kind(p.local, p.remote), p.kind) << p.local << " / " << p.remote;

    struct {
        const char* address;
        int is_public;
    } addresses[] = {{"10.1.2.3", 0},    {"127.0.0.1", 0},     {"169.254.3.3", 0}, {"172.16.0.1", 0},
                     {"172.31.9.9", 0},  {"192.168.0.2", 0},   {"100.64.0.9", 1},  {"203.0.113.5", 1},
                     {"172.32.0.1", 1},  {"host.example", 0}};
    for (const auto& a : addresses) {
        const std::string line = std::string("a=candidate:1 1 UDP 2015363327 ") + a.address + " 4000 typ host";
        EXPECT_EQ(qnet_ice_candidate_is_public(line.c_str()), a.is_public) << line;
        EXPECT_EQ(qnet_ice_candidate_is_public(line.c_str() + 2), a.is_public) << "without the a= prefix";
    }
    EXPECT_STREQ(qnet_ice_state_name(4), "completed");
    EXPECT_STREQ(qnet_ice_state_name(6), "unknown");
}

// Peer candidates are only counted here: the agent never gathers (a non-offerer without a
// description), so libnice has no local candidate to check them from and nothing is sent.
TEST(QNetIceAgent, CountsPrivateAndPublicPeerCandidates) {
    QNetIceConfig c = loopback_config(0);
    IceSignalQueue out;
    QNetIceAgent* agent = qnet_ice_agent_create(&c, ice_queue_signal, &out);
    ASSERT_NE(agent, nullptr);
    ASSERT_EQ(qnet_ice_agent_start_gathering(agent), 0);
    // Zero has two meanings: no candidate has arrived, or at least one is public. Only a non-empty
    // set without a public address gives 1.
    EXPECT_EQ(qnet_ice_agent_remote_only_private(agent), 0) << "no candidate yet";
    QNetIceSignal s{};
    s.kind = QNET_ICE_SIGNAL_REMOTE_CANDIDATE;
    std::strcpy(s.text, "a=candidate:1 1 UDP 2015363327 10.1.2.3 4000 typ host");
    qnet_ice_agent_push_signal(agent, &s);
    // A host name does not count as a public address, so the answer is still 1 after this
    // candidate.
    std::strcpy(s.text, "a=candidate:2 1 UDP 2015363327 peer.example 4001 typ host");
    qnet_ice_agent_push_signal(agent, &s);
    EXPECT_EQ(qnet_ice_agent_remote_only_private(agent), 1);
    std::strcpy(s.text, "a=candidate:3 1 UDP 1678770943 203.0.113.5 4002 typ srflx raddr 0.0.0.0 rport 0");
    qnet_ice_agent_push_signal(agent, &s);
    EXPECT_EQ(qnet_ice_agent_remote_only_private(agent), 0);
    qnet_ice_agent_poll(agent);
    EXPECT_TRUE(out.emitted.empty()) << "a non-offerer without the peer's description does not gather";
    qnet_ice_agent_destroy(agent);
}

TEST(QNetIceAgent, NonOffererGathersOnlyAfterPermissionOrDescription) {
    QNetIceConfig c = loopback_config(0);
    IceSignalQueue out;
    QNetIceAgent* agent = qnet_ice_agent_create(&c, ice_queue_signal, &out);
    ASSERT_NE(agent, nullptr);
    ASSERT_EQ(qnet_ice_agent_start_gathering(agent), 0);
    qnet_ice_agent_poll(agent);
    EXPECT_TRUE(out.emitted.empty());
    EXPECT_EQ(qnet_ice_agent_send(agent, "x", 1), -1) << "nothing is sent before the connected state";
    QNetIceSignal s{};
    s.kind = QNET_ICE_SIGNAL_GATHER_PERMISSION;
    s.flag = 1;
    qnet_ice_agent_push_signal(agent, &s);
    // There is no poll in between: the description must already be queued when push_signal
    // returns.
    ASSERT_FALSE(out.emitted.empty());
    EXPECT_EQ(out.emitted.front().kind, QNET_ICE_SIGNAL_LOCAL_DESCRIPTION);
    EXPECT_NE(std::strstr(out.emitted.front().text, "a=ice-ufrag:"), nullptr);
    qnet_ice_agent_destroy(agent);
}

TEST(QNetIceAgent, LoopbackPairConnectsAndExchangesThousandDatagramsEachWay) {
    AgentPair pair(loopback_config(1), loopback_config(0));
    ASSERT_NE(pair.a, nullptr);
    ASSERT_NE(pair.b, nullptr);
    EXPECT_EQ(qnet_ice_agent_send(pair.a, "x", 1), -1);
    ASSERT_TRUE(pair.connect()) << "states " << qnet_ice_agent_state(pair.a) << " " << qnet_ice_agent_state(pair.b);
    exchange_datagrams(pair.a, pair.b, 1000, 32);
    std::string local, remote;
    EXPECT_EQ(selected_kind(pair.a, &local, &remote), "host");
    // rfind with position 0 can match only at the start, so this is a prefix test; the port is
    // chosen at run time and is left open.
    EXPECT_EQ(local.rfind("127.0.0.1:", 0), 0u) << local;
    EXPECT_EQ(remote.rfind("127.0.0.1:", 0), 0u) << remote;
    EXPECT_EQ(qnet_ice_agent_remote_only_private(pair.a), 1) << "loopback peers are private";
}

TEST(QNetIceAgent, SecondPeerDescriptionSwitchesToRelayOnlyAndForbidsALaterRestart) {
    // TURN is configured but never reached: the restart only needs it named.
    QNetIceConfig with_turn = loopback_config(0);
    with_turn.turn_host = "127.0.0.1";
    with_turn.turn_port = 9;
    with_turn.turn_user = "u";
    with_turn.turn_password = "p";
    IceSignalQueue peer_out, out;
    QNetIceConfig peer_config = loopback_config(1);
    QNetIceAgent* peer = qnet_ice_agent_create(&peer_config, ice_queue_signal, &peer_out);
    QNetIceAgent* agent = qnet_ice_agent_create(&with_turn, ice_queue_signal, &out);
    ASSERT_NE(peer, nullptr);
    ASSERT_NE(agent, nullptr);
    ASSERT_EQ(qnet_ice_agent_start_gathering(peer), 0);
    ASSERT_FALSE(peer_out.pending.empty());
    // Taken by value, so the same description can be pushed twice whatever happens to the queue.
    // It is queued for delivery as a remote description, although the agent emitted it as a local
    // one.
    const QNetIceSignal description = peer_out.pending.front();
    ASSERT_EQ(description.kind, QNET_ICE_SIGNAL_REMOTE_DESCRIPTION);
    EXPECT_EQ(qnet_ice_agent_has_turn(agent), 1);

    testing::internal::CaptureStdout();
    qnet_ice_agent_push_signal(agent, &description);
    // Checked between the two pushes to show that a first description is ordinary and only the
    // second is taken for a restart. EXPECT is used while stdout is captured because a failed
    // ASSERT would return before the capture ends.
    EXPECT_EQ(qnet_ice_agent_is_force_relay(agent), 0);
    qnet_ice_agent_push_signal(agent, &description);  // the peer restarted ICE
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("qnet_ice: peer ICE restart — adopting force_relay"), std::string::npos) << printed;
    EXPECT_EQ(qnet_ice_agent_is_force_relay(agent), 1);
    EXPECT_EQ(qnet_ice_agent_relay_fallback_done(agent), 1);
    EXPECT_EQ(qnet_ice_agent_restart_force_relay(agent), -1) << "one relay restart per agent";
    EXPECT_EQ(qnet_ice_agent_state(agent), QNET_ICE_GATHERING) << "the replacement agent gathered again";

    // Without TURN there is nothing to restart into.
    EXPECT_EQ(qnet_ice_agent_has_turn(peer), 0);
    EXPECT_EQ(qnet_ice_agent_restart_force_relay(peer), -1);
    // A refused restart does not use up the agent's single fallback.
    EXPECT_EQ(qnet_ice_agent_relay_fallback_done(peer), 0);
    qnet_ice_agent_destroy(agent);
    qnet_ice_agent_destroy(peer);
}

TEST(QNetIceAgent, ForcedRelayThroughTurnSignalsOnlyRelayCandidatesAndSelectsARelayPair) {
    if (!TurnServer::installed()) GTEST_SKIP() << "coturn's turnserver is not installed (scripts/install-deps)";
    // Declared before the pair, so it is destroyed after it and the server outlasts both agents.
    TurnServer turn;
    ASSERT_TRUE(turn.ok()) << turn.error();
    auto relay_config = [&](uint8_t offerer) {
        QNetIceConfig c = loopback_config(offerer);
        c.turn_host = "127.0.0.1";
        c.turn_port = uint16_t(turn.port());
        c.turn_user = turn.user();
        c.turn_password = turn.password();
        c.force_relay = 1;
        return c;
    };
    AgentPair pair(relay_config(1), relay_config(0));
    ASSERT_NE(pair.a, nullptr);
    ASSERT_NE(pair.b, nullptr);
    ASSERT_TRUE(pair.connect()) << "states " << qnet_ice_agent_state(pair.a) << " " << qnet_ice_agent_state(pair.b)
                                << "\n" << turn.log();
    for (IceSignalQueue* q : {&pair.a_out, &pair.b_out}) {
        const std::vector<std::string> lines = ice_signalled_candidates(*q);
        // Without this the loop below would pass on an empty list.
        ASSERT_FALSE(lines.empty());
        for (const std::string& line : lines) EXPECT_NE(line.find(" typ relay"), std::string::npos) << line;
    }
    EXPECT_EQ(selected_kind(pair.a), "relay");
    EXPECT_EQ(selected_kind(pair.b), "relay");
    // Relay-only on both ends: each agent sends from its own allocation to the other's, never
    // from a host address (the pair kind is "relay" as soon as one end is).
    const std::vector<std::string> relayed[2] = {signalled_addresses(pair.a_out), signalled_addresses(pair.b_out)};
    QNetIceAgent* agents[2] = {pair.a, pair.b};
    for (int i = 0; i < 2; ++i) {
        char local[96], remote[96];
        // The kind was checked above, so its buffer is passed as null with size 0.
        qnet_ice_agent_selected_info(agents[i], nullptr, 0, local, sizeof local, remote, sizeof remote);
        // Index i is the agent's own list and 1 - i the peer's, so the local address must be one
        // this agent signalled and the remote address one the other did.
        EXPECT_NE(std::find(relayed[i].begin(), relayed[i].end(), local), relayed[i].end())
            << "agent " << i << " sends from " << local;
        EXPECT_NE(std::find(relayed[1 - i].begin(), relayed[1 - i].end(), remote), relayed[1 - i].end())
            << "agent " << i << " sends to " << remote;
    }
    exchange_datagrams(pair.a, pair.b, 100, 16);
}

}  // namespace
