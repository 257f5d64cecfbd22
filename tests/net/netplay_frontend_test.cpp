// The netplay front end: the clamps a start applies (with their lines), the environment's
// configuration, the ICE refusal without credentials, the pinning rule for a loopback peer, and on
// loopback UDP against a bare session playing the other seat: the memory-card agreement before
// the first admit, pads delivered to the serial ports exactly as both seats sent them, one local
// sample per tick, the starvation latch and its release, the guest's save sandbox and its undoing
// at shutdown, savestates refused while a match is active, and in rollback mode how the wire
// reconcile settles each late input against its prediction (history only, or a replay).
#include "net/psx_netplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio_input/memcard.h"
#include "audio_input/sio.h"
#include "audio_input/spu.h"
#include "core/machine_hooks.h"
#include "core/psx_cycles.h"
#include "disc/mdec.h"
#include "gpu/gpu.h"
#include "net/psx_netplay_seat_digests.h"
#include "net/qnet_protocol.h"
#include "net/qnet_session.h"
#include "state/netplay_snap_ring.h"
#include "state/psx_netplay_rb_state.h"
#include "state/qnet_rb.h"
#include "state/rbe_snap_ring.h"
#include "state/savestate.h"
#include "tests/support/free_port.h"
#include "tests/support/mdec_stream.h"
#include "tests/support/netplay_bare_seat.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

PsxNetplayConfig config_with(void (*edit)(PsxNetplayConfig&)) {
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    edit(c);
    return c;
}

TEST(NetplayPlan, ClampsSeatsSlotDelayMaskAndPlayer) {
    struct Case {
        const char* what;
        PsxNetplayConfig config;
        int players, slot, delay, floored;
        uint32_t mask;
        int sparse, input_player, prediction;
        uint32_t session_id;
    } cases[] = {
        {"players 7", config_with([](PsxNetplayConfig& c) { c.players = 7; }), 5, 0, 2, 0, 0, 0, 0, 4, 1},
        {"slot 9 of 3", config_with([](PsxNetplayConfig& c) { c.players = 3; c.slot = 9; }), 3, 2, 2, 0, 0, 0, 0, 4, 1},
        {"slot -1", config_with([](PsxNetplayConfig& c) { c.slot = -1; }), 2, 0, 2, 0, 0, 0, 0, 4, 1},
        {"rollback delay 3", config_with([](PsxNetplayConfig& c) { c.rollback = 1; c.delay = 3; }), 2, 0, 5, 1, 0, 0, 0, 4, 1},
        {"rollback delay 0", config_with([](PsxNetplayConfig& c) { c.rollback = 1; c.delay = 0; }), 2, 0, 0, 0, 0, 0, 0, 4, 1},
        {"delay 25", config_with([](PsxNetplayConfig& c) { c.delay = 25; }), 2, 0, 20, 0, 0, 0, 0, 4, 1},
        {"delay-sync delay 3", config_with([](PsxNetplayConfig& c) { c.delay = 3; }), 2, 0, 3, 0, 0, 0, 0, 4, 1},
        {"mask 0x2 seat 0 of 3", config_with([](PsxNetplayConfig& c) { c.players = 3; c.occupied_mask = 0x2; }), 3, 0, 2, 0, 0x3, 1, 0, 4, 1},
        {"mask 0x7 of 3", config_with([](PsxNetplayConfig& c) { c.players = 3; c.occupied_mask = 0x7; }), 3, 0, 2, 0, 0x7, 0, 0, 4, 1},
        {"mask 0xFF of 2", config_with([](PsxNetplayConfig& c) { c.occupied_mask = 0xFF; }), 2, 0, 2, 0, 0x3, 0, 0, 4, 1},
        {"input player 7", config_with([](PsxNetplayConfig& c) { c.input_player = 7; }), 2, 0, 2, 0, 0, 0, 0, 4, 1},
        {"input player 3", config_with([](PsxNetplayConfig& c) { c.input_player = 3; }), 2, 0, 2, 0, 0, 0, 3, 4, 1},
        {"prediction 1, id 0", config_with([](PsxNetplayConfig& c) { c.prediction = 1; c.session_id = 0; }), 2, 0, 2, 0, 0, 0, 0, 2, 1},
        {"prediction 40", config_with([](PsxNetplayConfig& c) { c.prediction = 40; c.session_id = 9; }), 2, 0, 2, 0, 0, 0, 0, 16, 9},
    };
    for (const Case& c : cases) {
        PsxNetplayPlan p;
        psx_netplay_plan(&c.config, &p);
        EXPECT_EQ(p.players, c.players) << c.what;
        EXPECT_EQ(p.local_slot, c.slot) << c.what;
        EXPECT_EQ(p.delay, c.delay) << c.what;
        EXPECT_EQ(p.delay_floored, c.floored) << c.what;
        EXPECT_EQ(p.occupied_mask, c.mask) << c.what;
        EXPECT_EQ(p.sparse, c.sparse) << c.what;
        EXPECT_EQ(p.input_player, c.input_player) << c.what;
        EXPECT_EQ(p.prediction, c.prediction) << c.what;
        EXPECT_EQ(p.session_id, c.session_id) << c.what;
    }
}

TEST(NetplayConfig, EnvironmentRecognisesOnlyTheWholeWords) {
    struct Case {
        const char* transport;
        const char* mode;
        int want_transport, want_rollback;
    } cases[] = {
        {"ice", "rb", 1, 1},       {"LAN", "rollback", 2, 1}, {"udp", "rbx", 0, 0},
        {"lan", "delay-sync", 2, 0}, {"ICE", "delay", 1, 0},  {"ic", "roll", 0, 0},
    };
    for (const Case& c : cases) {
        ScopedEnv t("PSX_NET_TRANSPORT", c.transport), m("PSX_NET_MODE", c.mode);
        PsxNetplayConfig config;
        psx_netplay_config_defaults(&config);
        psx_netplay_apply_env(&config);
        EXPECT_EQ(config.transport, c.want_transport) << c.transport;
        EXPECT_EQ(config.rollback, c.want_rollback) << c.mode;
    }
}

TEST(NetplayPinning, LoopbackPeersSplitTheProcessorsTheyMayRunOn) {
    const auto span = [](int first, int end) {
        std::vector<int> cpus;
        for (int cpu = first; cpu < end; cpu++) cpus.push_back(cpu);
        return cpus;
    };
    struct Case {
        const char* what;
        std::vector<int> allowed;
        int seat, capacity;
        std::vector<int> want;
    };
    const Case cases[] = {
        {"8 processors, seat 0", span(0, 8), 0, 64, span(0, 4)},
        {"8 processors, seat 1", span(0, 8), 1, 64, span(4, 8)},
        {"every seat but 0 takes the second half", span(0, 8), 3, 64, span(4, 8)},
        {"2 processors: no pinning", span(0, 2), 0, 64, {}},
        {"3 processors: no pinning", span(0, 3), 1, 64, {}},
        {"4 processors, seat 1", span(0, 4), 1, 64, {2, 3}},
        {"as many as the caller holds", span(0, 4096), 0, 64, span(0, 64)},
        {"only processors below 1024", span(0, 2048), 1, 64, {}},
        {"a started set of one stays as it is", {5}, 0, 64, {}},
        {"a started set of two stays as it is", {0, 1}, 1, 64, {}},
        {"halves of a scattered set, seat 0", {1, 3, 4, 6, 7}, 0, 64, {1, 3}},
        {"halves of a scattered set, seat 1", {1, 3, 4, 6, 7}, 1, 64, {4, 6, 7}},
        {"the upper half of the machine, seat 0", span(4, 8), 0, 64, {4, 5}},
    };
    for (const Case& c : cases) {
        int cpus[64];
        const int n = psx_netplay_pin_cpus(c.allowed.data(), int(c.allowed.size()), c.seat, cpus, c.capacity);
        ASSERT_GE(n, 0) << c.what;
        EXPECT_EQ(std::vector<int>(cpus, cpus + n), c.want) << c.what;
    }
    for (const char* yes : {"127.0.0.1:7777", "localhost:9", "::1", "::1:7000"})
        EXPECT_EQ(psx_netplay_peer_is_loopback(yes), 1) << yes;
    for (const char* no : {"", "10.0.0.1:7777", "localhostx", "::2"}) EXPECT_EQ(psx_netplay_peer_is_loopback(no), 0) << no;
}

// ---- starts that do not need a peer ----

class NetplayStart : public ::testing::Test {
protected:
    void TearDown() override { psx_netplay_shutdown(); }
    static PsxNetplayConfig lan_config(int slot, const std::string& peer) {
        PsxNetplayConfig c;
        psx_netplay_config_defaults(&c);
        c.enabled = 1;
        c.slot = slot;
        c.transport = 2;
        std::snprintf(c.bind, sizeof c.bind, "127.0.0.1:0");
        std::snprintf(c.peer, sizeof c.peer, "%s", peer.c_str());
        return c;
    }
};

TEST_F(NetplayStart, StartPrintsTheClampLines) {
    PsxNetplayConfig c = lan_config(0, "127.0.0.1:9");
    c.rollback = 1;
    c.delay = 3;
    c.players = 3;
    c.occupied_mask = 0x2;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int started = psx_netplay_start(&c);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(started, 0) << err;
    EXPECT_NE(out.find("krovaneth: rb session delay floor 3 \xE2\x86\x92 5 (rollback min)"), std::string::npos) << out;
    EXPECT_NE(err.find("psx_netplay: occupied_mask=0x3 (sparse seats get local neutral inputs)"), std::string::npos)
        << err;
    EXPECT_NE(out.find("psx_netplay: started transport=lan slot=0 input_player=0 session=1 delay=5"), std::string::npos)
        << out;
    EXPECT_EQ(psx_netplay_active(), 1);
    EXPECT_EQ(psx_netplay_rollback_mode(), 1);
    EXPECT_STREQ(psx_netplay_transport_name(), "lan");
    EXPECT_EQ(sio_get_multitap(), 1) << "three seats need the multitap";
}

TEST_F(NetplayStart, RefusalsLeaveNoSession) {
    PsxNetplayConfig off = lan_config(0, "");
    off.enabled = 0;
    EXPECT_EQ(psx_netplay_start(nullptr), PSX_NETPLAY_START_NOT_ENABLED);
    EXPECT_EQ(psx_netplay_start(&off), PSX_NETPLAY_START_NOT_ENABLED);
    PsxNetplayConfig relay = lan_config(0, "");
    relay.transport = 0;  // a LAN transport chosen outright needs no relay endpoint
    relay.force_input_relay = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_start(&relay), PSX_NETPLAY_START_REFUSED);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("needs a peer or SFU endpoint (empty peer)"), std::string::npos);
    PsxNetplayConfig bad = lan_config(0, "127.0.0.1:9");
    std::snprintf(bad.bind, sizeof bad.bind, "not an endpoint");
    EXPECT_EQ(psx_netplay_start(&bad), PSX_NETPLAY_START_TRANSPORT);
    EXPECT_EQ(psx_netplay_active(), 0);
    EXPECT_EQ(psx_netplay_local_slot(), -1);
}

TEST_F(NetplayStart, IceWithoutCredentialsRefusesUnlessStunOnlyIsAllowed) {
    ScopedEnv stun("PSX_NET_STUN_HOST", "127.0.0.1");  // never a name lookup in a test
    ScopedEnv allow("PSX_NET_ALLOW_STUN_ONLY", nullptr);
    ScopedEnv turn("PSX_NET_TURN_HOST", nullptr);
    PsxNetplayConfig c = lan_config(0, "");
    c.transport = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_start(&c), PSX_NETPLAY_START_REFUSED);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("psx_netplay: ICE STUN-only (no TURN) stun=127.0.0.1:19302"), std::string::npos) << err;
    EXPECT_NE(err.find("set PSX_NET_ALLOW_STUN_ONLY=1 to override"), std::string::npos) << err;
    EXPECT_EQ(psx_netplay_active(), 0);
    EXPECT_STREQ(psx_netplay_transport_name(), "none");

    {
        // Relay-only forced without TURN is refused as well, even with STUN-only allowed.
        ScopedEnv on("PSX_NET_ALLOW_STUN_ONLY", "1");
        ScopedEnv force("PSX_NET_FORCE_TURN", "1");
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_netplay_start(&c), PSX_NETPLAY_START_REFUSED);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("FORCE_TURN requires Coturn credentials"),
                  std::string::npos);
        EXPECT_EQ(psx_netplay_active(), 0);
    }
    ScopedEnv on("PSX_NET_ALLOW_STUN_ONLY", "1");
    ScopedEnv force_off("PSX_NET_FORCE_TURN", "0");
    c.force_turn = 1;  // the switch set to 0 overrides the record
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_netplay_start(&c), PSX_NETPLAY_START_REFUSED);
    testing::internal::GetCapturedStdout();
    const std::string refused = testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_netplay_active(), 0);
    // Not in an online lobby: nothing would carry the signals, and the start is refused saying so.
    EXPECT_NE(refused.find("krovaneth: netplay refused \xE2\x80\x94 ICE outside an online lobby: nothing carries its "
                           "signals"),
              std::string::npos)
        << refused;
}

