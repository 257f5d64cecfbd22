// Two psx-runtime-testrom processes meet in an online lobby (the lobby stand-in, one per client,
// sharing one room) and play one delay-sync match over ICE: the lobby hands out the credentials of
// a coturn of the test's own, the sessions' candidates travel as lobby "signal"
// messages, and both peers must end on the same tick with equal pads and core digests. In
// relay-only mode both peers must send through their own TURN allocation: coturn's log shows two
// allocations, each with a permission and each carrying the match's datagrams from its client.
// The whole match runs in a network namespace of the test's own (its loopback and one veth
// address, which the runtimes take as their ICE address and coturn listens on too), so nothing
// touches the machine's network. Each child runs in its own home directory (env -C) and is reaped
// here; every port is the kernel's choice or a free-port probe's.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/frontend/netplay_match.h"
#include "tests/support/background_child.h"
#include "tests/support/lobby_standin.h"
#include "tests/support/net_namespace.h"
#include "tests/support/temp_dir.h"
#include "tests/support/turn_server.h"

namespace {

constexpr uint32_t kIceMatchFrames = 3000;
const char* const kIcePlayer[2] = {"p-host", "p-guest"};
const char* const kIceSeatName[2] = {"Host", "Guest"};

// The lobby both stand-ins serve: seat 0 creates it, seat 1 joins, the host's start launches
// both, and each signal goes to the other seat with its sender named.
struct Room {
    std::mutex mu;
    LobbyStandin* seat[2] = {nullptr, nullptr};
    int turn_port = 0;
    bool created = false, joined = false;
    int signals[2][8] = {};  // by sender and kind (0..7)

    // Marks the seat's arrival and says its own reply to it, then, once both are there, the news of
    // the guest to the host: all under the lock, so that no seat hears of the other's arrival (or
    // of the launch that follows it) before its own reply.
    void arrive(int s, const std::string& reply, const std::string& guest_arrived) {
        std::lock_guard<std::mutex> lock(mu);
        (s == 0 ? created : joined) = true;
        if (seat[s]) seat[s]->say(reply);
        if (created && joined && seat[0]) seat[0]->say(guest_arrived);
    }

