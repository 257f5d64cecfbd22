// Peers are who they say they are, through the built psx-runtime-testrom on loopback. A seat is
// bound to an address only by its session's greeting: a three-seat match around its hub and a
// two-seat match whose host learns its peer play while a stranger's socket, knowing the session
// id, sends HELLO, READY, BYE, INPUT_CONFIRM and DELAY_SYNC naming every seat 0..7 to every peer,
// once as each peer opens its port (then only what cannot take a seat before the start: the seats
// no match has, the hub's own, and every other kind), once as the match starts and once in its
// middle. Every match still runs to its last tick with the same core on every seat and status 0,
// and the stranger is sent nothing at all. Then the session's faults, one row each with its
// status and line: a DELAY_SYNC from the peer's own address (the match plays on to its end), the
// third seat of a three-seat match killed (the others lose it within the liveness time), a seat
// that leaves before the match started (7, never 0). A stranger that greets first without the
// match's session id gets nothing; datagrams forged from the peer's own address (far ticks, single
// rollback messages, a BYE before any tick) end the match as they should; peers whose greetings
// tell another mode, seat count or session id, or two that take one seat, name it in one line;
// and confirmations stay few per INPUT around a hub of 3 and 5 seats on a long lossy path.
//
// Every peer runs in its own home below the test's directory on ports the kernel handed out; the
// test waits on their lines and ends every child it started.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/run_status.h"
#include "net/qnet_protocol.h"
#include "tests/frontend/netplay_match.h"
#include "tests/frontend/netplay_match_acted.h"
#include "tests/support/background_child.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kBoundShortProgram = std::string(PSX_GUEST_DIR) + "/netplay_pads_short.exe";
constexpr uint32_t kBoundShortFrames = 720;
constexpr uint32_t kBoundSession = 1;  // the default session id, which the stranger knows
const std::string kStartedLine = "psx_netplay: started transport=lan";
const std::string kArmedLine = "krovaneth: netplay lockstep armed";

std::string bound_ended_line(const char* reason, int status) {
    return "krovaneth: netplay ended (" + std::string(reason) + ") \xE2\x80\x94 exiting with status " +
           std::to_string(status) + "\n";
}

uint64_t bound_ms_since(std::chrono::steady_clock::time_point start) {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// The stretch the children's time limits get (PSX_TEST_TIME_SCALE=N as child_time_scale_env says).
int bound_time_scale() {
    const std::string env = child_time_scale_env();
    const size_t eq = env.find('=');
    const int scale = eq == std::string::npos ? 1 : std::atoi(env.c_str() + eq + 1);
    return scale < 1 ? 1 : scale;
}

// The simulation tick of the last line of a connection log (PSX_NET_DIAG), 0 before one.
uint32_t bound_last_diag_tick(const std::filesystem::path& log) {
    std::ifstream in(log);
    std::string line, last;
    while (std::getline(in, line))
        if (line.find("\"sim_tick\":") != std::string::npos) last = line;
    const size_t at = last.find("\"sim_tick\":");
    return at == std::string::npos ? 0 : uint32_t(std::strtoul(last.c_str() + at + 11, nullptr, 10));
}

// One match's peers, bound to ports of their own, without a relay between them.
struct BoundMatch {
    std::filesystem::path dir;
    int seats = 2;
    bool hub = false;  // seat 0 names no peer: the hub of three seats, or the host that learns its peer
    std::vector<int> ports;
    std::vector<std::unique_ptr<BackgroundChild>> peers;
    std::vector<bool> greeted_early;  // the stranger's first burst went to this peer

    MatchSpec spec;
    std::string program = kBoundShortProgram;
    std::vector<std::vector<std::string>> seat_env;

    // Writes the game and hands out the ports; then start_seat starts each seat's peer.
    void prepare(const std::filesystem::path& parent, const std::string& name, int n, const std::vector<std::string>& env,
                 const std::vector<std::vector<std::string>>& per_seat = {}) {
        dir = parent / name;
        std::filesystem::create_directories(dir);
        write_pads_game(dir, program);
        seats = n;
        spec.program = program;
        spec.extra_env = env;
        seat_env = per_seat;
        for (int seat = 0; seat < n; seat++) ports.push_back(free_loopback_udp_port());
        greeted_early.assign(size_t(n), false);
    }
    void start_seat(int seat) {
        std::vector<std::string> e{"PSX_NET_SLOTS=" + std::to_string(seats),
                                   "PSX_NET_BIND=127.0.0.1:" + std::to_string(ports[size_t(seat)])};
        const bool names_no_peer = hub && seat == 0;
        e.push_back(names_no_peer ? "PSX_NET_PEER="
                                  : "PSX_NET_PEER=127.0.0.1:" + std::to_string(ports[size_t(seat == 0 ? 1 : 0)]));
        if (size_t(seat) < seat_env.size()) e.insert(e.end(), seat_env[size_t(seat)].begin(), seat_env[size_t(seat)].end());
        peers.push_back(start_match_peer(spec, dir, seat, 0, e));
        ASSERT_TRUE(peers.back()->started());
    }
    void start(const std::filesystem::path& parent, const std::string& name, int n, const std::vector<std::string>& env,
               const std::vector<std::vector<std::string>>& per_seat = {}) {
        prepare(parent, name, n, env, per_seat);
        for (int seat = 0; seat < n; seat++) ASSERT_NO_FATAL_FAILURE(start_seat(seat));
    }
    bool all_printed(const std::string& line) const {
        for (const auto& p : peers)
            if (p->out().find(line) == std::string::npos) return false;
        return true;
    }
    bool any_exited() {
        bool any = false;
        for (auto& p : peers) any = p->exited() || any;
        return any;
    }
    bool all_exited() {
        bool all = true;
        for (auto& p : peers) all = p->exited() && all;
        return all;
    }
    std::string outputs() const {
        std::string all;
        for (size_t seat = 0; seat < peers.size(); seat++)
            all += "--- seat " + std::to_string(seat) + "\n" + peers[seat]->out() + peers[seat]->err();
        return all;
    }
};

// A socket of the test's that is no seat of any match.
class StrangerSocket {
public:
    StrangerSocket() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~StrangerSocket() { close(fd_); }
    void send_to(int port, const std::vector<uint8_t>& d) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(uint16_t(port));
        if (sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == ssize_t(d.size())) ++sent_;
    }
    // Every datagram that reached the stranger so far.
    size_t drain_received() {
        uint8_t buf[2048];
        while (recv(fd_, buf, sizeof buf, MSG_DONTWAIT) >= 0) ++received_;
        return received_;
    }
    size_t sent() const { return sent_; }

private:
    int fd_ = -1;
    size_t sent_ = 0, received_ = 0;
};