TEST_F(NetplayStart, ShutdownRestoresTheSaveRootAndMemoryCards) {
    TempDir dir;
    const std::string root = (dir.path() / "states").string();
    const std::string card1 = (dir.path() / "card1.mcd").string(), card2 = (dir.path() / "card2.mcd").string();
    savestate_configure(root.c_str(), 0x1234, 0x80010000, "openbios", 77);
    const MemcardSlotConfig cards = {card1.c_str(), 1, card2.c_str(), 1};
    memcard_init_slots(dir.path().c_str(), &cards);
    const std::string before_dir = savestate_dir();

    PsxNetplayConfig c = lan_config(1, "127.0.0.1:9");
    testing::internal::CaptureStdout();
    ASSERT_EQ(psx_netplay_start(&c), 0);
    psx_netplay_bind_guest_saves();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("krovaneth: netplay guest sandbox -> " + root + "/netplay"), std::string::npos) << out;
    EXPECT_EQ(std::string(savestate_dir()), root + "/netplay");
    const char* path = nullptr;
    uint8_t first[2];
    int present = 0, dirty = 0;
    ASSERT_EQ(memcard_debug_info(0, &path, first, &present, &dirty), 0);
    EXPECT_EQ(std::string(path).rfind(root + "/netplay", 0), 0u) << path;

    testing::internal::CaptureStdout();
    psx_netplay_shutdown();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(savestate_root_dir()), root);
    EXPECT_EQ(std::string(savestate_dir()), before_dir) << "the BIOS-token folder comes back too";
    EXPECT_STREQ(savestate_bios_token(), "openbios");
    EXPECT_EQ(savestate_openbios_wordsum(), 77u);
    ASSERT_EQ(memcard_debug_info(0, &path, first, &present, &dirty), 0);
    EXPECT_EQ(std::string(path), card1);
    ASSERT_EQ(memcard_debug_info(1, &path, first, &present, &dirty), 0);
    EXPECT_EQ(std::string(path), card2);
    EXPECT_EQ(psx_netplay_active(), 0);
    savestate_reset_for_test();
}

TEST_F(NetplayStart, SavestatesAreRefusedWhileAMatchIsActive) {
    TempDir dir;
    MachineHookTable hooks = *machine_hooks_neutral();
    hooks.netplay_active = psx_netplay_active;
    hooks.netplay_is_host = psx_netplay_is_host;
    machine_hooks_install(&hooks);
    savestate_reset_for_test();
    savestate_configure(dir.path().c_str(), 0x1234, 0x80010000, "openbios", 0);

    PsxNetplayConfig c = lan_config(0, "127.0.0.1:9");
    testing::internal::CaptureStdout();
    ASSERT_EQ(psx_netplay_start(&c), 0);
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_request_save(0), 0);
    EXPECT_EQ(savestate_request_load(0), 0);
    EXPECT_EQ(savestate_pending(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("savestate: during netplay use host Shift+F / F (synced path)"), std::string::npos) << err;

    testing::internal::CaptureStdout();
    psx_netplay_shutdown();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(savestate_request_save(0), 1) << "offline again: the save is taken";
    machine_hooks_install(nullptr);
    savestate_reset_for_test();
}

TEST_F(NetplayStart, InactiveQueriesAnswerTheirNeutralValues) {
    PsxNetplayConfig c = lan_config(0, "127.0.0.1:9");
    testing::internal::CaptureStdout();
    ASSERT_EQ(psx_netplay_start(&c), 0);
    psx_netplay_shutdown();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(psx_netplay_active(), 0);
    EXPECT_EQ(psx_netplay_is_running(), 0);
    EXPECT_EQ(psx_netplay_poll_admit(), 1);
    EXPECT_EQ(psx_netplay_needs_local_sample(), 0);
    EXPECT_EQ(psx_netplay_input_delay(), 2);
    EXPECT_EQ(psx_netplay_catchup_budget(), 0);
    {
        ScopedEnv scale("PSX_TEST_TIME_SCALE", nullptr);
        EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 1500u);
    }
    {
        ScopedEnv scale("PSX_TEST_TIME_SCALE", "4");
        EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 6000u) << "tests on a loaded machine stretch it";
    }
    EXPECT_EQ(psx_netplay_consume_load_apply_failed(), 0);
    char buf[32];
    uint32_t tick = 9;
    int32_t lead = 9;
    psx_netplay_admit_wait_info(buf, sizeof buf, &tick, &lead);
    EXPECT_STREQ(buf, "inactive");
    EXPECT_EQ(tick, 0u);
    EXPECT_EQ(lead, 0);
}

// ---- a match against a bare session on the other seat ----

// The other seat: a bare session whose pads change every tick and which answers the front end's
// memory-card probe like a guest holding the same (absent) cards.
using OtherSeat = NetplayBareSeat;

PsxNetPad local_pad_for(uint32_t tick) {
    PsxNetPad p{uint16_t(0xFFFF ^ (0x100u << (tick % 8))), {0x80, 0x80, 0x80, 0x80}, 0, 1};
    return p;
}

class NetplayMatch : public NetplayStart {
protected:
    void SetUp() override {
        const int port = free_loopback_udp_port();
        ASSERT_GT(port, 0);
        ASSERT_TRUE(other.start(port));
        PsxNetplayConfig c = lan_config(0, "127.0.0.1:" + std::to_string(port));
        testing::internal::CaptureStdout();
        const int started = psx_netplay_start(&c);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(started, 0);
    }
    // One barrier pass of the front end: two captures (only the first is the tick's sample), then
    // the admit; an admitted tick's pads are read back from the serial ports and the frame ends.
    bool fe_pass() {
        const uint32_t t = psx_netplay_sim_tick();
        if (psx_netplay_needs_local_sample()) {
            PsxNetPad first = local_pad_for(t), second = local_pad_for(t + 1);
            psx_netplay_stage_local(&first);
            psx_netplay_stage_local(&second);
            if (psx_netplay_is_running()) {
                EXPECT_EQ(psx_netplay_needs_local_sample(), 0) << t;
            }
        }
        if (!psx_netplay_poll_admit()) {
            psx_netplay_wait_recv(0);
            return false;
        }
        seat0.push_back(uint16_t(sio_get_pad_buttons_slot(0)));
        seat1.push_back(uint16_t(sio_get_pad_buttons_slot(1)));
        psx_netplay_finish_frame();
        return true;
    }
    // Runs both seats until the front end finished `ticks` ticks; false when it took too many passes.
    bool run_until(uint32_t ticks) {
        const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int pass = 0; seat0.size() < ticks && std::chrono::steady_clock::now() < ceiling; pass++) {
            other.step();
            fe_pass();
            if (pass % 64 == 63) usleep(100);
        }
        return seat0.size() >= ticks;
    }
    OtherSeat other;
    std::vector<uint16_t> seat0, seat1;
};

TEST_F(NetplayMatch, NoTickBeforeTheMemoryCardsAgreeThenPadsArriveAsSent) {
    // Linking and the memory-card agreement: the front end admits nothing until both are done.
    // Bounded by time, not passes: linking waits on the session's own timers, which a loaded
    // machine stretches.
    const auto link_ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int pass = 0; !psx_netplay_is_running() && std::chrono::steady_clock::now() < link_ceiling; pass++) {
        other.step(false);
        EXPECT_EQ(psx_netplay_poll_admit(), 0);
        if (pass % 64 == 63) usleep(100);
    }
    ASSERT_EQ(psx_netplay_is_running(), 1);
    char wait[64];
    psx_netplay_admit_wait_info(wait, sizeof wait, nullptr, nullptr);

    constexpr uint32_t kTicks = 300;
    ASSERT_TRUE(run_until(kTicks));
    const auto rows_ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (other.rows.size() < kTicks && std::chrono::steady_clock::now() < rows_ceiling) {
        other.step();
        psx_netplay_pump();
        usleep(200);
    }
    ASSERT_GE(other.rows.size(), kTicks);
    for (uint32_t t = 2; t < kTicks; t++) {
        // Seat 0's sample is the first capture of its tick, played delay ticks later.
        ASSERT_EQ(seat0[t], local_pad_for(t - 2).buttons) << t;
        ASSERT_EQ(seat1[t], OtherSeat::default_buttons(t - 2)) << t;
        ASSERT_EQ(other.rows[t][0], seat0[t]) << t;
        ASSERT_EQ(other.rows[t][1], seat1[t]) << t;
    }
    EXPECT_EQ(sio_get_multitap(), 0);
    EXPECT_EQ(sio_get_pad_connected(0), 1);
    EXPECT_EQ(sio_get_pad_connected(1), 1);
}

TEST_F(NetplayMatch, StarvationLatchesAdmitsNothingBelowTheDelayAndReleasesWithABurst) {
    ScopedEnv diag("PSX_NET_STARVATION_DIAG", "1");
    ScopedEnv burst("PSX_NET_STARVATION_RECOVERY_BURST", "3");
    ScopedEnv cap("PSX_NET_CATCHUP_CAP", "8");
    ASSERT_TRUE(run_until(70));
    EXPECT_EQ(psx_netplay_catchup_budget(), 0) << "lead at the delay and no burst";

    // The other seat stops: the front end runs out of its inputs and latches after 4 failures.
    testing::internal::CaptureStdout();
    int failures = 0;
    for (int pass = 0; pass < 200 && failures < 40; pass++)
        if (!fe_pass()) failures++;
    const uint32_t stuck = psx_netplay_sim_tick();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("krovaneth: delay_sync_starvation latched sim=" + std::to_string(stuck)), std::string::npos)
        << out;
    EXPECT_NE(out.find("(enter=4)"), std::string::npos) << out;

    // The other seat catches up one tick at a time: while the front end's remote lead is below the
    // delay, nothing is admitted, even where the inputs of its tick are already there.
    size_t admitted_before = seat0.size();
    testing::internal::CaptureStdout();
    bool released = false;
    for (int pass = 0; pass < 100000 && !released; pass++) {
        other.step();
        const int32_t lead = psx_netplay_remote_lead();
        const bool admitted = fe_pass();
        if (admitted) {
            released = true;
            EXPECT_GE(lead, psx_netplay_input_delay());
        } else if (pass % 64 == 63) {
            usleep(100);
        }
    }
    out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(released);
    EXPECT_EQ(seat0.size(), admitted_before + 1);
    EXPECT_NE(out.find("krovaneth: delay_sync_starvation cleared sim=" + std::to_string(stuck)), std::string::npos)
        << out;
    EXPECT_NE(out.find("recovery burst 3"), std::string::npos) << out;
    EXPECT_GE(psx_netplay_catchup_budget(), 3);
    psx_netplay_catchup_consume_frame();
    psx_netplay_catchup_consume_frame();
    psx_netplay_catchup_consume_frame();
    ASSERT_TRUE(run_until(uint32_t(seat0.size()) + 20));
}

TEST_F(NetplayMatch, BelowTickSixtyTheLatchNeverEngages) {
    ScopedEnv diag("PSX_NET_STARVATION_DIAG", "1");
    ASSERT_TRUE(run_until(10));
    testing::internal::CaptureStdout();
    for (int pass = 0; pass < 50; pass++) fe_pass();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("delay_sync_starvation latched"), std::string::npos) << out;
    ASSERT_TRUE(run_until(uint32_t(seat0.size()) + 5)) << "admits again as soon as inputs arrive";
}

}  // namespace

// ---- rollback mode ----

#include "net/psx_netplay_state.h"  // the front end's input history
#include "state/netplay_input_hist.h"
#include "state/netplay_state_digest.h"
#include "state/np_sched.h"

namespace {

GuestCpuContext s_rb_cpu;

// The machine as a frame commit digests it: without its PC.
static GuestCpuContext committed_cpu() {
    GuestCpuContext present;
    psx_netplay_rb_cpu_for_present_digest(&present, &s_rb_cpu);
    return present;
}
static uint32_t committed_digest() {
    const GuestCpuContext present = committed_cpu();
    return netplay_core_digest(&present);
}

class NetplayRollback : public NetplayStart {
protected:
    void SetUp() override {
        // A realignment loads a snapshot into the bound machine, safe resume PC and all; a match
        // that begins with it would find snapshots to load where it expects none.
        s_rb_cpu = GuestCpuContext{};
        const int port = free_loopback_udp_port();
        ASSERT_GT(port, 0);
        ASSERT_TRUE(other.start(port));
        PsxNetplayConfig c = lan_config(0, "127.0.0.1:" + std::to_string(port));
        c.rollback = 1;
        c.delay = 0;  // no delay: every remote input is needed at once
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int started = psx_netplay_start(&c);
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(started, 0);
        psx_netplay_bind_cpu(&s_rb_cpu);
    }
    // A case after the first: the previous case's shutdown ended the match; a new one starts (its
    // peer address leads nowhere, nothing is sent to it).
    void start_again_after_a_shutdown() {
        if (psx_netplay_active()) return;
        PsxNetplayConfig again = lan_config(0, "127.0.0.1:9");
        again.rollback = 1;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int started = psx_netplay_start(&again);
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(started, 0);
    }
    // One pass of the other seat: it runs and, once linked, sends its inputs up to (not including)
    // tick `inputs_below` and re-sends the boot gate's tick-0 digest every 16th pass. Returns
    // whether its session runs.
    bool other_pass(int pass, uint32_t inputs_below, uint32_t boot_digest) {
        other.step(false);
        if (!qnet_session_is_running(other.session)) return false;
        const uint32_t t = qnet_session_sim_tick(other.session);
        if (t < inputs_below) {
            qnet_session_prepare_local_tip(other.session, t);
            qnet_session_set_sim_tick(other.session, t + 1);
        }
        if (pass % 16 == 0) qnet_session_send_rb_frame_commit(other.session, 0, boot_digest);
        return true;
    }
    // The guest resumes from the load it waited on and runs one frame, whose end comes here.
    static void resume_and_finish_frame() {
        g_pending_resume_valid = 0;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        psx_netplay_finish_frame();
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
    }
    // Both seats play, the other one sending its inputs three ticks ahead and committing every tick
    // with `digest`: this seat finishes `frames` frames and, with `admit_next`, then has the next
    // tick admitted, its frame end left to the test. False when a minute passed first.
    bool play(uint32_t frames, bool admit_next, uint32_t digest) {
        uint32_t other_sent = 0, finished = 0;
        const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int pass = 0; std::chrono::steady_clock::now() < ceiling; pass++) {
            if (!admit_next && finished == frames) return true;
            if (other_pass(pass, psx_netplay_sim_tick() + 3, digest)) {
                for (; other_sent < qnet_session_sim_tick(other.session); other_sent++)
                    qnet_session_send_rb_frame_commit(other.session, other_sent, digest);
            }
            if (netplay_frontend_admit(pass, local_pad_for)) {
                if (finished == frames) return true;
                psx_netplay_finish_frame();
                finished++;
            }
        }
        return false;
    }
    // Gives the machine the identity its ring's snapshots carry, and returns its digest, which the
    // other seat commits for every tick.
    static uint32_t identify_machine() {
        g_np.bios_checksum = 0x5A5A1234;
        g_np.entry_pc = 0x80010000;
        return committed_digest();
    }
    // play() with the output kept out of the test's log; a failure carries it.
    testing::AssertionResult play_quietly(uint32_t frames, uint32_t digest) {
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        const bool played = play(frames, false, digest);
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        if (played) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the other seat's frames did not come: " << err;
    }
    // Puts a snapshot of `tick` in the ring for a load to find: this machine, at another PC.
    static bool keep_snapshot(uint32_t tick) {
        GuestCpuContext copy = s_rb_cpu;
        copy.pc = 0x80010100;
        return netplay_snap_ring_save(psx_netplay_rb_ring(), tick, &copy, g_np.bios_checksum, g_np.entry_pc) == 1;
    }
    // Plays `frames` frames as play() does, calling `before_end(frame)` before each frame end;
    // returns how many ended within a minute.
    template <class BeforeEnd>
    uint32_t play_ending(uint32_t frames, BeforeEnd before_end) {
        const uint32_t digest = committed_digest();
        uint32_t finished = 0;
        const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int pass = 0; finished < frames && std::chrono::steady_clock::now() < ceiling; pass++) {
            other_pass(pass, psx_netplay_sim_tick() + 3, digest);
            if (netplay_frontend_admit(pass, local_pad_for)) {
                before_end(finished);
                psx_netplay_finish_frame();
                finished++;
            }
        }
        return finished;
    }
    void lost_commit_match(uint32_t release_after, uint32_t frames, uint32_t lag = 0);
    // Ends the match and starts a new one in this process against a new session of the other seat.
    void rematch() {
        testing::internal::CaptureStdout();
        psx_netplay_shutdown();
        testing::internal::GetCapturedStdout();
        qnet_session_destroy(other.session);
        other.session = nullptr;
        other.rows.clear();
        other.payloads.clear();
        SetUp();
    }
    OtherSeat other;
};