    // Says json to the other seat's client; a seat that has left (the match is over) hears nothing.
    void tell_other(int s, const std::string& json) {
        std::lock_guard<std::mutex> lock(mu);
        if (seat[1 - s]) seat[1 - s]->say(json);
    }
};

std::string slot_json(int s) {
    return "{\"slot\":" + std::to_string(s) + ",\"player_id\":\"" + kIcePlayer[s] + "\",\"display_name\":\"" + kIceSeatName[s] +
           "\",\"ready\":true}";
}

const std::string kIceEndpoints = "\"host_endpoint\":\"127.0.0.1:1\",\"guest_endpoint\":\"127.0.0.1:2\"";

int json_int(const std::string& text, const char* key) {
    const std::regex field(std::string("\"") + key + "\":(-?\\d+)");
    std::smatch m;
    return std::regex_search(text, m, field) ? std::stoi(m[1]) : -1;
}

std::vector<std::string> answer(Room* room, int s, const std::string& text) {
    auto is = [&](const char* op) { return text.find(std::string("\"op\":\"") + op + "\"") != std::string::npos; };
    if (is("get_turn_credentials")) {
        const std::string port = std::to_string(room->turn_port), host = NetNamespacePair::address(0);
        return {"{\"op\":\"turn_credentials\",\"ok\":true,\"stun_host\":\"" + host + "\",\"stun_port\":" + port +
                ",\"turn_host\":\"" + host + "\",\"turn_port\":" + port +
                ",\"username\":\"psxtest\",\"password\":\"relay-pass\",\"ttl_secs\":86400}"};
    }
    // The host hears of the guest once both are there, whichever came first. Each seat sees only
    // itself until the launch: no waiting-room probes meanwhile.
    const std::string guest_arrived = "{\"op\":\"lobby_update\"," + kIceEndpoints +
                                      ",\"player_count\":2,\"max_slots\":2,\"session_id\":7,\"host_player_id\":\"p-host\","
                                      "\"slots\":[" + slot_json(0) + "]}";
    if (is("create") && s == 0) {
        room->arrive(0,
                     "{\"op\":\"created\",\"lobby_id\":\"ice-lobby\",\"session_id\":7,\"local_slot\":0,"
                     "\"host_endpoint\":\"127.0.0.1:1\",\"guest_endpoint\":\"\",\"max_slots\":2,\"host_player_id\":"
                     "\"p-host\",\"slots\":[" + slot_json(0) + "]}",
                     guest_arrived);
        return {};
    }
    if (is("join") && s == 1) {
        room->arrive(1,
                     "{\"op\":\"joined\",\"lobby_id\":\"ice-lobby\",\"session_id\":7,\"local_slot\":1," + kIceEndpoints +
                         ",\"player_count\":2,\"max_slots\":2,\"host_player_id\":\"p-host\",\"slots\":[" + slot_json(1) + "]}",
                     guest_arrived);
        return {};
    }
    if (is("start") && s == 0) {
        const std::string launch = "{\"op\":\"launch\"," + kIceEndpoints +
                                   ",\"player_count\":2,\"max_slots\":2,\"session_id\":7,\"slots\":[" + slot_json(0) +
                                   "," + slot_json(1) + "]}";
        room->tell_other(0, launch);
        return {launch};
    }
    if (is("signal")) {
        const int kind = json_int(text, "type");
        {
            std::lock_guard<std::mutex> lock(room->mu);
            if (kind >= 0 && kind < 8) room->signals[s][kind]++;
        }
        const size_t end = text.rfind('}');
        if (end != std::string::npos)
            room->tell_other(s, text.substr(0, end) + ",\"from_player_id\":\"" + kIcePlayer[s] + "\"}");
    }
    return {};
}

struct IceMatch {
    int status[2] = {-1, -1};
    ShutdownLine line[2];
    std::string out[2], err[2];
    int signals[2][8] = {};
    std::string turn_log;
    bool ceiling_reached = false;
};

void run_ice_match(const TurnServer& turn, bool relay_only, IceMatch* result) {
    TempDir dir;
    MatchSpec spec;
    spec.program = kPadsProgram;
    spec.mode = {"PSX_NET_MODE=delay-sync", "PSX_NET_DELAY=4"};
    spec.scripted_pads = true;
    write_pads_game(dir.path(), spec.program);

    Room room;
    room.turn_port = turn.port();
    std::unique_ptr<LobbyStandin> standin[2];
    for (int s = 0; s < 2; s++) {
        LobbyStandinOptions options;
        options.welcome = std::string("{\"op\":\"welcome\",\"player_id\":\"") + kIcePlayer[s] + "\"}";
        options.respond = [&room, s](const std::string& text) { return answer(&room, s, text); };
        standin[s] = std::make_unique<LobbyStandin>(options);
        std::lock_guard<std::mutex> lock(room.mu);
        room.seat[s] = standin[s].get();
    }

    std::vector<std::unique_ptr<BackgroundChild>> peers;
    for (int s = 0; s < 2; s++) {
        std::vector<std::string> env = {"PSX_NET_TRANSPORT=ice", "PSX_NET_LOBBY_URL=" + standin[s]->url()};
        env.push_back(relay_only ? "PSX_NET_FORCE_TURN=1" : "PSX_NET_FORCE_TURN=0");
        // The LAN peer address is never used on the ICE road: the discard port.
        peers.push_back(start_match_peer(spec, dir.path(), s, 9, env, {"--lobby-seat", s == 0 ? "host" : "guest"}));
        ASSERT_TRUE(peers.back()->started());
    }
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::milliseconds(CHILD_EVENT_CEILING_MS);
    while (!(peers[0]->exited() && peers[1]->exited()) && std::chrono::steady_clock::now() < ceiling)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    result->ceiling_reached = !(peers[0]->exited() && peers[1]->exited());
    for (int s = 0; s < 2; s++) {
        result->status[s] = peers[size_t(s)]->wait_exit(1000);
        result->out[s] = peers[size_t(s)]->out();
        result->err[s] = peers[size_t(s)]->err();
        result->line[s] = parse_shutdown(result->out[s]);
    }
    peers.clear();
    {
        std::lock_guard<std::mutex> lock(room.mu);
        for (int s = 0; s < 2; s++)
            for (int k = 0; k < 8; k++) result->signals[s][k] = room.signals[s][k];
        room.seat[0] = room.seat[1] = nullptr;
    }
    result->turn_log = turn.log();
}

// What coturn's log says of each allocation: its permissions, and the datagrams it sent to its
// peer (the "peer usage" lines' sent packets, summed).
struct TurnSession {
    int permissions = 0;
    uint64_t relayed_to_peer = 0;
};

std::map<std::string, TurnSession> turn_sessions(const std::string& log) {
    static const std::regex allocated("session (\\d+): realm <[^>]*> user <[^>]+>: incoming packet ALLOCATE processed, "
                                      "success");
    static const std::regex permitted("session (\\d+): realm <[^>]*> user <[^>]+>: incoming packet CREATE_PERMISSION "
                                      "processed, success");
    static const std::regex peer_usage("session (\\d+): peer usage: [^\n]*, sp=(\\d+),");
    std::map<std::string, TurnSession> sessions;
    std::istringstream in(log);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, allocated)) sessions[m[1]];
        else if (std::regex_search(line, m, permitted) && sessions.count(m[1])) sessions[m[1]].permissions++;
        else if (std::regex_search(line, m, peer_usage) && sessions.count(m[1]))
            sessions[m[1]].relayed_to_peer += std::stoull(m[2]);
    }
    return sessions;
}