template <typename Encode>
std::vector<uint8_t> bound_packet(Encode encode) {
    std::vector<uint8_t> b(QNET_PROTO_MAX_PACKET);
    const int n = encode(b.data(), b.size());
    b.resize(size_t(n > 0 ? n : 0));
    return b;
}

// What the stranger sends one peer of a match of `seats`: for every seat 0..7 a HELLO (for two and
// for three seats), a READY, a BYE and INPUT_CONFIRMs with a wrong hash for the ticks given, and
// DELAY_SYNCs to delay 20 taking effect soon. Before the match starts a greeting naming a seat the
// match has (but the hub's own seat 0) would seat the stranger, as it would seat a restarted peer:
// `greetings` leaves those out.
std::vector<std::vector<uint8_t>> stranger_datagrams(int seats, bool greetings, uint32_t first_tick, uint32_t last_tick,
                                                     uint32_t step) {
    const uint32_t m = QNET_PROTO_MAGIC, id = kBoundSession;
    std::vector<std::vector<uint8_t>> out;
    for (uint8_t seat = 0; seat < 8; seat++) {
        const bool seats_it = seat != 0 && seat < seats;
        if (greetings || !seats_it) {
            for (uint8_t players : {uint8_t(2), uint8_t(3)}) {
                out.push_back(bound_packet([&](uint8_t* d, size_t c) {
                    return qnet_proto_encode_hello(d, c, m, id, seat, players, 2, QNET_MODE_DELAY_SYNC);
                }));
                out.push_back(bound_packet([&](uint8_t* d, size_t c) {
                    return qnet_proto_encode_ready(d, c, m, id, seat, players, QNET_MODE_DELAY_SYNC);
                }));
            }
        }
        out.push_back(bound_packet([&](uint8_t* d, size_t c) { return qnet_proto_encode_bye(d, c, m, id, seat); }));
        for (uint32_t tick = first_tick; tick <= last_tick; tick += step)
            out.push_back(bound_packet([&](uint8_t* d, size_t c) {
                return qnet_proto_encode_input_confirm(d, c, m, id, seat, 0, tick, 0x0BADBAD0u ^ tick);
            }));
    }
    for (uint32_t tick = first_tick; tick <= last_tick; tick += 50)
        out.push_back(
            bound_packet([&](uint8_t* d, size_t c) { return qnet_proto_encode_delay_sync(d, c, m, id, 20, tick + 30); }));
    return out;
}

void send_burst(StrangerSocket* stranger, BoundMatch* match, int seat, bool greetings, uint32_t first_tick,
                uint32_t last_tick, uint32_t step) {
    for (const auto& d : stranger_datagrams(match->seats, greetings, first_tick, last_tick, step))
        stranger->send_to(match->ports[size_t(seat)], d);
}

// Every seat ran the match to its last tick and ended 0 with the same core as the others.
void expect_whole_equal_match(BoundMatch& match, const char* what) {
    SCOPED_TRACE(what);
    const std::string all = match.outputs();
    std::string core;
    for (size_t seat = 0; seat < match.peers.size(); seat++) {
        SCOPED_TRACE("seat " + std::to_string(seat));
        BackgroundChild& p = *match.peers[seat];
        EXPECT_EQ(p.wait_exit(CHILD_EVENT_CEILING_MS), 0) << all;
        const ShutdownLine line = parse_shutdown(p.out());
        ASSERT_TRUE(line.found) << all;
        EXPECT_EQ(line.sim, kBoundShortFrames) << all;
        EXPECT_NE(p.out().find("krovaneth runtime: execution completed, PC=0x00000000"), std::string::npos) << all;
        EXPECT_EQ(p.out().find("krovaneth: netplay ended"), std::string::npos) << all;
        if (seat == 0) core = line.core;
        EXPECT_EQ(line.core, core) << all;
    }
}