// The other seat sends its inputs ahead, commits every tick with the same digest (one process: the
// same machine) and throws away the first copy of every commit it receives, as a lossy link would.
// Its own commit of tick 10 is lost too, so the front end's confirmation stalls at tick 9 until the
// other seat sends it: once the front end's tick 10 came again and the front end finished
// `release_after` frames. The other seat's commits of a tick go out once the front end ran `lag`
// more ticks. Every tick well behind the newest must reach the other seat twice (at most 127
// frames: the digest rings hold 128 ticks).
void NetplayRollback::lost_commit_match(uint32_t release_after, uint32_t frames, uint32_t lag) {
    const uint32_t digest_all = committed_digest();
    const uint32_t kLost = 10;
    std::vector<int> copies;
    std::vector<uint32_t> kept;  // the digest of the second copy, by tick
    uint32_t other_sent = 0;     // the other seat committed ticks below this
    uint32_t finished = 0;
    bool lost_sent = false;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int pass = 0; finished < frames && std::chrono::steady_clock::now() < ceiling; pass++) {
        // Its inputs run a few ticks ahead of the front end's tick.
        if (other_pass(pass, psx_netplay_sim_tick() + 3, digest_all)) {
            const uint32_t tick = psx_netplay_sim_tick();
            const uint32_t below = std::min(qnet_session_sim_tick(other.session), tick > lag ? tick - lag : 0u);
            for (; other_sent < below; other_sent++)
                if (other_sent != kLost) qnet_session_send_rb_frame_commit(other.session, other_sent, digest_all);
        }
        uint32_t tick = 0, digest = 0;
        while (qnet_session_take_rb_frame_commit(other.session, &tick, &digest, nullptr)) {
            if (tick >= copies.size()) {
                copies.resize(tick + 1, 0);
                kept.resize(tick + 1, 0);
            }
            if (++copies[tick] == 2) kept[tick] = digest;
        }
        if (!lost_sent && kLost < copies.size() && copies[kLost] >= 2 && finished >= release_after)
            lost_sent = qnet_session_send_rb_frame_commit(other.session, kLost, digest_all) == 0;
        if (netplay_frontend_admit(pass, local_pad_for)) {
            psx_netplay_finish_frame();
            finished++;
        }
    }
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(finished, frames) << err;
    // Every tick well behind the newest was sent again with the digest the front end kept for
    // it, the stalled one included, and the confirmation got past it.
    const uint32_t checked = finished - 17 - lag;
    ASSERT_GE(copies.size(), size_t(checked));
    for (uint32_t t = 0; t < checked; t++) {
        uint32_t local = 0;
        ASSERT_EQ(rbe_hc_local_digest(&g_np.hash_confirm, t, &local), 1) << t;
        // The confirmation heals over the peer's lost digest once later ticks agree, so the stalled
        // tick's own commit need not come again.
        if (t == kLost && copies[t] == 1) continue;
        EXPECT_GE(copies[t], 2) << t;
        EXPECT_EQ(kept[t], local) << t;
    }
    EXPECT_TRUE(rbe_hc_confirm_through(&g_np.hash_confirm, checked)) << rbe_hc_resolved_through(&g_np.hash_confirm);
}


TEST_F(NetplayRollback, MissingRemoteInputsArePredictedByHoldingTheLastOne) {
    // Link, agree the cards and pass the boot digest gate: the other seat reports the same tick-0
    // digest (one process: the same machine).
    bool commit_sent = false;
    uint32_t finished = 0;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    for (int pass = 0; pass < 40000 && finished < 7; pass++) {
        other.step(false);
        // The other seat's inputs reach tick 3 (past the delay prefix, before which nothing is
        // invented) and stop there: it never admits, it only moves its tick to send them.
        if (qnet_session_is_running(other.session) && qnet_session_sim_tick(other.session) < 2) {
            const uint32_t t = qnet_session_sim_tick(other.session);
            qnet_session_prepare_local_tip(other.session, t);
            qnet_session_set_sim_tick(other.session, t + 1);
        }
        if (!commit_sent && qnet_session_is_running(other.session)) {
            commit_sent = qnet_session_send_rb_frame_commit(other.session, 0, committed_digest()) == 0;
        } else if (commit_sent && pass % 16 == 0) {
            qnet_session_send_rb_frame_commit(other.session, 0, committed_digest());
        }
        if (netplay_frontend_admit(pass, local_pad_for)) {
            psx_netplay_finish_frame();
            finished++;
        }
    }
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    char wait[64];
    psx_netplay_admit_wait_info(wait, sizeof wait, nullptr, nullptr);

    // Seat 1's inputs end at tick 3; every later tick of its was invented from its last one.
    ASSERT_GE(finished, 5u) << wait << "\n" << err;
    RbeInputFrame last{}, later{};
    ASSERT_EQ(rbe_ih_get(&g_np.input_hist, 1, 3, &last), 1);
    EXPECT_EQ(last.predicted, 0);
    EXPECT_EQ(last.buttons, OtherSeat::default_buttons(1));
    for (uint32_t t = 4; t < finished; t++) {
        ASSERT_EQ(rbe_ih_get(&g_np.input_hist, 1, t, &later), 1) << t;
        EXPECT_EQ(later.predicted, 1) << t;
        EXPECT_EQ(later.buttons, last.buttons) << t;
    }
    // The local seat never waits for, or invents, its own input.
    for (uint32_t t = 0; t < finished; t++) {
        RbeInputFrame mine{};
        ASSERT_EQ(rbe_ih_get(&g_np.input_hist, 0, t, &mine), 1) << t;
        EXPECT_EQ(mine.predicted, 0) << t;
    }
    // The history's rows reached the serial ports.
    EXPECT_EQ(sio_get_pad_buttons_slot(1), OtherSeat::default_buttons(1));
}

TEST_F(NetplayRollback, ACommitWhoseFirstDatagramIsLostStillReachesThePeer) { lost_commit_match(0, 48); }

// The same, with tick 10 sent only after the front end's 100th frame. Meanwhile the front end must
// still send its later ticks again: the other seat holds them only once, and were they repeated
// only once confirmed here, the distances at which they go out would have passed for most of them.
TEST_F(NetplayRollback, CommitsAreRepeatedWhileTheConfirmationWaitsOnAnEarlierTick) { lost_commit_match(100, 127); }

// The other seat runs 70 ticks behind, so each commit of its arrives when every distance at which
// the front end repeats a commit, counted from the tick, has passed: the repeats count from there.
TEST_F(NetplayRollback, CommitsAreRepeatedOnceThePeersLateCommitArrives) { lost_commit_match(0, 127, 70); }

// The other seat's machine forks at tick 12: its commits from there on carry another digest. The
// front end's first commit of tick 12 is lost on the way, while the other seat's arrives, so the
// front end holds a pair that differs and the other seat's confirmation stops at tick 11 waiting
// for it. No matching pair is repeated there, and no heal can pass a tick whose later ticks all
// disagree: the front end must send its commit of tick 12 again, or the other seat (were it the
// host, the only seat that recovers a fork) would never see the fork.
TEST_F(NetplayRollback, TheFirstUnconfirmedCommitIsSentAgainWhenThePeersDiffers) {
    const uint32_t digest_all = committed_digest();
    constexpr uint32_t kFork = 12;
    // Past the first resend of an overdue tick and short of the fork recovery's persistence.
    constexpr uint32_t kFrames = kFork + 13;
    uint32_t other_sent = 0, finished = 0;
    int copies_of_fork = 0;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int pass = 0; finished < kFrames && std::chrono::steady_clock::now() < ceiling; pass++) {
        if (other_pass(pass, psx_netplay_sim_tick() + 3, digest_all)) {
            const uint32_t below = std::min(qnet_session_sim_tick(other.session), psx_netplay_sim_tick());
            for (; other_sent < below; other_sent++)
                qnet_session_send_rb_frame_commit(other.session, other_sent,
                                                  other_sent < kFork ? digest_all : ~digest_all);
        }
        uint32_t tick = 0, digest = 0;
        while (qnet_session_take_rb_frame_commit(other.session, &tick, &digest, nullptr))
            if (tick == kFork) copies_of_fork++;  // the first copy is the one lost
        if (netplay_frontend_admit(pass, local_pad_for)) {
            psx_netplay_finish_frame();
            finished++;
        }
    }
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(finished, kFrames) << err;
    uint32_t peer = 0;
    ASSERT_EQ(rbe_hc_peer_digest(&g_np.hash_confirm, kFork, &peer), 1);
    EXPECT_EQ(peer, ~digest_all);
    EXPECT_FALSE(rbe_hc_confirm_through(&g_np.hash_confirm, kFork));
    EXPECT_GE(copies_of_fork, 2) << "the front end's commit of the fork tick went out only once";
}

// The other seat's inputs stop early, so the front end plays the ticks after on a guess of them; when
// they come, rewinds are in their cooldown (as after an abort) and the correction of tick 4 waits.
// The other seat, which played its real inputs, commits other digests from tick 4 on. While that
// correction is owed, the front end sends no commit of tick 4 or later, neither a live tick's own
// nor a repeat of the overdue tick 4: a seat replaying tick 4 with the right inputs, its
// confirmation primed below it, would take the guess's digest for its replay's divergence and
// abort. Once the correction lies past the inputs kept it is owed no more and tick 4's commit goes
// again, so the host's fork watch still sees the split.
TEST_F(NetplayRollback, NoCommitOfATickRunOnAnOwedGuessGoesOutUntilItIsOwedNoMore) {
    const uint32_t digest_all = committed_digest();
    constexpr uint32_t kGuess = 4, kReleaseAfter = 8;
    // Past the inputs kept behind tick 4 (96 ticks) and the next resend of an overdue tick, short of
    // the 128 ticks the digest rings hold.
    constexpr uint32_t kOwedUntil = kGuess + 96, kFrames = kOwedUntil + 20;
    // Commits of tick 4 or later the other seat took, with the front end's tick when it took them.
    std::vector<std::pair<uint32_t, uint32_t>> taken;
    uint32_t other_sent = 0, finished = 0, owed_at = 0;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int pass = 0; finished < kFrames && std::chrono::steady_clock::now() < ceiling; pass++) {
        const bool stopped = finished < kReleaseAfter;
        if (!stopped && !g_rewind_cooldown_until) g_rewind_cooldown_until = 1000;
        if (other_pass(pass, stopped ? 2u : psx_netplay_sim_tick() + 3, digest_all)) {
            const uint32_t below = std::min(qnet_session_sim_tick(other.session), psx_netplay_sim_tick());
            for (; other_sent < below; other_sent++)
                qnet_session_send_rb_frame_commit(other.session, other_sent,
                                                  other_sent < kGuess ? digest_all : ~digest_all);
        }
        uint32_t tick = 0, digest = 0;
        while (qnet_session_take_rb_frame_commit(other.session, &tick, &digest, nullptr))
            if (tick >= kGuess) taken.emplace_back(tick, psx_netplay_sim_tick());
        if (!owed_at && psx_netplay_rb_guess_owed_from() == kGuess) owed_at = psx_netplay_sim_tick();
        if (netplay_frontend_admit(pass, local_pad_for)) {
            psx_netplay_finish_frame();
            finished++;
        }
    }
    g_rewind_cooldown_until = 0;
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(finished, kFrames) << err;
    ASSERT_NE(owed_at, 0u) << "the correction of tick 4 was never owed\n" << err;
    ASSERT_LT(owed_at + 16, kOwedUntil);
    EXPECT_FALSE(rbe_hc_confirm_through(&g_np.hash_confirm, kGuess));
    // Commits sent before the correction was owed may still be on their way for a few ticks.
    uint32_t while_owed = 0, tick_4_after = 0;
    for (const auto& [tick, at] : taken) {
        if (at > owed_at + 16 && at <= kOwedUntil) while_owed++;
        if (tick == kGuess && at > kOwedUntil) tick_4_after++;
    }
    EXPECT_EQ(while_owed, 0u) << "commits of ticks run on the owed guess went out";
    EXPECT_GE(tick_4_after, 1u) << "tick 4's commit never went again once the correction was owed no more";
    EXPECT_EQ(psx_netplay_rb_guess_owed_from(), 0u);
}