// Both peers linked over ICE with the lobby's TURN server, played the whole guest and ended equal.
void expect_equal_ice_match(const IceMatch& r, const TurnServer& turn) {
    for (int s = 0; s < 2; s++) {
        SCOPED_TRACE("seat " + std::to_string(s));
        const std::string all = r.out[s] + r.err[s];
        ASSERT_EQ(r.status[s], 0) << (r.ceiling_reached ? "the peers had not both ended at the ceiling\n" : "")
                                  << all << "\nthe other seat:\n"
                                  << r.out[1 - s] << r.err[1 - s] << "\ncoturn:\n" << r.turn_log;
        ASSERT_TRUE(r.line[s].found) << all;
        EXPECT_NE(r.out[s].find(std::string("testrom: lobby seat ") + (s == 0 ? "host" : "guest") +
                                " launched in ice-lobby"),
                  std::string::npos)
            << all;
        const std::string host = NetNamespacePair::address(0), port = std::to_string(turn.port());
        EXPECT_NE(r.err[s].find("psx_netplay: ICE stun=" + host + ":" + port + " turn=" + host + ":" + port +
                                " user=psxtest bind=" + host + "\n"),
                  std::string::npos)
            << all;
        EXPECT_NE(r.out[s].find("psx_netplay: started transport=ice slot=" + std::to_string(s)), std::string::npos)
            << all;
        EXPECT_EQ(r.err[s].find("ICE outside an online lobby"), std::string::npos) << all;
        EXPECT_NE(r.out[s].find("qnet_ice: selected candidates"), std::string::npos) << all;
        EXPECT_NE(r.out[s].find("krovaneth runtime: execution completed, PC=0x00000000"), std::string::npos) << all;
        // Each side's description and candidates went through the lobby, and its end of them.
        EXPECT_EQ(r.signals[s][1], 1) << all;
        EXPECT_GE(r.signals[s][3], 1) << all;
        EXPECT_EQ(r.signals[s][5], 1) << all;
    }
    EXPECT_EQ(r.line[0].sim, kIceMatchFrames);
    EXPECT_EQ(r.line[0].sim, r.line[1].sim);
    EXPECT_EQ(r.line[0].samples, r.line[0].sim + 1);
    EXPECT_EQ(r.line[1].samples, r.line[1].sim + 1);
    EXPECT_EQ(r.line[0].pad_rows, r.line[0].sim + 1);
    EXPECT_EQ(r.line[0].pad_rows, r.line[1].pad_rows);
    EXPECT_EQ(r.line[0].pads, r.line[1].pads);
    EXPECT_EQ(r.line[0].core, r.line[1].core);
}