TEST(NetplayBoundPeers, AStrangerNamingAnySeatIsNeitherSeatedNorSentAnything) {
    TempDir dir;
    BoundMatch hub, learn;
    hub.hub = learn.hub = true;
    ASSERT_NO_FATAL_FAILURE(hub.start(dir.path(), "hub", 3, {}));
    ASSERT_NO_FATAL_FAILURE(learn.start(dir.path(), "learn", 2, {}));
    BoundMatch* matches[] = {&hub, &learn};
    StrangerSocket stranger;

    const auto start = std::chrono::steady_clock::now();
    bool at_start = false, mid_match = false, mid_while_running = false;
    uint64_t armed_ms = 0;
    while (!(hub.all_exited() && learn.all_exited()) && bound_ms_since(start) < uint64_t(CHILD_EVENT_CEILING_MS)) {
        for (BoundMatch* m : matches)
            for (int seat = 0; seat < m->seats; seat++)
                if (!m->greeted_early[size_t(seat)] && m->peers[size_t(seat)]->out().find(kStartedLine) != std::string::npos) {
                    send_burst(&stranger, m, seat, false, 0, 64, 1);
                    m->greeted_early[size_t(seat)] = true;
                }
        if (!at_start && hub.all_printed(kArmedLine) && learn.all_printed(kArmedLine)) {
            for (BoundMatch* m : matches)
                for (int seat = 0; seat < m->seats; seat++) send_burst(&stranger, m, seat, true, 0, 96, 1);
            at_start = true;
            armed_ms = bound_ms_since(start);
        }
        if (at_start && !mid_match && bound_ms_since(start) - armed_ms >= 250) {
            mid_while_running = !hub.any_exited() && !learn.any_exited();
            for (BoundMatch* m : matches)
                for (int seat = 0; seat < m->seats; seat++)
                    send_burst(&stranger, m, seat, true, 0, kBoundShortFrames, 3);
            mid_match = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::string all = hub.outputs() + learn.outputs();
    ASSERT_TRUE(at_start) << "the matches never started\n" << all;
    ASSERT_TRUE(mid_match) << all;
    EXPECT_TRUE(mid_while_running) << "a match had ended before the stranger's mid-match burst\n" << all;
    expect_whole_equal_match(hub, "three seats around the hub");
    expect_whole_equal_match(learn, "two seats, the host learning its peer");
    EXPECT_GT(stranger.sent(), 10000u);
    EXPECT_EQ(stranger.drain_received(), 0u) << "the stranger was sent the match";
}

// The session's faults, each with the status and the line each seat ends with.
TEST(NetplayBoundPeers, SessionFaultsEndWithTheirStatusAndLine) {
    const int scale = bound_time_scale();
    {
        SCOPED_TRACE("a DELAY_SYNC to delay 20, 30 ticks ahead, from the peer's own address");
        MatchSpec spec;
        spec.program = kBoundShortProgram;
        spec.relay.seed = 20261219;
        uint32_t seen_tick = 0;
        bool injected = false;
        int seat0_end = 0;
        uint64_t inputs[2] = {0, 0}, confirms[2] = {0, 0};
        StrangerSocket injector;
        MatchActions actions;
        actions.on_relay = [&](UdpRelay* relay) {
            udp_relay_set_script(relay, [&](int from, const uint8_t* data, size_t length) {
                static QNetPacket packet;
                if (from < 0 || from > 1 || qnet_proto_decode(data, length, QNET_PROTO_MAGIC, &packet) != 0) return false;
                if (packet.type == QNET_PKT_INPUT) ++inputs[from];
                if (packet.type == QNET_PKT_INPUT_CONFIRM) ++confirms[from];
                if (from == 0 && packet.type == QNET_PKT_INPUT)
                    for (int i = 0; i < packet.frame_count; i++)
                        if (packet.frames[i].tick > seen_tick) seen_tick = packet.frames[i].tick;
                return false;
            });
            seat0_end = udp_relay_port(relay, 0);
        };
        // What reaches the relay's end of seat 0 goes on to seat 1 from seat 1's peer address.
        actions.on_pass = [&](BackgroundChild* const*, uint64_t) {
            if (injected || seen_tick < 200) return;
            injector.send_to(seat0_end, bound_packet([&](uint8_t* d, size_t c) {
                                 return qnet_proto_encode_delay_sync(d, c, QNET_PROTO_MAGIC, kBoundSession, 20,
                                                                     seen_tick + 30);
                             }));
            injected = true;
        };
        MatchResult r;
        uint64_t exit_ms[2];
        ASSERT_NO_FATAL_FAILURE(run_match_acted(spec, actions, &r, exit_ms));
        const std::string all = "--- seat 0\n" + r.out[0] + r.err[0] + "--- seat 1\n" + r.out[1] + r.err[1];
        EXPECT_TRUE(injected) << all;
        for (int seat = 0; seat < 2; seat++) {
            EXPECT_EQ(r.status[seat], 0) << all;
            ASSERT_TRUE(r.line[seat].found) << all;
            EXPECT_EQ(r.line[seat].sim, kBoundShortFrames) << all;
            EXPECT_EQ(r.out[seat].find("krovaneth: netplay ended"), std::string::npos) << all;
            EXPECT_EQ(r.err[seat].find("admit stall"), std::string::npos) << all;
        }
        EXPECT_EQ(r.line[0].core, r.line[1].core) << all;
        // A confirmation goes out again only while a peer may still wait for it (every 4 ms at
        // most), not for every tick of the 16-tick window: about 2.6 per INPUT here on an idle
        // machine (6.3 when the whole window went again), more on a starved one, where each wait
        // repeats the few ticks in flight.
        for (int seat = 0; seat < 2; seat++) {
            EXPECT_GT(inputs[seat], 0u) << all;
            EXPECT_LE(confirms[seat], 12 * inputs[seat]) << all;
            ::testing::Test::RecordProperty("seat " + std::to_string(seat) + " INPUT_CONFIRM per 100 INPUT",
                                            int(100 * confirms[seat] / (inputs[seat] ? inputs[seat] : 1)));
        }
    }
    {
        SCOPED_TRACE("the third seat of three killed mid-match");
        // The liveness time holds once the match is past its first 48 ticks: the hub's connection
        // log (ten lines a second) tells when it is well past them.
        TempDir dir;
        BoundMatch hub;
        hub.hub = true;
        ASSERT_NO_FATAL_FAILURE(hub.start(dir.path(), "hub", 3, {"PSX_NET_DIAG=1", "PSX_NET_DIAG_HZ=10"}));
        const std::filesystem::path diag = hub.dir / "peer0" / "saves" / "netplay" / "net_diag.jsonl";
        const auto start = std::chrono::steady_clock::now();
        uint64_t killed_ms = 0, ended_ms[2] = {0, 0};
        uint32_t killed_at_tick = 0;
        for (;;) {
            const uint64_t now = bound_ms_since(start);
            const uint32_t tick = killed_ms ? 0 : bound_last_diag_tick(diag);
            if (!killed_ms && tick >= 120) {
                hub.peers[2]->signal(SIGKILL);
                killed_ms = now;
                killed_at_tick = tick;
            }
            bool both = true;
            for (int seat = 0; seat < 2; seat++) {
                const bool ended = hub.peers[size_t(seat)]->exited();
                if (killed_ms && !ended_ms[seat] && ended) ended_ms[seat] = now;
                both = both && ended;
            }
            if (both || now >= uint64_t(CHILD_EVENT_CEILING_MS)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const std::string all = hub.outputs();
        ASSERT_NE(killed_ms, 0u) << "the hub's log never passed tick 120\n" << all;
        ASSERT_LT(killed_at_tick, kBoundShortFrames) << all;
        for (int seat = 0; seat < 2; seat++) {
            SCOPED_TRACE("seat " + std::to_string(seat));
            EXPECT_EQ(hub.peers[size_t(seat)]->wait_exit(CHILD_EVENT_CEILING_MS), PSX_EXIT_NETPLAY_PEER_LOST) << all;
            EXPECT_NE(hub.peers[size_t(seat)]->out().find(bound_ended_line("netplay_peer_lost", PSX_EXIT_NETPLAY_PEER_LOST)),
                      std::string::npos)
                << all;
            ASSERT_NE(ended_ms[seat], 0u) << all;
            EXPECT_LE(ended_ms[seat] - killed_ms, uint64_t(2000 * scale)) << "lost within the liveness time\n" << all;
            ::testing::Test::RecordProperty("seat " + std::to_string(seat) + " ms from the kill to its end",
                                            int(ended_ms[seat] - killed_ms));
        }
    }
    {
        SCOPED_TRACE("a seat that greets and says BYE before the match starts");
        // The test's socket takes seat 1 of three by its greeting, as a peer would, and leaves
        // before seat 2 ever comes: the hub's match never ran, which is no normal end.
        TempDir dir;
        BoundMatch hub;
        hub.hub = true;
        hub.dir = dir.path() / "early";
        std::filesystem::create_directories(hub.dir);
        write_pads_game(hub.dir, kBoundShortProgram);
        hub.seats = 3;
        hub.ports = {free_loopback_udp_port()};
        MatchSpec spec;
        spec.program = kBoundShortProgram;
        hub.peers.push_back(start_match_peer(spec, hub.dir, 0, 0,
                                             {"PSX_NET_SLOTS=3", "PSX_NET_PEER=",
                                              "PSX_NET_BIND=127.0.0.1:" + std::to_string(hub.ports[0])}));
        ASSERT_TRUE(hub.peers[0]->wait_for_output(kStartedLine, CHILD_EVENT_CEILING_MS)) << hub.outputs();
        StrangerSocket seat1;
        const uint32_t m = QNET_PROTO_MAGIC, id = kBoundSession;
        for (int i = 0; i < 5; i++) {
            seat1.send_to(hub.ports[0], bound_packet([&](uint8_t* d, size_t c) {
                              return qnet_proto_encode_hello(d, c, m, id, 1, 3, 2, QNET_MODE_DELAY_SYNC);
                          }));
            seat1.send_to(hub.ports[0], bound_packet([&](uint8_t* d, size_t c) {
                              return qnet_proto_encode_ready(d, c, m, id, 1, 3, QNET_MODE_DELAY_SYNC);
                          }));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Seated: the hub greets it back.
        const auto greeted_by = std::chrono::steady_clock::now();
        while (seat1.drain_received() == 0 && bound_ms_since(greeted_by) < uint64_t(CHILD_EVENT_CEILING_MS))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GT(seat1.drain_received(), 0u) << hub.outputs();
        seat1.send_to(hub.ports[0],
                      bound_packet([&](uint8_t* d, size_t c) { return qnet_proto_encode_bye(d, c, m, id, 1); }));
        EXPECT_EQ(hub.peers[0]->wait_exit(CHILD_EVENT_CEILING_MS), PSX_EXIT_NETPLAY_STALLED) << hub.outputs();
        EXPECT_NE(hub.peers[0]->out().find(
                      bound_ended_line("netplay_peer_left_before_start", PSX_EXIT_NETPLAY_STALLED)),
                  std::string::npos)
            << hub.outputs();
    }
}

// The match's own session id is its secret: a stranger that greets each host first, naming every
// seat its match has with the seat count and mode the seats tell and with the ids it can guess,
// is nobody. The real seats, started only after the stranger's greetings, play the match to its
// end with equal cores, and the stranger is sent nothing.
TEST(NetplayBoundPeers, AStrangerGreetingFirstWithoutTheSessionIdGetsNothing) {
    TempDir dir;
    const uint32_t secret = 0x6A3F19C1u;
    const std::vector<std::string> env{"PSX_NET_SESSION_ID=" + std::to_string(secret)};
    BoundMatch hub, learn;
    hub.hub = learn.hub = true;
    hub.prepare(dir.path(), "hub", 3, env);
    learn.prepare(dir.path(), "learn", 2, env);
    BoundMatch* matches[] = {&hub, &learn};
    for (BoundMatch* m : matches) ASSERT_NO_FATAL_FAILURE(m->start_seat(0));
    for (BoundMatch* m : matches)
        ASSERT_TRUE(m->peers[0]->wait_for_output(kStartedLine, CHILD_EVENT_CEILING_MS)) << m->outputs();
    StrangerSocket stranger;
    const uint32_t m_ = QNET_PROTO_MAGIC;
    for (int round = 0; round < 15; round++) {
        for (BoundMatch* m : matches)
            for (uint8_t seat = 1; seat < m->seats; seat++)
                for (uint32_t id : {kBoundSession, secret + 1, secret - 1}) {
                    const uint8_t players = uint8_t(m->seats);
                    stranger.send_to(m->ports[0], bound_packet([&](uint8_t* d, size_t c) {
                                         return qnet_proto_encode_hello(d, c, m_, id, seat, players, 2, QNET_MODE_DELAY_SYNC);
                                     }));
                    stranger.send_to(m->ports[0], bound_packet([&](uint8_t* d, size_t c) {
                                         return qnet_proto_encode_ready(d, c, m_, id, seat, players, QNET_MODE_DELAY_SYNC);
                                     }));
                }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (BoundMatch* m : matches)
        for (int seat = 1; seat < m->seats; seat++) ASSERT_NO_FATAL_FAILURE(m->start_seat(seat));
    expect_whole_equal_match(hub, "three seats around the hub");
    expect_whole_equal_match(learn, "two seats, the host learning its peer");
    EXPECT_GT(stranger.sent(), 0u);
    EXPECT_EQ(stranger.drain_received(), 0u) << "the stranger was answered";
}

// What reaches the relay's end of seat 0 goes on to seat 1 from seat 1's peer address: forged
// datagrams naming seat 0 that seat 1 cannot tell from seat 0's own by where they come from.
struct ForgedRun {
    MatchResult r;
    bool injected = false;
    std::string all() const { return "--- seat 0\n" + r.out[0] + r.err[0] + "--- seat 1\n" + r.out[1] + r.err[1]; }
};

// Runs a two-seat match through the relay; once seat 0's inputs reach `at_tick` (or, with
// after_cards, once seat 1 answered the host's memory-card probe, which the match's start waits
// for), forge(tick) is sent through seat 0's relay end. drop_host_confirms holds every
// confirmation of seat 0 back.
void run_forged(const std::vector<std::string>& mode, uint32_t at_tick, bool after_cards,
                const std::function<std::vector<std::vector<uint8_t>>(uint32_t)>& forge, bool drop_host_confirms,
                ForgedRun* run) {
    MatchSpec spec;
    spec.program = kBoundShortProgram;
    spec.mode = mode;
    spec.relay.seed = 146;
    uint32_t seen_tick = 0;
    bool cards_answered = false;
    int seat0_end = 0;
    StrangerSocket injector;
    MatchActions actions;
    actions.on_relay = [&](UdpRelay* relay) {
        udp_relay_set_script(relay, [&](int from, const uint8_t* data, size_t length) {
            static QNetPacket packet;
            if (qnet_proto_decode(data, length, QNET_PROTO_MAGIC, &packet) != 0) return false;
            if (from == 1 && packet.type == QNET_PKT_STATE_PROBE_REPLY) cards_answered = true;
            if (from != 0) return false;
            if (packet.type == QNET_PKT_INPUT)
                for (int i = 0; i < packet.frame_count; i++)
                    if (packet.frames[i].tick > seen_tick) seen_tick = packet.frames[i].tick;
            return drop_host_confirms && packet.type == QNET_PKT_INPUT_CONFIRM;
        });
        seat0_end = udp_relay_port(relay, 0);
    };
    actions.on_pass = [&](BackgroundChild* const*, uint64_t) {
        if (run->injected || !(after_cards ? cards_answered : seen_tick >= at_tick)) return;
        for (const auto& d : forge(seen_tick)) injector.send_to(seat0_end, d);
        run->injected = true;
    };
    uint64_t exit_ms[2];
    ASSERT_NO_FATAL_FAILURE(run_match_acted(spec, actions, &run->r, exit_ms));
}

// The forged set: confirmations and every rollback message far ahead, greetings for other seat
// counts, and (in_window) one of each rollback message at the current tick, or (confirm_in_window)
// one confirmation there with a wrong hash.
std::vector<std::vector<uint8_t>> forged_set(uint32_t tick, bool rb_in_window, bool confirm_in_window) {
    const uint32_t m = QNET_PROTO_MAGIC, id = kBoundSession;
    std::vector<std::vector<uint8_t>> out;
    auto add = [&](auto encode) { out.push_back(bound_packet(encode)); };
    auto rb_all = [&](uint32_t t) {
        add([&](uint8_t* d, size_t c) { return qnet_proto_encode_rb_frame_commit(d, c, m, id, 0, t, 0x0BADBAD0u); });
        add([&](uint8_t* d, size_t c) { return qnet_proto_encode_rb_sync(d, c, m, id, 0, 9, t, t, t, 1, 1, 0); });
        add([&](uint8_t* d, size_t c) { return qnet_proto_encode_rb_seal_rows(d, c, m, id, 0, 9, t, t, 1, t, nullptr, 0); });
        add([&](uint8_t* d, size_t c) { return qnet_proto_encode_rb_baseline(d, c, m, id, 0, 9, t, 1, 1, 2, 0); });
        add([&](uint8_t* d, size_t c) { return qnet_proto_encode_rb_post(d, c, m, id, 0, 9, t, 1, 2, 1); });
        add([&](uint8_t* d, size_t c) { return qnet_proto_encode_rb_resolved(d, c, m, id, 0, t); });
    };
    const uint32_t far = tick + 100000u;
    rb_all(far);
    add([&](uint8_t* d, size_t c) { return qnet_proto_encode_input_confirm(d, c, m, id, 0, 0, far, 0x0BADBAD0u); });
    for (uint8_t players : {uint8_t(3), uint8_t(4)}) {
        add([&](uint8_t* d, size_t c) { return qnet_proto_encode_hello(d, c, m, id, 0, players, 2, QNET_MODE_ROLLBACK); });
        add([&](uint8_t* d, size_t c) { return qnet_proto_encode_ready(d, c, m, id, 0, players, QNET_MODE_ROLLBACK); });
    }
    if (rb_in_window) rb_all(tick);
    if (confirm_in_window)
        add([&](uint8_t* d, size_t c) { return qnet_proto_encode_input_confirm(d, c, m, id, 0, 0, tick, 0x0BADBAD0u); });
    return out;
}

// Datagrams forged from the peer's own address, one row each with how the match ends: the whole
// forged set (far ticks, other seat counts, and single rollback messages or a single confirmation
// in the window) leaves a delay-sync and a rollback match equal to their end, and a BYE after the
// start, before any tick was played, ends the seat it reaches with status 7, never 0.
TEST(NetplayBoundPeers, ForgedDatagramsFromThePeersAddressEndTheMatchAsTheyShould) {
    struct Row {
        const char* what;
        std::vector<std::string> mode;
        bool rb_in_window, confirm_in_window;
    } rows[] = {
        {"delay-sync, with one of each rollback message in the window", {"PSX_NET_MODE=delay"}, true, false},
        {"rollback, with one confirmation in the window", {"PSX_NET_MODE=rollback"}, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ForgedRun run;
        ASSERT_NO_FATAL_FAILURE(run_forged(
            row.mode, 200, false, [&](uint32_t tick) { return forged_set(tick, row.rb_in_window, row.confirm_in_window); },
            false, &run));
        EXPECT_TRUE(run.injected) << run.all();
        for (int seat = 0; seat < 2; seat++) {
            EXPECT_EQ(run.r.status[seat], 0) << run.all();
            ASSERT_TRUE(run.r.line[seat].found) << run.all();
            EXPECT_EQ(run.r.line[seat].sim, kBoundShortFrames) << run.all();
            EXPECT_EQ(run.r.out[seat].find("krovaneth: netplay ended"), std::string::npos) << run.all();
        }
        EXPECT_EQ(run.r.line[0].core, run.r.line[1].core) << run.all();
    }
    {
        SCOPED_TRACE("a BYE from the peer's address after the START, before any tick");
        // Seat 0's confirmations are held back, so seat 1 cannot play a tick before the BYE. Seat 0
        // then loses seat 1 (which, failing, says no BYE) before tick 48: it ends at its admit stall.
        ForgedRun run;
        ASSERT_NO_FATAL_FAILURE(run_forged(
            {"PSX_NET_MODE=delay"}, 0, true,
            [](uint32_t) {
                std::vector<std::vector<uint8_t>> byes;
                for (int i = 0; i < 3; i++)
                    byes.push_back(bound_packet([&](uint8_t* d, size_t c) {
                        return qnet_proto_encode_bye(d, c, QNET_PROTO_MAGIC, kBoundSession, 0);
                    }));
                return byes;
            },
            true, &run));
        EXPECT_TRUE(run.injected) << run.all();
        EXPECT_EQ(run.r.status[1], PSX_EXIT_NETPLAY_STALLED) << run.all();
        EXPECT_NE(run.r.out[1].find(bound_ended_line("netplay_peer_left_before_start", PSX_EXIT_NETPLAY_STALLED)),
                  std::string::npos)
            << run.all();
        EXPECT_NE(run.r.status[0], 0) << "seat 0 never played a tick with seat 1\n" << run.all();
    }
}

// Peers that could never play one match, each pair started together without a relay: both name the
// mismatch in one line, before the start, and end with status 7 (never after the 90 s link stall).
TEST(NetplayBoundPeers, MismatchesAtTheStartAreNamedInOneLine) {
    const std::string dash = "\xE2\x80\x94";
    struct Row {
        const char* what;
        std::vector<std::vector<std::string>> seat_env;
        const char* reason;
        std::string line[2];
    } rows[] = {
        {"modes",
         {{"PSX_NET_MODE=rollback"}, {"PSX_NET_MODE=delay"}},
         "netplay_mode_mismatch",
         {"krovaneth: netplay seat 1 plays delay-sync, this seat rollback (PSX_NET_MODE differs) " + dash +
              " the match cannot run\n",
          "krovaneth: netplay seat 0 plays rollback, this seat delay-sync (PSX_NET_MODE differs) " + dash +
              " the match cannot run\n"}},
        {"seat counts",
         {{"PSX_NET_SLOTS=2"}, {"PSX_NET_SLOTS=3"}},
         "netplay_seat_count_mismatch",
         {"krovaneth: netplay seat 1 greets for 3 seats, this seat for 2 (PSX_NET_SLOTS differs) " + dash +
              " the match cannot run\n",
          "krovaneth: netplay seat 0 greets for 2 seats, this seat for 3 (PSX_NET_SLOTS differs) " + dash +
              " the match cannot run\n"}},
        {"session ids",
         {{"PSX_NET_SESSION_ID=11"}, {"PSX_NET_SESSION_ID=12"}},
         "netplay_session_id_mismatch",
         {"krovaneth: netplay a peer greets as seat 1 with session id 12, not this match's (--net-session-id / "
          "PSX_NET_SESSION_ID differs) " +
              dash + " the match cannot run\n",
          "krovaneth: netplay a peer greets as seat 0 with session id 11, not this match's (--net-session-id / "
          "PSX_NET_SESSION_ID differs) " +
              dash + " the match cannot run\n"}},
        {"both seat 0",
         {{}, {"PSX_NET_SLOT=0"}},
         "netplay_seat_taken",
         {"krovaneth: netplay two peers greet as seat 0, this seat's own (--net-slot / PSX_NET_SLOT) " + dash +
              " the match cannot run\n",
          "krovaneth: netplay two peers greet as seat 0, this seat's own (--net-slot / PSX_NET_SLOT) " + dash +
              " the match cannot run\n"}},
    };
    TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        BoundMatch pair;
        ASSERT_NO_FATAL_FAILURE(pair.start(dir.path(), row.reason, 2, {}, row.seat_env));
        for (int seat = 0; seat < 2; seat++) {
            SCOPED_TRACE("seat " + std::to_string(seat));
            BackgroundChild& p = *pair.peers[size_t(seat)];
            EXPECT_EQ(p.wait_exit(CHILD_EVENT_CEILING_MS), PSX_EXIT_NETPLAY_STALLED) << pair.outputs();
            EXPECT_NE(p.out().find(row.line[seat]), std::string::npos) << pair.outputs();
            EXPECT_NE(p.out().find(bound_ended_line(row.reason, PSX_EXIT_NETPLAY_STALLED)), std::string::npos)
                << pair.outputs();
            EXPECT_EQ(p.err().find("stall timeout"), std::string::npos) << pair.outputs();
        }
    }
}

// Confirmations do not grow with the round trip: 3 and 5 seats around the hub, each guest behind
// a relay of its own that delays every datagram by 20-80 ms (so datagrams overtake each other) and
// loses 2 % of them, send at most three INPUT_CONFIRM for every INPUT (the relays' counts), and
// the match plays to its end with equal cores.
TEST(NetplayBoundPeers, ConfirmationsStayFewOnALongLossyPathAroundTheHub) {
    for (int seats : {3, 5}) {
        SCOPED_TRACE(std::to_string(seats) + " seats");
        TempDir dir;
        write_pads_game(dir.path(), kBoundShortProgram);
        MatchSpec spec;
        spec.program = kBoundShortProgram;
        // A delay that covers most of the path's round trip keeps the match short; each tick's
        // confirmations still wait on the round trip.
        spec.extra_env = {"PSX_NET_DELAY=6"};
        const int hub_port = free_loopback_udp_port();
        uint64_t inputs = 0, confirms = 0;
        std::vector<UdpRelay*> relays;
        for (int seat = 1; seat < seats; seat++) {
            UdpRelayConfig config;
            config.seed = 146 + uint64_t(seat);
            config.drop_rate = 0.02;
            config.delay_min_ms = 20;
            config.delay_max_ms = 80;
            UdpRelay* relay = udp_relay_create(config, 2);
            ASSERT_NE(relay, nullptr);
            udp_relay_set_end_program(relay, 0, hub_port);
            udp_relay_set_script(relay, [&](int, const uint8_t* data, size_t length) {
                if (length < 6) return false;
                const uint16_t type = uint16_t(data[4] | data[5] << 8);
                inputs += type == QNET_PKT_INPUT;
                confirms += type == QNET_PKT_INPUT_CONFIRM;
                return false;
            });
            relays.push_back(relay);
        }
        std::vector<std::unique_ptr<BackgroundChild>> peers;
        const std::string slots = "PSX_NET_SLOTS=" + std::to_string(seats);
        peers.push_back(start_match_peer(spec, dir.path(), 0, 0,
                                         {slots, "PSX_NET_BIND=127.0.0.1:" + std::to_string(hub_port), "PSX_NET_PEER="}));
        for (int seat = 1; seat < seats; seat++)
            peers.push_back(start_match_peer(spec, dir.path(), seat, udp_relay_port(relays[size_t(seat - 1)], 1), {slots}));
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            bool all = true;
            for (auto& p : peers) all = p->exited() && all;
            const uint64_t now = bound_ms_since(start);
            if (all || now >= 3 * uint64_t(CHILD_EVENT_CEILING_MS)) break;
            for (UdpRelay* relay : relays) udp_relay_pump(relay, now);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::string all, core;
        for (size_t seat = 0; seat < peers.size(); seat++)
            all += "--- seat " + std::to_string(seat) + "\n" + peers[seat]->out() + peers[seat]->err();
        for (size_t seat = 0; seat < peers.size(); seat++) {
            SCOPED_TRACE("seat " + std::to_string(seat));
            EXPECT_EQ(peers[seat]->wait_exit(1000), 0) << all;
            const ShutdownLine line = parse_shutdown(peers[seat]->out());
            ASSERT_TRUE(line.found) << all;
            EXPECT_EQ(line.sim, kBoundShortFrames) << all;
            if (seat == 0) core = line.core;
            EXPECT_EQ(line.core, core) << all;
        }
        for (UdpRelay* relay : relays) udp_relay_destroy(relay);
        ASSERT_GT(inputs, 0u);
        EXPECT_LE(confirms, 3 * inputs) << confirms << " INPUT_CONFIRM for " << inputs << " INPUT\n" << all;
        ::testing::Test::RecordProperty(std::to_string(seats) + " seats: INPUT_CONFIRM per 100 INPUT",
                                        int(100 * confirms / inputs));
        ::testing::Test::RecordProperty(std::to_string(seats) + " seats: ms for the match", int(bound_ms_since(start)));
    }
}

// Around the hub, seat 1's machine forks 15 ticks before the end, too late for a repair, while the
// hub and seat 2 stay together. The hub and seat 2 each hear two peers commit the same ticks; judged
// by the one peer digest a tick keeps, a seat whose last commits came from the peer it agrees with
// ended 0 over the fork. Every seat must end 6 and name the tick after the fault.
TEST(NetplayBoundPeers, AroundTheHubOneSeatForkedNearTheEndEndsEverySeatAsForked) {
    constexpr uint32_t kForkAt = kBoundShortFrames - 15;
    TempDir dir;
    BoundMatch match;
    match.hub = true;
    match.spec.mode = {"PSX_NET_MODE=rollback"};
    const std::vector<std::vector<std::string>> per_seat = {
        {}, {"PSX_NET_FAULT_FLIP_RAM=" + std::to_string(kForkAt) + ":80140000"}, {}};
    ASSERT_NO_FATAL_FAILURE(match.start(dir.path(), "hub", 3, {}, per_seat));
    const auto start = std::chrono::steady_clock::now();
    while (!match.all_exited() && bound_ms_since(start) < 3 * uint64_t(CHILD_EVENT_CEILING_MS))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string all = match.outputs();
    std::string cores[3];
    for (size_t seat = 0; seat < match.peers.size(); seat++) {
        SCOPED_TRACE("seat " + std::to_string(seat));
        BackgroundChild& p = *match.peers[seat];
        EXPECT_EQ(p.wait_exit(1000), PSX_EXIT_NETPLAY_DIGESTS_DIFFER) << all;
        const ShutdownLine line = parse_shutdown(p.out());
        ASSERT_TRUE(line.found) << all;
        cores[seat] = line.core;
        EXPECT_NE(p.out().find("krovaneth: netplay ended (netplay_digests_differ tick=" + std::to_string(kForkAt + 1) +
                               " local="),
                  std::string::npos)
            << all;
        EXPECT_EQ(p.out().find("hc-fork recovery begin"), std::string::npos) << "no repair was tried\n" << all;
    }
    EXPECT_NE(match.peers[1]->out().find("krovaneth: netplay fault flip-ram tick=" + std::to_string(kForkAt)),
              std::string::npos)
        << all;
    EXPECT_EQ(cores[0], cores[2]) << all;
    EXPECT_NE(cores[0], cores[1]) << all;
}

// One rollback match of the soak on plain loopback, with no relay between the seats: two seats
// that name each other (NETPLAY_SOAK_SEATS=2) or three around the hub (3). scripts/netplay-soak
// runs it many times (--path loopback or hub) with NETPLAY_SOAK_SEED (which picks the scripted
// pads), NETPLAY_SOAK_TICKS ("long": 10,000 ticks, "short": 3,000), NETPLAY_SOAK_CEILING_MS and
// NETPLAY_SOAK_LOGS as for the relayed soak; the match prints one line starting "netplay-soak: ".
// Every seat must end 0 on the last frame with one core: the hub too, whose seat may stop on a
// core the guests do not share.
TEST(NetplaySoakBound, DISABLED_OneMatch) {
    const bool long_match = soak_param("NETPLAY_SOAK_TICKS", "short") == "long";
    const uint32_t frames = long_match ? 10000 : 3000;
    const int seats = std::atoi(soak_param("NETPLAY_SOAK_SEATS", "2").c_str()) == 3 ? 3 : 2;
    const std::string seed = soak_param("NETPLAY_SOAK_SEED", "1");
    const uint64_t ceiling_ms = std::stoull(soak_param("NETPLAY_SOAK_CEILING_MS", long_match ? "900000" : "300000"));
    TempDir dir;
    BoundMatch match;
    match.program = std::string(PSX_GUEST_DIR) + (long_match ? "/netplay_pads_long.exe" : "/netplay_pads.exe");
    match.hub = seats == 3;
    match.spec.mode = {"PSX_NET_MODE=rollback"};
    std::vector<std::vector<std::string>> pads;
    for (int seat = 0; seat < seats; seat++)
        pads.push_back({"PSX_NET_SCRIPTED_PAD=" + std::to_string(std::stoull(seed) * 8 + uint64_t(seat) + 7)});
    const auto start = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(match.start(dir.path(), "soak", seats, {}, pads));
    while (!match.all_exited() && bound_ms_since(start) < ceiling_ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint64_t wall_ms = bound_ms_since(start);
    std::vector<SoakSeat> ends;
    for (auto& p : match.peers) {
        const int status = p->wait_exit(1000);
        ends.push_back({status, parse_shutdown(p->out()), p->out()});
    }
    const std::string verdict = soak_verdict(frames, ends);
    const std::string line = soak_line(seed, verdict, ends, wall_ms, UdpRelayCounters{});
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    const std::string logs = soak_param("NETPLAY_SOAK_LOGS", "");
    if (!logs.empty()) {
        for (size_t seat = 0; seat < match.peers.size(); seat++)
            write_seat_logs(logs, int(seat), match.peers[seat]->out(), match.peers[seat]->err());
        std::ofstream(std::filesystem::path(logs) / "result.txt", std::ios::binary) << line;
    }
    EXPECT_EQ(verdict, "equal");
}

}  // namespace