// The other seat's inputs stop at tick 3, so the front end predicts its later ones by holding the
// last; when its real inputs arrive the prediction of tick 4 proves wrong. The ring holds no
// snapshot yet, so the episode is refused; the history already took the wire's input, so no later
// pass would see the misprediction again: the front end asks for it again until an episode opens,
// which it does once a snapshot exists.
TEST_F(NetplayRollback, ARefusedRewindIsAskedAgainUntilAnEpisodeOpens) {
    bool stopped = true;
    uint32_t finished = 0;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int pass = 0; std::chrono::steady_clock::now() < ceiling; pass++) {
        other_pass(pass, stopped ? 2u : psx_netplay_sim_tick() + 3, committed_digest());
        if (finished == 8) stopped = false;  // the real inputs go out now
        if (!stopped && g_np.input_hist.frames[0][0].valid && np_reconcile_episodes_opened() == 0 &&
            psx_netplay_sim_tick() > 12)
            break;
        if (netplay_frontend_admit(pass, local_pad_for)) {
            psx_netplay_finish_frame();
            finished++;
        }
    }
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(out.find("krovaneth: rb wire rewind-request sim="), std::string::npos) << out << err;
    ASSERT_NE(out.find("episode_open=0 begin_refused=1"), std::string::npos) << out;
    EXPECT_NE(out.find("krovaneth: rb deferred rewind t=4 slot=1"), std::string::npos) << out;
    ASSERT_EQ(psx_netplay_rb_active(), 0);

    // A snapshot of tick 0 to load: the next pass opens the episode.
    g_np.bios_checksum = 0x5A5A1234;
    g_np.entry_pc = 0x80010000;
    ASSERT_TRUE(keep_snapshot(0));
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    psx_netplay_poll_admit();
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("krovaneth: rb begin epoch=8 mismatch=4 load=0"), std::string::npos) << err;
    EXPECT_EQ(psx_netplay_rb_active(), 1);
    EXPECT_EQ(np_reconcile_episodes_opened(), 1u);

    // A new match in this process counts only its own episodes.
    ASSERT_NO_FATAL_FAILURE(rematch());
    EXPECT_EQ(np_reconcile_episodes_opened(), 0u);
}

// A frame ends with cycles still in the executors' open batch. The tick's digest is the machine's
// at one instant with those cycles folded in and the devices caught up, the same instant a
// snapshot of the tick sees (a snapshot syncs the devices): without it, a replayed tick (which a
// snapshot follows) and the same tick run live on the peer would disagree.
TEST_F(NetplayRollback, AFrameEndsWithPendingCyclesFoldedIntoItsDigest) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const uint32_t finished = play_ending(3, [](uint32_t frame) {
        if (frame != 2) return;
        psx_devices_mmio_sync();
        psx_next_service_cycle = psx_cycle_count + 1000;
        ASSERT_EQ(psx_cyc_charge_run(5), 1);
        ASSERT_EQ(g_psx_cyc_batch, 5u);
    });
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(finished, 3u) << err;
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    uint32_t local = 0;
    ASSERT_EQ(rbe_hc_local_digest(&g_np.hash_confirm, 2, &local), 1);
    psx_devices_mmio_sync();
    EXPECT_EQ(local, committed_digest());
}

// A 24-bit movie plays: the MDEC has just decoded a colour picture and the display shows 24-bit
// colour. The live tick commits nothing while it lasts; once the display is back to 15-bit, ticks
// commit again.
TEST_F(NetplayRollback, DuringA24BitMovieLiveTicksCommitNothing) {
    const uint32_t digest_all = committed_digest();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(play(13, true, digest_all)) << testing::internal::GetCapturedStderr();
    constexpr uint32_t kMdecData = 0x1F801820, kMdecControl = 0x1F801824;
    const std::vector<uint8_t> quant(64, 3);
    mdec_init();
    mdec_write(kMdecControl, 0x60000000);
    for (uint32_t w : mdec_test_quant_command(quant.data(), quant.data())) mdec_write(kMdecData, w);
    for (uint32_t w : mdec_test_idct_command()) mdec_write(kMdecData, w);
    const MdecTestPicture picture = mdec_test_picture(16, 16);
    for (uint32_t w : mdec_test_decode_command(mdec_test_encode_color(picture, quant.data(), quant.data(), 2), 3, 0, 1))
        mdec_write(kMdecData, w);
    ASSERT_EQ(mdec_recently_active(8), 1);
    gpu_write_gp1(0x08000010);  // display mode: 24-bit colour
    psx_netplay_finish_frame();
    gpu_write_gp1(0x08000000);
    mdec_init();
    const bool next = play(1, true, digest_all);
    psx_netplay_finish_frame();
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(next) << err;
    EXPECT_EQ(rbe_hc_local_digest(&g_np.hash_confirm, 12, nullptr), 1);
    EXPECT_EQ(rbe_hc_local_digest(&g_np.hash_confirm, 13, nullptr), 0) << "the movie's tick";
    EXPECT_EQ(rbe_hc_local_digest(&g_np.hash_confirm, 14, nullptr), 1);
}

// A snapshot resumes at a safe resume PC that may stand in for the live one, so a replayed tick can
// end with the same game state at another PC: a frame's commit leaves the PC out.
TEST_F(NetplayRollback, AFramesCommitLeavesThePcOut) {
    const uint32_t digest_all = committed_digest();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const uint32_t finished = play_ending(3, [](uint32_t frame) { s_rb_cpu.pc = 0x80010000 + 0x40 * frame; });
    s_rb_cpu.pc = 0;
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(finished, 3u) << err;
    for (uint32_t t = 0; t < 3; t++) {
        uint32_t local = 0;
        ASSERT_EQ(rbe_hc_local_digest(&g_np.hash_confirm, t, &local), 1);
        EXPECT_EQ(local, digest_all) << "tick " << t;
    }
}

// A realignment loads the snapshot of tick 16 while the front end stands at tick 40. The guest
// resumes from that state, and the frame it runs next must be tick 17: the front end admits tick
// 17 (its rows delivered to the pads) before the resume, and that frame's end commits tick 17.
// Admitted later, the resumed frame would belong to no tick and the machine would run a frame
// ahead of its tick from then on.
TEST_F(NetplayRollback, ARealignmentAdmitsTheTickTheResumedGuestRuns) {
    const uint32_t digest_all = identify_machine();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(play(40, false, digest_all)) << testing::internal::GetCapturedStderr();
    ASSERT_EQ(psx_netplay_sim_tick(), 40u);
    ASSERT_TRUE(keep_snapshot(16));

    rb_schedule_live_realign(16, "test");
    // The barrier's pass: the load happens, and the guest would resume from it.
    EXPECT_FALSE(netplay_frontend_admit(0, local_pad_for));
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(err.find("krovaneth: rb realign applied tick=16"), std::string::npos) << err;
    EXPECT_EQ(psx_netplay_sim_tick(), 17u);
    EXPECT_EQ(g_pending_resume_valid, 1u);
    EXPECT_EQ(psx_netplay_rb_resume_pending_live(), 1);
    EXPECT_EQ(g_np.admitted, 1) << "tick 17 is admitted before the resume";
    EXPECT_EQ(sio_get_pad_buttons_slot(0), local_pad_for(17).buttons);
    RbeInputFrame remote{};
    ASSERT_EQ(rbe_ih_get(&g_np.input_hist, 1, 17, &remote), 1);
    EXPECT_EQ(remote.predicted, 0) << "the wire held the other seat's input of tick 17";
    EXPECT_EQ(sio_get_pad_buttons_slot(1), remote.buttons);
    // Another barrier pass before the resume keeps the admission for it.
    EXPECT_FALSE(netplay_frontend_admit(1, local_pad_for));
    EXPECT_EQ(g_np.admitted, 1);

    // The guest resumes and runs one frame: its end is tick 17's.
    resume_and_finish_frame();
    EXPECT_EQ(psx_netplay_sim_tick(), 18u);
    EXPECT_EQ(rbe_hc_local_digest(&g_np.hash_confirm, 17, nullptr), 1);
}

// The same realignment, queued while a live frame ends (an episode aborted by the digest check or
// by the other seat's abort, both of which run there): the frame end's own snapshot poll applies
// it, and the session's tick must stay at 17, the frame the resumed guest runs. Advanced past it,
// the session would stay a tick ahead of the guest's frames, so the seats would play their inputs
// on other frames than the peer's.
TEST_F(NetplayRollback, ARealignmentDuringAFrameEndIsNotAdvancedOver) {
    const uint32_t digest_all = identify_machine();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // Tick 40 runs; its frame end comes below.
    ASSERT_TRUE(play(40, true, digest_all)) << testing::internal::GetCapturedStderr();
    ASSERT_EQ(psx_netplay_sim_tick(), 40u);
    ASSERT_TRUE(keep_snapshot(16));

    // The other seat aborts an episode and realigns at 16; the abort reaches this seat's queue
    // while tick 40 runs, and the frame end's rollback pump takes it.
    ASSERT_EQ(qnet_session_send_rb_sync(other.session, 9, 1, 16, 0, 1, 2, 0), 0);
    for (int i = 0; i < 20; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        qnet_session_pump(g_np.session);
    }
    psx_netplay_finish_frame();
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(err.find("krovaneth: rb peer abort realign live-ahead 16"), std::string::npos) << err;
    ASSERT_NE(err.find("krovaneth: rb realign applied tick=16"), std::string::npos) << err;
    EXPECT_EQ(psx_netplay_sim_tick(), 17u);
    EXPECT_EQ(g_np.admitted, 1) << "tick 17 is admitted before the resume";
    EXPECT_EQ(sio_get_pad_buttons_slot(0), local_pad_for(17).buttons);

    // The guest resumes and runs one frame: its end is tick 17's.
    resume_and_finish_frame();
    EXPECT_EQ(psx_netplay_sim_tick(), 18u);
    EXPECT_EQ(rbe_hc_local_digest(&g_np.hash_confirm, 17, nullptr), 1);
}

// An episode replayed ticks up to 12 and holds the tip there; the guest runs on and tick 13 ends
// while the tip is held. That tick is committed like any live one: its digest is noted here and
// sent. Without it neither seat could confirm past tick 12 until tick 13 left both digest rings,
// 128 ticks on, and the agreed watermark, and so the next episode's load, would stay back there.
TEST_F(NetplayRollback, ALiveTickRunWhileTheTipIsHeldIsCommitted) {
    const uint32_t digest_all = committed_digest();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // Tick 13 runs; its frame end comes below.
    ASSERT_TRUE(play(13, true, digest_all)) << testing::internal::GetCapturedStderr();
    ASSERT_EQ(psx_netplay_sim_tick(), 13u);
    // The other seat's commits so far are taken; only what this frame end sends remains.
    uint32_t tick = 0, digest = 0;
    while (qnet_session_take_rb_frame_commit(other.session, &tick, &digest, nullptr)) {}
    QNetRbEpisode e{8, 9, 8, 12, 1, 1, 0, 0};
    qnet_rb_begin_episode(psx_netplay_rb_machine(), &e);
    qnet_rb_set_phase(psx_netplay_rb_machine(), QNET_RB_PHASE_TIP_HOLD);
    ASSERT_EQ(psx_netplay_rb_tip_holding(), 1);
    ASSERT_EQ(psx_netplay_rb_is_resimulating(), 0);

    psx_netplay_finish_frame();
    EXPECT_EQ(rbe_hc_local_digest(&g_np.hash_confirm, 13, nullptr), 1);
    bool sent = false;
    for (int i = 0; i < 200 && !sent; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        other.step(false);
        while (qnet_session_take_rb_frame_commit(other.session, &tick, &digest, nullptr)) sent = sent || tick == 13;
    }
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(sent) << "the other seat received tick 13's commit\n" << err;
}

// The same hold commits at its tip, 12, after tick 13 ran live during it. Tick 13's digest stays
// in the confirmation, so the other seat's commit of 13 confirms it. Thrown away with the commit,
// it could never be matched again (tick 13 does not run again), and the confirmation, and with it
// the agreed watermark, would wait for it until it left the other seat's digest ring, 128 ticks on.
TEST_F(NetplayRollback, ATipHoldsCommitKeepsTheDigestsOfTheTicksRunDuringTheHold) {
    const uint32_t digest_all = committed_digest();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(play(13, true, digest_all)) << testing::internal::GetCapturedStderr();
    ASSERT_EQ(psx_netplay_sim_tick(), 13u);
    QNetRbEpisode e{8, 9, 8, 12, 1, 1, 0, 0};
    qnet_rb_begin_episode(psx_netplay_rb_machine(), &e);
    qnet_rb_set_phase(psx_netplay_rb_machine(), QNET_RB_PHASE_TIP_HOLD);
    rbe_hc_prime_after(&g_np.hash_confirm, 12);  // as entering the hold does
    psx_netplay_finish_frame();
    uint32_t local = 0;
    ASSERT_EQ(rbe_hc_local_digest(&g_np.hash_confirm, 13, &local), 1);

    rb_finalize_tip_hold();
    ASSERT_EQ(psx_netplay_rb_tip_holding(), 0);
    EXPECT_EQ(rbe_hc_resolved_through(&g_np.hash_confirm), 12u);
    EXPECT_EQ(rbe_hc_local_digest(&g_np.hash_confirm, 13, nullptr), 1);
    ASSERT_EQ(qnet_session_send_rb_frame_commit(other.session, 13, local), 0);
    for (int i = 0; i < 200 && !rbe_hc_confirm_through(&g_np.hash_confirm, 13); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        other.step(false);
        psx_netplay_pump();
    }
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(rbe_hc_confirm_through(&g_np.hash_confirm, 13)) << rbe_hc_resolved_through(&g_np.hash_confirm) << "\n"
                                                                 << err;
}