// The match runs in a namespace of its own, entered by the test's thread (and so by every thread
// and child it starts) until the test ends, with coturn listening on the namespace's address too.
class NetplayIceLobby : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TurnServer::installed()) GTEST_SKIP() << "coturn's turnserver is not installed (scripts/install-deps)";
        ns_ = std::make_unique<NetNamespacePair>();
        if (!ns_->ok()) GTEST_SKIP() << "no network namespace for the match: " << ns_->error();
        inside_ = std::make_unique<NetNamespacePair::Inside>(*ns_, 0);
        ASSERT_TRUE(inside_->ok());
        turn_ = std::make_unique<TurnServer>(NetNamespacePair::address(0));
        ASSERT_TRUE(turn_->ok()) << turn_->error();
    }
    void TearDown() override {
        turn_.reset();
        inside_.reset();
        ns_.reset();
    }
    const TurnServer& turn() const { return *turn_; }

private:
    std::unique_ptr<NetNamespacePair> ns_;
    std::unique_ptr<NetNamespacePair::Inside> inside_;
    std::unique_ptr<TurnServer> turn_;
};

TEST_F(NetplayIceLobby, TwoRuntimesInAnOnlineLobbyLinkOverIceAndEndEqual) {
    IceMatch r;
    ASSERT_NO_FATAL_FAILURE(run_ice_match(turn(), false, &r));
    ASSERT_NO_FATAL_FAILURE(expect_equal_ice_match(r, turn()));
    // Both peers' addresses answer each other directly: the host pair wins, and nothing is relay-only.
    const std::regex pair("qnet_ice: selected candidates\n  local:  [^\n]* typ host[^\n]*\n  remote: [^\n]* typ host");
    for (int s = 0; s < 2; s++) {
        EXPECT_TRUE(std::regex_search(r.out[s], pair)) << r.out[s];
        EXPECT_EQ(r.out[s].find("force_relay"), std::string::npos) << r.out[s];
    }
}

TEST_F(NetplayIceLobby, RelayOnlySendsBothDirectionsThroughTurn) {
    IceMatch r;
    ASSERT_NO_FATAL_FAILURE(run_ice_match(turn(), true, &r));
    ASSERT_NO_FATAL_FAILURE(expect_equal_ice_match(r, turn()));
    for (int s = 0; s < 2; s++) {
        SCOPED_TRACE("seat " + std::to_string(s));
        EXPECT_NE(r.err[s].find("psx_netplay: FORCE_TURN \xE2\x80\x94 ICE will use relay-only candidates"),
                  std::string::npos)
            << r.err[s];
        EXPECT_NE(r.out[s].find("qnet_ice: force_relay \xE2\x80\x94 strip non-relay from SDP/trickle (no STUN/srflx; "
                                "libnice may still gather local host)"),
                  std::string::npos)
            << r.out[s];
        // The pair is relay on both ends: nothing of this peer left it but through its allocation.
        EXPECT_EQ(r.out[s].find("qnet_ice: force_relay but pair is"), std::string::npos) << r.out[s];
        const std::regex pair("qnet_ice: selected candidates\n  local:  [^\n]* typ relay[^\n]*\n  remote: [^\n]* typ "
                              "relay");
        EXPECT_TRUE(std::regex_search(r.out[s], pair)) << r.out[s];
    }
    // coturn's count: two allocations, one per peer, each with a permission for the other's, and
    // each relayed to its peer at least one datagram per tick of the match, all handed to it by
    // its own client. A peer that sent from a host address would leave its allocation idle.
    std::map<std::string, TurnSession> sessions = turn_sessions(r.turn_log);
    EXPECT_EQ(sessions.size(), 2u) << r.turn_log;
    for (const auto& [id, session] : sessions) {
        EXPECT_GE(session.permissions, 1) << "session " << id << "\n" << r.turn_log;
        EXPECT_GE(session.relayed_to_peer, uint64_t(kIceMatchFrames)) << "session " << id << "\n" << r.turn_log;
    }
}

}  // namespace
