// How a two-peer rollback match of psx-runtime-testrom ends, as each peer's exit status and last
// line tell it. A match that runs to the guest's end exits 0 on both seats; when one machine forks
// close to the end (PSX_NET_FAULT_FLIP_RAM on one seat), too late for any repair, both exit 6 and
// name the tick. A peer killed or stopped mid-match ends the other one with status 4 once nothing
// came from it for the disconnect time, not at the 20 s admit stall; one that quits (it says BYE
// first) ends it normally (0), or with 5 inside an episode, with the reason in its last line; one
// that fails says no BYE, so the other never ends 0 for it; and a peer whose machine holds the
// episode's snapshot when it ends reports the tick it had played to with the live machine's
// digest, not the snapshot's; a seat that reaches the end first serves the other until that one
// reaches it too, however long that takes. The relay watches the datagrams (decoded as the session
// does) to act when the match has come far enough: it stops one seat's inputs for a while to force
// mispredictions, then cuts that seat off once it has loaded an episode's snapshot.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <string>

#include "core/run_status.h"
#include "frontend/netplay_barrier.h"
#include "net/qnet_protocol.h"
#include "tests/frontend/netplay_match_acted.h"

namespace {

const std::string kShortPadsProgram = std::string(PSX_GUEST_DIR) + "/netplay_pads_short.exe";
constexpr uint32_t kShortFrames = 720;  // pads read until the 480th VBlank, then 240 settle

std::string ended_line(const char* reason, int status) {
    return "krovaneth: netplay ended (" + std::string(reason) + ") \xE2\x80\x94 exiting with status " +
           std::to_string(status) + "\n";
}

// What the relay saw of the match: per end, the highest tick its INPUT packets carried and whether
// it sent an RB_BASELINE (it had loaded an episode's snapshot).
struct RelayWatch {
    uint32_t input_tick[2] = {0, 0};
    bool baseline[2] = {false, false};
};

// Notes one datagram; answers its packet type (0 when it is no packet of the match).
int watch(RelayWatch* w, int from, const uint8_t* data, size_t length) {
    static QNetPacket packet;  // large: kept off the stack
    if (from < 0 || from > 1 || qnet_proto_decode(data, length, QNET_PROTO_MAGIC, &packet) != 0) return 0;
    if (packet.type == QNET_PKT_RB_BASELINE) w->baseline[from] = true;
    if (packet.type == QNET_PKT_INPUT)
        for (int i = 0; i < packet.frame_count; i++)
            if (packet.frames[i].tick > w->input_tick[from]) w->input_tick[from] = packet.frames[i].tick;
    return packet.type;
}

MatchSpec short_rollback_spec(bool scripted_pads) {
    MatchSpec spec;
    spec.program = kShortPadsProgram;
    spec.mode = {"PSX_NET_MODE=rollback"};
    spec.scripted_pads = scripted_pads;
    spec.relay.seed = 20261220;
    return spec;
}

std::string both_outputs(const MatchResult& r) {
    return "--- seat 0\n" + r.out[0] + r.err[0] + "--- seat 1\n" + r.out[1] + r.err[1];
}

// Played to the guest's end, once as it is and once with seat 1's machine forked at a tick too close
// to the end for the fork recovery, which waits for a fork to persist, ever to start.
TEST(NetplayMatchEnd, RunToTheEndExitsZeroOrSixWhenTheMachinesForked) {
    constexpr uint32_t kForkAt = kShortFrames - 15;
    for (bool fork : {false, true}) {
        SCOPED_TRACE(fork ? "forked" : "clean");
        MatchActions actions;
        if (fork) actions.seat_env[1] = {"PSX_NET_FAULT_FLIP_RAM=" + std::to_string(kForkAt) + ":80140000"};
        MatchResult r;
        uint64_t exit_ms[2];
        ASSERT_NO_FATAL_FAILURE(run_match_acted(short_rollback_spec(false), actions, &r, exit_ms));
        const std::string all = both_outputs(r);
        for (int seat = 0; seat < 2; seat++) {
            SCOPED_TRACE("seat " + std::to_string(seat));
            EXPECT_NE(r.out[seat].find("krovaneth runtime: execution completed, PC=0x00000000"), std::string::npos)
                << all;
            ASSERT_TRUE(r.line[seat].found) << all;
            if (!fork) {
                EXPECT_EQ(r.status[seat], 0) << all;
                EXPECT_EQ(r.out[seat].find("krovaneth: netplay ended"), std::string::npos) << all;
                continue;
            }
            EXPECT_EQ(r.status[seat], PSX_EXIT_NETPLAY_DIGESTS_DIFFER) << all;
            // The first tick whose digests differ is the one after the fault, on both seats.
            const std::string line = "krovaneth: netplay ended (netplay_digests_differ tick=" +
                                     std::to_string(kForkAt + 1) + " local=";
            const size_t at = r.out[seat].find(line);
            ASSERT_NE(at, std::string::npos) << all;
            // The last tick both confirmed is the fault's: the fork lies just past it.
            EXPECT_NE(r.out[seat].find(" confirmed=" + std::to_string(kForkAt) + ") \xE2\x80\x94 exiting with status 6\n", at),
                      std::string::npos)
                << all;
            EXPECT_EQ(r.out[seat].find("hc-fork recovery begin"), std::string::npos) << "no repair was tried\n" << all;
        }
        EXPECT_EQ(r.line[0].sim, r.line[1].sim) << all;
        if (fork) {
            EXPECT_NE(r.out[1].find("krovaneth: netplay fault flip-ram tick=" + std::to_string(kForkAt) + " addr=80140000"),
                      std::string::npos)
                << all;
            EXPECT_NE(r.line[0].core, r.line[1].core) << all;
        } else {
            EXPECT_EQ(r.line[0].core, r.line[1].core) << all;
        }
    }
}

// Once one seat's inputs have reached tick 300 of the 720 it is killed, stopped (and killed once
// the other has ended), told to quit by SIGTERM or SIGINT, or cut off. A killed or stopped peer
// leaves the other one to go on to the prediction cap, freeze there and end as lost once nothing
// came from the peer for the disconnect time. A peer that quits says BYE before it lingers (either
// seat, either signal): the other ends normally (0), or with 5 when the BYE came while a rollback
// episode was open there, and its line says which. A seat cut off from the other ends as having
// lost it and says no BYE on its way out, so the other one, which heard it all along, does not take
// that end for a normal one either.
TEST(NetplayMatchEnd, APeerKilledStoppedQuittingOrFailingEndsTheOtherWithTheReason) {
    struct Case {
        const char* what;
        int victim, signal;  // signal 0: everything the victim sends is dropped from then on
        bool scripted_pads;
        int victim_status, survivor_status;  // -1: killed by a signal; survivor 0 also allows 5 for a quit
        const char* reason;
    } cases[] = {
        {"seat 1 killed", 1, SIGKILL, true, -1, PSX_EXIT_NETPLAY_PEER_LOST, "netplay_peer_lost"},
        {"seat 0 stopped", 0, SIGSTOP, true, -1, PSX_EXIT_NETPLAY_PEER_LOST, "netplay_peer_lost"},
        {"seat 1 quits", 1, SIGTERM, false, 0, PSX_EXIT_OK, "netplay_peer_disconnect"},
        {"seat 0 quits on SIGTERM", 0, SIGTERM, true, 0, PSX_EXIT_OK, "netplay_peer_disconnect"},
        {"seat 1 quits on SIGINT", 1, SIGINT, true, 0, PSX_EXIT_OK, "netplay_peer_disconnect"},
        {"seat 0 quits on SIGINT", 0, SIGINT, false, 0, PSX_EXIT_OK, "netplay_peer_disconnect"},
        {"seat 1 cut off: seat 0 fails", 1, 0, true, PSX_EXIT_NETPLAY_PEER_LOST, PSX_EXIT_NETPLAY_PEER_LOST,
         "netplay_peer_lost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A cut-off seat 1 still hears seat 0: seat 0 is the one that fails and leaves first.
        const int survivor = 1 - c.victim;
        const int failing = c.signal ? c.victim : survivor;
        const int other = 1 - failing;
        RelayWatch seen;
        uint64_t signalled_ms = 0;
        bool cut = false;
        MatchActions actions;
        actions.on_relay = [&](UdpRelay* relay) {
            udp_relay_set_script(relay, [&](int from, const uint8_t* data, size_t length) {
                watch(&seen, from, data, length);
                return cut && from == c.victim;
            });
        };
        actions.on_pass = [&](BackgroundChild* const peers[2], uint64_t now_ms) {
            if (!signalled_ms && seen.input_tick[c.victim] >= 300) {
                if (c.signal)
                    peers[c.victim]->signal(c.signal);
                else
                    cut = true;
                signalled_ms = now_ms;
            }
            if (c.signal == SIGSTOP && signalled_ms && peers[survivor]->exited()) peers[c.victim]->signal(SIGKILL);
        };
        MatchResult r;
        uint64_t exit_ms[2];
        ASSERT_NO_FATAL_FAILURE(run_match_acted(short_rollback_spec(c.scripted_pads), actions, &r, exit_ms));
        const std::string all = both_outputs(r);
        ASSERT_NE(signalled_ms, 0u) << "the victim's inputs never reached tick 300\n" << all;
        if (c.signal == 0) {
            // The seat that fails ends lost; the one that heard it all along must not end normally.
            EXPECT_EQ(r.status[failing], c.victim_status) << all;
            EXPECT_NE(r.out[failing].find(ended_line(c.reason, c.victim_status)), std::string::npos) << all;
            EXPECT_NE(r.status[other], 0) << all;
            EXPECT_TRUE(r.status[other] == PSX_EXIT_NETPLAY_PEER_LOST ||
                        r.status[other] == PSX_EXIT_NETPLAY_PEER_LEFT_MID_EPISODE)
                << all;
            EXPECT_EQ(r.out[other].find("netplay_peer_disconnect"), std::string::npos) << all;
            for (int seat = 0; seat < 2; seat++) {
                EXPECT_EQ(r.err[seat].find("admit stall timeout"), std::string::npos) << all;
                EXPECT_LT(exit_ms[seat] - signalled_ms, uint64_t(NETPLAY_BARRIER_ADMIT_STALL_MS)) << all;
            }
            continue;
        }
        EXPECT_EQ(r.status[c.victim], c.victim_status) << all;
        int expected = c.survivor_status;
        const char* reason = c.reason;
        if (c.survivor_status == PSX_EXIT_OK && r.status[survivor] == PSX_EXIT_NETPLAY_PEER_LEFT_MID_EPISODE) {
            expected = PSX_EXIT_NETPLAY_PEER_LEFT_MID_EPISODE;
            reason = "netplay_peer_left_mid_episode";
        }
        EXPECT_EQ(r.status[survivor], expected) << all;
        EXPECT_NE(r.out[survivor].find(ended_line(reason, expected)), std::string::npos) << all;
        EXPECT_EQ(r.err[survivor].find("admit stall timeout"), std::string::npos) << all;
        EXPECT_TRUE(r.line[survivor].found) << all;
        EXPECT_LT(r.line[survivor].sim, kShortFrames) << "ended mid-match\n" << all;
        // The disconnect time (1.5 s) or the BYE ended it, long before the admit stall would have.
        EXPECT_LT(exit_ms[survivor] - signalled_ms, uint64_t(NETPLAY_BARRIER_ADMIT_STALL_MS)) << all;
        ::testing::Test::RecordProperty(std::string(c.what) + " ms to the survivor's end",
                                        int(exit_ms[survivor] - signalled_ms));
    }
}

// The last "rb baseline sent load=L core=X" of a peer's standard error: the digest of the
// snapshot it loaded for its last episode.
bool last_baseline(const std::string& err, uint32_t* load, std::string* core) {
    static const std::regex line("krovaneth: rb baseline sent load=(\\d+) core=([0-9a-f]{8})");
    bool found = false;
    for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it) {
        *load = uint32_t(std::stoul((*it)[1]));
        *core = (*it)[2];
        found = true;
    }
    return found;
}

// Seat 1's inputs are held back by the relay for 300 ms of every 800 once its pads move, so seat 0
// predicts them, mispredicts and opens an episode that seat 1 follows. As soon as seat 1 sends its
// baseline (it has loaded the episode's snapshot), everything it sends is cut off: seat 0, holding
// its own loaded snapshot while it waits for that baseline, loses the peer (status 4) and, having
// failed, leaves without a BYE; seat 1, still inside the episode, then loses its peer too (status
// 4), never taking that end for a normal one.
TEST(NetplayMatchEnd, APeerThatLeavesMidEpisodeEndsTheOtherWithItsOwnStatus) {
    RelayWatch seen;
    uint64_t now = 0, pads_move_ms = 0, cut_ms = 0;
    MatchActions actions;
    actions.on_relay = [&](UdpRelay* relay) {
        udp_relay_set_script(relay, [&](int from, const uint8_t* data, size_t length) {
            const bool cut_before = seen.baseline[1];
            const int type = watch(&seen, from, data, length);
            if (from != 1) return false;
            if (seen.baseline[1]) {
                if (!cut_before) cut_ms = now;
                return true;
            }
            if (!pads_move_ms && seen.input_tick[1] >= 130) pads_move_ms = now;
            return type == QNET_PKT_INPUT && pads_move_ms && (now - pads_move_ms) % 800 < 300;
        });
    };
    actions.on_pass = [&](BackgroundChild* const*, uint64_t now_ms) { now = now_ms; };
    // The product's own limits: the race is between the disconnect time and the episode's own
    // timeouts, which the tests' stretch would move apart.
    MatchSpec spec = short_rollback_spec(true);
    spec.extra_env.push_back("PSX_TEST_TIME_SCALE=1");
    MatchResult r;
    uint64_t exit_ms[2];
    ASSERT_NO_FATAL_FAILURE(run_match_acted(spec, actions, &r, exit_ms));
    const std::string all = both_outputs(r);
    ASSERT_TRUE(seen.baseline[1]) << "no episode loaded a snapshot on seat 1\n" << all;

    EXPECT_EQ(r.status[0], PSX_EXIT_NETPLAY_PEER_LOST) << all;
    EXPECT_NE(r.out[0].find(ended_line("netplay_peer_lost", PSX_EXIT_NETPLAY_PEER_LOST)), std::string::npos) << all;
    EXPECT_EQ(r.status[1], PSX_EXIT_NETPLAY_PEER_LOST) << all;
    EXPECT_NE(r.out[1].find(ended_line("netplay_peer_lost", PSX_EXIT_NETPLAY_PEER_LOST)), std::string::npos) << all;
    for (int seat = 0; seat < 2; seat++) {
        EXPECT_EQ(r.err[seat].find("admit stall timeout"), std::string::npos) << all;
        EXPECT_LT(exit_ms[seat] - cut_ms, uint64_t(NETPLAY_BARRIER_ADMIT_STALL_MS)) << all;
    }
    // Seat 0 ended with its machine at the snapshot it loaded (its replay waits for the baseline it
    // never got): its shutdown line names the tick it had played to and the live machine there.
    uint32_t load = 0;
    std::string snapshot_core;
    ASSERT_TRUE(last_baseline(r.err[0], &load, &snapshot_core)) << all;
    ASSERT_TRUE(r.line[0].found) << all;
    EXPECT_GT(r.line[0].sim, load) << all;
    EXPECT_NE(r.line[0].core, snapshot_core) << "the shutdown line reports the loaded snapshot\n" << all;
    ::testing::Test::RecordProperty("episodes_seat0", int(r.line[0].episodes));
}

// Seat 0 reaches the match's end first while seat 1 still needs it: once seat 0's inputs reach
// tick 715 of the 720 everything seat 0 sends is held back for kHeldMs (seat 1 stands at its
// prediction cap, still talking, and hears nothing from seat 0 for less than its disconnect time).
// That is longer than any fixed linger of a seat that ended (1 s stretched), so seat 0 must serve
// seat 1 until seat 1 has reached the end too: left sooner, it would leave seat 1 short of the end
// with nothing to end it but the lost peer. Both play to the guest's end and exit 0 on equal
// digests.
TEST(NetplayMatchEnd, ASeatThatEndsFirstServesTheOtherUntilItReachesTheEndToo) {
    // The hold sits halfway between a fixed linger and the disconnect time, 5 s from each, so a
    // starved seat neither gives up on a live peer nor lets a fixed linger pass for serving.
    constexpr int kScale = 20;                      // disconnect time 30 s, a fixed linger 20 s
    constexpr uint64_t kHeldMs = 25000;
    RelayWatch seen;
    uint64_t now = 0, held_from = 0;
    MatchActions actions;
    actions.on_relay = [&](UdpRelay* relay) {
        udp_relay_set_script(relay, [&](int from, const uint8_t* data, size_t length) {
            watch(&seen, from, data, length);
            if (!held_from && seen.input_tick[0] >= kShortFrames - 5) held_from = now ? now : 1;
            return from == 0 && held_from && now - held_from < kHeldMs;
        });
    };
    actions.on_pass = [&](BackgroundChild* const*, uint64_t now_ms) { now = now_ms; };
    MatchSpec spec = short_rollback_spec(true);
    spec.extra_env.push_back("PSX_TEST_TIME_SCALE=" + std::to_string(kScale));
    MatchResult r;
    uint64_t exit_ms[2];
    ASSERT_NO_FATAL_FAILURE(run_match_acted(spec, actions, &r, exit_ms));
    const std::string all = both_outputs(r);
    ASSERT_NE(held_from, 0u) << "seat 0's inputs never reached the end\n" << all;
    for (int seat = 0; seat < 2; seat++) {
        SCOPED_TRACE("seat " + std::to_string(seat));
        EXPECT_NE(r.out[seat].find("krovaneth runtime: execution completed, PC=0x00000000"), std::string::npos) << all;
        EXPECT_EQ(r.status[seat], 0) << all;
        ASSERT_TRUE(r.line[seat].found) << all;
    }
    EXPECT_GT(exit_ms[1], held_from + kHeldMs) << "seat 1 ended while seat 0 was held back\n" << all;
    EXPECT_EQ(r.line[0].sim, r.line[1].sim) << all;
    EXPECT_EQ(r.line[0].core, r.line[1].core) << all;
}

}  // namespace