// A tip extension's re-replay loaded tick 12 and primed the confirmation after it; this seat has
// replayed tick 13 so far. The other seat's commits of its earlier replay still arrive: tick 14's,
// which this seat has not replayed yet, and tick 15's, whose digest this seat holds from the
// replay before (stale on one side or the other) and differs. Neither may enter the confirmation:
// once this seat replays tick 14 to the agreed state, the stale digest would stand against it as a
// divergence. Tick 13's commit, equal to this seat's, is taken, and so is the re-replay's load
// tick's, which lies at the prime.
TEST_F(NetplayRollback, PeerCommitsPastAReReplaysLoadCountOnlyWhenTheReplayHereAgrees) {
    const uint32_t digest_all = committed_digest();
    const uint32_t stale = digest_all ^ 0x5A5A5A5A;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(play(16, false, digest_all)) << testing::internal::GetCapturedStderr();
    // The live match's commits still on their way land before the re-replay begins.
    for (int i = 0; i < 50; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        other.step(false);
        psx_netplay_pump();
    }
    QNetRbEpisode e{8, 9, 8, 20, 1, 1, 0, 0};
    qnet_rb_begin_episode(psx_netplay_rb_machine(), &e);
    qnet_rb_set_phase(psx_netplay_rb_machine(), QNET_RB_PHASE_REPLAY);
    ASSERT_EQ(psx_netplay_rb_is_resimulating(), 1);
    rbe_hc_prime_after(&g_np.hash_confirm, 12);  // as the re-replay's load does
    g_tip_extend_prime_tick = 12;
    rbe_hc_note_local(&g_np.hash_confirm, 13, digest_all);
    rbe_hc_note_local(&g_np.hash_confirm, 15, digest_all);

    // The prime tick and the other ticks past it: taken, ignored (nothing here yet), ignored
    // (differs), and taken last, so its arrival shows the others were drained.
    for (uint32_t t : {12u, 14u, 15u, 13u})
        ASSERT_EQ(qnet_session_send_rb_frame_commit(other.session, t, t == 12 || t == 13 ? digest_all : stale), 0);
    for (int i = 0; i < 400 && !rbe_hc_peer_digest(&g_np.hash_confirm, 13, nullptr); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        other.step(false);
        psx_netplay_pump();
    }
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    uint32_t peer = 0;
    ASSERT_EQ(rbe_hc_peer_digest(&g_np.hash_confirm, 13, &peer), 1) << err;
    EXPECT_EQ(peer, digest_all);
    EXPECT_EQ(rbe_hc_peer_digest(&g_np.hash_confirm, 12, nullptr), 1);
    EXPECT_EQ(rbe_hc_peer_digest(&g_np.hash_confirm, 14, nullptr), 0);
    EXPECT_EQ(rbe_hc_peer_digest(&g_np.hash_confirm, 15, nullptr), 0);
    EXPECT_TRUE(rbe_hc_confirm_through(&g_np.hash_confirm, 13));
    // This seat replays tick 14 to the state both agree on: no divergence shows.
    rbe_hc_note_local(&g_np.hash_confirm, 14, digest_all);
    uint32_t m = 0, local = 0;
    EXPECT_EQ(rbe_hc_peek_mismatch(&g_np.hash_confirm, &m, &local, &peer), 0) << m;

    // Outside the priming (no prime tick) the same stale commit is taken as it is.
    g_tip_extend_prime_tick = 0;
    EXPECT_EQ(psx_netplay_rb_ignore_peer_frame_commit(15, stale), 0);
    g_tip_extend_prime_tick = 12;
    EXPECT_EQ(psx_netplay_rb_ignore_peer_frame_commit(15, digest_all), 0);
    EXPECT_EQ(psx_netplay_rb_ignore_peer_frame_commit(16, digest_all), 1);
    qnet_rb_set_phase(psx_netplay_rb_machine(), QNET_RB_PHASE_TIP_HOLD);
    EXPECT_EQ(psx_netplay_rb_ignore_peer_frame_commit(16, digest_all), 0);
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Ticks 0 and 32 take the full digest set and print it once as the live digest line; the ticks
// between print nothing. The first core divergence of the session is printed once, with this
// side's parts of the tick while the part ring holds it; after a resync, which forgets the ring
// and the latch, a divergence at a tick the ring does not hold names the live lines instead.
TEST_F(NetplayRollback, TheLiveDigestAndFirstDivergenceLinesCarryTheTicksParts) {
    const uint32_t digest_all = committed_digest();
    NetplayCoreDigestParts parts{};
    const GuestCpuContext present = committed_cpu();
    netplay_core_digest_parts(&present, &parts);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const bool played = play(33, true, digest_all);
    for (int i = 0; i < 50; i++) {  // the other seat's commits on their way land first
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        other.step(false);
        psx_netplay_pump();
    }
    // Tick 33 is admitted; the other seat's commit of it says otherwise.
    rbe_hc_note_peer(&g_np.hash_confirm, 33, digest_all ^ 1);
    psx_netplay_finish_frame();
    psx_netplay_pump();
    np_reconcile_reset();
    rbe_hc_prime_after(&g_np.hash_confirm, 99);
    rbe_hc_note_local(&g_np.hash_confirm, 100, 0x1111);
    rbe_hc_note_peer(&g_np.hash_confirm, 100, 0x2222);
    np_check_core_divergence();
    np_check_core_divergence();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(played) << err;

    EXPECT_EQ(count_of(out, "krovaneth: rb live dig local sim="), 2u) << out;
    char line[256];
    std::snprintf(line, sizeof line,
                  "krovaneth: rb live dig local sim=32 core=%08x cpu=%08x clk=%08x tim=%08x ram=%08x dirty=%08x av=",
                  digest_all, parts.cpu, parts.clocks, parts.timers, parts.ram, parts.dirty);
    EXPECT_EQ(count_of(out, line), 1u) << out;
    EXPECT_EQ(count_of(out, "krovaneth: rb live dig local sim=0 "), 1u) << out;
    std::snprintf(line, sizeof line,
                  "krovaneth: rb FIRST CORE DIVERGE sim=33 local=%08x peer=%08x | local parts cpu=%08x clk=%08x "
                  "tim=%08x ram=%08x dirty=%08x av=00000000 cd=00000000 spu=00000000 mdec=00000000 aux=00000000 "
                  "(compare peer rb live dig at same sim)\n",
                  digest_all, digest_all ^ 1, parts.cpu, parts.clocks, parts.timers, parts.ram, parts.dirty);
    EXPECT_EQ(count_of(out, line), 1u) << out;
    EXPECT_EQ(count_of(out, "krovaneth: rb FIRST CORE DIVERGE sim=100 local=00001111 peer=00002222 (local parts aged "
                            "out of ring \xE2\x80\x94 see prior rb live dig lines)\n"),
              1u)
        << out;
    EXPECT_EQ(count_of(out, "FIRST CORE DIVERGE"), 2u) << out;
    EXPECT_EQ(count_of(out, "rb spu parts"), 0u) << "only with PSX_RB_SPU_PARTS=1";
}

// With PSX_RB_SPU_PARTS=1 each live digest line is followed by the SPU's part digests, announced
// once.
TEST_F(NetplayRollback, TheSpuPartsFollowEachLiveDigestLineWhenAskedFor) {
    ScopedEnv spu_parts("PSX_RB_SPU_PARTS", "1");
    const uint32_t digest_all = committed_digest();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const bool played = play(33, false, digest_all);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(played) << err;
    SpuPartDigests spu{};  // the test's SPU stands still
    spu_snapshot_part_digests(&spu);
    EXPECT_EQ(count_of(out, "krovaneth: rb SPU part digests on (PSX_RB_SPU_PARTS=1 \xE2\x80\x94 regs/voices/tail)\n"), 1u)
        << out;
    for (uint32_t tick : {0u, 32u}) {
        char line[160];
        std::snprintf(line, sizeof line, "krovaneth: rb spu parts sim=%u regs=%08x voices=%08x tail=%08x\n", tick,
                      spu.regs, spu.voices, spu.globals);
        EXPECT_EQ(count_of(out, line), 1u) << out;
    }
    EXPECT_EQ(count_of(out, "rb spu parts"), count_of(out, "rb live dig local")) << out;

    // A new match in this process announces them again.
    ASSERT_NO_FATAL_FAILURE(rematch());
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const bool replayed = play(2, false, digest_all);
    const std::string again = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(replayed);
    EXPECT_EQ(count_of(again, "krovaneth: rb SPU part digests on"), 1u) << again;
}

// An episode's tip-hold commit at tick 40 holds the agreed watermark there for 300 ms, 18 frames at
// 60 a second. Nothing paces this match (nor a headless one, nor a fast-forward), and here no time
// passes at all, yet the watermark moves on from the hash confirmation once 18 ticks ran. Held for
// the 300 ms, it would stay a hundred ticks and more behind a fast machine, and an episode would
// load there and replay ticks that left the 128-tick input history.
uint64_t frozen_clock_ms() { return 5000; }

TEST_F(NetplayRollback, TheHoldoffAfterATipHoldCommitEndsAfterItsTicksToo) {
    const uint32_t digest_all = identify_machine();
    psx_netplay_rb_set_clock_for_test(frozen_clock_ms);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(play(40, true, digest_all)) << testing::internal::GetCapturedStderr();
    QNetRbEpisode e{8, 33, 32, 40, 1, 1, 0, 0};
    qnet_rb_begin_episode(psx_netplay_rb_machine(), &e);
    qnet_rb_set_phase(psx_netplay_rb_machine(), QNET_RB_PHASE_TIP_HOLD);
    rbe_hc_prime_after(&g_np.hash_confirm, 40);
    // The agreed tick moves only onto a snapshot this seat holds (the test's machine has no PC to
    // take one at).
    ASSERT_TRUE(keep_snapshot(40));
    rb_finalize_tip_hold();
    ASSERT_EQ(g_agreed_through, 40u);
    psx_netplay_finish_frame();
    ASSERT_TRUE(play(40, false, digest_all));
    // The ring's snapshots of the interval ticks (the test's machine has no PC to take them at).
    for (uint32_t t : {48u, 64u}) ASSERT_TRUE(keep_snapshot(t));
    for (int i = 0; i < 200 && g_agreed_through < 64; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        other.step(false);
        psx_netplay_pump();
    }
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    psx_netplay_rb_set_clock_for_test(nullptr);
    EXPECT_TRUE(rbe_hc_confirm_through(&g_np.hash_confirm, 64)) << err;
    EXPECT_EQ(g_agreed_through, 64u) << err;
}

// The front end leaves the match (its guest ended) just as the other seat opens an episode loading
// tick 24. It can never follow it, so while it lingers it aborts it with a realignment at tick 24:
// the other seat plays on from there to its own end instead of waiting for a baseline that never
// comes, its guest rolled back to the load.
TEST_F(NetplayRollback, ALeavingPeerAbortsAnEpisodeOpenedWhileItLingers) {
    const uint32_t digest_all = committed_digest();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(play(30, false, digest_all)) << testing::internal::GetCapturedStderr();
    ASSERT_EQ(qnet_session_send_rb_sync(other.session, 9, 30, 24, 40, 1, 1, 1), 0);  // BEGIN, epoch 9
    psx_netplay_shutdown();
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    bool aborted = false;
    for (int i = 0; i < 200 && !aborted; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        other.step(false);
        uint32_t epoch = 0, a = 0, b = 0, c = 0;
        uint8_t slot = 0, op = 0, flags = 0;
        while (qnet_session_take_rb_sync(other.session, &epoch, &a, &b, &c, &slot, &op, &flags, nullptr))
            aborted = aborted || (op == 2 && epoch == 9 && b == 24);
    }
    EXPECT_TRUE(aborted) << err;
}

// The other seat's side after its BEGIN of episode 9 (load 24): pumps until the leaving peer aborts
// that episode or says BYE, and tells whether the abort came.
static bool episode_9_is_aborted_before_bye(QNetSession* session) {
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < ceiling) {
        qnet_session_pump(session);
        uint32_t epoch = 0, a = 0, b = 0, c = 0;
        uint8_t slot = 0, op = 0, flags = 0;
        while (qnet_session_take_rb_sync(session, &epoch, &a, &b, &c, &slot, &op, &flags, nullptr))
            if (op == 2 && epoch == 9 && b == 24) return true;
        QNetSessionStats stats;
        qnet_session_get_stats(session, &stats);
        if (stats.peer_bye) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The same, with the other seat's BEGIN a round trip of a slow path after the leaving began and
// its datagrams arriving all along: the leaving peer waits by the clock, not by how often it
// wakes, so it is still there to abort the episode. Its time limits stretched as for the tests'
// children (4 x 250 ms of quiet): on a machine with every core busy the other seat's thread can be
// off the processor for longer than a quarter second between two of its datagrams.
TEST_F(NetplayRollback, ALeavingPeerStillAnswersABeginThatComesARoundTripLater) {
    ScopedEnv scale("PSX_TEST_TIME_SCALE", "4");
    const uint32_t digest_all = committed_digest();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(play(30, false, digest_all)) << testing::internal::GetCapturedStderr();
    std::atomic<bool> aborted{false};
    std::thread peer([&] {
        const auto begin_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (std::chrono::steady_clock::now() < begin_at) {  // an abort of an unknown episode: ignored
            qnet_session_send_rb_sync(other.session, 5, 30, 24, 0, 1, 2, 0);
            qnet_session_send_rb_sync(other.session, 5, 30, 24, 0, 1, 2, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        qnet_session_send_rb_sync(other.session, 9, 30, 24, 40, 1, 1, 1);  // BEGIN, epoch 9
        aborted = episode_9_is_aborted_before_bye(other.session);
    });
    psx_netplay_shutdown();
    peer.join();
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(aborted) << "the leaving peer said BYE without answering the BEGIN\n" << err;
}

// The other seat falls silent for 400 ms (a starved machine) before its BEGIN. The quiet time is a
// time limit like the liveness time, so under the tests' stretch (4 x 250 ms) the leaving peer is
// still there to abort the episode.
TEST_F(NetplayRollback, ALeavingPeerWaitsOutASilenceWithinTheStretchedQuietTime) {
    ScopedEnv scale("PSX_TEST_TIME_SCALE", "4");
    const uint32_t digest_all = committed_digest();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(play(30, false, digest_all)) << testing::internal::GetCapturedStderr();
    std::atomic<bool> aborted{false};
    std::thread peer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        qnet_session_send_rb_sync(other.session, 9, 30, 24, 40, 1, 1, 1);  // BEGIN, epoch 9
        aborted = episode_9_is_aborted_before_bye(other.session);
    });
    psx_netplay_shutdown();
    peer.join();
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(aborted) << "the leaving peer left during a silence shorter than the stretched quiet time\n" << err;
}

// This seat follows the other seat's episode 9 (load 32) and aborts it. The other seat's BEGIN of
// episode 9 still arrives afterwards (a retransmission sent before the abort reached it): it is
// dropped. Followed again, this seat would wait for the baseline of an episode its leader has
// aborted too, while the leader waits for this seat's inputs: both stall until the admit time-out.
TEST_F(NetplayRollback, TheBeginOfAnEpisodeAbortedHereIsNotFollowedAgain) {
    const uint32_t digest_all = identify_machine();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // Played through the BEGIN's target, so this seat has sampled every row it would seal.
    ASSERT_TRUE(play(41, false, digest_all)) << testing::internal::GetCapturedStderr();
    ASSERT_TRUE(keep_snapshot(32));
    const PsxRbSyncMsg begin{1, 9, 36, 32, 40, 1, 0};
    rb_on_sync(&begin);
    ASSERT_EQ(psx_netplay_rb_active(), 1) << testing::internal::GetCapturedStderr();
    rb_abort_episode("test");
    ASSERT_EQ(psx_netplay_rb_active(), 0);

    rb_on_sync(&begin);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_netplay_rb_active(), 0) << err;
}

TEST_F(NetplayRollback, TheHostsMediaKeyframeProbeReachesThePeerAndItsMatchSealsTheKeyframe) {
    // A media keyframe episode loading tick 32, with the snapshot of tick 32 in the ring.
    g_np.bios_checksum = 0x5A5A1234;
    g_np.entry_pc = 0x80010000;
    GuestCpuContext copy = s_rb_cpu;
    ASSERT_EQ(netplay_snap_ring_save(psx_netplay_rb_ring(), 32, &copy, g_np.bios_checksum, g_np.entry_pc), 1);
    QNetRbEpisode e{8, 33, 32, 40, 1, 1, 0, 0};
    qnet_rb_begin_episode(psx_netplay_rb_machine(), &e);
    qnet_rb_set_phase(psx_netplay_rb_machine(), QNET_RB_PHASE_BASELINE);
    g_media_kf_episode = 1;
    uint64_t size = 0;
    const void* blob = rbe_snap_ring_peek(psx_netplay_rb_ring(), 32, &size);
    ASSERT_NE(blob, nullptr);
    const uint32_t checksum = qnet_checksum(blob, size_t(size));

    // The other seat answers the memory-card probe and the keyframe probe (its snapshot is equal).
    bool seen = false;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int pass = 0; !g_media_kf_ready && std::chrono::steady_clock::now() < ceiling; pass++) {
        qnet_session_pump(other.session);
        uint8_t op = 0, arg = 0;
        uint32_t psize = 0, hash = 0;
        if (qnet_session_state_probe_pending(other.session, &op, &arg, &psize, &hash)) {
            if (op == PSX_RB_STATE_OP_MEDIA_KF) {
                seen = true;
                EXPECT_EQ(psize, size);
                EXPECT_EQ(hash, checksum);
            }
            qnet_session_state_probe_reply(other.session, 1);
        }
        psx_netplay_poll_admit();  // the barrier's pass: the session pump, the rollback pump with it
        if (pass % 64 == 63) usleep(100);
    }
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(seen) << err;
    EXPECT_EQ(g_media_kf_ready, 1u) << err;
    EXPECT_NE(err.find("krovaneth: rb MEDIA-KF hash match load=32 \xE2\x80\x94 local pin sealed"), std::string::npos)
        << err;
}

// The admission while the rollback layer holds its tip at the target: past target + the layer's
// invent slack (2) a tick is taken only when every seat's input is there and idle; a deferred
// re-replay that restarts below the tick stalls it outright, and while one is pending there is no
// slack. Here the local seat holds Start at tick 13.
TEST_F(NetplayRollback, AHeldTipAdmitsByTheLayersInventSlackAndStallsOnADeferredReReplay) {
    other.buttons_for = [](uint32_t) -> uint16_t { return 0xFFFF; };  // idle: nothing for the hold to take in
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(play(13, false, committed_digest())) << testing::internal::GetCapturedStderr();
    ASSERT_EQ(psx_netplay_sim_tick(), 13u);
    PsxNetPad start_held{0xFFF7, {0x80, 0x80, 0x80, 0x80}, 0, 1};
    psx_netplay_stage_local(&start_held);
    struct Case {
        uint32_t target;
        int pending;  // a deferred re-replay ...
        uint32_t from;  // ... from this tick
        int admitted;
        const char* stall;
    };
    const Case cases[] = {
        {10, 0, 0, 0, "tip_hold_buttons"},   // 10 + 2 < 13
        {11, 1, 12, 0, "tip_hold_deferred"}, // restarts below 13
        {11, 1, 13, 0, "tip_hold_buttons"},  // not below, but no slack while pending: 11 < 13
        {11, 0, 0, 1, ""},                   // 11 + 2 is not below 13: the tick may be invented
    };
    QNetRb* rb = psx_netplay_rb_machine();
    std::vector<int> admitted;
    std::vector<std::string> stalls;
    for (const Case& c : cases) {
        qnet_rb_session_reset(rb);
        QNetRbEpisode e{8, 9, 8, c.target, 1, 1, 0, 0};
        qnet_rb_begin_episode(rb, &e);
        qnet_rb_seal_inputs(rb, 8, c.target);
        qnet_rb_set_phase(rb, QNET_RB_PHASE_TIP_HOLD);
        g_tip_hold_rereplay_pending = uint32_t(c.pending);
        g_tip_hold_rereplay_from = c.from;
        np_sched_set_admit_stall("");
        admitted.push_back(psx_netplay_poll_admit());
        stalls.push_back(np_sched_admit_stall_tag() ? np_sched_admit_stall_tag() : "");
    }
    g_tip_hold_rereplay_pending = g_tip_hold_rereplay_from = 0;
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].target * 100 + cases[i].from);
        EXPECT_EQ(admitted[i], cases[i].admitted) << err;
        if (!cases[i].admitted) {
            EXPECT_EQ(stalls[i], cases[i].stall);
        }
    }
}

// ---- the wire reconcile ----

// One correction of the other seat's input at tick 30, reconciled at tick 40: the history holds a
// prediction for it that differs from what the wire says. A release lets go of a button the
// prediction held; a press presses one the prediction had released. Tick 31's input is on the
// wire too (the prediction of it was right); tick 45's is not, and was predicted as tick 30.
struct WireCase {
    const char* name;
    bool release;              // else a press
    bool confirmed;            // both seats' digests agree through tick 30
    const char* silent;        // PSX_RB_HC_SILENT (null: unset)
    enum { Live, Cooldown, Movie } mode;
    const char* line;          // the line the pass prints ("%s": sim, tick, seat and both button words)
    bool rewind;               // an episode was asked for
    bool deferred;             // asked for again once rewinds are allowed
    bool scrub;                // predicted tick 45 takes the corrected input
};

void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

class NetplayWireReconcile : public NetplayRollback, public ::testing::WithParamInterface<WireCase> {
protected:
    void TearDown() override {
        g_rewind_cooldown_until = 0;
        g_fmv_settle_until = 0;
        NetplayRollback::TearDown();
    }
    static void predict(uint32_t t, uint16_t buttons) {
        RbeInputFrame f{};
        f.tick = t;
        f.buttons = buttons;
        f.predicted = 1;
        f.valid = 1;
        ASSERT_EQ(rbe_ih_put(&g_np.input_hist, 1, &f), 1);
    }
    static RbeInputFrame frame_at(uint32_t t) {
        RbeInputFrame f{};
        rbe_ih_get(&g_np.input_hist, 1, t, &f);
        return f;
    }
    static std::string reconcile() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        np_rollback_reconcile_wire();
        testing::internal::GetCapturedStderr();
        return testing::internal::GetCapturedStdout();
    }
};

TEST_P(NetplayWireReconcile, DecidesBetweenHistoryAndReplay) {
    const WireCase& c = GetParam();
    ScopedEnv silent("PSX_RB_HC_SILENT", c.silent);
    const uint32_t digest_all = identify_machine();
    ASSERT_TRUE(play_quietly(40, digest_all));
    ASSERT_EQ(psx_netplay_sim_tick(), 40u);
    ASSERT_TRUE(psx_netplay_hash_confirm_through(30));
    if (!c.confirmed) rbe_hc_reset(&g_np.hash_confirm);

    const RbeInputFrame wire = frame_at(30);
    ASSERT_EQ(wire.predicted, 0);
    const uint16_t wire_pressed = uint16_t(~wire.buttons);
    const uint16_t pub = c.release ? uint16_t(wire.buttons & ~(wire_pressed << 1 | wire_pressed >> 15)) : 0xFFFF;
    const uint16_t held = frame_at(31).buttons;
    predict(30, pub);
    predict(31, held);
    predict(45, pub);
    if (c.mode == WireCase::Cooldown) g_rewind_cooldown_until = 1000;
    if (c.mode == WireCase::Movie) g_fmv_settle_until = 1000;

    const std::string out = reconcile();
    char line[160];
    std::snprintf(line, sizeof line, c.line, 40u, 30u, 1, pub, wire.buttons);
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    const RbeInputFrame now30 = frame_at(30);
    EXPECT_EQ(now30.buttons, wire.buttons);
    EXPECT_EQ(now30.predicted, 0);
    EXPECT_EQ(g_np.rewind_requests, c.rewind ? 1u : 0u) << out;
    // Tick 31 keeps the input its own wire gave it, whatever tick 30's correction was.
    EXPECT_EQ(frame_at(31).buttons, held) << out;
    EXPECT_EQ(frame_at(31).predicted, 0) << out;
    EXPECT_EQ(frame_at(45).buttons, c.scrub ? wire.buttons : pub) << out;
    EXPECT_EQ(frame_at(45).predicted, 1) << "its wire input, when it comes, is still compared";
    EXPECT_EQ(out.find("krovaneth: rb scrub-ahead release slot=1 from=30 end=49 sim=40 n=1") != std::string::npos, c.scrub)
        << out;

    // Rewinds allowed again: a deferred correction asks for its episode.
    g_rewind_cooldown_until = 0;
    g_fmv_settle_until = 0;
    const std::string later = reconcile();
    EXPECT_EQ(later.find("krovaneth: rb deferred rewind t=30 slot=1") != std::string::npos, c.deferred) << later;
}

const WireCase kWireCases[] = {
    {"ConfirmedReleaseIsSilentAndScrubsAhead", true, true, nullptr, WireCase::Live,
     "krovaneth: rb wire hc-silent-promote sim=%u n=1 first_t=%u slot=%d pub=%04x wire=%04x", false, false, true},
    {"ConfirmedPressIsSilent", false, true, nullptr, WireCase::Live,
     "krovaneth: rb wire hc-silent-promote sim=%u n=1 first_t=%u slot=%d pub=%04x wire=%04x", false, false, false},
    {"SilentSwitchOffReplaysAndScrubsAhead", true, true, "0", WireCase::Live,
     "krovaneth: rb wire rewind-request sim=%u t=%u slot=%d pub=%04x wire=%04x", true, false, true},
    {"UnconfirmedPressReplays", false, false, nullptr, WireCase::Live,
     "krovaneth: rb wire rewind-request sim=%u t=%u slot=%d pub=%04x wire=%04x", true, true, false},
    {"CooldownConfirmedIsSilent", true, true, nullptr, WireCase::Cooldown,
     "krovaneth: rb wire hc-silent-promote sim=%u n=1 first_t=%u slot=%d pub=%04x wire=%04x", false, false, true},
    {"CooldownUnconfirmedIsDeferred", false, false, nullptr, WireCase::Cooldown,
     "krovaneth: rb wire promote-no-resim sim=%u n=1 reason=cooldown first_t=%u slot=%d pub=%04x wire=%04x", false, true,
     false},
    {"MovieReleaseIsSoft", true, false, nullptr, WireCase::Movie,
     "krovaneth: rb wire soft-promote release-only sim=%u n=1 first_t=%u slot=%d pub=%04x wire=%04x\n", false, false, true},
    {"MoviePressReplays", false, false, nullptr, WireCase::Movie,
     "krovaneth: rb wire rewind-request sim=%u t=%u slot=%d pub=%04x wire=%04x", true, true, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, NetplayWireReconcile, ::testing::ValuesIn(kWireCases),
                         [](const ::testing::TestParamInfo<WireCase>& info) { return std::string(info.param.name); });

// An episode holds its tip at 12 while the other seat's inputs have arrived well beyond it: the
// same buttons up to a press. The held episode takes the unchanged inputs in as history and widens
// to the press, so that one replay covers it instead of a new episode once the press comes due.
// This seat has sampled its own pad past the press: a widening never seals a row of its own that
// it has not sampled.
TEST_F(NetplayRollback, AHeldTipTakesInTheArrivedInputsUpToTheirFirstChange) {
    // The other seat's first press plays at tick 20 (its pad reaches a tick two later).
    const uint32_t kEdge = 20;
    other.buttons_for = [](uint32_t t) -> uint16_t { return t + 2 < kEdge ? 0xFFFF : 0xFFF7; };
    const uint32_t digest_all = identify_machine();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(play(kEdge + 1, true, digest_all)) << testing::internal::GetCapturedStderr();
    for (int pass = 0; pass < 200 && qnet_session_sim_tick(other.session) < kEdge + 8; pass++) {
        other_pass(pass, kEdge + 8, digest_all);
        qnet_session_pump(g_np.session);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int i = 0; i < 20; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        qnet_session_pump(g_np.session);
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    QNetRbEpisode e{8, 9, 8, 12, 1, 1, 0, 0};
    qnet_rb_begin_episode(psx_netplay_rb_machine(), &e);
    qnet_rb_seal_inputs(psx_netplay_rb_machine(), 8, 12);
    qnet_rb_set_phase(psx_netplay_rb_machine(), QNET_RB_PHASE_TIP_HOLD);
    ASSERT_GT(psx_netplay_rb_tip_runway(), kEdge - 12) << "the press lies within the runway";

    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    np_rollback_reconcile_wire();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    char line[128];
    std::snprintf(line, sizeof line, "krovaneth: rb tip-hold coalesce-ahead tip=12 edge=%u slot=1 tip_btn=ffff", kEdge);
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    for (uint32_t t = 13; t < kEdge; t++) {
        RbeInputFrame f{};
        ASSERT_EQ(rbe_ih_get(&g_np.input_hist, 1, t, &f), 1) << t;
        EXPECT_EQ(f.buttons, 0xFFFF) << t;
        EXPECT_EQ(f.predicted, 0) << t;
    }
    EXPECT_EQ(psx_netplay_rb_active(), 1) << err;
    // Over the press and on to the live tick, which both seats' inputs reach.
    EXPECT_EQ(psx_netplay_rb_episode_target(), kEdge + 1) << err;
}

// The fault switch's value: a decimal tick, a colon, a main-RAM address in hexadecimal (any
// segment, mirrors included) and an optional seat 0..4; anything else arms nothing.
TEST(NetplayFault, TheRamFlipSwitchTakesATickARamAddressAndAnOptionalSeat) {
    struct Case {
        const char* text;
        int ok;
        uint32_t tick, address;
        int32_t seat;
    } cases[] = {
        {"608:80100004:1", 1, 608, 0x80100004, 1}, {"0:100004", 1, 0, 0x100004, -1},
        {"12:0xA01FFFFF", 1, 12, 0xA01FFFFF, -1},  {"7:807FFFFF:4", 1, 7, 0x807FFFFF, 4},
        {"7:80800000", 0, 0, 0, 0},                {"7:1F800000", 0, 0, 0, 0},
        {"7:80100004:5", 0, 0, 0, 0},              {"7:80100004:", 0, 0, 0, 0},
        {"7:80100004x", 0, 0, 0, 0},               {"-7:80100004", 0, 0, 0, 0},
        {"7", 0, 0, 0, 0},                         {":80100004", 0, 0, 0, 0},
        {"7:", 0, 0, 0, 0},                        {"4294967296:100004", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        NpFaultFlip flip{};
        EXPECT_EQ(np_fault_parse_flip(c.text, &flip), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(flip.tick, c.tick) << c.text;
        EXPECT_EQ(flip.address, c.address) << c.text;
        EXPECT_EQ(flip.seat, c.seat) << c.text;
    }
}

// The layer's clock as the fork recovery sees it in these tests: a seat playing at 60 Hz moves it
// 17 ms a tick.
uint64_t s_tries_now_ms = 1000;

// The ticks at which a fork recovery of tick 20 begins while the session stands at `from` .. `to`,
// one digest check each (at_tick runs first at every tick), the clock moving ms_per_tick a tick.
std::vector<uint32_t> fork_recovery_tries(uint32_t from, uint32_t to,
                                          const std::function<void(uint32_t)>& at_tick = [](uint32_t) {},
                                          uint32_t ms_per_tick = 17) {
    std::vector<uint32_t> at;
    psx_netplay_rb_set_clock_for_test([] { return s_tries_now_ms; });
    testing::internal::CaptureStderr();
    for (uint32_t s = from; s <= to; s++, s_tries_now_ms += ms_per_tick) {
        qnet_session_set_sim_tick(g_np.session, s);
        at_tick(s);
        testing::internal::CaptureStdout();
        np_check_core_divergence();
        const std::string out = testing::internal::GetCapturedStdout();
        if (out.find("krovaneth: rb hc-fork recovery begin t=20 (persisted ") != std::string::npos) at.push_back(s);
    }
    testing::internal::GetCapturedStderr();
    psx_netplay_rb_set_clock_for_test(nullptr);
    return at;
}

// The two seats' digests of tick 20 differ, and no input explains it. On seat 0 a state-resync
// episode is tried once the fork has persisted more than 15 ticks, then again no sooner than 32
// ticks after each try. Restarting the recovery makes the fork count as new; clearing it forgets
// it. Seat 1 never tries.
TEST_F(NetplayRollback, APersistentForkIsResyncedFromSeatZeroAtItsPace) {
    RbeHashConfirm* hc = &g_np.hash_confirm;
    rbe_hc_prime_after(hc, 19);
    rbe_hc_note_local(hc, 20, 0x1111);
    rbe_hc_note_peer(hc, 20, 0x2222);
    EXPECT_EQ(fork_recovery_tries(30, 110), (std::vector<uint32_t>{46, 78, 110}));
    ASSERT_EQ(psx_netplay_rb_active(), 0) << "the tries were refused (no snapshot), so none is in flight";

    qnet_session_set_sim_tick(g_np.session, 120);
    testing::internal::CaptureStdout();
    psx_netplay_hc_fork_recovery_restart();
    const std::string restart = testing::internal::GetCapturedStdout();
    EXPECT_NE(restart.find("krovaneth: rb hc-fork recovery restart (sim=120 \xE2\x80\x94 fresh persist)"),
              std::string::npos)
        << restart;
    EXPECT_EQ(fork_recovery_tries(121, 160), (std::vector<uint32_t>{152}));

    psx_netplay_hc_fork_recovery_clear();
    EXPECT_EQ(fork_recovery_tries(170, 190), (std::vector<uint32_t>{186})) << "a fork seen anew at 170";

    g_np.local_slot = 1;
    EXPECT_TRUE(fork_recovery_tries(200, 300).empty());
    g_np.local_slot = 0;
}

// At internet latency the mismatch may be the peer's misprediction of this seat's input, still
// being corrected: with a measured round trip of 300 ms the fork counts only once it has stood
// for two round trips and a replay (52 ticks), not 15. While an episode is open here (the
// correction, followed) no try begins, and the fork's persistence counts afresh from its end.
TEST_F(NetplayRollback, AForkWaitsOutTheRoundTripsOfACorrectionAndTheEpisodeThatCarriesIt) {
    RbeHashConfirm* hc = &g_np.hash_confirm;
    rbe_hc_prime_after(hc, 19);
    rbe_hc_note_local(hc, 20, 0x1111);
    rbe_hc_note_peer(hc, 20, 0x2222);
    const uint32_t rtt_before = g_rb_rtt_ema_ms;
    g_rb_rtt_ema_ms = 300;
    EXPECT_EQ(fork_recovery_tries(30, 120), (std::vector<uint32_t>{83, 115}));
    psx_netplay_hc_fork_recovery_clear();
    // An episode runs over ticks 130..169: no try meanwhile, and none until the fork stood 52 ticks after it.
    QNetRb* m = psx_netplay_rb_machine();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(fork_recovery_tries(125, 240,
                    [m](uint32_t s) {
                        if (s == 130) {
                            QNetRbEpisode e{16, 21, 16, 24, 1, 1, 0, 0};
                            qnet_rb_begin_episode(m, &e);
                        }
                        if (s == 170) qnet_rb_session_reset(m);
                    }),
              (std::vector<uint32_t>{222}));  // 53 ticks after 169, its last tick
    g_rb_rtt_ema_ms = rtt_before;

    // Without the rollback layer's estimate the path shows in the peer's commits arriving late: at
    // least 120 ms after this seat's own, so the fork must stand at least (4 x 120 + 250) ms.
    psx_netplay_hc_fork_recovery_clear();
    g_rb_rtt_ema_ms = 0;
    NpDigestParts parts{};
    parts.tick = 300;
    np_part_ring_put(&parts, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    np_note_peer_commit_lag(300);
    const std::vector<uint32_t> late = fork_recovery_tries(250, 550);
    ASSERT_FALSE(late.empty());
    EXPECT_GE(late.front(), 250u + 45u) << "at 120 ms one way the 15 ticks of a LAN are too short";
    g_rb_rtt_ema_ms = rtt_before;
}

// The ticks after a load run faster than the clock while a seat catches up (around a hub, and
// between two seats after a realign), while the correction of a mismatch comes on the clock: a
// mismatch counts as a fork only once it stood its persistence on the layer's clock too. With the
// clock standing still 40 ticks pass with no try; once 15 ticks' time (250 ms) passed, a try begins,
// and past four times the persistence in ticks (a seat running unpaced) whatever the clock.
TEST_F(NetplayRollback, AForkMustAlsoStandOnTheClock) {
    const int32_t players_before = g_np.players;
    RbeHashConfirm* hc = &g_np.hash_confirm;
    const auto none = [](uint32_t) {};
    for (int32_t players : {3, 2}) {
        SCOPED_TRACE(std::to_string(players) + " seats");
        g_np.players = players;
        psx_netplay_hc_fork_recovery_clear();
        rbe_hc_prime_after(hc, 19);
        rbe_hc_note_local(hc, 20, 0x1111);
        rbe_hc_note_peer(hc, 20, 0x2222);
        const std::vector<uint32_t> still = fork_recovery_tries(30, 70, none, 0);
        EXPECT_TRUE(still.empty()) << "first try at " << still.front();
        s_tries_now_ms += 250;
        EXPECT_TRUE(fork_recovery_tries(71, 71, none, 0).empty()) << "250 ms is not past 15 ticks' time";
        s_tries_now_ms += 1;
        EXPECT_EQ(fork_recovery_tries(72, 72, none, 0), (std::vector<uint32_t>{72}));
        // A seat running unpaced: four times the persistence in ticks stands whatever the clock.
        psx_netplay_hc_fork_recovery_clear();
        rbe_hc_prime_after(hc, 19);
        rbe_hc_note_local(hc, 20, 0x1111);
        rbe_hc_note_peer(hc, 20, 0x2222);
        EXPECT_EQ(fork_recovery_tries(30, 91, none, 0), (std::vector<uint32_t>{91}));
    }
    g_np.players = players_before;
}

// A prediction whose stick was a little off centre where the wire's is centred: on the tick being
// played the input contract takes the wire's input without a replay; on a past tick the machine
// already ran on it, so it is replayed.
TEST_F(NetplayRollback, ASmallStickCorrectionIsReplayedOnlyOnAPastTick) {
    const uint32_t digest_all = identify_machine();
    ASSERT_TRUE(play_quietly(40, digest_all));
    rbe_hc_reset(&g_np.hash_confirm);
    for (const uint32_t t : {40u, 30u}) {
        SCOPED_TRACE(t);
        QNetInputFrame frame{};
        ASSERT_EQ(qnet_session_peek_remote_input(g_np.session, 1, np_sched_wire_for_sim(t), &frame), 1);
        PsxNetPad pad;
        np_decode_frame(&frame, &pad);
        RbeInputFrame on_wire{};
        netplay_ih_pad_to_frame(&pad, t, 0, &on_wire);
        RbeInputFrame used = on_wire;
        used.stick_x = int8_t(on_wire.stick_x + 5);
        used.predicted = 1;
        ASSERT_EQ(rbe_ih_put(&g_np.input_hist, 1, &used), 1);

        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        np_rollback_reconcile_wire();
        testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        RbeInputFrame now{};
        ASSERT_EQ(rbe_ih_get(&g_np.input_hist, 1, t, &now), 1);
        EXPECT_EQ(now.predicted, 0);
        EXPECT_EQ(now.stick_x, on_wire.stick_x);
        EXPECT_EQ(g_np.rewind_requests, t == 30u ? 1u : 0u) << out;
    }
}

// Two passes at the same tick that only promote print one set of lines; the second is counted
// and reported before the next tick's lines.
TEST_F(NetplayRollback, RepeatedWirePassesAtOneTickAreCountedNotPrinted) {
    const uint32_t digest_all = identify_machine();
    ASSERT_TRUE(play_quietly(40, digest_all));
    rbe_hc_reset(&g_np.hash_confirm);
    g_fmv_settle_until = 1000;  // a movie: releases are promoted without a replay
    auto release_at = [](uint32_t t) {
        RbeInputFrame f{};
        ASSERT_EQ(rbe_ih_get(&g_np.input_hist, 1, t, &f), 1);
        f.buttons = 0;  // everything held
        f.predicted = 1;
        ASSERT_EQ(rbe_ih_put(&g_np.input_hist, 1, &f), 1);
    };
    auto pass = [] {
        testing::internal::CaptureStdout();
        np_rollback_reconcile_wire();
        return testing::internal::GetCapturedStdout();
    };
    release_at(30);
    const std::string first = pass();
    release_at(31);
    const std::string second = pass();
    ASSERT_TRUE(play(1, false, digest_all));
    release_at(32);
    const std::string third = pass();
    g_fmv_settle_until = 0;
    EXPECT_NE(first.find("soft-promote release-only sim=40 n=1 first_t=30"), std::string::npos) << first;
    EXPECT_EQ(second.find("krovaneth: rb wire"), std::string::npos) << second;
    const size_t summary = third.find("krovaneth: rb wire diag (+1 similar pumps suppressed)");
    EXPECT_NE(summary, std::string::npos) << third;
    EXPECT_GT(third.find("soft-promote release-only sim=41 n=1 first_t=32"), summary) << third;
}

// A seat that stopped while its peer went on: the peer's newest digest lies more than the digest
// ring past the last tick both confirmed, so nothing shows the two machines are one, and the end
// says so with the ticks. Within the ring the digests themselves decide (the fork test), so a
// peer a little ahead is no such end.
TEST_F(NetplayRollback, AShutdownWithThePeersDigestsFarPastTheConfirmedOnesEndsApart) {
    struct Case {
        uint32_t peer_newest;
        bool apart;
    } cases[] = {{41 + 100, false}, {41 + RBE_HC_TICKS, false}, {41 + RBE_HC_TICKS + 1, true}, {3000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peer_newest);
        ASSERT_NO_FATAL_FAILURE(start_again_after_a_shutdown());
        rbe_hc_prime_after(&g_np.hash_confirm, 40);
        rbe_hc_note_local(&g_np.hash_confirm, 41, 0x41);
        rbe_hc_note_peer(&g_np.hash_confirm, 41, 0x41);
        rbe_hc_note_peer(&g_np.hash_confirm, c.peer_newest, 0x99);
        psx_netplay_set_leave(PSX_NETPLAY_LEAVE_FAILED);
        testing::internal::CaptureStdout();
        psx_netplay_shutdown();
        testing::internal::GetCapturedStdout();
        uint32_t tick = 7, confirmed = 0, peer_tick = 0;
        EXPECT_EQ(psx_netplay_ended_apart(&tick, &confirmed, &peer_tick), c.apart ? 1 : 0);
        EXPECT_EQ(psx_netplay_ended_forked(nullptr, nullptr, nullptr, nullptr), 0);
        if (!c.apart) continue;
        EXPECT_EQ(confirmed, 41u);
        EXPECT_EQ(peer_tick, c.peer_newest);
        EXPECT_EQ(tick, 0u) << "the tick this seat stopped at";
    }
}


// How a two-seat match ends, judged at shutdown from both seats' digests: this seat ended at tick
// 50 with its digests of ticks 41..49 (the watermark at 40), and the other seat's commits as each
// case has them. Only the newest tick both machines computed decides; a difference an agreeing
// later tick no longer shows (a corrected commit lost, its mispredicted one kept) is no fork of the
// machines the match ended on, nor is one at ticks this seat's ring still holds from before a
// realignment took them back (50 and later). A realignment that primed the hash confirmation anew
// drops the other seat's digests from it, not from the end's record of the other seat's commits.
TEST_F(NetplayRollback, ATwoSeatEndIsJudgedAtTheNewestTickBothMachinesComputed) {
    constexpr uint32_t kEnd = 50;
    const auto mine = [](uint32_t t) { return 0x1000u + t; };
    const auto theirs_forked = [](uint32_t t) { return 0xF000u + t; };
    struct Case {
        const char* what;
        uint32_t differ_from, differ_to;  // the other seat's commits of these ticks differ
        uint32_t stale_past_end;          // this seat's ring holds 50..this from before a realignment
        bool primed_after;                // the hash confirmation was primed at 40 after the commits came
        bool forked;
        uint32_t tick, confirmed;
    } cases[] = {
        {"the same machines", 0, 0, 0, false, false, 0, 0},
        {"tick 45 differed; 46..49 agree", 45, 45, 0, false, false, 0, 0},
        {"digests of 50..53 from a timeline taken back", 50, 53, 53, false, false, 0, 0},
        {"apart from 47 to the end", 47, 49, 0, false, true, 47, 46},
        {"apart from 47, the confirmation primed afresh since", 47, 49, 0, true, true, 47, 46},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(start_again_after_a_shutdown());
        qnet_session_set_sim_tick(g_np.session, kEnd);
        RbeHashConfirm* hc = &g_np.hash_confirm;
        rbe_hc_prime_after(hc, 40);
        const uint32_t last = std::max(kEnd - 1, c.stale_past_end);
        for (uint32_t t = 41; t <= last; t++) {
            const uint32_t theirs = t >= c.differ_from && t <= c.differ_to ? theirs_forked(t) : mine(t);
            rbe_hc_note_local(hc, t, mine(t));
            rbe_hc_note_peer(hc, t, theirs);
            np_seat_digests_note(hc, 1, t, theirs);
        }
        if (c.primed_after) {
            rbe_hc_prime_after(hc, 40);
            for (uint32_t t = 41; t < kEnd; t++) rbe_hc_note_local(hc, t, mine(t));
        }
        psx_netplay_set_leave(PSX_NETPLAY_LEAVE_FAILED);
        testing::internal::CaptureStdout();
        psx_netplay_shutdown();
        testing::internal::GetCapturedStdout();
        uint32_t tick = 0, local = 0, peer = 0, confirmed = 0;
        ASSERT_EQ(psx_netplay_ended_forked(&tick, &local, &peer, &confirmed), c.forked ? 1 : 0) << tick;
        EXPECT_EQ(psx_netplay_ended_apart(nullptr, nullptr, nullptr), 0);
        if (!c.forked) continue;
        EXPECT_EQ(tick, c.tick);
        EXPECT_EQ(local, mine(c.tick));
        EXPECT_EQ(peer, theirs_forked(c.tick));
        EXPECT_EQ(confirmed, c.confirmed);
    }
}

// A seat that has ended commits no more ticks and so repeats none: were its corrected commit of a
// last tick lost, or overtaken by the mispredicted one it replaced, the other seat's end would judge
// it by the wrong one. While it lingers it sends its digests of its last ticks again, as its ring
// holds them now, and none of the ticks its ring holds from before a realignment took them back.
TEST_F(NetplayRollback, ALingeringSeatSendsItsLastCommitsAgain) {
    const uint32_t digest_all = committed_digest();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(play(40, false, digest_all)) << testing::internal::GetCapturedStderr();
    const uint32_t end = psx_netplay_sim_tick();
    // This seat's digest of its last tick was corrected after the first commit went out, and its
    // ring still holds a tick past the end from a timeline a realignment took back.
    rbe_hc_note_local(&g_np.hash_confirm, end - 1, 0xC0FFEEu);
    rbe_hc_note_local(&g_np.hash_confirm, end + 2, 0xDEADu);
    // What was on the way before the end is taken first.
    for (int i = 0; i < 50; i++) {
        other.step(false);
        uint32_t t = 0, d = 0;
        while (qnet_session_take_rb_frame_commit(other.session, &t, &d, nullptr)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<std::pair<uint32_t, uint32_t>> resent;
    std::thread peer([&] {
        const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (bool bye = false; !bye && std::chrono::steady_clock::now() < ceiling;) {
            qnet_session_pump(other.session);
            uint32_t t = 0, d = 0;
            while (qnet_session_take_rb_frame_commit(other.session, &t, &d, nullptr)) resent.push_back({t, d});
            QNetSessionStats stats;
            qnet_session_get_stats(other.session, &stats);
            bye = stats.peer_bye != 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    psx_netplay_shutdown();
    peer.join();
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    int last_copies = 0;
    for (const auto& [t, d] : resent) {
        EXPECT_LT(t, end) << "a digest of a tick taken back went out";
        if (t == end - 1) {
            EXPECT_EQ(d, 0xC0FFEEu);
            last_copies++;
        }
    }
    EXPECT_GE(last_copies, 2) << "the last tick's commit went out " << last_copies << " times while lingering\n"
                              << err;
    for (uint32_t t = end > 32 ? end - 32 : 0; t < end; t++)
        EXPECT_TRUE(std::any_of(resent.begin(), resent.end(), [t](const auto& c) { return c.first == t; }))
            << "tick " << t << " was not sent again";
}

// What the other seat saw of a seat that reached the match's end first (see below).
struct OtherSeatsEnd {
    bool aborted = false;             // its episode 81 was aborted
    bool end_told = false;            // the leaving seat told the tick it ended at
    uint32_t told_tick = 0;
    bool bye_before_its_end = false;  // the leaving seat said BYE before this one reached its end
    bool bye = false;
};

// The other seat after the leaving seat's guest ended: it verifies a replay (its episode 81) whose
// POST from the leaving seat never came, and sends its own POST until the episode is aborted; then
// it replays from the load live, its datagrams coming all along, for `playing`; then it reaches
// the end itself, tells so and waits for the BYE.
static OtherSeatsEnd finish_after_the_leaving_seat(QNetSession* session, uint32_t end,
                                                   std::chrono::milliseconds playing) {
    OtherSeatsEnd seen;
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto played_until = std::chrono::steady_clock::time_point::max();
    bool ended = false;
    for (int pass = 0; std::chrono::steady_clock::now() < ceiling; pass++) {
        const auto now = std::chrono::steady_clock::now();
        if (!seen.aborted)
            qnet_session_send_rb_post(session, 81, end + 1, 0x11287739u, 0, 0);
        else
            qnet_session_send_rb_frame_commit(session, 0, 0x1234u);
        if (seen.aborted && played_until == std::chrono::steady_clock::time_point::max()) played_until = now + playing;
        if (!ended && now >= played_until) ended = true;
        if (ended && pass % 20 == 0) qnet_session_send_rb_sync(session, 0, 0, end, 0, 0, 4, 0);  // END
        qnet_session_pump(session);
        uint32_t epoch = 0, a = 0, b = 0, c = 0;
        uint8_t slot = 0, op = 0, flags = 0;
        while (qnet_session_take_rb_sync(session, &epoch, &a, &b, &c, &slot, &op, &flags, nullptr)) {
            if (op == 2 && epoch == 81) seen.aborted = true;
            if (op == 4) {
                seen.end_told = true;
                seen.told_tick = b;
            }
        }
        QNetSessionStats stats;
        qnet_session_get_stats(session, &stats);
        if (stats.peer_bye) {
            seen.bye = true;
            seen.bye_before_its_end = !ended;
            return seen;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return seen;
}

// The failure seen at the end of a lossy match: this seat's guest reached the match's end while
// the other seat still verified an episode this seat had abandoned (it waited for a POST that
// never came). The leaving seat aborts that episode at once rather than let the other wait out its
// verify time; it tells the tick it ended at; and it stays, answering, while the other replays its
// last ticks live, longer than any fixed linger (2 s here), until the other tells it reached the
// end too. Only then does it say BYE: leaving sooner, it would end the other seat's match short
// of its end.
TEST_F(NetplayRollback, ASeatAtTheMatchsEndServesTheOtherUntilItReachesTheEndToo) {
    ScopedEnv scale("PSX_TEST_TIME_SCALE", nullptr);
    const uint32_t digest_all = committed_digest();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(play(30, false, digest_all)) << testing::internal::GetCapturedStderr();
    const uint32_t end = psx_netplay_sim_tick();
    OtherSeatsEnd seen;
    std::thread peer([&] { seen = finish_after_the_leaving_seat(other.session, end, std::chrono::milliseconds(2500)); });
    psx_netplay_set_leave(PSX_NETPLAY_LEAVE_AT_END);
    psx_netplay_shutdown();
    peer.join();
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(seen.aborted) << "the leaving seat never answered the episode it could not finish\n" << err;
    EXPECT_TRUE(seen.end_told) << err;
    EXPECT_EQ(seen.told_tick, end);
    EXPECT_TRUE(seen.bye) << err;
    EXPECT_FALSE(seen.bye_before_its_end) << "the leaving seat left before the other reached the end\n" << err;
}

// The other seat leaves with a BYE while this seat stands at tick 30 of a rollback match. A BYE
// is a normal leaving (the player quit) unless that seat told it reached the match's end at a
// tick this seat has not reached: then this seat stops short of the end, which it must not call a
// success. The END is the front end's: the rollback layer never sees it, so no episode opens.
TEST_F(NetplayRollback, ABYEAfterTheOtherSeatToldAnEndAheadLeavesThisSeatShortOfIt) {
    const uint32_t digest_all = committed_digest();
    struct Case {
        int64_t told;  // the end the other seat told, relative to this seat's tick; -1: none
        const char* reason;
    };
    const Case cases[] = {{-1, "netplay_peer_disconnect"}, {0, "netplay_peer_disconnect"}, {10, "netplay_peer_left_ahead"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.told);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        ASSERT_TRUE(play(30, false, digest_all)) << testing::internal::GetCapturedStderr();
        const uint32_t here = psx_netplay_sim_tick();
        // An end told at this seat's own tick lies nowhere ahead: the case tells one past it first
        // and waits for the second to replace it.
        auto tell = [&](uint32_t end, bool ahead) {
            for (int rounds = 0; rounds < 2000; rounds++) {
                if (rounds % 20 == 0) qnet_session_send_rb_sync(other.session, 0, 0, end, 0, 0, 4, 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                other.step(false);
                psx_netplay_pump();
                if ((psx_netplay_peer_ended_ahead(nullptr, nullptr, nullptr) != 0) == ahead) return true;
            }
            return false;
        };
        if (c.told >= 0) ASSERT_TRUE(tell(here + 10, true));
        if (c.told == 0) ASSERT_TRUE(tell(here, false));
        ASSERT_EQ(qnet_session_send_bye(other.session), 0);
        for (int i = 0; i < 2000 && !psx_netplay_peer_said_bye(); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            psx_netplay_pump();
        }
        ASSERT_EQ(psx_netplay_peer_said_bye(), 1);
        const std::string reason = psx_netplay_peer_gone_reason();
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(reason, c.reason) << err;
        EXPECT_EQ(err.find("rb follow"), std::string::npos) << err;
        if (c.told > 0)
            EXPECT_NE(err.find("krovaneth: netplay seat 1 reached the match's end at sim=" + std::to_string(here + 10) +
                               " and left; this seat is at sim=" + std::to_string(here) + "\n"),
                      std::string::npos)
                << err;
        rematch();
    }
}

}  // namespace
